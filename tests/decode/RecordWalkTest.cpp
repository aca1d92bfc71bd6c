// The record walk: data types, DIFE combination, table choice, multi-telegram reads and the
// behaviour on broken records.
#include <gtest/gtest.h>

#include "FrameBuilder.h"
#include "decode/Decode.h"
#include "decode/Value.h"

namespace ms {
namespace {

using test::Bytes;

// A fixed stamp lets the tests compare the date and time fields exactly.
const DecodeStamp kStamp{"14/12/26", "12:46:18"};

// Each call builds a whole frame and starts with a fresh decoder state, so no records carry over
// between calls. Tests that need the state across several telegrams call DecodeRecords themselves.
std::vector<TstrutturaDato> Walk(const Bytes& records, WalkMode mode = WalkMode::Sniffer) {
    const Bytes f = test::LongFrame(records);
    RecordDecoderState st;
    DecodeRecords(f.data(), f.size(), st, mode, kStamp);
    return st.DecodedRecords;
}

TEST(RecordWalk, PlainRecordKeepsBytesAsTextAndWords) {
    const auto r = Walk({0x04, 0x13, 0x01, 0x02, 0x03, 0x04});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].descdim, "32 Bit Integer");
    EXPECT_EQ(r[0].nbyte, 4);
    EXPECT_EQ(r[0].dimension, 4);
    EXPECT_EQ(r[0].DIF, "$04");
    EXPECT_EQ(r[0].VIF, 0x13);
    EXPECT_EQ(r[0].VIFE, "");
    // The text keeps the bytes in the order received, while dato_A takes the first byte as the
    // lowest, giving 04030201h. Four bytes fill dato_A, so dato_B stays 0.
    EXPECT_EQ(r[0].totdati, "01020304");
    EXPECT_EQ(r[0].dato_A, 0x04030201);
    EXPECT_EQ(r[0].dato_B, 0);
    EXPECT_EQ(r[0].storage_number, 0);
    EXPECT_EQ(r[0].casovif, 0);
    EXPECT_EQ(r[0].vifvalue, 0x13);
    EXPECT_EQ(r[0].errflag, 0);
    EXPECT_EQ(r[0].datagiorno, kStamp.date);
    EXPECT_EQ(r[0].tempo, kStamp.time);
}

// For variable length data, nbyte counts only the bytes after the length byte. In the BCD cases
// the low half of that byte counts bytes of two digits each: C2h means two bytes, so four digits.
TEST(RecordWalk, DataFieldsGiveTypeTextAndLength) {
    struct Case { Bytes record; const char* descdim; int nbyte; const char* totdati; };
    const Case cases[] = {
        {{0x00, 0x13}, "No data", 0, ""},
        {{0x01, 0x13, 0xAA}, "8 Bit Integer", 1, "AA"},
        {{0x03, 0x13, 1, 2, 3}, "24 Bit Integer", 3, "010203"},
        {{0x05, 0x13, 1, 2, 3, 4}, "32 Bit real", 4, "01020304"},
        {{0x06, 0x13, 1, 2, 3, 4, 5, 6}, "48 Bit Integer", 6, "010203040506"},
        {{0x07, 0x13, 1, 2, 3, 4, 5, 6, 7, 8}, "64 Bit Integer", 8, "0102030405060708"},
        {{0x0A, 0x13, 0x34, 0x12}, "4 digit BCD", 2, "3412"},
        {{0x0C, 0x13, 1, 2, 3, 4}, "8 digit BCD", 4, "01020304"},
        {{0x0E, 0x13, 1, 2, 3, 4, 5, 6}, "12 digit BCD", 6, "010203040506"},
        {{0x0D, 0x78, 0x03, 0x41, 0x42, 0x43},
         "Variable length: ASCII string with 3 characters", 3, "414243"},
        {{0x0D, 0x13, 0xC2, 0x34, 0x12},
         "Variable length: Positive BCD number with 2 *2 digits", 2, "3412"},
        {{0x0D, 0x13, 0xD1, 0x99}, "Variable length: Negative BCD number with 1 *2 digits", 1,
         "99"},
        {{0x0D, 0x13, 0xE2, 0x01, 0x02}, "Variable length: Binary number with 2 bytes", 2,
         "0102"},
    };
    for (const auto& c : cases) {
        const auto r = Walk(c.record);
        ASSERT_EQ(r.size(), 1u) << c.descdim;
        EXPECT_EQ(r[0].descdim, c.descdim);
        EXPECT_EQ(r[0].nbyte, c.nbyte) << c.descdim;
        EXPECT_EQ(r[0].totdati, c.totdati) << c.descdim;
        EXPECT_EQ(r[0].errflag, 0) << c.descdim;
    }
}

