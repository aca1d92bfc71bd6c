#pragma once
// For the day-long benchmarks in the window: ten meters answering with the demo's
// Kamstrup telegram, and the window's own host, so that every trace line takes the
// user's path into the trace pane.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bus/Host.h"
#include "sim/BusModel.h"

// Ten meters at primary addresses 1 to 10 at the baud rate, EVEN, each section ending in
// `extra` (more keys); a bus that does not load ends the program.
inline void LoadKamstrupMeters(sim::BusModel& model, const std::string& baud, const std::string& extra = {}) {
    std::string text;
    for (int m = 1; m <= 10; ++m)
        text += "[slave]\ntelegram = " METERSCOPE_SOURCE_DIR "/sim/demo/telegrams/kamstrup_multical_601.hex\n"
                "baud = " + baud + "\nparity = even\nprimary = " + std::to_string(m) +
                "\nid = " + std::to_string(10000000 + m) + "\n" + extra;
    if (const std::string e = model.loadText(text); !e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        std::exit(2);
    }
}

// The window's host, counting the lines and characters it is handed; each pump of window
// messages also calls onMessages.
class CountingHost : public ms::Host {
public:
    explicit CountingHost(ms::Host& window) : window_(window) {}
    void processMessages() override {
        window_.processMessages();
        if (onMessages) onMessages();
    }
    void appendTrace(const std::string& text, ms::TraceColor color) override {
        lines += 1 + std::count(text.begin(), text.end(), '\n');
        characters += static_cast<long long>(text.size());
        window_.appendTrace(text, color);
    }
    void setLabel(ms::Label label, const std::string& text) override { window_.setLabel(label, text); }
    ms::Answer message(ms::MessageKind kind, const std::string& text, ms::Buttons buttons) override {
        return window_.message(kind, text, buttons);
    }
    void showWaitDialog() override { window_.showWaitDialog(); }
    void hideWaitDialog() override { window_.hideWaitDialog(); }

    long long lines = 0;
    long long characters = 0;
    std::function<void()> onMessages;

private:
    ms::Host& window_;
};
