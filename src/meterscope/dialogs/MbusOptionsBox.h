#pragma once
// The M-Bus options of the connection dialog: SND_NKE and application reset before a
// read, "Cut after N responses" (Edit10, digits only, 1..999), the multi-telegram box
// (kept, hidden) and the answer window. SND_NKE, application reset and the answer window
// go into state.options at once; the cut is taken over on "Connect".
#include <QWidget>

#include "AppState.h"
#include "bus/Host.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace ms {

class MbusOptionsBox : public QWidget {
    Q_OBJECT
public:
    // The range message is shown through host.
    MbusOptionsBox(AppState& state, Host& host, QWidget* parent = nullptr);

    // The options as the state holds them.
    void showState();
    // Puts Edit10 into the gap of "Cut after ... responses" (once the dialog has its size).
    void placeEdit10();
    // The cut (with the range message when the limit is outside 1..999) and the answer
    // window into state.options.
    void takeOver();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Edit10 as a decimal number, -1 when it is not one.
    int cutAfterLimit() const;
    // Shows the range message and puts the focus back when the limit is outside 1..999.
    void checkCutAfter();
    void flashEdit10();

    AppState& state_;
    Host& host_;
    QCheckBox* sendSndNke_ = nullptr;
    QCheckBox* sendAppReset_ = nullptr;
    QCheckBox* cutAfter_ = nullptr;
    QLineEdit* edit10_ = nullptr;
    QCheckBox* multiTelegram_ = nullptr;
    QComboBox* answerWindow_ = nullptr;  // "Standard (EN 13757-2)" / "Long (2 s)"
    bool checkingCutAfter_ = false;
};

}  // namespace ms
