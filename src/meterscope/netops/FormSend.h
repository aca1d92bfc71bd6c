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

  private:
    Bus& bus_;
    QLineEdit* Edit1_ = nullptr;
    QPlainTextEdit* Memo1_ = nullptr;
};

}  // namespace ms
