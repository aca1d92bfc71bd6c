#pragma once
// What the core needs from the window around it: let pending window messages run,
// write a coloured trace line, set the progress labels, ask the user, show the wait
// dialog. The Qt program implements it; tests implement it with scripted answers.
#include <cstdint>
#include <string>

namespace ms {

enum class TraceColor { Black, Blue, Green, Red, Navy };

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb RgbOf(TraceColor c) {
    switch (c) {
        case TraceColor::Blue: return {0, 0, 255};
        case TraceColor::Green: return {0, 128, 0};
        case TraceColor::Red: return {255, 0, 0};
        case TraceColor::Navy: return {0, 0, 128};
        case TraceColor::Black: break;
    }
    return {0, 0, 0};
}

enum class Label { Labelscan2, slavefound, LabelNumslave };

enum class MessageKind { Plain, Warning, Error, Information, Confirmation };
enum class Buttons { Ok, OkCancel, YesNo, Retry };
enum class Answer { Ok, Cancel, Yes, No, Retry };

class Host {
public:
    virtual ~Host() = default;
    // Let pending window messages run (repaint, "STOP", menu clicks).
    virtual void processMessages() = 0;
    // Append one line to the communication trace in the given colour.
    virtual void appendTrace(const std::string& text, TraceColor color) = 0;
    virtual void setLabel(Label label, const std::string& text) = 0;
    // A modal message box with fixed texts; returns the button pressed.
    virtual Answer message(MessageKind kind, const std::string& text, Buttons buttons) = 0;
    virtual void showWaitDialog() = 0;
    virtual void hideWaitDialog() = 0;
};

}  // namespace ms
