#pragma once
// Modal questions and messages of the program. The window asks through a Prompter so
// that tests can answer instead of a user.
#include <QMessageBox>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

#include "bus/Host.h"

class QWidget;

namespace ms {

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual Answer ask(MessageKind kind, const QString& text, Buttons buttons) = 0;
};

// Shows a QMessageBox: caption, icon and buttons by kind.
class MessageBoxPrompter : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent = nullptr) : parent_(parent) {}
    Answer ask(MessageKind kind, const QString& text, Buttons buttons) override;

private:
    QWidget* parent_;
};

// Hands every question to the prompter installed last; callers may keep a reference
// to it while the one behind it is replaced.
class ForwardingPrompter : public Prompter {
public:
    explicit ForwardingPrompter(std::unique_ptr<Prompter> target) : target_(std::move(target)) {}
    void setTarget(std::unique_ptr<Prompter> target) {
        if (target) target_ = std::move(target);
    }
    Answer ask(MessageKind kind, const QString& text, Buttons buttons) override {
        return target_->ask(kind, text, buttons);
    }

private:
    std::unique_ptr<Prompter> target_;
};

// For tests: answers from a queue and records every question. A question with an empty
// queue gets the cautious answer (Ok for an Ok box, else Cancel / No).
class ScriptedPrompter : public Prompter {
public:
    struct Question {
        MessageKind kind;
        QString text;
        Buttons buttons;
    };

    void queue(Answer answer) { answers_.push_back(answer); }
    Answer ask(MessageKind kind, const QString& text, Buttons buttons) override;

    const std::vector<Question>& questions() const { return questions_; }
    QStringList texts() const;
    void clear() { questions_.clear(); }

private:
    std::deque<Answer> answers_;
    std::vector<Question> questions_;
};

// The answer given when nobody can be asked.
Answer CautiousAnswer(Buttons buttons);

// The buttons a message box shows for each choice.
QMessageBox::StandardButtons StandardButtonsOf(Buttons buttons);

}  // namespace ms
