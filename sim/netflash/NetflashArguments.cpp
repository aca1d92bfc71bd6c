#include "NetflashArguments.h"

#include <algorithm>
#include <cctype>

namespace netflash {
namespace {

// Four parts of one to three decimal digits, each at most 255 (010 is allowed: the
// parts are passed as the user typed them).
bool IsAddress(const std::string& text) {
    std::size_t parts = 0, at = 0;
    while (at <= text.size()) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        const std::string part = text.substr(at, dot - at);
        if (part.empty() || part.size() > 3) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::stoi(part) > 255) return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

}  // namespace

std::string CheckArguments(const std::vector<std::string>& args) {
    if (args.size() != kArgumentCount)
        return "expected " + std::to_string(kArgumentCount) + " arguments, got " +
               std::to_string(args.size());
    if (!IsAddress(args[0])) return "not a device address: " + args[0];
    if (args[1] != "2007") return "the second argument must be 2007, not " + args[1];
    const char* orders[4] = {"FW", "FR", "PW", "PR"};
    for (std::size_t i = 0; i < 4; ++i)
        if (args[2 + i] != orders[i] && args[2 + i] != "NO")
            return "argument " + std::to_string(3 + i) + " must be " + orders[i] + " or NO, not " +
                   args[2 + i];
    if (args[6].empty()) return "no firmware image";
    if (args[7].empty()) return "no project file";
    return {};
}

}  // namespace netflash
