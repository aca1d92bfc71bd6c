// The readings CSV: header row, one row per record with value and unit, RFC 4180 quoting,
// inert texts from meters, and the atomic write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "decode/Decode.h"
#include "project/Readings.h"

namespace ms {
namespace {

// The stamp is passed in, so the last CSV column is the same on every run.
TSlaveM_bus HeatMeter() {
    // Energy 12345.6 kWh, flow temperature 64.3 °C, date and time, manufacturer data.
    const std::uint8_t frame[] = {0x68, 0x2E, 0x2E, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12,
                                  0x34, 0x0A, 0x01, 0x04, 0x2A, 0x00, 0x00, 0x00, 0x0C, 0x05, 0x56,
                                  0x34, 0x12, 0x00, 0x02, 0x5A, 0x83, 0x02, 0x04, 0x13, 0x87, 0xD6,
                                  0x12, 0x00, 0x04, 0x6D, 0x0B, 0x0B, 0xCD, 0x13, 0x0C, 0x78, 0x78,
                                  0x03, 0x49, 0x11, 0x0F, 0x01, 0x02, 0xE6, 0x16};
    TSlaveM_bus s;
    RecordDecoderState st;
    DecodeSlaveHeader(frame, sizeof frame, s, 4, 2, true, st, WalkMode::Read,
                      DecodeStamp{"14/12/26", "16:49:53"});
    return s;
}

// Splits at CRLF and reports any text left after the last one. A CRLF inside a quoted field would
// be split too, so the helper suits only readings without one.
std::vector<std::string> Lines(const std::string& csv) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(csv.substr(at, end - at));
    }
    EXPECT_EQ(at, csv.size()) << "every line ends with CRLF";
    return lines;
}

TEST(ReadingsCsv, OneRowPerRecordWithValueAndUnit) {
    const auto lines = Lines(ReadingsCsv(Readings({HeatMeter()})));
    // Six records and the header row.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "primary address,identification number,manufacturer,medium,storage number,"
              "tariff,subunit,function,quantity,value,unit,date and time of reading");
    // BCD bytes 56 34 12 00 are 123456, and VIF 05h counts in steps of 100 Wh: 12345600 Wh, shown
    // as 12345.6 kWh.
    EXPECT_EQ(lines[1],
              "5,12345678,BQT,Heat (outlet),0,0,0,Instantaneous value,Energy Wh,"
              "12345.6,kWh,14/12/26 16:49:53");
    // Bytes 83 02 are 0283h, which is 643 tenths of a degree.
    EXPECT_EQ(lines[2],
              "5,12345678,BQT,Heat (outlet),0,0,0,Instantaneous value,"
              "Flow Temperature °C,64.3,°C,14/12/26 16:49:53");
    // Bytes 87 D6 12 00 are 0012D687h, which is 1234567 litres.
    EXPECT_EQ(lines[3],
              "5,12345678,BQT,Heat (outlet),0,0,0,Instantaneous value,Volume m3,"
              "1234.567,m³,14/12/26 16:49:53");
    // A point in time has no unit, so its column stays empty between two commas.
    EXPECT_EQ(lines[4],
              "5,12345678,BQT,Heat (outlet),0,0,0,Instantaneous value,Time Point,"
              "2014-03-13T11:11,,14/12/26 16:49:53");
    EXPECT_NE(lines[6].find("Manufacturer Specific,,,"), std::string::npos) << lines[6];
}

// The record is filled by hand, without the decoder, to control each text. An apostrophe goes
// before a text starting with = or @, which a spreadsheet could take for a formula. The byte FE is
// the signed number -2 and gets none despite its minus sign. A field with commas or quotes is
// quoted, its inner quotes doubled.
TEST(ReadingsCsv, QuotesAndFormulaTexts) {
    TSlaveM_bus s;
    s.Primary_Addresss = 3;
    s.Secondary_Addresss = "=1+1";
    s.descmedium = "Water, \"cold\"";
    TstrutturaDato r;
    r.casovif = 101;  // plain-text unit from the meter
    r.VIFASCII = "@kWh";
    r.dimension = 1;
    r.totdati = "FE";
    s.Variables = {r};
    const auto lines = Lines(ReadingsCsv(Readings({s})));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "3,'=1+1,???,\"Water, \"\"cold\"\"\",0,0,0,Instantaneous value,"
              "VIF is in ASCII: @kWh,-2,'@kWh,");
}

TEST(ReadingsCsv, WritesTheFileOrSaysWhyNot) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "readings_csv_test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "Readings.csv";
    // An empty string means success; otherwise the result is an error text.
    EXPECT_EQ(ExportReadings({HeatMeter()}, file), "");
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(Lines(text.str()).size(), 7u);
    // The folder named missing is never created here, and the export must not create it either.
    EXPECT_NE(ExportReadings({HeatMeter()}, dir / "missing" / "Readings.csv"), "");
    // The extension is added only where the name has none.
    EXPECT_EQ(WithCsvExtension("/a/readings"), "/a/readings.csv");
    EXPECT_EQ(WithCsvExtension("/a/readings.txt"), "/a/readings.txt");
}

}  // namespace
}  // namespace ms
