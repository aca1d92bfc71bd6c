#include "update/BankFile.h"

#include <string_view>

#include "project/AtomicFile.h"

namespace ms {
namespace {

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutParts(std::vector<std::uint8_t>& b, std::size_t at, const Ipv4Parts& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) b[at + i] = parts[i];
}

}  // namespace

std::vector<std::uint8_t> BuildBankFile(const DeviceProjectSettings& settings) {
    std::vector<std::uint8_t> b(kBankFileSize, 0);
    Put32(b, 0, 250000);
    Put32(b, 4, 250000);
    Put32(b, 8, 9600);
    PutParts(b, 40, settings.ip);
    PutParts(b, 44, settings.subnetMask);
    PutParts(b, 48, settings.gateway);
    Put16(b, 52, 10000);
    Put16(b, 54, 0);
    Put16(b, 56, 502);
    b[58] = 0;
    b[59] = 1;
    Put32(b, 60, 9600);
    PutParts(b, 72, {192, 168, 0, 10});
    constexpr std::uint8_t kAt520[20] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1,
                                         0, 0, 8, 0, 0, 8, 0, 0, 0, 0};
    for (std::size_t i = 0; i < sizeof kAt520; ++i) b[520 + i] = kAt520[i];
    b[570] = 0xBF;
    b[590] = 0x01;
    Put32(b, 596, 428032);
    Put32(b, 600, 120000);
    Put32(b, kBankCheckSumOffset, BankCheckSum(b));
    return b;
}

std::uint32_t BankCheckSum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kBankCheckSumOffset && i < bytes.size(); ++i) sum += bytes[i];
    return sum;
}

std::string WriteBankFile(const std::filesystem::path& folder,
                          const DeviceProjectSettings& settings) {
    const std::vector<std::uint8_t> bytes = BuildBankFile(settings);
    return WriteFileAtomically(
        folder / kBankFileName,
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ms
