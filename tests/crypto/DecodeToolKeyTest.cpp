// meterscope-decode with --keys FILE and --key HEX: decrypted telegrams print the records of
// the plain one, failures the header and the reason; no key is ever printed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "EncryptedFrames.h"

namespace ms {
namespace {

using test::Blocks;
using test::Built;
using test::Bytes;

// Both keys have 32 hexadecimal digits, so either gets past the length check. The test frames are
// encrypted under kKey alone, which makes kWrongKey fail at decryption and not while the arguments
// are read.
const char* const kKey = "F00DCAFE0123456789ABCDEFFEEDBEEF";
const char* const kWrongKey = "000102030405060708090A0B0C0D0E0F";

// The status stays -1 unless the tool exits by itself, so a crash never looks like one of the exit
// codes the tests expect. The lines are the standard output split up, without their newlines.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// File names are appended without a separator, so the directory has to end in a slash.
std::string Dir() { return ::testing::TempDir(); }

// Runs the tool through the shell and collects its exit code and both streams. Every call reuses
// the same three files, so runs must not overlap; the results are copied into the return value
// before the next call overwrites them.
ToolRun Decode(const std::string& args, const std::vector<std::string>& input) {
    const std::string in = Dir() + "meterscope_decode_key_in.txt";
    const std::string out = Dir() + "meterscope_decode_key_out.txt";
    const std::string err = Dir() + "meterscope_decode_key_err.txt";
    {
        // The inner scope closes the stream, which puts the input on disk before the tool opens
        // it.
        std::ofstream f(in);
        for (const auto& line : input) f << line << "\n";
    }
    const std::string cmd = std::string(METERSCOPE_BIN_DIR) + "/meterscope-decode " + args +
                            " < " + in + " > " + out + " 2> " + err;
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
    return r;
}

std::string Hex(const Bytes& f) {
    std::string s;
    // Two digits, a space and the terminating zero fill the four bytes: 0x0A becomes "0A ".
    char b[4];
    for (auto x : f) {
        std::snprintf(b, sizeof b, "%02X ", x);
        s += b;
    }
    return s;
}

// Takes everything from the records to the end of the line. Without a records field, find gives
// npos and substr throws, which fails the test.
std::string Records(const std::string& line) { return line.substr(line.find("\"records\":")); }

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Looks in both streams at once and ignores case, because a key printed in lower case would be a
// leak as well.
void ExpectNoKey(const ToolRun& r) {
    for (const char* k : {kKey, kWrongKey}) {
        EXPECT_EQ(Lower(r.out + r.err).find(Lower(k)), std::string::npos);
    }
}

struct Frames {
    Bytes plain;
    Built m5;
    Built m7;
};

// Checks with EXPECT because ASSERT needs a function that returns void.
Frames Make() {
    Frames f;
    f.plain = test::ReadHexFile(std::string(METERSCOPE_TELEGRAMS_DIR) +
                                "/test-frames/ACW_Itron-BM-plus-m.hex");
    const auto key = test::BlockFromHex(kKey);
    // Leading encrypts whole blocks only, so a payload of 40 bytes gives 32 encrypted and 8 plain
    // ones, and the tool has to join the two parts to get all records.
    EXPECT_TRUE(test::BuildMode5(f.plain, key, Blocks::Leading, f.m5));
    EXPECT_TRUE(test::BuildMode7(f.plain, key, 9, Blocks::Leading, f.m7));
    return f;
}

std::string KeysFile(const std::string& text) {
    const std::string path = Dir() + "meterscope_decode_keys.txt";
    // The temporary stream closes at the end of this statement, so the text is complete before the
    // mode is set. Each call replaces the previous keys file.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
}

TEST(DecodeToolKeys, KeysFileDecryptsModes5And7IntoThePlainRecords) {
    const Frames f = Make();
    // ACW_Itron-BM-plus-m: identification number 11490378.
    const std::string keys = KeysFile("# test meter\n11490378 " + std::string(kKey) + "\n");
    const ToolRun r = Decode("--keys " + keys, {Hex(f.plain), Hex(f.m5.frame), Hex(f.m7.frame)});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    EXPECT_EQ(r.lines[0].find("\"security\""), std::string::npos);
    EXPECT_NE(r.lines[1].find("\"security\":{\"mode\":5,\"status\":\"decrypted\""),
              std::string::npos) << r.lines[1];
    EXPECT_NE(r.lines[2].find("\"security\":{\"mode\":7,\"status\":\"decrypted\""),
              std::string::npos) << r.lines[2];
    // Pins a real value first; the comparisons below would also hold if all three record lists
    // were empty.
    EXPECT_NE(Records(r.lines[0]).find("\"value\":54.321"), std::string::npos);
    EXPECT_EQ(Records(r.lines[1]), Records(r.lines[0]));
    EXPECT_EQ(Records(r.lines[2]), Records(r.lines[0]));
    // Up to the security field the decrypted line must equal the plain one up to its records:
    // decryption inserts that field and changes nothing before it.
    EXPECT_EQ(r.lines[1].substr(0, r.lines[1].find(",\"security\"")),
              r.lines[0].substr(0, r.lines[0].find(",\"records\"")));
    ExpectNoKey(r);
}

TEST(DecodeToolKeys, MissingOrWrongKeyShowsTheHeaderAndTheReason) {
    const Frames f = Make();
    const ToolRun byKey = Decode("--key " + std::string(kKey), {Hex(f.m5.frame)});
    EXPECT_EQ(byKey.status, 0);
    EXPECT_EQ(Records(byKey.lines.at(0)), Records(Decode("", {Hex(f.plain)}).lines.at(0)));
    ExpectNoKey(byKey);

    const ToolRun none = Decode("", {Hex(f.m5.frame), Hex(f.m7.frame)});
    // A telegram that stays encrypted gives exit code 1, yet each still gets its line.
    EXPECT_EQ(none.status, 1);
    ASSERT_EQ(none.lines.size(), 2u);
    for (const auto& line : none.lines) {
        EXPECT_NE(line.find("\"Secondary_Addresss\":\"11490378\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"status\":\"no_key\",\"text\":\"encrypted, no key for this meter\"},"
                            "\"records\":[]}"),
                  std::string::npos) << line;
    }

    const ToolRun wrong = Decode("--key=" + std::string(kWrongKey), {Hex(f.m5.frame), Hex(f.m7.frame)});
    EXPECT_EQ(wrong.status, 1);
    ASSERT_EQ(wrong.lines.size(), 2u);
    // Mode 5 carries no MAC, so a wrong key shows only in the first two decrypted bytes; mode 7
    // fails earlier, at the MAC.
    EXPECT_NE(wrong.lines[0].find("\"text\":\"the key does not decrypt this telegram (2F 2F check "
                                  "failed)\"},\"records\":[]}"),
              std::string::npos) << wrong.lines[0];
    EXPECT_NE(wrong.lines[1].find("\"text\":\"MAC check failed\"},\"records\":[]}"),
              std::string::npos) << wrong.lines[1];
    ExpectNoKey(wrong);

    // A read of several telegrams stops at the one that cannot be decrypted.
    const ToolRun sequence =
        Decode("--key " + std::string(kWrongKey), {Hex(f.m5.frame) + " | " + Hex(f.plain)});
    EXPECT_EQ(sequence.status, 1);
    // The second telegram is plain and readable by itself, but the whole read still gives one line
    // with no records.
    ASSERT_EQ(sequence.lines.size(), 1u);
    EXPECT_NE(sequence.lines[0].find("\"security\":{\"frame\":1,\"mode\":5,\"status\":"
                                     "\"wrong_key\""),
              std::string::npos) << sequence.lines[0];
    EXPECT_NE(sequence.lines[0].find("\"records\":[]}"), std::string::npos);
}

TEST(DecodeToolKeys, HelpWarnsAndBadKeysAreRefusedWithoutEchoingThem) {
    const ToolRun help = Decode("--help", {});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--keys FILE"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--key HEX"), std::string::npos);
    EXPECT_NE(help.out.find("process list"), std::string::npos);

