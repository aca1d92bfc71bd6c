/*
 * Checks that ms::WriteFileAtomically either replaces a file completely or leaves the old one as
 * it was. An empty return value means success, and anything else is the error text. Each test
 * works in its own temporary folder, so counting the folder's entries shows whether a temporary
 * file stayed behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "project/AtomicFile.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

using mstest::Slurp;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ms_atomic_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left this folder, which would upset the entry count.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::size_t FilesIn() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFile) {
    const fs::path f = dir / "a.xml";
    ASSERT_EQ(ms::WriteFileAtomically(f, "first, and longer"), "");
    ASSERT_EQ(ms::WriteFileAtomically(f, "second"), "");
    EXPECT_EQ(Slurp(f), "second");
    EXPECT_EQ(FilesIn(), 1u);
}

TEST_F(AtomicFileTest, AWriterFailingPartWayLeavesThePreviousFileWhole) {
    const fs::path f = dir / "a.xml";
    ASSERT_EQ(ms::WriteFileAtomically(f, "the saved project"), "");
    const std::string err = ms::WriteFileAtomically(f, [](std::ostream& out) {
        out << "<PROJECT half";
        // The false return makes the write fail although bytes have already gone into the stream.
        return false;  // as a producer that hit an error halfway
    });
    EXPECT_NE(err.find("a.xml"), std::string::npos) << err;
    EXPECT_EQ(Slurp(f), "the saved project");
    EXPECT_EQ(FilesIn(), 1u) << "the temporary file is removed";
}

TEST_F(AtomicFileTest, AMissingFolderIsReportedAndNothingIsCreated) {
    const std::string err = ms::WriteFileAtomically(dir / "gone" / "a.xml", "x");
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

}  // namespace
