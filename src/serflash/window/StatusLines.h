/*
 * Holds the texts and colours of three status lines as constant tables indexed by code. StatusOf
 * picks the table by line and the entry by code. The same code can mean different things on
 * different lines, so a code is meaningful only together with its line: 2 is "Device Not Found"
 * for Init but "OK" for Firmware and Project.
 */
#pragma once
// The three status lines of the automatic panel: code -> text and colour.
#include <QColor>
#include <QString>
#include <cstdint>

namespace sf {

// The order is fixed: TFUpdate uses these values as indexes 0, 1 and 2 into its codes and labels.
enum class StatusLine { Init, Firmware, Project };

struct StatusText {
    const char* text;  // nullptr: no such code for this line
    std::uint32_t rgb;
};

// Colours are 0xRRGGBB without alpha; QColor::fromRgb ignores alpha and makes them opaque.
inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kGrey = 0x808080;
inline constexpr std::uint32_t kLime = 0x00FF00;
inline constexpr std::uint32_t kGreen = 0x008000;
inline constexpr std::uint32_t kBlue = 0x0000FF;
inline constexpr std::uint32_t kRed = 0xFF0000;

// Shared length of the tables and upper limit of the check in StatusOf; a longer table needs this
// raised and the others filled up.
inline constexpr int kStatusCodes = 10;

// Init has codes 0 to 3; the null entries pad the table to the common length.
inline constexpr StatusText kInitTexts[kStatusCodes] = {{"Waiting...", kBlack},
                                                        {"OK", kLime},
                                                        {"Device Not Found", kRed},
                                                        {"PROTECTION", kRed},
                                                        {nullptr, 0},
                                                        {nullptr, 0},
                                                        {nullptr, 0},
                                                        {nullptr, 0},
                                                        {nullptr, 0},
                                                        {nullptr, 0}};

// Here "PROTECTION" is code 8 and 9 is empty.
inline constexpr StatusText kFirmwareTexts[kStatusCodes] = {{"Not Used", kGrey},
                                                            {"Waiting...", kBlack},
                                                            {"OK", kLime},
                                                            {"Write in Progress...", kGreen},
                                                            {"Read in Progress...", kBlue},
                                                            {"Error", kRed},
                                                            {"Error After Read", kRed},
                                                            {"File Firmware not found", kRed},
                                                            {"PROTECTION", kRed},
                                                            {nullptr, 0}};

// Codes 0 to 6 match the firmware table, but "PROTECTION" is 9 and 8 is empty, so the two lines
// need different codes for it.
inline constexpr StatusText kProjectTexts[kStatusCodes] = {{"Not Used", kGrey},
                                                           {"Waiting...", kBlack},
                                                           {"OK", kLime},
                                                           {"Write in Progress...", kGreen},
                                                           {"Read in Progress...", kBlue},
                                                           {"Error", kRed},
                                                           {"Error After Read", kRed},
                                                           {"File Project not found", kRed},
                                                           {nullptr, 0},
                                                           {"PROTECTION", kRed}};

// The text and colour of `code` on `line`; an empty text for a code the line lacks.
StatusText StatusOf(StatusLine line, int code);

}  // namespace sf
