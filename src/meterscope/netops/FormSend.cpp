#include "netops/FormSend.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "bus/Bus.h"
#include "dialogs/NamedButton.h"
#include "netops/CustomFrame.h"

namespace ms {

TFormSend::TFormSend(Bus& bus, QWidget* parent) : QDialog(parent), bus_(bus) {
    setObjectName("FormSend");
    setWindowTitle("Send Custom String...");

    auto* intro = new QLabel("Insert the string to send to a slave device.", this);
    intro->setObjectName("Label1");
    Edit1_ = new QLineEdit(this);
    Edit1_->setObjectName("Edit1");
    Edit1_->setAccessibleName("Frame to send");
    Edit1_->setMaxLength(kInputLimit);
    Edit1_->installEventFilter(this);
    // A text the field could not take whole (it stops at its limit) is never sent cut:
    // "Send" refuses it until the field has been emptied or its whole text replaced.
    connect(Edit1_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.size() >= Edit1_->maxLength())
            cut_ = true;
        else if (text.isEmpty())
            cut_ = false;
    });
    auto* send = NamedButton(this, "button1", "Send");
    auto* frameRead = new QLabel("Frame read:", this);
    frameRead->setObjectName("Label2");
    Memo1_ = new QPlainTextEdit(this);
    Memo1_->setObjectName("Memo1");
    Memo1_->setReadOnly(true);
    Memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* copy = NamedButton(this, "Button4", "Copy");
    auto* clear = NamedButton(this, "Button3", "Clear");
    auto* close = NamedButton(this, "Button2", "Close");

    auto* inputRow = new QHBoxLayout;
    inputRow->addWidget(Edit1_, 1);
    inputRow->addWidget(send);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(inputRow);
    layout->addWidget(frameRead);
    layout->addWidget(Memo1_, 1);
    layout->addLayout(buttons);
    resize(480, 300);

    connect(send, &QPushButton::clicked, this, &TFormSend::button1Click);
    connect(copy, &QPushButton::clicked, this, &TFormSend::Button4Click);
    connect(clear, &QPushButton::clicked, this, &TFormSend::Button3Click);
    connect(close, &QPushButton::clicked, this, &TFormSend::Button2Click);
}

bool TFormSend::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1_ && event->type() == QEvent::KeyPress) {
        // Edit1KeyPress: characters other than hexadecimal digits, Backspace, Ctrl+C and
        // Ctrl+V are dropped; keys without a character (arrows, Delete) pass.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool control = key->modifiers().testFlag(Qt::ControlModifier) &&
                             !key->modifiers().testFlag(Qt::AltModifier);
        if (control && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
            // Ctrl+letter is the control character 1..26, whatever text the platform gives.
            if (!IsCustomFrameKey(static_cast<char32_t>(key->key() - Qt::Key_A + 1))) return true;
        } else if (!key->text().isEmpty() && !IsCustomFrameKey(key->text().at(0).unicode())) {
            return true;
        }
        // A key that replaces the whole text replaces what was cut too.
        if (cut_ && Edit1_->selectedText().size() == Edit1_->text().size() &&
            (key->matches(QKeySequence::Paste) || (!control && !key->text().isEmpty())))
            cut_ = false;
    } else if (watched == Edit1_ && event->type() == QEvent::KeyRelease) {
        // Edit1KeyUp: digits in pairs, caret at the end.
        const QString formatted =
            QString::fromStdString(ReformatAfterKey(Edit1_->text().toStdString()));
        if (formatted != Edit1_->text()) Edit1_->setText(formatted);
        Edit1_->setCursorPosition(static_cast<int>(formatted.size()));
    }
    return QDialog::eventFilter(watched, event);
}

void TFormSend::button1Click() {
    // Another bus operation holds the bus until it has unwound (the monitor says so in its
    // own words); a listening sniffer is ended by the send itself.
    if (bus_.operationRunning() && !bus_.snifferRunning()) {
        Memo1_->clear();
        if (!bus_.refusalMessage().empty()) {
            bus_.host().message(MessageKind::Information, bus_.refusalMessage(), Buttons::Ok);
            return;
        }
        bus_.state().snifferFlag = false;
        bus_.host().message(
            MessageKind::Warning,
            "Another bus operation is running: nothing was sent. Press \"STOP\" or wait for "
            "its end, then send again.",
            Buttons::Ok);
        return;
    }
    Memo1_->clear();
    if (cut_) {
        // The field stopped the text at its limit: the frame is not known whole.
        bus_.host().message(MessageKind::Warning,
                            "The text is longer than the field takes (" + std::to_string(kInputLimit) +
                                " characters), so the frame is not known whole and was not sent.",
                            Buttons::Ok);
        return;
    }
    const CustomSend sent = SendCustomFrame(bus_, Edit1_->text().toStdString());
    if (sent.result == CustomSendResult::Answered)
        Memo1_->appendPlainText(QString::fromStdString(sent.answerLine));
}

void TFormSend::Button4Click() {
    Memo1_->setFocus();
    Memo1_->selectAll();
    Memo1_->copy();
}

void TFormSend::Button3Click() {
    Memo1_->clear();
}

void TFormSend::Button2Click() {
    close();
}

}  // namespace ms
