/*
 * Accepts a name unless it is empty or contains a refused text; the list holds strings, not
 * characters, because the pound and euro signs take several bytes in UTF-8.
 */
#include "project/ProjectName.h"

#include <array>
#include <string_view>

namespace ms {

bool IsValidProjectName(const std::string& name) {
    if (name.empty()) return false;
    static constexpr std::array<std::string_view, 20> kRefused = {
        " ", "/", "\\", "%", "&", "$", "\"", "?", ".", ",",
        "@", "#", "*", "\xC2\xA3" /* pound sign */, "\xE2\x82\xAC" /* euro sign */,
        "^", "<", ">", "!", "|"};
    for (auto refused : kRefused)
        if (name.find(refused) != std::string::npos) return false;
    return true;
}

}  // namespace ms