TEST(RecordWalk, LvarF0ToFAHoldsFourBytesPerStep) {
    // F0h announces 16 bytes; the record after it must still be found.
    Bytes rec = {0x0D, 0x13, 0xF0};
    for (int i = 0; i < 16; ++i) rec.push_back(static_cast<std::uint8_t>(i));
    // This short record shows that the walk moved on by exactly 16 data bytes; with a wrong length
    // it would start inside the data and misread it as records.
    rec.insert(rec.end(), {0x01, 0x13, 0x07});
    const auto r = Walk(rec);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].descdim, "Variable length: Floating Point number with 16 bytes");
    EXPECT_EQ(r[0].nbyte, 16);
    EXPECT_EQ(r[0].totdati, "000102030405060708090A0B0C0D0E0F");
    // Bytes from the fifth on are summed into dato_B in four positions.
    EXPECT_EQ(r[0].dato_A, 0x03020100);
    // Bytes 4, 8 and 12 share the lowest position, 5, 9 and 13 the next, and so on, which makes
    // 211E1B18h. The cast allows an unsigned comparison.
    EXPECT_EQ(static_cast<std::uint32_t>(r[0].dato_B), 0x07060504u + 0x0B0A0908u + 0x0F0E0D0Cu);
    EXPECT_EQ(r[1].totdati, "07");
}

// The DIF gives the lowest storage bit; each DIFE adds four storage bits, two tariff bits and one
// subunit bit above those before it. For 84 C0 12 the DIF bit is 0, C0h sets only subunit bit 0,
// and 12h has storage 2 and tariff 1. So storage is 2 shifted by 5, or 64, tariff is 1 shifted by
// 2, or 4, and subunit is 1.
TEST(RecordWalk, DifesCombineStorageTariffAndSubunit) {
    struct Case { Bytes record; std::int64_t storage; int tariff; int subunit; const char* dife; };
    const Case cases[] = {
        {{0x84, 0xC0, 0x12, 0x13, 1, 2, 3, 4}, 64, 4, 1, "$C0 $12 "},
        {{0x44, 0x13, 1, 2, 3, 4}, 1, 0, 0, ""},
        {{0xC4, 0x01, 0x13, 1, 2, 3, 4}, 3, 0, 0, "$01 "},
        {{0x84, 0x30, 0x13, 1, 2, 3, 4}, 0, 3, 0, "$30 "},
        {{0x84, 0x8F, 0x8F, 0x0F, 0x13, 1, 2, 3, 4}, 2 * 0xFFF, 0, 0, "$8F $8F $0F "},
    };
    for (const auto& c : cases) {
        const auto r = Walk(c.record);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].storage_number, c.storage) << c.dife;
        EXPECT_EQ(r[0].tarif, c.tariff) << c.dife;
        EXPECT_EQ(r[0].device, c.subunit) << c.dife;
        EXPECT_EQ(r[0].DIFE, c.dife);
        // Each DIFE is written as four characters, such as "$C0 ", so the text length divided by 4
        // is their number.
        EXPECT_EQ(r[0].numdife, static_cast<int>(std::string(c.dife).size() / 4));
        EXPECT_EQ(r[0].totdati, "01020304");
    }
}

