// bank.bin: the fixed template, the three network addresses and the check sum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "update/BankFile.h"

namespace {

using ms::DeviceProjectSettings;

// Reads four bytes lowest first, so 80 25 00 00 gives 9600. The top byte is cast before the shift
// because a byte promotes to signed int, where 80h or more shifted by 24 would reach the sign bit.
// There is no bounds check: at + 3 must lie inside b.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct Case {
    const char* name;
    DeviceProjectSettings settings;
    std::uint32_t checkSum;
};

TEST(BankFile, AddressesInWrittenOrderAndCheckSum) {
    const Case cases[] = {
        {"project unchecked: the reset settings", {}, 4620},
        {"project defaults, no gateway",
         {{192, 168, 0, 10}, {255, 255, 255, 0}, {255, 255, 255, 255}},
         4625},
        {"project defaults, gateway 192.168.0.1",
         {{192, 168, 0, 10}, {255, 255, 255, 0}, {192, 168, 0, 1}},
         3966},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> b = ms::BuildBankFile(c.settings);
        // Fatal, since the reads below go up to byte 2047.
        ASSERT_EQ(b.size(), 2048u);
        // Addresses are stored first octet first, unlike the little-endian numbers: 192 at byte
        // 40, 10 at byte 43.
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 40, b.begin() + 44),
                  std::vector<std::uint8_t>(c.settings.ip.begin(), c.settings.ip.end()));
        EXPECT_EQ(
            std::vector<std::uint8_t>(b.begin() + 44, b.begin() + 48),
            std::vector<std::uint8_t>(c.settings.subnetMask.begin(), c.settings.subnetMask.end()));
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 48, b.begin() + 52),
                  std::vector<std::uint8_t>(c.settings.gateway.begin(), c.settings.gateway.end()));
        EXPECT_EQ(Le32(b, 2044), c.checkSum);
        // Here b already holds its check sum, so this matches only if those last four bytes are
        // left out of the sum.
        EXPECT_EQ(ms::BankCheckSum(b), c.checkSum);
    }
}

TEST(BankFile, FixedFieldsLittleEndian) {
    const std::vector<std::uint8_t> b = ms::BuildBankFile({});
    EXPECT_EQ(Le32(b, 0), 250000u);
    EXPECT_EQ(Le32(b, 4), 250000u);
    EXPECT_EQ(Le32(b, 8), 9600u);
    // Two-byte field, low byte first: 10h, 27h is 10000.
    EXPECT_EQ(b[52] | (b[53] << 8), 10000);
    EXPECT_EQ(b[56] | (b[57] << 8), 502);
    EXPECT_EQ(b[59], 1);
    EXPECT_EQ(Le32(b, 60), 9600u);
    EXPECT_EQ((std::vector<std::uint8_t>{b[72], b[73], b[74], b[75]}),
              (std::vector<std::uint8_t>{192, 168, 0, 10}));
    const std::uint8_t at520[20] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 8, 0, 0, 8, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(at520), std::end(at520), b.begin() + 520));
    EXPECT_EQ(b[570], 0xBF);
    EXPECT_EQ(b[590], 0x01);
    EXPECT_EQ(Le32(b, 596), 0x00068800u);
    EXPECT_EQ(Le32(b, 600), 120000u);
    // Every other byte before the check sum is zero.
    std::vector<std::uint8_t> rest = b;
    // Blanks four bytes at each offset; the one at 56 also covers byte 59. The addresses and check
    // sum are checked in the test above. A count of 2048, the whole file, then means no stray
    // non-zero byte.
    for (std::size_t at : {0, 4, 8, 40, 44, 48, 52, 56, 60, 72, 596, 600, 2044})
        std::fill(rest.begin() + at, rest.begin() + at + 4, 0);
    std::fill(rest.begin() + 520, rest.begin() + 540, 0);
    rest[570] = rest[590] = 0;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), 0), 2048);
}

TEST(BankFile, WriteReplacesTheFileAndReportsAMissingFolder) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bankfile-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "bank.bin") << "an older, shorter file"; }
    // An empty text means success.
    ASSERT_EQ(ms::WriteBankFile(folder, {}), "");
    std::ifstream in(folder / "bank.bin", std::ios::binary);
    const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, ms::BuildBankFile({}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "no temporary file left";
    std::filesystem::remove_all(folder);

    // The parent folder was just removed too, so the write has nowhere to go; the error must name
    // the file.
    const std::string error = ms::WriteBankFile(folder / "missing", {});
    EXPECT_NE(error.find("bank.bin"), std::string::npos) << error;
}

}  // namespace
