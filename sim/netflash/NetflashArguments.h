#pragma once
// The argument line Netflash takes: the device address, the number 2007, the four
// order words (FW/NO, FR/NO, PW/NO, PR/NO), the firmware image and the project file.
#include <cstddef>
#include <string>
#include <vector>

namespace netflash {

inline constexpr std::size_t kArgumentCount = 8;

// Empty when the arguments have this form, else what is wrong with them.
std::string CheckArguments(const std::vector<std::string>& args);

}  // namespace netflash