// DIF bits 4 and 5 give the function: 12h, 22h and 32h are 1, 2 and 3. The VIF picks the table:
// FDh gives casovif 1, FBh gives 2, 7Fh and FFh give 100. After FDh or FBh, vifvalue is the first
// VIFE with its extension bit still set, as in FB 9A 74, where both vifvalue and prinvife are 9Ah.
// A plain VIF such as 93h is its own vifvalue, and prinvife is the VIFE after it. Where no table
// code is available, vifvalue is -1.
TEST(RecordWalk, FunctionFieldAndTableChoice) {
    struct Case {
        Bytes record; int function; int casovif; int vifvalue; int prinvife; const char* vife;
    };
    const Case cases[] = {
        {{0x12, 0x3B, 1, 2}, 1, 0, 0x3B, 0, ""},
        {{0x22, 0x93, 0x3C, 1, 2}, 2, 0, 0x93, 0x3C, "$3C "},
        {{0x32, 0x13, 1, 2}, 3, 0, 0x13, 0, ""},
        {{0x01, 0xFD, 0x17, 0x00}, 0, 1, 0x17, 0x17, "$17 "},
        {{0x01, 0xFB, 0x9A, 0x74, 0x00}, 0, 2, 0x9A, 0x9A, "$9A $74 "},
        {{0x01, 0xFF, 0x05, 0x00}, 0, 100, -1, 5, "$05 "},
        {{0x01, 0x7F, 0x00}, 0, 100, -1, 0, ""},
        {{0x01, 0x7B, 0x00}, 0, 0, -1, 0, ""},
        {{0x01, 0xFD, 0x80, 0x80, 0x01, 0x00}, 0, 1, 0x80, 0x80, "$80 $80 $01 "},
    };
    for (const auto& c : cases) {
        const auto r = Walk(c.record);
        ASSERT_EQ(r.size(), 1u) << c.vife;
        EXPECT_EQ(r[0].function_fild, c.function) << c.vife;
        EXPECT_EQ(r[0].casovif, c.casovif) << c.vife;
        EXPECT_EQ(r[0].vifvalue, c.vifvalue) << c.vife;
        EXPECT_EQ(r[0].prinvife, c.prinvife) << c.vife;
        EXPECT_EQ(r[0].VIFE, c.vife);
        EXPECT_EQ(r[0].errflag, 0) << c.vife;
    }
}

TEST(RecordWalk, PlainTextVifIsReadBeforeItsVifes) {
    // As meters send it: VIF FCh, length, text, then the VIFEs, then the data.
    const auto r = Walk({0x02, 0xFC, 0x03, 0x48, 0x52, 0x25, 0x74, 0xD4, 0x11,  //
                         0x02, 0x7C, 0x03, 0x68, 0x57, 0x6B, 0x01, 0x00,        //
                         0x01, 0x13, 0x05});
    // Three records prove that the length byte, the text and the VIFE were all stepped over; one
    // byte too few or too many would shift the records behind.
    ASSERT_EQ(r.size(), 3u);
    // The text arrives last character first: 48 52 25 is H, R, % and is turned round.
    EXPECT_EQ(r[0].VIFASCII, "%RH");
    EXPECT_EQ(r[0].casovif, 101);
    EXPECT_EQ(r[0].vifvalue, -1);
    EXPECT_EQ(r[0].VIFE, "$74 ");
    EXPECT_EQ(r[0].prinvife, 0x74);
    EXPECT_EQ(r[0].totdati, "D411");
    EXPECT_EQ(r[1].VIFASCII, "kWh");
    EXPECT_EQ(r[1].totdati, "0100");
    EXPECT_EQ(r[2].totdati, "05");
}

TEST(RecordWalk, PlainTextUnitBytesAreLatin1Characters) {
    // "m³" sent as B3h 6Dh (last character first); a control byte is kept as it is.
    const auto r = Walk({0x02, 0x7C, 0x03, 0xB3, 0x01, 0x6D, 0x01, 0x00});
    ASSERT_EQ(r.size(), 1u);
    // Reversed, the bytes are 6D 01 B3, and B3h becomes the UTF-8 pair C2 B3. VIFASCII keeps the
    // 01h; only the unit made by DecodeValue replaces it with a question mark.
    EXPECT_EQ(r[0].VIFASCII, "m\x01\xC2\xB3");
    const RecordValue v = DecodeValue(r[0]);
    EXPECT_EQ(v.unit, "m?\xC2\xB3");
}

