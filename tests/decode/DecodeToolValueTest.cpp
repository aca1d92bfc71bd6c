// meterscope-decode prints each record's value and unit: numbers as JSON numbers, dates,
// texts and undecoded bytes as strings; the fields it printed before stay.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "MiniJson.h"

namespace ms {
namespace {

std::string RunDecoder(const std::string& frame) {
    const std::string inPath = ::testing::TempDir() + "meterscope_decode_value_input.txt";
    std::ofstream(inPath) << frame << "\n";
    const std::string cmd = std::string(METERSCOPE_BIN_DIR) + "/meterscope-decode < " + inPath;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(DecodeToolValue, RecordsCarryValueAndUnit) {
    // The corpus frame ACW_Itron-BM-plus-m: fabrication number, volume, date, volume,
    // date and time, operating time, firmware and software version, manufacturer data.
    const std::string frame =
        "68 3C 3C 68 08 08 72 78 03 49 11 77 04 0E 16 0A 00 00 00 0C 78 78 03 49 11 04 13 31 "
        "D4 00 00 42 6C 00 00 44 13 00 00 00 00 04 6D 0B 0B CD 13 02 27 00 00 09 FD 0E 02 09 "
        "FD 0F 06 0F 00 01 75 13 D3 16";
    const std::string out = RunDecoder(frame);
    // The raw text shows which values are numbers and which strings.
    EXPECT_NE(out.find("\"value\":54.321,\"unit\":\"m³\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"value\":11490378,\"unit\":\"\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"value\":\"2014-03-13T11:11\",\"unit\":\"\""), std::string::npos);
    EXPECT_NE(out.find("\"value\":0,\"unit\":\"d\""), std::string::npos) << out;
    const test::Json j = test::ParseJson(out.substr(0, out.find('\n')));
    const auto& records = j["records"].arr;
    ASSERT_EQ(records.size(), 9u);
    for (const auto& r : records) {
        EXPECT_TRUE(r.has("value"));
        EXPECT_TRUE(r.has("unit"));
        EXPECT_TRUE(r.has("totdati"));
        EXPECT_TRUE(r.has("quantity_text"));
    }
    EXPECT_EQ(records[1]["value"].kind, test::Json::Number);
    EXPECT_EQ(records[2]["value"].str, "2000-00-00");
    // Manufacturer-specific data: no number.
    EXPECT_EQ(records[8]["value"].kind, test::Json::String);
}

}  // namespace
}  // namespace ms
