#pragma once
// "Send Custom String...": a frame typed in hexadecimal is sent to the bus exactly as
// typed, and the first answer is shown. The dialog keeps its input and answer between
// openings.
#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ms {

class Bus;

class TFormSend : public QDialog {
    Q_OBJECT
  public:
    TFormSend(Bus& bus, QWidget* parent = nullptr);

    QLineEdit* edit() const { return Edit1_; }
    QPlainTextEdit* memo() const { return Memo1_; }

    void button1Click();  // "Send"
    void Button4Click();  // "Copy"
    void Button3Click();  // "Clear"
    void Button2Click();  // "Close"

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The most characters the input takes: 10001 bytes with up to six separator
    // characters each (", ", "; ", " , ", CR LF, ...), before the reformatting leaves
    // only the pairs of digits.
    static constexpr int kInputLimit = 10001 * 8;

  private:
    Bus& bus_;
    bool cut_ = false;  // the field stopped a text at its limit
    QLineEdit* Edit1_ = nullptr;
    QPlainTextEdit* Memo1_ = nullptr;
};

}  // namespace ms
