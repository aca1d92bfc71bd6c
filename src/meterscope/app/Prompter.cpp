/*
 * Turns a question of the program into an answer, either from a real message box or from a
 * scripted queue. MessageBoxPrompter maps the kind to caption and icon and the button choice to Qt
 * buttons, then maps the pressed button back. ScriptedPrompter records the question first and
 * takes the next queued answer, falling back to CautiousAnswer when the queue is empty.
 */
#include "app/Prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

namespace ms {

// Picks the answer that agrees to nothing where the box offers a choice. Ok and Retry boxes have a
// single button, so that button is the only possible answer.
Answer CautiousAnswer(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: return Answer::No;
        case Buttons::Retry: return Answer::Retry;
        case Buttons::OkCancel: break;
    }
    return Answer::Cancel;
}

QMessageBox::StandardButtons StandardButtonsOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: break;
        case Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case Buttons::YesNo: return QMessageBox::Yes | QMessageBox::No;
        case Buttons::Retry: return QMessageBox::Retry;
    }
    return QMessageBox::Ok;
}

Answer MessageBoxPrompter::ask(MessageKind kind, const QString& text, Buttons buttons) {
    QString caption = QApplication::applicationName();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (kind) {
        case MessageKind::Plain: break;
        case MessageKind::Warning: caption = "Warning"; icon = QMessageBox::Warning; break;
        case MessageKind::Error: caption = "Error"; icon = QMessageBox::Critical; break;
        case MessageKind::Information:
            caption = "Information";
            icon = QMessageBox::Information;
            break;
        case MessageKind::Confirmation:
            caption = "Confirm";
            icon = QMessageBox::Question;
            break;
    }
    QMessageBox box(icon, caption, text, StandardButtonsOf(buttons), parent_);
    // exec blocks the caller but keeps an event loop running, so timers and other events are still
    // handled while the box is open. Cancel, and any result not listed, becomes Answer::Cancel.
    switch (box.exec()) {
        case QMessageBox::Ok: return Answer::Ok;
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        case QMessageBox::Retry: return Answer::Retry;
        default: return Answer::Cancel;
    }
}

// Questions are stored even when no answer is queued. The queued answer is not matched against the
// buttons: a queued Yes is returned for an Ok box too.
Answer ScriptedPrompter::ask(MessageKind kind, const QString& text, Buttons buttons) {
    questions_.push_back({kind, text, buttons});
    if (answers_.empty()) return CautiousAnswer(buttons);
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

QStringList ScriptedPrompter::texts() const {
    QStringList out;
    for (const auto& q : questions_) out << q.text;
    return out;
}

}  // namespace ms
