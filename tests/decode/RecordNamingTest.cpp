// How records are named: the three namings side by side for the records that tell them
// apart, and the variable list's write-back of a generated description.
#include <gtest/gtest.h>

#include "decode/RecordNaming.h"

namespace ms {
namespace {

TstrutturaDato Energy(const char* description = "") {
    TstrutturaDato r;
    r.DIF = "$04";
    r.VIF = 0x03;
    r.vifvalue = 0x03;
    r.device = 2;
    r.storage_number = 12;
    r.tarif = 1;
    r.Description = description;
    return r;
}

TstrutturaDato Marker(const char* dif, std::uint8_t casovif, const char* description = "") {
    TstrutturaDato r = Energy(description);
    r.DIF = dif;
    r.casovif = casovif;
    return r;
}

TEST(RecordName, EachNamingForTheRecordsThatTellThemApart) {
    TstrutturaDato withSuffix = Energy();
    withSuffix.VIF = 0x83;
    withSuffix.prinvife = 0x3D;                                // a VIFE with a suffix text
    TstrutturaDato manufacturerFromFile = Marker("$04", 102);  // a project file's odd record

    struct Case {
        const char* name;
        TstrutturaDato rec;
        const char* quantity;
        const char* described;
        const char* listed;
    };
    const Case cases[] = {
        {"no description", Energy(), "Energy Wh", "Energy Wh", "Energy Wh U2S12T1"},
        {"own description", Energy("Main meter"), "Energy Wh", "Main meter", "Main meter"},
        {"manufacturer data", Marker("$0F", 102), "Manufacturer Specific", "Manufacturer Specific",
         ""},
        {"more records follow", Marker("$1F", 102, "kept"), "Manufacturer Specific", "kept",
         "kept"},
        {"idle filler", Marker("$2F", 0), "Energy Wh", "Energy Wh", ""},
        {"manufacturer data, other DIF", manufacturerFromFile, "Manufacturer Specific",
         "Manufacturer Specific", " U2S12T1"},
    };
    for (const Case& c : cases) {
        TstrutturaDato copy = c.rec;
        const VifDescription vif = DescribeVif(copy);
        EXPECT_EQ(RecordName(c.rec, vif, RecordNaming::Quantity), c.quantity) << c.name;
        EXPECT_EQ(RecordName(c.rec, vif, RecordNaming::Described), c.described) << c.name;
        EXPECT_EQ(RecordName(c.rec, vif, RecordNaming::Listed), c.listed) << c.name;
        // Naming without a description at hand gives the same.
        for (RecordNaming n :
             {RecordNaming::Quantity, RecordNaming::Described, RecordNaming::Listed})
            EXPECT_EQ(RecordName(c.rec, n), RecordName(c.rec, vif, n)) << c.name;
    }

    TstrutturaDato copy = withSuffix;
    const std::string quantity = DescribeVif(copy).quantity;
    EXPECT_NE(quantity, "Energy Wh") << "the suffix is part of the quantity";
    EXPECT_EQ(RecordName(withSuffix, RecordNaming::Listed), quantity + " U2S12T1");
}

TEST(RecordName, FillInDescriptionWritesOnlyAGeneratedOne) {
    TstrutturaDato plain = Energy();
    TstrutturaDato marker = Marker("$0F", 102);
    TstrutturaDato own = Energy("Main meter");
    for (TstrutturaDato* rec : {&plain, &marker, &own}) {
        TstrutturaDato copy = *rec;
        FillInDescription(*rec, DescribeVif(copy));
    }
    EXPECT_EQ(plain.Description, "Energy Wh U2S12T1");
    EXPECT_EQ(marker.Description, "");
    EXPECT_EQ(own.Description, "Main meter");
}

}  // namespace
}  // namespace ms