// One state runs through all the reads, so their order matters: whether a read appends or starts
// anew depends on the DIF that ended the telegram before it.
TEST(RecordWalk, ManufacturerDataAndMoreRecordsFollow) {
    const Bytes first = test::LongFrame({0x01, 0x13, 0x01, 0x1F, 0xAA, 0xBB});
    const Bytes second = test::LongFrame({0x01, 0x13, 0x02, 0x0F, 0xCC});
    const Bytes third = test::LongFrame({0x01, 0x13, 0x03});
    RecordDecoderState st;
    DecodeRecords(first.data(), first.size(), st, WalkMode::Read, kStamp);
    EXPECT_TRUE(st.MoreRecordsFollow);
    ASSERT_EQ(st.DecodedRecords.size(), 2u);
    const auto& m = st.DecodedRecords[1];
    EXPECT_EQ(m.DIF, "$1F");
    EXPECT_EQ(m.descdim, "Manufacturer Specific Data");
    EXPECT_EQ(m.errtext, "Errore Frame dati costruttore non analizzabili");
    // Manufacturer data carries the error flag and a text even in a sound telegram, so errflag
    // alone does not mean a damaged frame.
    EXPECT_EQ(m.errflag, 1);
    EXPECT_EQ(m.casovif, 102);
    EXPECT_EQ(m.totdati, "");

    DecodeRecords(second.data(), second.size(), st, WalkMode::Read, kStamp);
    EXPECT_FALSE(st.MoreRecordsFollow);
    ASSERT_EQ(st.DecodedRecords.size(), 4u) << "appended after DIF 1Fh";
    EXPECT_EQ(st.DecodedRecords[2].totdati, "02");
    EXPECT_EQ(st.DecodedRecords[3].casovif, 102);

    DecodeRecords(third.data(), third.size(), st, WalkMode::Read, kStamp);
    ASSERT_EQ(st.DecodedRecords.size(), 1u) << "a new read after DIF 0Fh";

    // This read sets MoreRecordsFollow again. In Read mode the next telegram would be appended,
    // making three records; Sniffer mode ignores the flag and leaves one.
    DecodeRecords(first.data(), first.size(), st, WalkMode::Read, kStamp);
    DecodeRecords(third.data(), third.size(), st, WalkMode::Sniffer, kStamp);
    EXPECT_EQ(st.DecodedRecords.size(), 1u) << "the sniffer always starts empty";
}

// The filler 2Fh may stand before the first record or between two; it takes one byte and leaves no
// entry in the list.
TEST(RecordWalk, FillersAreSkipped) {
    const auto r = Walk({0x2F, 0x2F, 0x01, 0x13, 0x05, 0x2F, 0x02, 0x13, 0x06, 0x00});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].totdati, "05");
    EXPECT_EQ(r[1].totdati, "0600");
}

