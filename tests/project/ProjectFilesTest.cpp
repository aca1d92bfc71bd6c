// Project folder save and load: exact format, round trip, files made elsewhere, bad input.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SampleProject.h"
#include "project/AtomicFile.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "project/XmlText.h"
#include "trace/Rtf.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace ms {
namespace {

using mstest::Slurp;

void Spit(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

const std::vector<RtfLine> kTrace = {
    {"Communication Trace", {0, 0, 0}}, {"10 5B FE 59 16", {0, 0, 255}}, {"E5", {0, 128, 0}}};

class ProjectFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("ms_project_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A project file with these PROJECT attributes and SLAVES content.
    void writeProject(const std::string& attributes, const std::string& slaves = "") {
        Spit(dir / kProjectFileName,
             "<PROJECT " + attributes + "><SLAVES>" + slaves + "</SLAVES></PROJECT>");
    }
    void writeScanTable(const std::vector<int>& flags) {
        std::string doc = "<LISTABAUDPAR>";
        for (int f : flags) doc += "<BAUDPAR abilitato=\"" + std::to_string(f) + "\"/>";
        Spit(dir / kScanTableFileName, doc + "</LISTABAUDPAR>");
    }
    std::vector<int> flags() const {
        std::vector<int> f;
        for (const ScanEntry& e : state.scanTable) f.push_back(e.enabled);
        return f;
    }

    fs::path dir;
    AppState state;
};

TEST_F(ProjectFolderTest, WritesTheDocumentsKeyForKey) {
    state.link.ipAddress = "192.168.0.10";
    state.link.subnetMask = "255.255.255.0";
    state.link.comPortName = "/dev/ttyUSB0";
    state.link.comPort = 0;
    state.scanTable[0].enabled = 1;
    TSlaveM_bus s;
    s.Primary_Addresss = 5;
    s.Secondary_Addresss = "00000012";
    s.Manifacture = 1090;
    s.BaudRate = 7;  // no text for an unused code: no attribute
    s.parity = 1;
    TstrutturaDato r;
    r.dimension = 13;
    r.DIF = "$0C";
    r.VIF = 0x13;
    r.vifvalue = -1;
    s.Variables.push_back(r);
    state.SlaveList = {s, TSlaveM_bus{}};
    ASSERT_EQ(SaveProjectFolder(state, dir, {}), "");

    EXPECT_EQ(Slurp(dir / kProjectFileName),
              "<PROJECT DeviceType=\"0\" ComPort=\"0\" EthernetPOrtTCP=\"0\" "
              "IPAddressTCP=\"192.168.0.10\" SubnetMaskTCP=\"255.255.255.0\" Numslave=\"2\" "
              "Send_SND_NKE=\"0\" Send_Appl_Reset=\"0\" parity=\"None\" BaudRate=\"300\" "
              "ComPortName=\"/dev/ttyUSB0\"><SLAVES>"
              "<SLAVE Primary_Addresss=\"5\" Manifacture=\"1090\" Version=\"0\" Medium=\"0\" "
              "Status=\"0\" Secondary_Addresss=\"00000012\" descManifacture=\"\" descmedium=\"\" "
              "description=\"\" parity=\"Odd\">"
              "<VARIABLE dato_A=\"0\" dato_B=\"0\" dimension=\"13\" function_fild=\"0\" "
              "storage_number=\"0\" tarif=\"0\" device=\"0\" type_data=\"0\" scale=\"0\" "
              "nbyte=\"0\" numdife=\"0\" numvife=\"0\" vifvalue=\"-1\" casovif=\"0\" "
              "numdato=\"0\" prinvife=\"0\" descdim=\"\" VIF=\"19\" VIFASCII=\"\" VIFE=\"\" "
              "DIF=\"$0C\" DIFE=\"\" totdati=\"\" Description=\"\" datagiorno=\"\" tempo=\"\" "
              "icon=\"\"/></SLAVE>"
              "<SLAVE Primary_Addresss=\"0\" Manifacture=\"0\" Version=\"0\" Medium=\"0\" "
              "Status=\"0\" Secondary_Addresss=\"\" descManifacture=\"\" descmedium=\"\" "
              "description=\"\" parity=\"None\" BaudRate=\"300\"/>"
              "</SLAVES></PROJECT>");
    const std::string scan = Slurp(dir / kScanTableFileName);
    EXPECT_EQ(scan.substr(0, 38), "<LISTABAUDPAR><BAUDPAR abilitato=\"1\"/>");
    EXPECT_EQ(scan.size(), 14 + 24 * 24 + 15);
    EXPECT_EQ(state.NumberOfSlaves, 2);
    EXPECT_TRUE(state.projectSaved);

    state.SlaveList.clear();
    ASSERT_EQ(SaveProjectFolder(state, dir, {}), "");
    EXPECT_NE(Slurp(dir / kProjectFileName).find("Numslave=\"0\""), std::string::npos);
    EXPECT_NE(Slurp(dir / kProjectFileName).find("<SLAVES/>"), std::string::npos);
}

TEST_F(ProjectFolderTest, SaveLoadSaveGivesTheSameListsAndTheSameBytes) {
    mstest::FillSampleState(state, 6, 5);
    ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
    const std::string files[] = {Slurp(dir / kProjectFileName), Slurp(dir / kScanTableFileName),
                                 Slurp(dir / kTraceFileName)};

    AppState loaded;
    loaded.SlaveList = mstest::SampleSlaves(1, 1);
    loaded.projectSaved = false;
    const ProjectLoadResult result = LoadProjectFolder(loaded, dir);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_TRUE(result.projectFileFound);
    EXPECT_TRUE(loaded.SlaveList.empty());
    EXPECT_TRUE(loaded.projectSaved);
    EXPECT_EQ(loaded.ProjectSlaveList, state.SlaveList);  // every text byte for byte
    EXPECT_EQ(loaded.NumberOfSlaves, 6);
    EXPECT_EQ(loaded.linkChoice, LinkKind::Udp);
    EXPECT_EQ(loaded.link.comPort, 3);
    EXPECT_EQ(loaded.link.comPortName, "/dev/ttyUSB3");
    EXPECT_EQ(loaded.link.ipAddress, "192.168.0.10");
    EXPECT_EQ(loaded.link.subnetMask, "255.255.255.0");
    EXPECT_EQ(loaded.link.ethernetPort, 502);
    EXPECT_TRUE(loaded.options.sendSndNke);
    EXPECT_FALSE(loaded.options.sendAppReset);
    EXPECT_EQ(loaded.current, (Combination{9, 0}));  // 38400 bps kept
    EXPECT_EQ(loaded.ProjectSlaveList[1].BaudRate, 9);
    EXPECT_EQ(loaded.ProjectSlaveList[1].description, "");  // after one with a description
    EXPECT_EQ(loaded.ProjectSlaveList[0].description, "Meter 0");

    ASSERT_EQ(SaveProjectFolder(loaded, dir, kTrace), "");
    EXPECT_EQ(Slurp(dir / kProjectFileName), files[0]);
    EXPECT_EQ(Slurp(dir / kScanTableFileName), files[1]);
    EXPECT_EQ(Slurp(dir / kTraceFileName), files[2]);
    // Nothing but the three files: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 3);
}

TEST_F(ProjectFolderTest, TheAnswerWindowIsKeptOnlyWhenItIsTheStandardOne) {
    mstest::FillSampleState(state, 1, 1);
    ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
    const std::string longFile = Slurp(dir / kProjectFileName);
    EXPECT_EQ(longFile.find("AnswerWindow"), std::string::npos) << "the long timing adds nothing";

    state.options.timing.window = AnswerWindow::Standard;
    ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
    const std::string standardFile = Slurp(dir / kProjectFileName);
    EXPECT_NE(standardFile.find("ComPortName=\"/dev/ttyUSB3\" AnswerWindow=\"Standard\">"),
              std::string::npos);
    AppState loaded;
    ASSERT_TRUE(LoadProjectFolder(loaded, dir).ok());
    EXPECT_EQ(loaded.options.timing.window, AnswerWindow::Standard);

    // A file without the attribute (every file of the described format) loads as long.
    std::ofstream(dir / kProjectFileName, std::ios::binary) << longFile;
    ASSERT_TRUE(LoadProjectFolder(loaded, dir).ok());
    EXPECT_EQ(loaded.options.timing.window, AnswerWindow::Long);
}

TEST_F(ProjectFolderTest, OtherLinkKindsAreNamedBesideTheDeviceType) {
    mstest::FillSampleState(state, 1, 1);
    state.linkChoice = LinkKind::Com;
    ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
    const std::string serialFile = Slurp(dir / kProjectFileName);
    for (const char* key : {"LinkKind", "GatewayHost", "GatewayPort"})
        EXPECT_EQ(serialFile.find(key), std::string::npos) << "the QD4091's kinds add nothing";

    struct Case {
        LinkKind kind;
        std::string attributes;  // what follows ComPortName
    };
    const Case cases[] = {
        {LinkKind::Transparent, "ComPortName=\"/dev/ttyUSB3\" LinkKind=\"LevelConverter\">"},
        {LinkKind::Tcp,
         "ComPortName=\"/dev/ttyUSB3\" LinkKind=\"TcpGateway\" GatewayHost=\"gw.example\" GatewayPort=\"4001\">"},
        {LinkKind::Rfc2217,
         "ComPortName=\"/dev/ttyUSB3\" LinkKind=\"Rfc2217Gateway\" GatewayHost=\"gw.example\" "
         "GatewayPort=\"4001\">"},
    };
    state.link.gatewayHost = "gw.example";
    state.link.gatewayPort = 4001;
    for (const auto& c : cases) {
        state.linkChoice = c.kind;
        ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
        const std::string file = Slurp(dir / kProjectFileName);
        EXPECT_NE(file.find("<PROJECT DeviceType=\"0\""), std::string::npos) << file;
        EXPECT_NE(file.find(c.attributes), std::string::npos) << file;
        AppState loaded;
        ASSERT_TRUE(LoadProjectFolder(loaded, dir).ok());
        EXPECT_EQ(loaded.linkChoice, c.kind);
        EXPECT_EQ(loaded.link.comPortName, "/dev/ttyUSB3");
        if (c.kind != LinkKind::Transparent) {
            EXPECT_EQ(loaded.link.gatewayHost, "gw.example");
            EXPECT_EQ(loaded.link.gatewayPort, 4001);
        }
        ASSERT_EQ(SaveProjectFolder(loaded, dir, kTrace), "");
        EXPECT_EQ(Slurp(dir / kProjectFileName), file) << "round trip";
    }
}

// The attributes beyond the described format are read strictly: what cannot be read is
// refused with its name, the state is kept, and nothing is written back in its place.
TEST_F(ProjectFolderTest, UnreadableLinkAttributesRefuseTheProject) {
    struct Case {
        std::string attributes;
        std::string named;  // what the message names
    };
    const std::string tcp = R"(DeviceType="0" LinkKind="TcpGateway" GatewayHost="gw" )";
    const Case cases[] = {
        {R"(DeviceType="1" LinkKind="Carrier pigeon" GatewayPort="99999")",
         "LinkKind=\"Carrier pigeon\""},
        {R"(DeviceType="0" LinkKind="")", "LinkKind=\"\""},
        {R"(DeviceType="1" LinkKind="TcpGateway" GatewayHost="gw" GatewayPort="4001")",
         "LinkKind=\"TcpGateway\""},
        {tcp + R"(GatewayPort="1e3")", "GatewayPort=\"1e3\""},
        {tcp + R"(GatewayPort="40x01")", "GatewayPort=\"40x01\""},
        {tcp + R"(GatewayPort="70000")", "GatewayPort=\"70000\""},
        {tcp + R"(GatewayPort="0")", "GatewayPort=\"0\""},
        {tcp + R"(GatewayPort="-4001")", "GatewayPort=\"-4001\""},
        {tcp, "GatewayPort is missing"},
        {R"(DeviceType="0" LinkKind="Rfc2217Gateway" GatewayPort="4001")", "GatewayHost is missing"},
        {R"(DeviceType="0" AnswerWindow="standard")", "AnswerWindow=\"standard\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        writeProject(c.attributes);
        const std::string before = Slurp(dir / kProjectFileName);
        AppState loaded;
        mstest::FillSampleState(loaded, 2, 1);
        loaded.link.gatewayPort = 5555;
        const LinkKind keptKind = loaded.linkChoice;
        const std::size_t keptSlaves = loaded.SlaveList.size();
        const ProjectLoadResult r = LoadProjectFolderOrKeep(loaded, dir);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error.find(kProjectFileName), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
        EXPECT_EQ(loaded.linkChoice, keptKind);
        EXPECT_EQ(loaded.link.gatewayPort, 5555);
        EXPECT_EQ(loaded.SlaveList.size(), keptSlaves);
        EXPECT_EQ(Slurp(dir / kProjectFileName), before);
    }
    // Blanks around a port number are no reason to refuse it.
    writeProject(tcp + R"(GatewayPort=" 4001 ")");
    AppState loaded;
    ASSERT_TRUE(LoadProjectFolder(loaded, dir).ok());
    EXPECT_EQ(loaded.linkChoice, LinkKind::Tcp);
    EXPECT_EQ(loaded.link.gatewayPort, 4001);
}

TEST_F(ProjectFolderTest, StoredTextsHoldNoCharacterXmlRefuses) {
    mstest::FillSampleState(state, 1, 4);
    ASSERT_EQ(SaveProjectFolder(state, dir, {}), "");
    const std::string doc = Slurp(dir / kProjectFileName);
    for (char c : doc) {
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(b >= 0x20) << "control byte " << int(b) << " written raw";
    }
    EXPECT_NE(doc.find("VIFASCII=\"m\\x01\\x1F\xC3\xA9l&#9;b\""), std::string::npos);
    EXPECT_NE(doc.find("\\x41 \\x5Cx01 \\x5Cx5Cx41 \\xZZ"), std::string::npos);
    EXPECT_NE(doc.find("&#13;&#10;"), std::string::npos);
}

TEST(StoredText, OnlyWhatXmlCannotHoldIsEscapedAndOnlyThoseEscapesAreRead) {
    using xmltext::StoredKind;
    struct Case {
        const char* name;
        StoredKind kind;
        std::string text;    // as held in memory
        std::string stored;  // as in the file
        bool written;        // EncodeStored(text) gives `stored` (else an older file's form)
    };
    const Case cases[] = {
        {"a path", StoredKind::Text, "C:\\xfer\\image\\Energy.bmp", "C:\\xfer\\image\\Energy.bmp",
         true},
        {"hex-looking text", StoredKind::Text, "\\x41 \\xE9 \\xZZ \\x", "\\x41 \\xE9 \\xZZ \\x", true},
        {"controls", StoredKind::Text, std::string("a\x01\x1F\0b", 5), "a\\x01\\x1F\\x00b", true},
        {"tab, line feed, return", StoredKind::Text, "a\tb\nc\r", "a\tb\nc\r", true},
        {"text that reads as a control", StoredKind::Text, "\\x01", "\\x5Cx01", true},
        {"text that reads as a backslash", StoredKind::Text, "\\x5Cx41", "\\x5Cx5Cx41", true},
        {"unit", StoredKind::Unit, "m\xC2\xB3", "m\xC2\xB3", true},
        {"unit text that reads as Latin-1", StoredKind::Unit, "\\xB3", "\\x5CxB3", true},
        {"unit with other hex text", StoredKind::Unit, "\\x41", "\\x41", true},
        // Files written before: units as Latin-1 bytes, a backslash before "xHH" escaped.
        {"older unit", StoredKind::Unit, "m\xC2\xB3", "m\\xB3", false},
        {"older backslash", StoredKind::Text, "C:\\x41", "C:\\x5Cx41", false},
        {"older Latin-1 outside units", StoredKind::Text, "\\xE9", "\\xE9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmltext::DecodeStored(c.stored, c.kind), c.text);
        if (c.written) {
            EXPECT_EQ(xmltext::EncodeStored(c.text, c.kind), c.stored);
        }
    }
    // No file can hold bytes that are not UTF-8, nor U+FFFE and U+FFFF.
    EXPECT_EQ(xmltext::EncodeStored("m\xB3 \xEF\xBF\xBF"), "m\xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST_F(ProjectFolderTest, FilesFromElsewhereKeepTheirBackslashesAndOlderUnitsReadAsCharacters) {
    writeProject("",
                 "<SLAVE Primary_Addresss=\"4\" Manifacture=\"1090\" Version=\"1\" Medium=\"7\" "
                 "Status=\"0\" Secondary_Addresss=\"12\" description=\"D:\\x5Cx41\">"
                 "<VARIABLE dato_A=\"5\" casovif=\"101\" VIFASCII=\"m\\xB3\" "
                 "icon=\"C:\\xfer\\image\\Energy.bmp\"/></SLAVE>");
    ASSERT_TRUE(LoadProjectFolder(state, dir).ok());
    ASSERT_EQ(state.ProjectSlaveList.size(), 1u);
    const TSlaveM_bus& s = state.ProjectSlaveList[0];
    EXPECT_EQ(s.description, "D:\\x41");
    ASSERT_EQ(s.Variables.size(), 1u);
    EXPECT_EQ(s.Variables[0].icon, "C:\\xfer\\image\\Energy.bmp");
    EXPECT_EQ(s.Variables[0].VIFASCII, "m\xC2\xB3");

    ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
    const std::string saved = Slurp(dir / kProjectFileName);
    EXPECT_NE(saved.find("icon=\"C:\\xfer\\image\\Energy.bmp\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("VIFASCII=\"m\xC2\xB3\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("description=\"D:\\x41\""), std::string::npos) << saved;
    AppState again;
    ASSERT_TRUE(LoadProjectFolder(again, dir).ok());
    ASSERT_EQ(SaveProjectFolder(again, dir, kTrace), "");
    EXPECT_EQ(Slurp(dir / kProjectFileName), saved);
}

TEST_F(ProjectFolderTest, ProjectValuesAndScanTableFollowTheirRules) {
    // 9600 bps ODD in the file, 300 bps NONE enabled in the table: the first enabled
    // entry wins, the file's entry is enabled as well.
    writeScanTable({1});
    writeProject(
        "DeviceType=\" 1 \" ComPort=\"COM3\" EthernetPOrtTCP=\"-a5\" Numslave=\"7\" "
        "Send_SND_NKE=\"true\" Send_Appl_Reset=\"1\" parity=\"Odd\" BaudRate=\"9600\"");
    ASSERT_TRUE(LoadProjectFolder(state, dir).ok());
    EXPECT_EQ(state.current, (Combination{1, 0}));
    EXPECT_EQ(state.scanTable[0].enabled, 1);
    EXPECT_EQ(state.scanTable[8 + 5].enabled, 1);
    EXPECT_EQ(state.linkChoice, LinkKind::Udp);
    EXPECT_EQ(state.link.comPort, 3);
    EXPECT_EQ(state.link.ethernetPort, -5);
    EXPECT_EQ(state.NumberOfSlaves, 7);  // as the file says, not recounted
    EXPECT_FALSE(state.options.sendSndNke);
    EXPECT_TRUE(state.options.sendAppReset);

    struct Case {
        const char* name;
        std::vector<int> flags;
        std::string project;
        Combination before;
        Combination after;
        std::vector<int> expected;
    };
    std::vector<int> thirty(30, 2);
    std::vector<int> lastOnly(24, 0);
    lastOnly[23] = 1;
    std::vector<int> fromThirty(24, 2);
    fromThirty[0] = 1;
    const Case cases[] = {
        // The file's 38400 EVEN is enabled and is then the only entry.
        {"nothing enabled",
         std::vector<int>(24, 0),
         "parity=\"Even\" BaudRate=\"38400\"",
         {1, 0},
         {9, 2},
         lastOnly},
        {"unknown texts keep the codes",
         {0, 0},
         "parity=\"odd\" BaudRate=\"38400 \"",
         {2, 0},
         {2, 0},
         {0, 1}},
        {"30 entries set 24", thirty, "", {1, 0}, {1, 0}, fromThirty},
    };
    for (const Case& c : cases) {
        AppState s;
        s.current = c.before;
        writeScanTable(c.flags);
        writeProject(c.project);
        ASSERT_TRUE(LoadProjectFolder(s, dir).ok()) << c.name;
        std::vector<int> expected = c.expected;
        expected.resize(24, 0);
        std::vector<int> got;
        for (const ScanEntry& e : s.scanTable) got.push_back(e.enabled);
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_EQ(s.current, c.after) << c.name;
    }
    writeScanTable(std::vector<int>(24, 0));
    writeProject("parity=\"Banana\"");
    AppState none;
    ASSERT_TRUE(LoadProjectFolder(none, dir).ok());
    EXPECT_EQ(none.current, (Combination{1, 0}));
    EXPECT_EQ(none.scanTable[0].enabled, 1);
}

TEST_F(ProjectFolderTest, RecordsReadWhatTheyCanAndStopWhereTheyCannot) {
    writeProject("",
                 "<SLAVE Primary_Addresss=\"4\" Manifacture=\"1090\" Version=\"1\" Medium=\"7\" "
                 "Status=\"0\" Secondary_Addresss=\"12\" descManifacture=\"XXX\" "
                 "description=\"\" parity=\"Even\" BaudRate=\"2400\">"
                 "<VARIABLE dato_A=\"5\" dimension=\"abc\" prinvife=\"\" VIF=\"\" "
                 "Description=\"d\"/><OTHER/>"
                 "<VARIABLE dato_A=\"x\" Description=\"lost\"/><VARIABLE dato_A=\"6\"/></SLAVE>"
                 "<SLAVE Primary_Addresss=\"9\" Manifacture=\"not a number\" "
                 "Secondary_Addresss=\"kept?\"/>"
                 "<SLAVE/>"
                 "<SLAVE Primary_Addresss=\"10\" Manifacture=\"1090\" Version=\"v1\" "
                 "Medium=\"7\"/>");
    ASSERT_TRUE(LoadProjectFolder(state, dir).ok());
    ASSERT_EQ(state.ProjectSlaveList.size(), 4u);
    const TSlaveM_bus& a = state.ProjectSlaveList[0];
    EXPECT_EQ(a.Primary_Addresss, 4);
    EXPECT_EQ(a.descManifacture, ManufacturerLetters(1090));  // recomputed, not read
    EXPECT_EQ(a.descmedium, MediumText(7));
    EXPECT_EQ(a.parity, 2);
    EXPECT_EQ(a.BaudRate, 4);
    ASSERT_EQ(a.Variables.size(), 1u);  // a value that does not read ends the slave
    EXPECT_EQ(a.Variables[0].dato_A, 5);
    EXPECT_EQ(a.Variables[0].dimension, 0);
    EXPECT_EQ(a.Variables[0].Description, "d");
    const TSlaveM_bus& b = state.ProjectSlaveList[1];
    EXPECT_EQ(b.Primary_Addresss, 9);
    EXPECT_EQ(b.Secondary_Addresss, "");
    // Texts come only from codes that were read.
    EXPECT_EQ(b.descManifacture, "");
    EXPECT_EQ(b.descmedium, "");
    const TSlaveM_bus& d = state.ProjectSlaveList[3];
    EXPECT_EQ(d.descManifacture, ManufacturerLetters(1090));
    EXPECT_EQ(d.Medium, 0);
    EXPECT_EQ(d.descmedium, "");
    const TSlaveM_bus& c = state.ProjectSlaveList[2];  // all missing: zero, codes 0
    EXPECT_EQ(c.BaudRate, 0);
    EXPECT_EQ(c.parity, 0);
}

TEST_F(ProjectFolderTest, WithoutAProjectFileOnlyTheScanTableChanges) {
    writeScanTable({0, 0, 1});
    state.SlaveList = mstest::SampleSlaves(2, 1);
    state.ProjectSlaveList = mstest::SampleSlaves(1, 1);
    state.current = Combination{5, 1};
    state.projectSaved = false;
    const ProjectLoadResult r = LoadProjectFolder(state, dir);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.projectFileFound);
    EXPECT_EQ(flags()[2], 1);
    EXPECT_EQ(state.SlaveList.size(), 2u);
    EXPECT_EQ(state.ProjectSlaveList.size(), 1u);
    EXPECT_EQ(state.current, (Combination{5, 1}));
    EXPECT_FALSE(state.projectSaved);
}

TEST_F(ProjectFolderTest, FoldersMadeOnWindowsLoad) {
    // CRLF, an 8-bit code page named in the declaration, backslash paths, blanks.
    Spit(dir / kScanTableFileName,
         "<?xml version=\"1.0\"?>\r\n<LISTABAUDPAR>\r\n<BAUDPAR abilitato=\"0\"/>\r\n"
         "<BAUDPAR abilitato=\"1\"/>\r\n</LISTABAUDPAR>\r\n");
    Spit(dir / kProjectFileName,
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
         "<PROJECT DeviceType=\"0\" ComPort=\"4\" Numslave=\"1\" parity=\"None\" "
         "BaudRate=\"600\">\r\n  <SLAVES>\r\n    <SLAVE Primary_Addresss=\"1\" "
         "Manifacture=\"1090\" Version=\"0\" Medium=\"4\" Status=\"0\" "
         "Secondary_Addresss=\"00001234\" description=\"Caldaia \xE8 \x80\" parity=\"None\" "
         "BaudRate=\"600\">\r\n      <VARIABLE dato_A=\"1\" icon=\"C:\\Korvex\\image\\x.bmp\" "
         "Description=\"a\r\nb\"/>\r\n    </SLAVE>\r\n  </SLAVES>\r\n</PROJECT>\r\n");
    ASSERT_TRUE(LoadProjectFolder(state, dir).ok());
    EXPECT_EQ(state.current, (Combination{2, 0}));
    EXPECT_EQ(state.link.comPort, 4);
    EXPECT_EQ(state.link.comPortName, "");
    ASSERT_EQ(state.ProjectSlaveList.size(), 1u);
    const TSlaveM_bus& s = state.ProjectSlaveList[0];
    EXPECT_EQ(s.description, "Caldaia \xC3\xA8 \xE2\x82\xAC");
    ASSERT_EQ(s.Variables.size(), 1u);
    EXPECT_EQ(s.Variables[0].icon, "C:\\Korvex\\image\\x.bmp");
    EXPECT_EQ(s.Variables[0].Description, "a b");  // a raw line break is a blank in XML

    // UTF-16 with a byte order mark, no 8-bit declaration; and UTF-8 with a BOM.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><PROJECT BaudRate=\"1200\">"
        "<SLAVES><SLAVE Primary_Addresss=\"3\" description=\"\xC3\xA8\"/>"
        "</SLAVES></PROJECT>";
    std::string utf16 = "\xFF\xFE";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = static_cast<unsigned char>(text[i]);
        if (text[i] == '\xC3') u = 0xE8, ++i;
        utf16 += static_cast<char>(u & 0xFF);
        utf16 += static_cast<char>(u >> 8);
    }
    for (const std::string& doc : {utf16, "\xEF\xBB\xBF" + text}) {
        AppState s16;
        Spit(dir / kProjectFileName, doc);
        ASSERT_TRUE(LoadProjectFolder(s16, dir).ok());
        ASSERT_EQ(s16.ProjectSlaveList.size(), 1u);
        EXPECT_EQ(s16.ProjectSlaveList[0].description, "\xC3\xA8");
        EXPECT_EQ(s16.ProjectSlaveList[0].Primary_Addresss, 3);
    }
}

// The folders in tests/data/projects: one written by this program (its bytes are the
// format), one as the Windows program leaves it.
TEST_F(ProjectFolderTest, RepositoryFoldersLoadAndSavedOnesKeepTheirBytes) {
    const fs::path data = fs::path(METERSCOPE_SOURCE_DIR) / "tests/data/projects";
    ASSERT_TRUE(LoadProjectFolder(state, data / "saved").ok());
    const RtfReadResult trace = ReadRtf(Slurp(data / "saved" / kTraceFileName));
    ASSERT_TRUE(trace.ok()) << trace.error;
    ASSERT_EQ(SaveProjectFolder(state, dir, trace.lines), "");
    for (const char* file : {kProjectFileName, kScanTableFileName, kTraceFileName})
        EXPECT_EQ(Slurp(dir / file), Slurp(data / "saved" / file)) << file;

    AppState win;
    const ProjectLoadResult r = LoadProjectFolder(win, data / "windows");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(win.NumberOfSlaves, 2);
    EXPECT_EQ(win.link.comPort, 3);
    EXPECT_EQ(win.scanTable[19].enabled, 1);
    EXPECT_EQ(win.current, (Combination{4, 0}));  // 2400 NONE, the first enabled entry
    ASSERT_EQ(win.ProjectSlaveList.size(), 2u);
    const TSlaveM_bus& heat = win.ProjectSlaveList[0];
    EXPECT_EQ(heat.description, "Centrale termica \xE2\x80\x93 caldaia \xC3\xA8");
    EXPECT_EQ(heat.parity, 2);
    ASSERT_EQ(heat.Variables.size(), 2u);
    EXPECT_EQ(heat.Variables[0].icon, "C:\\Program Files\\Korvex\\image\\Energy.bmp");
    EXPECT_EQ(heat.Variables[0].prinvife, 0);
    EXPECT_EQ(heat.Variables[1].storage_number, 1);
    EXPECT_EQ(win.ProjectSlaveList[1].BaudRate, 1);
    const RtfReadResult winTrace = ReadRtf(Slurp(data / "windows" / kTraceFileName));
    ASSERT_TRUE(winTrace.ok()) << winTrace.error;
    ASSERT_GE(winTrace.lines.size(), 4u);
    EXPECT_EQ(winTrace.lines[2].color, (Rgb{0, 0, 255}));
    EXPECT_EQ(winTrace.lines[3].color, (Rgb{0, 128, 0}));
}

TEST_F(ProjectFolderTest, BrokenFilesStopTheLoadWithTheParsersReasonAndChangeNothingOnDisk) {
    mstest::FillSampleState(state, 3, 2);
    ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
    const std::string project = Slurp(dir / kProjectFileName);

    // A truncated project file: the scan table is read, the project list emptied.
    Spit(dir / kProjectFileName, project.substr(0, project.size() / 2));
    AppState a;
    a.SlaveList = mstest::SampleSlaves(2, 1);
    a.ProjectSlaveList = mstest::SampleSlaves(2, 1);
    a.current = Combination{3, 1};
    ProjectLoadResult r = LoadProjectFolder(a, dir);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(kProjectFileName), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("offset"), std::string::npos) << r.error;
    EXPECT_TRUE(a.ProjectSlaveList.empty());
    EXPECT_EQ(a.SlaveList.size(), 2u);
    EXPECT_EQ(a.scanTable[7].enabled, 1);
    EXPECT_EQ(a.current, (Combination{3, 1}));
    EXPECT_EQ(Slurp(dir / kProjectFileName), project.substr(0, project.size() / 2));

    // A scan table that is not XML: all flags 0, nothing else read.
    Spit(dir / kProjectFileName, project);
    Spit(dir / kScanTableFileName, "abilitato=1\n");
    AppState b;
    b.ProjectSlaveList = mstest::SampleSlaves(2, 1);
    r = LoadProjectFolder(b, dir);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(kScanTableFileName), std::string::npos) << r.error;
    EXPECT_EQ(b.ProjectSlaveList.size(), 2u);
    for (const ScanEntry& e : b.scanTable) EXPECT_EQ(e.enabled, 0);
    EXPECT_EQ(Slurp(dir / kScanTableFileName), "abilitato=1\n");

    // 200 MB (a sparse file): refused before it is read.
    fs::remove(dir / kScanTableFileName);
    fs::resize_file(dir / kProjectFileName, 200u << 20);
    AppState big;
    r = LoadProjectFolder(big, dir);
    EXPECT_NE(r.error.find("larger than 128 MiB"), std::string::npos) << r.error;

    // Empty files and a file above the size limit.
    for (const char* file : {kScanTableFileName, kProjectFileName}) {
        fs::remove(dir / kScanTableFileName);
        Spit(dir / file, "");
        AppState c;
        EXPECT_FALSE(LoadProjectFolder(c, dir).ok()) << file;
        Spit(dir / file, std::string(2000, ' ') + "<LISTABAUDPAR/>");
        EXPECT_FALSE(LoadProjectFolder(c, dir, ProjectLoadOptions{1000}).ok()) << file;
    }
}

TEST_F(ProjectFolderTest, AbsurdNumbersAndSizesLoadWithoutHarm) {
    std::string many = "<VARIABLE";
    for (int i = 0; i < 1000000; ++i) many += " a" + std::to_string(i) + "=\"1\"";
    many += " dato_A=\"77\"/>";
    writeProject(
        "Numslave=\"1000000000000\" ComPort=\"99999999999999999999\"",
        "<SLAVE Primary_Addresss=\"70000\"/><SLAVE Primary_Addresss=\"1\">" + many + "</SLAVE>");
    const ProjectLoadResult r = LoadProjectFolder(state, dir);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(state.NumberOfSlaves, INT_MAX);
    EXPECT_EQ(state.link.comPort, INT_MAX);
    ASSERT_EQ(state.ProjectSlaveList.size(), 2u);
    EXPECT_EQ(state.ProjectSlaveList[0].Primary_Addresss, 0);  // out of range: not read
    ASSERT_EQ(state.ProjectSlaveList[1].Variables.size(), 1u);
    EXPECT_EQ(state.ProjectSlaveList[1].Variables[0].dato_A, 77);
}

TEST_F(ProjectFolderTest, AFailedWriteLeavesEveryOldFileWhole) {
    mstest::FillSampleState(state, 3, 2);
    ASSERT_EQ(SaveProjectFolder(state, dir, kTrace), "");
    const std::string oldProject = Slurp(dir / kProjectFileName);
    const std::string oldTrace = Slurp(dir / kTraceFileName);

    // The project file's writer stops half way, as a full disk would.
    const ProjectFileWriter failing = [](const fs::path& target, std::string_view content) {
        if (target.filename() != kProjectFileName) return WriteProjectFile(target, content);
        return WriteFileAtomically(target, [content](std::ostream& out) {
            out.write(content.data(), static_cast<std::streamsize>(content.size() / 2));
            return false;
        });
    };
    state.SlaveList = mstest::SampleSlaves(9, 3);
    state.scanTable[0].enabled = 1;
    state.projectSaved = false;
    const std::string error = SaveProjectFolder(state, dir, {}, failing);
    EXPECT_NE(error.find(kProjectFileName), std::string::npos) << error;
    EXPECT_FALSE(state.projectSaved);
    EXPECT_EQ(Slurp(dir / kProjectFileName), oldProject);
    EXPECT_EQ(Slurp(dir / kTraceFileName), oldTrace);
    EXPECT_EQ(Slurp(dir / kScanTableFileName).substr(0, 38),
              "<LISTABAUDPAR><BAUDPAR abilitato=\"1\"/>");  // written before the failure
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 3);

    // A folder that is gone: nothing is written, the reason names the file.
    AppState gone;
    EXPECT_NE(SaveProjectFolder(gone, dir / "missing", {}), "");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace ms
