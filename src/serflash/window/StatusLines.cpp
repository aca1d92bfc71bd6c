/*
 * Looks up a status code in the table of its line; a code outside the tables gives a null text.
 */
#include "StatusLines.h"

namespace sf {

StatusText StatusOf(StatusLine line, int code) {
    // Checked before indexing, since every table has exactly kStatusCodes entries.
    if (code < 0 || code >= kStatusCodes) return {nullptr, 0};
    switch (line) {
        case StatusLine::Init:
            return kInitTexts[code];
        case StatusLine::Firmware:
            return kFirmwareTexts[code];
        case StatusLine::Project:
            return kProjectTexts[code];
    }
    return {nullptr, 0};
}

}  // namespace sf
