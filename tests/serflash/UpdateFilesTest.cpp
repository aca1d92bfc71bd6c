// Read-back file names and the comparison that deletes the read-back file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "UpdateFiles.h"

namespace sf {
namespace {

namespace fs = std::filesystem;

class UpdateFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir =
            fs::temp_directory_path() /
            ("serflash-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    fs::path dir;
};

TEST(TimeStamp, DigitsWithoutLeadingZeros) {
    // The fields are joined without padding: 2024, 3, 7, 9, 5, 0, 42. A field of zero still gives
    // its one digit.
    EXPECT_EQ(TimeStampDigits({2024, 3, 7, 9, 5, 0, 42}), "20243795042");
    // The firmware's read-back goes to the folder of the firmware file, whose own name is dropped;
    // the project's goes to the given directory.
    EXPECT_EQ(FirmwareReadBackFile("/m/MASTER/sim4091_232.sim", "2024"),
              fs::path("/m/MASTER/USB2024.b79"));
    EXPECT_EQ(ProjectReadBackFile("/p/", "2024"), fs::path("/p/ParGen_2024.b79"));
}

TEST_F(UpdateFilesTest, ComparisonCoversTheWrittenBytesAndDeletesTheReadBack) {
    std::string data(1000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    const fs::path written = write("fw.sim", data);

    // A device is written in blocks of 128, so 1000 bytes take eight of them and the read-back has
    // 1024, the last 24 being zeros. The comparison has to ignore that tail.
    std::string padded = data + std::string(24, '\0');
    struct Case {
        const char* name;
        std::string readBack;
        bool same;
    };
    std::string late = padded;
    // Index 999 is the last byte that came from the file, so a comparison ending one byte early
    // would miss this change.
    late[999] ^= 1;
    std::string early = padded;
    early[0] ^= 1;
    const Case cases[] = {
        {"padded last block", padded, true},
        {"last byte differs", late, false},
        {"first byte differs", early, false},
        {"read-back too short", data.substr(0, 900), false},
    };
    for (const Case& c : cases) {
        // Written anew in each round, because the comparison deletes the read-back whether it
        // matched or not.
        const fs::path readBack = write("USB1.b79", c.readBack);
        EXPECT_EQ(SameAsWritten(written, readBack), c.same) << c.name;
        EXPECT_FALSE(fs::exists(readBack)) << c.name;
    }
    // A read-back that does not exist counts as a difference, not as a match.
    EXPECT_FALSE(SameAsWritten(written, dir / "missing.b79"));
}

}  // namespace
}  // namespace sf