// Records after which the walk cannot go on: the record stays flagged and is the last.
TEST(RecordWalk, RecordsThatEndTheWalk) {
    // The first text belongs to DIFs ending in F that are neither manufacturer data nor filler.
    // The second covers records that cannot be measured: a reserved length, an overlong chain or
    // text, or bytes that run out.
    const std::string kType = "Errore tipo di dati non analizzabili";
    const std::string kNot = "Non analizabile";
    struct Case { const char* name; Bytes record; std::string errtext; std::string descdim; };
    Bytes manyDifes = {0x84};
    // Eleven bytes with the extension bit set and a closing 00h make twelve DIFEs. VIF and data
    // follow in full, so the limit of ten is what stops the walk, not a lack of bytes. The VIFE
    // case below is built the same way.
    for (int i = 0; i < 11; ++i) manyDifes.push_back(0x80);
    manyDifes.insert(manyDifes.end(), {0x00, 0x13, 1, 2, 3, 4});
    Bytes manyVifes = {0x04, 0x93};
    for (int i = 0; i < 11; ++i) manyVifes.push_back(0x80);
    manyVifes.insert(manyVifes.end(), {0x00, 1, 2, 3, 4});
    Bytes longText = {0x01, 0x7C, 193};
    // 193 is one above the limit, and 200 characters really follow, so the length check is tested
    // and not the end of the frame. The whole frame still fits the one-byte length field.
    longText.resize(longText.size() + 200, 0x41);
    const Case cases[] = {
        {"3Fh", {0x3F, 0x01, 0x13, 0x05}, kType, ""},
        {"7Fh", {0x7F, 0x01, 0x13, 0x05}, kType, ""},
        {"8Fh", {0x8F, 0x01, 0x13, 0x05}, kType, ""},
        {"FFh", {0xFF, 0x01, 0x13, 0x05}, kType, ""},
        {"selection for readout", {0x08, 0x13, 0x01, 0x13, 0x05}, kNot, "Selection for Readout"},
        {"LVAR FBh", {0x0D, 0x13, 0xFB, 0x01, 0x13, 0x05}, kNot, "Variable length: Reserved"},
        {"more than 10 DIFEs", manyDifes, kNot, ""},
        {"more than 10 VIFEs", manyVifes, kNot, ""},
        {"text over 192 characters", longText, kNot, ""},
        {"text past the end", {0x01, 0x7C, 0x09, 0x41}, kNot, ""},
        {"data past the end", {0x04, 0x13, 0x01, 0x02}, kNot, "32 Bit Integer"},
        {"LVAR past the end", {0x0D, 0x13, 0x10, 0x41}, kNot,
         "Variable length: ASCII string with 16 characters"},
        {"DIFE chain at the end", {0x84, 0x80}, kNot, ""},
        {"no VIF", {0x04}, kNot, ""},
        {"VIFE chain at the end", {0x04, 0x93, 0x80}, kNot, ""},
    };
    for (const auto& c : cases) {
        Bytes rec = {0x01, 0x13, 0x09};  // a good record first
        rec.insert(rec.end(), c.record.begin(), c.record.end());
        const auto r = Walk(rec);
        // The good record must be kept and the bad one be the last. Several cases end in 01 13 05,
        // which would show up as a third record if the walk went on.
        ASSERT_EQ(r.size(), 2u) << c.name;
        EXPECT_EQ(r[1].errflag, 1) << c.name;
        EXPECT_EQ(r[1].errtext, c.errtext) << c.name;
        // The type text is filled in only after the VIF part has been read: with a missing VIF it
        // is empty, with missing data it already says 32 Bit Integer.
        EXPECT_EQ(r[1].descdim, c.descdim) << c.name;
        EXPECT_EQ(r[1].totdati, "") << c.name;
    }
}

// FEh has its extension bit set, yet 21h is not taken as a VIFE. The record stays without data,
// and the valid 01 13 05 at the end is not reached.
TEST(RecordWalk, VifSevenEEndsTheWalkWithoutVifesOrData) {
    const auto r = Walk({0x02, 0xFE, 0x21, 0x01, 0x02, 0x01, 0x13, 0x05});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].VIF, 0xFE);
    EXPECT_EQ(r[0].VIFE, "");
    EXPECT_EQ(r[0].totdati, "");
    EXPECT_EQ(r[0].descdim, "16 Bit Integer");
}

// The header takes 19 bytes, check sum and stop byte two more. The walk must stop before those
// two: in the 22-byte frame the check sum must not serve as the missing VIF, and in the 21-byte
// frame not as a DIF.
TEST(RecordWalk, CheckSumByteIsNeverARecord) {
    // A frame of 22 bytes holds exactly one record byte; 21 bytes hold none.
    RecordDecoderState st;
    Bytes f = test::LongFrame({0x00});
    DecodeRecords(f.data(), f.size(), st, WalkMode::Sniffer, kStamp);
    ASSERT_EQ(st.DecodedRecords.size(), 1u);
    EXPECT_EQ(st.DecodedRecords[0].errflag, 1);  // DIF 00h, its VIF is missing
    f = test::LongFrame({});
    DecodeRecords(f.data(), f.size(), st, WalkMode::Sniffer, kStamp);
    EXPECT_TRUE(st.DecodedRecords.empty());
}

}  // namespace
}  // namespace ms
