#pragma once
// The slave pop-up entry "Set Decryption Key...": a meter's AES key set or removed through a
// dialog that never shows a key, kept in the project's keys file, and the meter's last
// telegram decoded again at once.
#include <QDialog>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "crypto/KeyStore.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ms {

class TFormMain;
struct TSlaveM_bus;

// The dialog: a masked edit for 32 hexadecimal digits, whether a key is set, and
// "Set", "Remove Key", "Cancel".
class TFormMeterKey : public QDialog {
    Q_OBJECT
  public:
    enum class Choice { Cancel, Set, Remove };

    TFormMeterKey(const QString& meter, bool keySet, QWidget* parent = nullptr);
    ~TFormMeterKey() override;

    Choice choice() const { return choice_; }
    // The key typed when "Set" was chosen; the edit is cleared as it is taken.
    std::optional<crypto::MeterKey> takeKey();

    QLineEdit* keyEdit() const { return edit_; }
    QPushButton* setButton() const { return set_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* stateLabel() const { return state_; }

  private:
    void clearEdit();

    QLabel* state_;
    QLineEdit* edit_;
    QPushButton* set_;
    QPushButton* remove_;
    QPushButton* cancel_;
    Choice choice_ = Choice::Cancel;
    std::optional<crypto::MeterKey> key_;
};

class MeterKeysFeature : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kEntry = "Set Decryption Key...";

    explicit MeterKeysFeature(TFormMain& window);

    // What the user chose for a meter. Tests replace the dialog.
    struct KeyAnswer {
        TFormMeterKey::Choice choice = TFormMeterKey::Choice::Cancel;
        std::optional<crypto::MeterKey> key;
    };
    using KeyAsker = std::function<KeyAnswer(QWidget* parent, const QString& meter, bool keySet)>;
    void setKeyAsker(KeyAsker asker) { asker_ = std::move(asker); }

    // The entry's work on the slave of the selected row.
    void SetDecryptionKeyClick();
    // Sets (key) or removes (nullopt) the key of slave `index` of the active list, decodes
    // its kept telegram again, shows the lists and saves the keys file. False when there is
    // no such slave or its identification number cannot name a key.
    bool applyKey(int index, const std::optional<crypto::MeterKey>& key);

    // The key-store entry that names this slave: its identification number, refined by
    // manufacturer, version and medium when another slave of the list shares the number.
    static std::optional<crypto::KeyEntry> EntryFor(const std::vector<TSlaveM_bus>& list,
                                                    int index);

  private:
    TFormMain& window_;
    KeyAsker asker_;
};

}  // namespace ms
