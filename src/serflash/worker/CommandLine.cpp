/*
 * Turns the positional arguments into orders: a missing argument reads as empty or as no, and a
 * read-back counts only beside its write.
 */
#include "CommandLine.h"

#include <cctype>

namespace sf {
namespace {

bool IsWord(const std::vector<std::string>& args, std::size_t i, const char* word) {
    if (i >= args.size()) return false;
    std::string upper = args[i];
    // toupper is undefined for negative characters, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == word;
}

std::string At(const std::vector<std::string>& args, std::size_t i) {
    return i < args.size() ? args[i] : std::string{};
}

}  // namespace

Orders ParseOrders(const std::vector<std::string>& args) {
    Orders o;
    o.argumentCount = static_cast<int>(args.size());
    o.port = At(args, 0);
    // Whatever differs from the expected word means no; "NO" itself is not looked for.
    o.writeFirmware = IsWord(args, 1, "FW");
    o.readFirmware = o.writeFirmware && IsWord(args, 2, "FR");
    o.writeProject = IsWord(args, 3, "PW");
    o.readProject = o.writeProject && IsWord(args, 4, "PR");
    o.firmwareFile = At(args, 5);
    o.projectDir = At(args, 6);
    return o;
}

}  // namespace sf
