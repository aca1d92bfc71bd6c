#pragma once
// Reading a whole file back in tests, byte for byte.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mstest {

inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace mstest