    // 30 digits are one byte short of a key. ExpectNoKey searches for whole keys and would miss
    // this part, so the checks below search for it directly.
    const std::string shortKey = std::string(kKey).substr(0, 30);
    const ToolRun badKey = Decode("--key " + shortKey, {});
    // Exit code 2 stands for unusable arguments or keys, apart from the 1 for telegrams left
    // encrypted.
    EXPECT_EQ(badKey.status, 2);
    EXPECT_NE(badKey.err.find("the key must be 32 hexadecimal digits"), std::string::npos);
    EXPECT_EQ(badKey.err.find(shortKey), std::string::npos);
    EXPECT_TRUE(badKey.out.empty());

    const ToolRun badFile = Decode("--keys " + KeysFile("11490378 " + shortKey + "\n"), {});
    EXPECT_EQ(badFile.status, 2);
    EXPECT_NE(badFile.err.find("line 1: the key must be 32 hexadecimal digits"), std::string::npos)
        << badFile.err;
    EXPECT_EQ(badFile.err.find(shortKey), std::string::npos);

    // KeysFile sets mode 0600, so the wider mode has to be set after it returns. The tool then
    // warns but still uses the key, hence exit code 0.
    const std::string open = KeysFile("11490378 " + std::string(kKey) + "\n");
    ::chmod(open.c_str(), 0644);
    const ToolRun warned = Decode("--keys " + open, {Hex(Make().m5.frame)});
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.err.find("can be read by other users"), std::string::npos) << warned.err;
    ExpectNoKey(warned);

    // The option comes last, with no file name behind it.
    const ToolRun missing = Decode("--keys", {});
    EXPECT_EQ(missing.status, 2);
}

}  // namespace
}  // namespace ms
