#include "StatusLines.h"

namespace sf {

StatusText StatusOf(StatusLine line, UpdateState state) {
    switch (state) {
        case UpdateState::NotUsed:
            return {"Not Used", kGrey};
        case UpdateState::Waiting:
            return {"Waiting...", kBlack};
        case UpdateState::Ok:
            return {"OK", kLime};
        case UpdateState::DeviceNotFound:
            return {"Device Not Found", kRed};
        case UpdateState::Protected:
            return {"PROTECTION", kRed};
        case UpdateState::Writing:
            return {"Write in Progress...", kGreen};
        case UpdateState::ReadingBack:
            return {"Read in Progress...", kBlue};
        case UpdateState::Error:
            return {"Error", kRed};
        case UpdateState::ErrorAfterRead:
            return {"Error After Read", kRed};
        case UpdateState::FileNotFound:
            return {
                line == StatusLine::Project ? "File Project not found" : "File Firmware not found",
                kRed};
    }
    return {"", kBlack};
}

}  // namespace sf
