// VIF tables and DescribeVif.
#include <gtest/gtest.h>

#include "TableGaps.h"
#include "decode/Decode.h"
#include "decode/VifTables.h"

namespace ms {
namespace {

using mstest::Gaps;

// The three VIF tables must leave no code open. The suffix table may, but only the codes listed
// below.
TEST(VifTables, RangesAreSortedDisjointAndCoverTheirCodes) {
    EXPECT_EQ(Gaps(vif::kPrimary), std::vector<int>{});
    EXPECT_EQ(Gaps(vif::kExtensionFD), std::vector<int>{});
    EXPECT_EQ(Gaps(vif::kExtensionFB), std::vector<int>{});
    // These are the VIFE codes for which DescribeVif has no text to append. Giving one of them a
    // suffix means taking it out of this list.
    const std::vector<int> noSuffix = [] {
        std::vector<int> v;
        for (int c = 0; c < 0x20; ++c) v.push_back(c);
        // The vectors are compared element by element, so these codes must stay in ascending order
        // behind the first 32.
        for (int c : {0x3F, 0x44, 0x45, 0x4C, 0x4D, 0x7C}) v.push_back(c);
        return v;
    }();
    EXPECT_EQ(Gaps(vif::kSuffixes), noSuffix);
}

// The fields from casovif to datafield are the input of DescribeVif, the rest is what it must
// deliver.
struct Case {
    const char* name;
    // Selects the table: 0 the primary codes, 1 those behind FDh, 2 those behind FBh. The value
    // 100 marks a manufacturer VIF.
    std::uint8_t casovif;
    // The code to look up, or -1 where no table entry applies, as for 7Bh and the manufacturer
    // VIFs.
    std::int32_t vifvalue;
    // The raw byte. Its bit 7 decides whether a suffix is added: 84h and 04h are both energy, but
    // only the first one can take one.
    std::uint8_t VIF;
    // The first VIFE, 0 for none. Its own bit 7 is ignored, so A2h gives the same "per hour" as
    // 22h.
    std::int32_t prinvife;
    // Matters for 6Dh, where 3, 4 and 6 choose time of day, type F and type I.
    std::uint8_t datafield;
    const char* quantity;
    const char* scale;
    // Expected in the record's type_data after the call, not in the returned description.
    int typeData;
    const char* icon;
};

// Copies the inputs only; type_data is left alone so that the value checked later comes from
// DescribeVif.
TstrutturaDato Record(const Case& c) {
    TstrutturaDato r;
    r.casovif = c.casovif;
    r.vifvalue = c.vifvalue;
    r.VIF = c.VIF;
    r.prinvife = c.prinvife;
    r.datafield = c.datafield;
    return r;
}

// The scale is shown as an unevaluated difference, with the low bits of the code first: 13h gives
// 3-6, and DCh with its four low bits gives 12-12. Suffix numbers come from the low three bits in
// the same way: 52h prints 02, 65h prints 05. Correction factors are worked out instead: 70h is 0
// - 6 = -6 and 77h is 7 - 6 = 1. Behind FDh and FBh the first VIFE is the table code itself, so it
// must not come back as a suffix; 49h under FDh stays plain volts. Texts are compared exactly,
// spaces included.
TEST(DescribeVif, QuantityScaleClassAndIcon) {
    const Case cases[] = {
        {"energy Wh", 0, 0x03, 0x03, 0, 4, "Energy Wh", "10 el(3-3)", 0, "energy.bmp"},
        {"volume", 0, 0x13, 0x13, 0, 4, "Volume m3", "10 el(3-6)", 2, "volume.bmp"},
        {"energy J", 0, 0x0E, 0x0E, 0, 4, "Energy J", "10 el(6)", 1, "energy.bmp"},
        {"mass flow", 0, 0x53, 0x53, 0, 4, "Mass flow  kg/h", "10 el(3-3)", 11, "mass.bmp"},
        {"flow temperature", 0, 0x5A, 0x5A, 0, 2, "Flow Temperature °C", "10 el(2-3)", 12,
         "temperature.bmp"},
        {"external temperature", 0, 0x67, 0x67, 0, 2, "External  Temperature °C", "10 el(3-3)",
         15, "extTempbmp.bmp"},
        {"on time hours", 0, 0x22, 0x22, 0, 4, "on Time ", "hours", 4, "time.bmp"},
        {"actuality days", 0, 0x77, 0x77, 0, 2, "Actualy duration", "days", 18, "timer.bmp"},
        {"date", 0, 0x6C, 0x6C, 0, 2, "Time Point", "date (Type G)", 20, "time.bmp"},
        {"date time F", 0, 0x6D, 0x6D, 0, 4, "Time Point", "time + date (Type F)", 20,
         "time.bmp"},
        {"time of day", 0, 0x6D, 0x6D, 0, 3, "Time Point", "Time of day (Type J)", 20,
         "time.bmp"},
        {"date time I", 0, 0x6D, 0x6D, 0, 6, "Time Point", "Year down to second (Type I)", 20,
         "time.bmp"},
        {"HCA", 0, 0x6E, 0x6E, 0, 2, "Unit for H.C.A. ($6E)", "-", 22, ""},
        {"reserved 6F", 0, 0x6F, 0x6F, 0, 2, "reserved ($6f)", "-", 255, ""},
        {"fabrication", 0, 0x78, 0x78, 0, 12, "Fabrication no ($78)", "-", 23, ""},
        {"7Bh", 0, -1, 0x7B, 0, 2, "Not specication ($7F)", "-", 255, ""},
        {"FD model", 1, 0x0C, 0xFD, 0x0C, 2, "Model version", "-", 19, ""},
        {"FD no VIF", 1, 0x3A, 0xFD, 0x3A, 2, "dimension/no VIF", "-", 19, ""},
        {"FD 23h", 1, 0x23, 0xFD, 0x23, 2, "Not specication ($23)", "-", 255, ""},
        {"FD error flags", 1, 0x17, 0xFD, 0x17, 2, "Error flag (binary)", "-", 19, "error.bmp"},
        {"FD volts", 1, 0x49, 0xFD, 0x49, 2, "Electric units Volt", "10 el(9-9)", 19,
         "electric.bmp"},
        {"FD amperes", 1, 0xDC, 0xFD, 0xDC, 2, "Electric units A", "10 el(12-12)", 19,
         "electric.bmp"},
        {"FD tariff duration", 1, 0x33, 0xFD, 0x33, 2, "Duration of tarif", "year", 19,
         "timer.bmp"},
        {"FD battery", 1, 0x6D, 0xFD, 0x6D, 2, "operating time battery", "days", 19,
         "optime.bmp"},
        {"FD storage years", 1, 0x29, 0xFD, 0x29, 2, "Storage interval", "yeas", 19, ""},
        {"FB gallon", 2, 0x24, 0xFB, 0x24, 2, "Volume ", "0,001 american gallon min", 19,
         "volume.bmp"},
        {"FB humidity", 2, 0x1A, 0xFB, 0x1A, 2, "Relative humidity %", "10 el(0-1)", 19, ""},
        {"FB reserved", 2, 0x40, 0xFB, 0x40, 2, "Reserved", "-", 19, "reservate.bmp"},
        {"FB volume", 2, 0x11, 0xFB, 0x11, 2, "Volume m3", "10 el(1+2)", 19, "volume.bmp"},
        {"suffix", 0, 0x93, 0x93, 0x3C, 4,
         "Volume m3 Accumulation of abs value only if negative contributions", "10 el(3-6)", 2,
         "volume.bmp"},
        {"no suffix for 7Ch", 0, 0x84, 0x84, 0x7C, 4, "Energy Wh", "10 el(4-3)", 0,
         "energy.bmp"},
        {"no suffix without extension bit", 0, 0x04, 0x04, 0x3C, 4, "Energy Wh", "10 el(4-3)", 0,
         "energy.bmp"},
        {"suffix from the low bits", 0, 0x93, 0x93, 0xA2, 4, "Volume m3 per hour", "10 el(3-6)",
         2, "volume.bmp"},
        {"revolution", 0, 0x93, 0x93, 0x27, 4, "Volume m3per revolution / measurement",
         "10 el(3-6)", 2, "volume.bmp"},
        {"duration digits", 0, 0x93, 0x93, 0x52, 4,
         "Volume m3 Duration 02 of first lower limit exceed", "10 el(3-6)", 2, "volume.bmp"},
        {"fist digits", 0, 0x93, 0x93, 0x65, 4, "Volume m3 Duration 05 of fist", "10 el(3-6)", 2,
         "volume.bmp"},
        {"factor", 0, 0x93, 0x93, 0x70, 4, "Volume m3 Multiplicative correction factor: 10^(-6)",
         "10 el(3-6)", 2, "volume.bmp"},
        {"factor 1", 0, 0x93, 0x93, 0x77, 4, "Volume m3 Multiplicative correction factor: 10^(1)",
         "10 el(3-6)", 2, "volume.bmp"},
        {"constant", 0, 0x93, 0x93, 0x7B, 4,
         "Volume m3 Additive correction constant: 10^(0) * unit of VIF", "10 el(3-6)", 2,
         "volume.bmp"},
        {"no suffix for FD", 1, 0x0C, 0xFD, 0x0C, 2, "Model version", "-", 19, ""},
        {"manufacturer VIF", 100, -1, 0xFF, 0x22, 2, "Manufacturer Specific", "-", 255, ""},
        {"manufacturer VIF 7F", 100, -1, 0x7F, 0, 2, "Manufacturer Specific", "-", 255, ""},
    };
    for (const auto& c : cases) {
        // Not const, because DescribeVif writes the class into the record as well as returning the
        // description.
        TstrutturaDato r = Record(c);
        const VifDescription d = DescribeVif(r);
        EXPECT_EQ(d.quantity, c.quantity) << c.name;
        EXPECT_EQ(d.scale, c.scale) << c.name;
        EXPECT_EQ(r.type_data, c.typeData) << c.name;
        EXPECT_EQ(d.icon, c.icon) << c.name;
        // This cell stays empty even for manufacturer VIFs; it belongs to the manufacturer data
        // record with casovif 102, tested below.
        EXPECT_EQ(d.dimensionCell, "") << c.name;
    }
}

// A record that names its own icon gets no default one, though code 04h would otherwise give
// energy.bmp. Quantity and scale must not be affected.
TEST(DescribeVif, OwnIconKeepsTheDefaultEmpty) {
    TstrutturaDato r;
    r.vifvalue = r.VIF = 0x04;
    r.icon = "/opt/meterscope/image/boiler.bmp";
    const VifDescription d = DescribeVif(r);
    EXPECT_EQ(d.quantity, "Energy Wh");
    EXPECT_EQ(d.scale, "10 el(4-3)");
    EXPECT_EQ(d.icon, "");
}

// With casovif 101 the unit is taken from VIFASCII and no table is searched, so vifvalue is not
// set here. FCh has bit 7 set, which is why the VIFE 22h still adds its suffix.
TEST(DescribeVif, PlainTextWithSuffix) {
    TstrutturaDato r;
    r.casovif = 101;
    r.VIF = 0xFC;
    r.VIFASCII = "kWh";
    r.prinvife = 0x22;
    const VifDescription d = DescribeVif(r);
    EXPECT_EQ(d.quantity, "VIF is in ASCII: kWh per hour");
    EXPECT_EQ(d.scale, "-");
    EXPECT_EQ(r.type_data, 21);
}

// Here the text goes into the dimension and function cells, and quantity and scale stay empty.
TEST(DescribeVif, ManufacturerRecordFillsDimensionAndFunctionCells) {
    TstrutturaDato r;
    r.casovif = 102;
    // Any class other than 255 will do: it shows that an earlier value is overwritten.
    r.type_data = 7;
    const VifDescription d = DescribeVif(r);
    EXPECT_EQ(d.quantity, "");
    EXPECT_EQ(d.scale, "");
    EXPECT_EQ(d.dimensionCell, "Manufacturer Specific");
    EXPECT_EQ(d.functionCell, "-");
    EXPECT_EQ(r.type_data, 255);
}

}  // namespace
}  // namespace ms
