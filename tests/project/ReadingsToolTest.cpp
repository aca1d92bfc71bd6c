// meterscope-project readings: the readings of a saved project, as the window's "Export
// Readings..." writes them (CSV) or as JSON; records read back from the project files get
// their values.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../decode/MiniJson.h"
#include "decode/Decode.h"
#include "project/ProjectFolder.h"
#include "project/Readings.h"
#include "TestFiles.h"
#include "SampleSlaves.h"

namespace fs = std::filesystem;

namespace ms {
namespace {

using mstest::Slurp;

using mstest::WaterMeter;

// Both tests use the same fixed folder, so they have to run one after the other. SetUp empties it,
// which keeps leftovers of an earlier run out of the results.
class ReadingsToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / "ms_tool_readings";
        fs::remove_all(dir);
        fs::create_directories(dir / "Plant");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the exit code, or -1 if the tool did not exit normally. The output goes to the
    // members out and err, which the next call overwrites, so check them before running again.
    int run(const std::string& args) {
        const std::string cmd = std::string(METERSCOPE_BIN_DIR) + "/meterscope-project " + args +
                                " > " + (dir / "out").string() + " 2> " + (dir / "err").string();
        const int raw = std::system(cmd.c_str());
        out = Slurp(dir / "out");
        err = Slurp(dir / "err");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    fs::path dir;
    std::string out;
    std::string err;
};

TEST_F(ReadingsToolTest, CsvAndJsonOfASavedProject) {
    AppState saved;
    saved.SlaveList = {WaterMeter()};
    ASSERT_EQ(SaveProjectFolder(saved, dir / "Plant", {}), "");
    AppState loaded;
    ASSERT_EQ(LoadProjectFolder(loaded, dir / "Plant").error, "");

    const std::string plant = (dir / "Plant").string();
    ASSERT_EQ(run("readings " + plant), 0) << err;
    // The same bytes the window's export writes for the loaded project.
    EXPECT_EQ(out, ReadingsCsv(Readings(loaded.ProjectSlaveList)));
    // A literal row, so an error shared by the tool and ReadingsCsv would still show.
    EXPECT_NE(out.find("Volume m3,269,m³,"), std::string::npos) << out;
    ASSERT_EQ(run("readings " + plant + " --csv"), 0) << err;
    EXPECT_NE(out.find("Volume m3,269,m³,"), std::string::npos) << out;

    ASSERT_EQ(run("readings " + plant + " --json"), 0) << err;
    // Only the first line is parsed; without a newline, find gives npos and the whole output is
    // taken.
    const test::Json j = test::ParseJson(out.substr(0, out.find('\n')));
    ASSERT_EQ(j.arr.size(), 2u);
    EXPECT_EQ(j.arr[1]["quantity"].str, "Volume m3");
    // The kind is checked too, so a value written as the string "269" fails. The primary address,
    // in contrast, is expected as a string.
    EXPECT_EQ(j.arr[1]["value"].kind, test::Json::Number);
    EXPECT_EQ(j.arr[1]["value"].num, 269);
    EXPECT_EQ(j.arr[1]["unit"].str, "m³");
    EXPECT_EQ(j.arr[1]["primary address"].str, "1");
}

TEST_F(ReadingsToolTest, BadFolderAndBadArguments) {
    EXPECT_EQ(run("readings " + (dir / "Nothing").string()), 1);
    EXPECT_NE(err.find("meterscope-project: "), std::string::npos);
    EXPECT_EQ(run("readings"), 2);
    // Plant exists but is empty here. Expecting 2 means the unknown option is reported as a usage
    // error, not as an unreadable project.
    EXPECT_EQ(run("readings " + (dir / "Plant").string() + " --xml"), 2);
}

}  // namespace
}  // namespace ms
