#pragma once
// The device project file bank.bin: the network settings a QD4091 takes after an
// Ethernet update, inside a fixed 2048-byte template with a check sum at its end.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ms {

using Ipv4Parts = std::array<std::uint8_t, 4>;  // in written order: 192.168.0.5 → 192,168,0,5

struct DeviceProjectSettings {
    Ipv4Parts ip{192, 168, 0, 5};
    Ipv4Parts subnetMask{255, 255, 255, 0};
    Ipv4Parts gateway{255, 255, 255, 255};
};

inline constexpr std::size_t kBankFileSize = 2048;
inline constexpr std::size_t kBankCheckSumOffset = 2044;
inline constexpr const char* kBankFileName = "bank.bin";

// The file's bytes, check sum included.
std::vector<std::uint8_t> BuildBankFile(const DeviceProjectSettings& settings);

// The sum of the bytes before the check sum, as an unsigned 32-bit number.
std::uint32_t BankCheckSum(const std::vector<std::uint8_t>& bytes);

// Writes bank.bin into `folder` through a temporary file and a rename. Returns an
// empty text on success, else the reason.
std::string WriteBankFile(const std::filesystem::path& folder,
                          const DeviceProjectSettings& settings);

}  // namespace ms
