// meterscope-project show: what the loader holds, as JSON; export-config: the document
// the window writes; bad input as one line on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../decode/MiniJson.h"
#include "SampleProject.h"
#include "project/ConfigExport.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace ms {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

using mstest::Slurp;

class ProjectToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("ms_tool_") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "Plant");
    }
    void TearDown() override { fs::remove_all(dir); }

    ToolRun show(const std::string& args) {
        const std::string cmd = std::string(METERSCOPE_BIN_DIR) + "/meterscope-project " + args +
                                " > " + (dir / "out").string() + " 2> " + (dir / "err").string();
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
    }

    fs::path dir;
};

TEST_F(ProjectToolTest, ShowPrintsTheGatewayOfAProject) {
    AppState saved;
    mstest::FillSampleState(saved, 1, 1);
    saved.linkChoice = LinkKind::Rfc2217;
    saved.link.gatewayHost = "10.0.0.7";
    saved.link.gatewayPort = 4001;
    fs::create_directories(dir / "Gateway");
    ASSERT_EQ(SaveProjectFolder(saved, dir / "Gateway", {}), "");
    const ToolRun run = show("show " + (dir / "Gateway").string());
    ASSERT_EQ(run.status, 0) << run.err;
    const test::Json doc = test::ParseJson(run.out);
    const test::Json& p = doc["project"];
    EXPECT_EQ(p["LinkKind"].str, "Rfc2217Gateway");
    EXPECT_EQ(p["GatewayHost"].str, "10.0.0.7");
    EXPECT_EQ(p["GatewayPort"].i(), 4001);
}

