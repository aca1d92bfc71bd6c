#pragma once
// A Host for tests: records trace lines with their colours, labels and messages, answers
// messages from a queue, and lets a test act inside the waits (onMessages runs at every
// processMessages call, where the window would handle a "STOP" click).
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bus/Host.h"

namespace mstest {

struct TraceLine {
    std::string text;
    ms::TraceColor color;
    bool operator==(const TraceLine&) const = default;
};

struct AskedMessage {
    ms::MessageKind kind;
    std::string text;
    ms::Buttons buttons;
};

class TestHost : public ms::Host {
public:
    void processMessages() override {
        ++messagePumps;
        if (onMessages) onMessages();
    }
    void appendTrace(const std::string& text, ms::TraceColor color) override {
        trace.push_back({text, color});
    }
    void setLabel(ms::Label label, const std::string& text) override {
        labels.emplace_back(label, text);
        if (onLabel) onLabel(label, text);
    }
    ms::Answer message(ms::MessageKind kind, const std::string& text, ms::Buttons buttons) override {
        messages.push_back({kind, text, buttons});
        if (answers.empty()) return buttons == ms::Buttons::YesNo ? ms::Answer::Yes : ms::Answer::Ok;
        const ms::Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void showWaitDialog() override { waitDialogShown = true; ++waitDialogShows; }
    void hideWaitDialog() override { waitDialogShown = false; }

    std::vector<std::string> traceTexts() const {
        std::vector<std::string> out;
        for (const auto& line : trace) out.push_back(line.text);
        return out;
    }
    std::string lastLabel(ms::Label label) const {
        for (auto it = labels.rbegin(); it != labels.rend(); ++it)
            if (it->first == label) return it->second;
        return {};
    }

    std::vector<TraceLine> trace;
    std::vector<std::pair<ms::Label, std::string>> labels;
    std::vector<AskedMessage> messages;
    std::deque<ms::Answer> answers;
    std::function<void()> onMessages;
    std::function<void(ms::Label, const std::string&)> onLabel;
    long messagePumps = 0;
    bool waitDialogShown = false;
    int waitDialogShows = 0;
};

}  // namespace mstest