// DeviceType is the file's number, the kind beyond it its own key.
TEST_F(ProjectToolTest, ShowPrintsTheFilesDeviceTypeBesideTheLinkKind) {
    const struct {
        LinkKind kind;
        int deviceType;
        const char* linkKind;  // empty: no key
    } cases[] = {
        {LinkKind::Com, 0, ""},
        {LinkKind::Udp, 1, ""},
        {LinkKind::Transparent, 0, "LevelConverter"},
        {LinkKind::Tcp, 0, "TcpGateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceType);
        AppState saved;
        mstest::FillSampleState(saved, 1, 1);
        saved.linkChoice = c.kind;
        fs::create_directories(dir / "Kind");
        ASSERT_EQ(SaveProjectFolder(saved, dir / "Kind", {}), "");
        const ToolRun run = show("show " + (dir / "Kind").string());
        ASSERT_EQ(run.status, 0) << run.err;
        const test::Json doc = test::ParseJson(run.out);
        EXPECT_EQ(doc["project"]["DeviceType"].i(), c.deviceType);
        if (*c.linkKind)
            EXPECT_EQ(doc["project"]["LinkKind"].str, c.linkKind);
        else
            EXPECT_FALSE(doc["project"].has("LinkKind"));
    }
}

TEST_F(ProjectToolTest, ShowPrintsWhatTheLoaderHolds) {
    AppState saved;
    mstest::FillSampleState(saved, 3, 4);
    ASSERT_EQ(SaveProjectFolder(saved, dir / "Plant", {}), "");
    AppState loaded;
    ASSERT_TRUE(LoadProjectFolder(loaded, dir / "Plant").ok());

    const ToolRun run = show("show " + (dir / "Plant").string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const test::Json doc = test::ParseJson(run.out);
    const test::Json& p = doc["project"];
    EXPECT_EQ(p["DeviceType"].i(), 1);
    EXPECT_EQ(p["ComPortName"].str, "/dev/ttyUSB3");
    EXPECT_EQ(p["IPAddressTCP"].str, "192.168.0.10");
    EXPECT_EQ(p["Numslave"].i(), 3);
    EXPECT_EQ(p["Send_SND_NKE"].i(), 1);
    EXPECT_EQ(p["BaudRate"].i(), 9);
    EXPECT_EQ(p["BaudRate_text"].str, "38400");
    EXPECT_EQ(p["AnswerWindow"].str, "Long");
    EXPECT_FALSE(p.has("LinkKind"));
    ASSERT_EQ(doc["scan_table"].arr.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(doc["scan_table"].arr[i].i(), loaded.scanTable[i].enabled) << i;

    const auto& slaves = doc["slaves"].arr;
    ASSERT_EQ(slaves.size(), loaded.ProjectSlaveList.size());
    for (std::size_t i = 0; i < slaves.size(); ++i) {
        const TSlaveM_bus& s = loaded.ProjectSlaveList[i];
        const test::Json& js = slaves[i]["slave"];
        EXPECT_EQ(js["Primary_Addresss"].i(), s.Primary_Addresss);
        EXPECT_EQ(js["Secondary_Addresss"].str, s.Secondary_Addresss);
        EXPECT_EQ(js["descManifacture"].str, s.descManifacture);
        EXPECT_EQ(js["description"].str, s.description);
        EXPECT_EQ(js["BaudRate"].i(), s.BaudRate);
        const auto& records = slaves[i]["records"].arr;
        ASSERT_EQ(records.size(), s.Variables.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
            const TstrutturaDato& r = s.Variables[k];
            EXPECT_EQ(records[k]["dato_A"].i(), r.dato_A);
            EXPECT_EQ(records[k]["storage_number"].i(), r.storage_number);
            EXPECT_EQ(records[k]["DIF"].str, r.DIF);
            EXPECT_EQ(records[k]["icon"].str, r.icon);
            EXPECT_EQ(records[k]["tempo"].str, r.tempo);
            EXPECT_EQ(records[k]["Description"].str, r.Description);
        }
    }
}

// A project file may carry any number as a record's dimension: show prints it as read,
// and null for what JSON cannot hold, never a converted integer.
TEST_F(ProjectToolTest, ShowPrintsAnyDimensionAsRead) {
    AppState saved;
    mstest::FillSampleState(saved, 1, 1);
    ASSERT_EQ(SaveProjectFolder(saved, dir / "Plant", {}), "");
    const fs::path file = dir / "Plant" / kProjectFileName;
    const std::string original = Slurp(file);
    const std::string attribute = "dimension=\"";
    const auto at = original.find(attribute);
    ASSERT_NE(at, std::string::npos);
    const auto valueEnd = original.find('"', at + attribute.size());
    struct Case {
        const char* stored;
        const char* printed;
    };
    const Case cases[] = {{"inf", "null"},    {"-inf", "null"}, {"nan", "null"},
                          {"1e30", "1e+30"},  {"-2.5", "-2.5"}, {"12", "12"},
                          {"1e-300", "1e-300"}};
    for (const Case& c : cases) {
        std::string text = original;
        text.replace(at + attribute.size(), valueEnd - at - attribute.size(), c.stored);
        std::ofstream(file, std::ios::trunc) << text;
        const ToolRun run = show("show " + (dir / "Plant").string());
        ASSERT_EQ(run.status, 0) << c.stored << ": " << run.err;
        EXPECT_NE(run.out.find(std::string("\"dimension\":") + c.printed + ","), std::string::npos)
            << c.stored << ": " << run.out;
        EXPECT_NO_THROW(test::ParseJson(run.out)) << c.stored;
    }
}

TEST_F(ProjectToolTest, ExportConfigWritesWhatTheMenuEntryWrites) {
    AppState saved;
    mstest::FillSampleState(saved, 3, 4);
    ASSERT_EQ(SaveProjectFolder(saved, dir / "Plant", {}), "");
    AppState loaded;
    ASSERT_TRUE(LoadProjectFolder(loaded, dir / "Plant").ok());
    for (const int type : {0, 2, 4}) {
        const std::string expected = ConfigurationDocument(loaded, type);
        const std::string plant = (dir / "Plant").string();
        const ToolRun toStdout = show("export-config " + plant + " --type " + std::to_string(type));
        ASSERT_EQ(toStdout.status, 0) << toStdout.err;
        EXPECT_EQ(toStdout.out, expected) << type;
        EXPECT_EQ(toStdout.err, "") << type;
        const fs::path file = dir / ("gateway" + std::to_string(type) + ".xml");
        const ToolRun toFile =
            show("export-config " + plant + " --type " + std::to_string(type) + " -o " + file.string());
        ASSERT_EQ(toFile.status, 0) << toFile.err;
        EXPECT_EQ(toFile.out, "");
        EXPECT_EQ(Slurp(file), expected) << type;
    }
    const std::string plant = (dir / "Plant").string();

    // A slave without a baud rate: the window's notice on standard error, the same bytes.
    saved.SlaveList[1].BaudRate = 0;
    ASSERT_EQ(SaveProjectFolder(saved, dir / "Plant", {}), "");
    AppState unmatched;
    ASSERT_TRUE(LoadProjectFolder(unmatched, dir / "Plant").ok());
    ASSERT_FALSE(LeftOutNotice(unmatched).empty());
    for (const std::string& out : {std::string(), " -o " + (dir / "left.xml").string()}) {
        const ToolRun run = show("export-config " + plant + " --type 4" + out);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, LeftOutNotice(unmatched) + "\n");
        EXPECT_EQ(out.empty() ? run.out : Slurp(dir / "left.xml"),
                  ConfigurationDocument(unmatched, 4));
    }

    for (const char* type : {"12", "-1", "x", "4a"}) {
        const ToolRun run = show("export-config " + plant + " --type " + type);
        EXPECT_EQ(run.status, 1) << type;
        EXPECT_NE(run.err.find("bad gateway type"), std::string::npos) << run.err;
    }
    EXPECT_EQ(show("export-config " + plant).status, 2);
}

TEST_F(ProjectToolTest, BadInputGivesOneLineAndAFailingStatus) {
    std::ofstream(dir / "Plant" / kProjectFileName) << "<PROJECT><SLAVES>";
    fs::create_directories(dir / "Empty");
    std::ofstream(dir / "Empty" / kScanTableFileName) << "<LISTABAUDPAR/>";
    fs::create_directories(dir / "BadTable");
    std::ofstream(dir / "BadTable" / kProjectFileName) << "<PROJECT/>";
    std::ofstream(dir / "BadTable" / kScanTableFileName) << "not xml";
    struct Case {
        std::string args;
        std::string needle;
        int status;
    };
    const Case cases[] = {
        {"show " + (dir / "Plant").string(), "ProjMeterscope.xml", 1},
        {"show " + (dir / "Empty").string(), "no project", 1},
        {"show " + (dir / "missing").string(), "no such folder", 1},
        {"show " + (dir / "BadTable").string(), "listabaudpar.xml", 1},
        {"show", "usage", 2},
        {"frobnicate x", "unknown command", 2},
    };
    for (const Case& c : cases) {
        const ToolRun run = show(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_NE(run.err.find(c.needle), std::string::npos) << c.args << ": " << run.err;
        if (c.status == 1) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.args;
        }
    }
    EXPECT_EQ(Slurp(dir / "Plant" / kProjectFileName), "<PROJECT><SLAVES>");
}

}  // namespace
}  // namespace ms
