// The gateway configuration document, checked on its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "TableGaps.h"
#include "project/ConfigExport.h"
#include "project/XmlText.h"
#include "project/ExportCodes.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace ms {
namespace {

// Fields not set here keep their struct defaults, which show up as 0 or empty text in the expected
// documents. The default VIF 0x13 gives VIFE code 0.
TstrutturaDato Record(int dimension, std::uint16_t type, const char* desc,
                      std::uint8_t vif = 0x13) {
    TstrutturaDato r;
    r.dimension = dimension;
    r.type_data = type;
    r.Description = desc;
    r.VIF = vif;
    return r;
}

// The secondary address follows from the primary one: 10 + primary % 90 has two digits, which
// makes eight with the six zeros. Primary 5 gives 00000015 and 250 gives 00000080. Primaries that
// are 90 apart get the same address.
TSlaveM_bus Slave(std::uint16_t primary, std::uint8_t baud, std::uint8_t parity,
                  std::vector<TstrutturaDato> records = {}) {
    TSlaveM_bus s;
    s.Primary_Addresss = primary;
    s.Secondary_Addresss = "000000" + std::to_string(10 + primary % 90);
    s.description = "Meter " + std::to_string(primary);
    s.BaudRate = baud;
    s.parity = parity;
    s.Variables = std::move(records);
    return s;
}

// Attribute `name` of every element named `element`, in document order.
std::vector<std::string> Values(const std::string& document, const char* element,
                                const char* name) {
    pugi::xml_document doc;
    // A document that does not parse is recorded as a failure without stopping here, so the caller
    // still compares whatever could be loaded.
    EXPECT_TRUE(doc.load_string(document.c_str())) << document;
    std::vector<std::string> values;
    // pugixml returns empty text for an attribute that does not exist, so an empty value in the
    // result can mean either a missing attribute or an empty one. The tests that compare whole
    // documents tell the two apart.
    for (const pugi::xpath_node& n : doc.select_nodes((std::string("//") + element).c_str()))
        values.emplace_back(n.node().attribute(name).value());
    return values;
}

using Texts = std::vector<std::string>;

// The comparison covers every byte, so attribute order and the closing version comment count too.
// ModReg is a running register number that starts at 1 and goes on across slaves: dimension 4
// takes two registers and dimension 2 takes one, so the first slave has 1 and 3 and the second has
// 4 and 6.
TEST(ConfigExport, PlainDocumentBytesAndTheRegisterCounterAcrossSlaves) {
    AppState state;
    state.current = {4, 2};
    state.options.sendSndNke = true;
    const std::vector<TstrutturaDato> records = {Record(4, 0, "Energy Wh", 0x03),
                                                 Record(2, 2, "Volume m3")};
    state.SlaveList = {Slave(5, 4, 2, records), Slave(7, 4, 2, records)};
    // An empty description must still be written as an empty attribute, not dropped.
    state.SlaveList[1].description = "";

    // Dim is a size code, not the record's dimension: dimension 4 is written as 2 and dimension 2
    // as 1.
    auto variable = [](const char* pos, const char* desc, const char* type, const char* modReg,
                       const char* dim) {
        return std::string("<Variabile Position=\"") + pos + "\" Enable=\"1\" Desc=\"" + desc +
               "\" Type=\"" + type + "\" VIF_ASCII=\"\" Fun_Field=\"0\" Length=\"0\" ModReg=\"" +
               modReg + "\" Dim=\"" + dim +
               "\" Unit=\"0\" StoNumber=\"0\" Tariff=\"0\" VIFE=\"0\" ModScale=\"0\" "
               "BCDtoINT=\"0\" SWAP=\"0\"/>";
    };
    const std::string expected =
        "<M-Bus_Network>"
        "<Nodo Node_Enable=\"1\" ID_Primary=\"5\" ID_Secondary=\"00000015\" "
        "Descrizione=\"Meter 5\" Send_SND_NKE=\"1\" Reset_App=\"0\">" +
        variable("1", "Energy Wh", "0", "1", "2") + variable("2", "Volume m3", "2", "3", "1") +
        "</Nodo>"
        "<Nodo Node_Enable=\"1\" ID_Primary=\"7\" ID_Secondary=\"00000017\" "
        "Descrizione=\"\" Send_SND_NKE=\"1\" Reset_App=\"0\">" +
        variable("1", "Energy Wh", "0", "4", "2") + variable("2", "Volume m3", "2", "6", "1") +
        "</Nodo>"
        "</M-Bus_Network>"
        "<!--QS4091_VERSION = 4.007-->";
    EXPECT_EQ(ConfigurationDocument(state, 0), expected);
}

// Type 5 adds an ID attribute that repeats the primary address. Escaping in attributes covers &, <
// and the double quote, while > stays as it is. Function field 1 is written as 2, and
// variable-length dimension 13 as Dim 7 with nbyte as Length.
TEST(ConfigExport, AddressedDocumentBytes) {
    AppState state;
    state.options.sendAppReset = true;
    TstrutturaDato r = Record(13, 21, "Text & <more>", 0xFC);
    r.VIFASCII = "kWh\"";
    r.nbyte = 5;
    r.function_fild = 1;
    r.device = 1;
    r.storage_number = 12;
    r.tarif = 2;
    state.SlaveList = {Slave(250, 1, 0, {r})};
    EXPECT_EQ(ConfigurationDocument(state, 5),
              "<M-Bus_Network>"
              "<Nodo Node_Enable=\"1\" ID=\"250\" ID_Primary=\"250\" ID_Secondary=\"00000080\" "
              "Descrizione=\"Meter 250\" Send_SND_NKE=\"0\" Reset_App=\"1\">"
              "<Variabile Position=\"1\" Enable=\"1\" Desc=\"Text &amp; &lt;more>\" Type=\"21\" "
              "VIF_ASCII=\"kWh&quot;\" Fun_Field=\"2\" Length=\"5\" ModReg=\"1\" Dim=\"7\" "
              "Unit=\"1\" StoNumber=\"12\" Tariff=\"2\" VIFE=\"108\" ModScale=\"0\" "
              "BCDtoINT=\"0\" SWAP=\"0\"/>"
              "</Nodo>"
              "</M-Bus_Network>"
              "<!--QS4091_VERSION = 4.007-->");
}

// Slaves 1 and 3 match the current combination and share the first group, so slave 3 comes before
// slave 2 despite the list order. The register counter follows the document: record "a" takes 1
// and 2, slave 3 has no records, and "b" gets 3. Baud rate code 6 is written as 5 and 4 as 3;
// parity 2 is written as 1.
TEST(ConfigExport, ConcentratorGroupsByBaudRateAndParityAfterTheCurrentCombination) {
    AppState state;
    state.current = {6, 2};
    state.SlaveList = {Slave(1, 6, 2, {Record(4, 0, "a")}), Slave(2, 4, 2, {Record(4, 0, "b")}),
                       Slave(3, 6, 2)};
    // The tag is left open because the caller ends it: with ">" when records follow, or with "/>"
    // for a slave without records.
    auto nodo = [](const char* id, const char* sec) {
        return std::string("<Nodo Node_Enable=\"1\" ID=\"") + id + "\" Secondary_address=\"" + sec +
               "\" ID_Primary=\"" + id + "\" ID_Secondary=\"" + sec + "\" Descrizione=\"Meter " +
               id + "\" Send_SND_NKE=\"0\" Reset_App=\"0\"";
    };
    auto variable = [](const char* desc, const char* modReg) {
        return std::string("<Variabile Position=\"1\" Enable=\"1\" Desc=\"") + desc +
               "\" Type=\"0\" VIF_ASCII=\"\" Fun_Field=\"0\" Length=\"0\" ModReg=\"" + modReg +
               "\" Dim=\"2\" Unit=\"0\" StoNumber=\"0\" Tariff=\"0\" VIFE=\"0\" ModScale=\"0\" "
               "BCDtoINT=\"0\" SWAP=\"0\"/>";
    };
    const std::string expected =
        "<M-Bus_Network><Group Baudrate=\"5\" Parity=\"1\">" + nodo("1", "00000011") + ">" +
        variable("a", "1") + "</Nodo>" + nodo("3", "00000013") + "/></Group>" +
        "<Group Baudrate=\"3\" Parity=\"1\">" + nodo("2", "00000012") + ">" + variable("b", "3") +
        "</Nodo></Group></M-Bus_Network>"
        "<!--QS4091_VERSION = 4.007-->";
    EXPECT_EQ(ConfigurationDocument(state, 4), expected);
    // Types 4 and 7 must give the same bytes.
    EXPECT_EQ(ConfigurationDocument(state, 7), expected);
}

TEST(ConfigExport, EveryGatewayTypeGetsTheAttributesOfItsGroup) {
    AppState state;
    state.SlaveList = {Slave(3, 1, 0)};
    // Indexed by gateway type, so it needs an entry for each type below kGatewayTypeCount, in the
    // same order. A new type without an entry here would make the loop read past the end of the
    // array.
    const char* const groups[] = {"Plain",        "Plain",     "Addressed", "Plain",
                                  "Concentrator", "Addressed", "Plain",     "Concentrator",
                                  "Addressed",    "Plain",     "Addressed", "Plain"};
    for (int type = 0; type < kGatewayTypeCount; ++type) {
        const std::string doc = ConfigurationDocument(state, type);
        // Held as a std::string so that the comparisons below look at the text and not at
        // pointers.
        const std::string group = groups[type];
        EXPECT_EQ(doc.find("<Group ") != std::string::npos, group == "Concentrator") << type;
        // The leading space and the equals sign keep this search from matching ID_Primary or
        // ID_Secondary, which every type writes.
        EXPECT_EQ(doc.find(" ID=\"3\"") != std::string::npos, group != "Plain") << type;
        EXPECT_EQ(doc.find(" Secondary_address=") != std::string::npos, group == "Concentrator")
            << type;
    }
}

TEST(ConfigExport, TwentyFivePassesCurrentCombinationFirstThenScanTableOrder) {
    AppState state;
    state.current = {3, 1};  // 1200 odd
    // Primary address = expected place in the document.
    state.SlaveList = {
        Slave(7, 9, 0),   // 38400 none
        Slave(9, 1, 1),   // 300 odd
        Slave(1, 3, 1),   // current
        Slave(4, 2, 0),   // 600 none
        Slave(11, 9, 2),  // 38400 even
        Slave(3, 1, 0),   // 300 none
        Slave(10, 1, 2),  // 300 even
        Slave(8, 9, 0),   // 38400 none, after the first in list order
        Slave(2, 3, 1),   // current
        Slave(5, 6, 0),   // 9600 none
        Slave(6, 8, 0),   // 19200 none
    };
    // The order of slaves is the same with and without Group elements.
    for (int type : {0, 4}) {
        EXPECT_EQ(Values(ConfigurationDocument(state, type), "Nodo", "ID_Primary"),
                  (Texts{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}))
            << type;
    }
    // Eleven slaves make nine groups, since the current combination and 38400 none hold two slaves
    // each. Baud rate codes 1 to 6 are written one lower, while 8 becomes 6 and 9 becomes 7,
    // because code 7 is not in use.
    EXPECT_EQ(Values(ConfigurationDocument(state, 4), "Group", "Baudrate"),
              (Texts{"2", "0", "1", "5", "6", "7", "0", "0", "7"}));
    // Odd and even are both written as 1. The groups for 300 odd and 300 even therefore carry
    // identical attributes, yet they stay two separate groups.
    EXPECT_EQ(Values(ConfigurationDocument(state, 4), "Group", "Parity"),
              (Texts{"1", "0", "0", "0", "0", "0", "1", "1", "1"}));
}

// Slaves whose codes match no combination (a hand-edited or partly read project) keep
// their data: they follow the others in slave-list order.
TEST(ConfigExport, SlavesWithoutACombinationBecomeEmptyEntriesAtTheEndAndAreNamed) {
    AppState state;
    state.current = {1, 0};
    // Slaves 20 and 21 have baud rate codes outside the table (0 and 7), and slave 22 has an
    // unknown parity code 3. A single bad code is enough to miss all combinations.
    state.SlaveList = {Slave(20, 0, 0, {Record(4, 0, "lost?")}), Slave(1, 1, 0), Slave(21, 7, 2),
                       Slave(22, 4, 3, {Record(2, 2, "odd code")}),
                       Slave(2, 4, 1, {Record(4, 0, "kept")})};
    const std::string plain = ConfigurationDocument(state, 0);
    // The three unmatched slaves still produce one Nodo each, but with primary address 0 and empty
    // texts.
    EXPECT_EQ(Values(plain, "Nodo", "ID_Primary"), (Texts{"1", "2", "0", "0", "0"}));
    EXPECT_EQ(Values(plain, "Nodo", "ID_Secondary"),
              (Texts{"00000011", "00000012", "", "", ""}));
    EXPECT_EQ(Values(plain, "Nodo", "Descrizione"), (Texts{"Meter 1", "Meter 2", "", "", ""}));
    // The records "lost?" and "odd code" are not written and use up no registers, so "kept" starts
    // at ModReg 1.
    EXPECT_EQ(Values(plain, "Variabile", "Desc"), (Texts{"kept"}));
    EXPECT_EQ(Values(plain, "Variabile", "ModReg"), (Texts{"1"}));

    // 300 none, 2400 odd, then one group "0" / "0" for the empty entries.
    const std::string concentrator = ConfigurationDocument(state, 4);
    EXPECT_EQ(Values(concentrator, "Group", "Baudrate"), (Texts{"0", "3", "0"}));
    EXPECT_EQ(Values(concentrator, "Group", "Parity"), (Texts{"0", "1", "0"}));
    EXPECT_EQ(Values(concentrator, "Nodo", "ID"), (Texts{"1", "2", "0", "0", "0"}));
    EXPECT_EQ(Values(concentrator, "Nodo", "Secondary_address"),
              (Texts{"00000011", "00000012", "", "", ""}));

    std::vector<std::uint16_t> left;
    // LeftOutSlaves returns pointers to the slaves, in list order, with their real addresses. This
    // is how the user can learn which ones the empty entries stand for.
    for (const TSlaveM_bus* s : LeftOutSlaves(state)) left.push_back(s->Primary_Addresss);
    EXPECT_EQ(left, (std::vector<std::uint16_t>{20, 21, 22}));
    const std::string notice = LeftOutNotice(state);
    EXPECT_EQ(notice.rfind("Attention! 3 slaves are left out of the configuration document", 0),
              0u)
        << notice;
    EXPECT_NE(notice.find("match none of the combinations"), std::string::npos) << notice;
    // Each line spells out the half of the combination that is known and gives the raw code of the
    // half that is not. Identification 00000030 is 10 + 20 from the Slave helper.
    for (const char* line :
         {"\nPrimary address 20, identification number 00000030: unknown baud rate (code 0), "
          "NONE",
          "\nPrimary address 21, identification number 00000031: unknown baud rate (code 7), "
          "EVEN",
          "\nPrimary address 22, identification number 00000032: 2400 bps, unknown parity "
          "(code 3)"})
        EXPECT_NE(notice.find(line), std::string::npos) << line << "\n" << notice;

    // With valid codes throughout, the notice is empty text, so a caller can test it to decide
    // whether there is anything to show.
    state.SlaveList = {Slave(1, 1, 0), Slave(2, 9, 2)};
    EXPECT_TRUE(LeftOutSlaves(state).empty());
    EXPECT_EQ(LeftOutNotice(state), "");
}

// Function fields 1 and 2 swap their numbers in the document, while 0 and 3 stay the same.
TEST(ConfigExport, RecordFieldsBecomeTheirCodes) {
    AppState state;
    TstrutturaDato maxRec = Record(4, 0, "max");
    maxRec.function_fild = 1;
    TstrutturaDato minRec = Record(4, 0, "min");
    minRec.function_fild = 2;
    TstrutturaDato errRec = Record(4, 0, "err");
    errRec.function_fild = 3;
    TstrutturaDato model = Record(2, 19, "model", 0xFD);
    model.casovif = 1;
    model.prinvife = 0x0C;
    // Type 255 keeps a record out of the document. It still counts for Position, which jumps from
    // 4 to 6, but it takes no registers.
    TstrutturaDato skipped = Record(4, 255, "skipped");
    // VIFASCII is written for type 21 but not for this record of type 4, whose VIF_ASCII stays
    // empty.
    TstrutturaDato plainVif = Record(2, 4, "not plain text");
    plainVif.VIFASCII = "kept out";
    TstrutturaDato var4 = Record(13, 21, "var4");
    var4.nbyte = 4;
    var4.VIFASCII = "m3";
    TstrutturaDato var6 = Record(13, 21, "var6");
    var6.nbyte = 6;
    TstrutturaDato last = Record(1, 0, "last");
    state.SlaveList = {
        Slave(1, 1, 0, {maxRec, minRec, errRec, model, skipped, plainVif, var4, var6, last})};
    const std::string doc = ConfigurationDocument(state, 0);
    EXPECT_EQ(Values(doc, "Variabile", "Desc"),
              (Texts{"max", "min", "err", "model", "not plain text", "var4", "var6", "last"}));
    EXPECT_EQ(Values(doc, "Variabile", "Position"),
              (Texts{"1", "2", "3", "4", "6", "7", "8", "9"}));
    EXPECT_EQ(Values(doc, "Variabile", "Fun_Field"),
              (Texts{"2", "1", "3", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(Values(doc, "Variabile", "VIFE"), (Texts{"0", "0", "0", "7", "0", "0", "0", "0"}));
    EXPECT_EQ(Values(doc, "Variabile", "VIF_ASCII"), (Texts{"", "", "", "", "", "m3", "", ""}));
    EXPECT_EQ(Values(doc, "Variabile", "Length"), (Texts{"0", "0", "0", "0", "0", "4", "6", "0"}));
    EXPECT_EQ(Values(doc, "Variabile", "Dim"), (Texts{"2", "2", "2", "1", "1", "7", "7", "0"}));
    // 2 + 2 + 2 + 1 + (skipped) + 1 + 2 (4 bytes) + 4 (6 bytes).
    EXPECT_EQ(Values(doc, "Variabile", "ModReg"),
              (Texts{"1", "3", "5", "7", "8", "9", "11", "15"}));
}

// Code 13 is absent from the table because its size depends on nbyte. For the other codes the
// second argument must make no difference. Codes without a size (0, 8 and 15) give Dim 255 and no
// registers.
TEST(ConfigExport, SizeCodeAndRegistersOfEveryDataFieldCode) {
    struct Case {
        int code;
        int dim;
        int registers;
    };
    const Case cases[] = {{0, 255, 0}, {1, 0, 1},  {2, 1, 1},  {3, 4, 2},   {4, 2, 2},
                          {5, 6, 2},   {6, 5, 3},  {7, 3, 4},  {8, 255, 0}, {9, 0, 1},
                          {10, 1, 1},  {11, 4, 2}, {12, 2, 2}, {14, 5, 3},  {15, 255, 0}};
    for (const Case& c : cases) {
        const RegisterSize s = SizeOfVariable(c.code, 3);
        EXPECT_EQ(s.dim, c.dim) << c.code;
        EXPECT_EQ(s.registers, c.registers) << c.code;
    }
    // Variable length: (nbyte + 1) / 2, halves to the even neighbour.
    const std::pair<int, int> variable[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2},  {4, 2},  {5, 3},
                                            {6, 4}, {7, 4}, {8, 4}, {10, 6}, {-3, 0}, {-1, 0}};
    for (auto [nbyte, registers] : variable) {
        EXPECT_EQ(SizeOfVariable(13, nbyte).dim, 7) << nbyte;
        EXPECT_EQ(SizeOfVariable(13, nbyte).registers, registers) << nbyte;
    }
    // The code arrives as a long double, so fractions and huge values are possible. 13.5 must not
    // be cut down to 13, and 1e30 does not fit an int, which makes converting it before a range
    // check undefined behaviour.
    for (long double odd : {-1.0L, 13.5L, 16.0L, 1e30L}) {
        EXPECT_EQ(SizeOfVariable(odd, 4).dim, 255);
        EXPECT_EQ(SizeOfVariable(odd, 4).registers, 0);
    }
}

// The result is 0 whenever there is no code to write. The top bit of prinvife is ignored: 0x8C
// gives 7 just like 0x0C, and -1 is read as 0x7F. For 0xFD and 0xFB, casovif 1 or 2 picks the
// meaning, and other values give 0. For ordinary VIFs the top bit must be set: 0x93 with 0x3C
// gives 96, but 0x13 gives 0.
TEST(ConfigExport, VifeCodeByVifAndTable) {
    struct Case {
        std::uint8_t vif;
        std::uint8_t casovif;
        std::int32_t prinvife;
        int code;
    };
    const Case cases[] = {
        {0xFD, 1, 0x0C, 7},   {0xFD, 1, 0x8C, 7},  {0xFD, 1, 0x19, 126}, {0xFD, 1, 0x23, 0},
        {0xFD, 1, 0x75, 136}, {0xFD, 1, 0x76, 0},  {0xFD, 2, 0x00, 51},  {0xFB, 2, 0x78, 69},
        {0xFB, 1, 0x4F, 38},  {0xFB, 0, 0x0C, 0},  {0xFD, 100, 0x0C, 0}, {0xFE, 0, 0x20, 0},
        {0xFF, 1, 0x0C, 0},   {0x93, 0, 0x3C, 96}, {0x93, 0, 0xA2, 72},  {0x84, 0, 0x7C, 0},
        {0x84, 0, 0x7F, 107}, {0x13, 0, 0x3C, 0},  {0xED, 0, 0x48, 97},  {0x80, 0, -1, 107},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VifeCode(c.vif, c.casovif, c.prinvife), c.code)
            << std::hex << int(c.vif) << " " << int(c.casovif) << " " << c.prinvife;
}

template <std::size_t N>
std::vector<int> Gaps(const exportcodes::VifeRow (&rows)[N]) {
    // VifeCode returns 0 for "no code", so a row holding 0 could not be told from a gap.
    for (const auto& r : rows) EXPECT_NE(r.code, 0);
    return mstest::Gaps(rows);
}

// Both ends are included: Span(0x06, 0x07) yields two codes.
std::vector<int> Span(int from, int to) {
    std::vector<int> v;
    for (int c = from; c <= to; ++c) v.push_back(c);
    return v;
}

// Parts are joined in the order given and not sorted, so the gaps below have to be listed in
// ascending order.
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The gap lists are exact. Adding a row for a code that is now a gap fails here as well, and the
// list must then be changed together with the table.
TEST(ConfigExport, VifeTablesAreSortedDisjointAndLeaveOnlyTheirGaps) {
    EXPECT_EQ(Gaps(exportcodes::kE1), Join({{0x23}, Span(0x76, 0x7F)}));
    EXPECT_EQ(Gaps(exportcodes::kE2), Join({Span(0x06, 0x07),
                                            Span(0x0A, 0x0B),
                                            Span(0x12, 0x13),
                                            Span(0x1C, 0x1F),
                                            {0x27},
                                            Span(0x32, 0x33),
                                            Span(0x38, 0x57),
                                            Span(0x68, 0x6F)}));
    EXPECT_EQ(Gaps(exportcodes::kE3), Join({Span(0x08, 0x0A),
                                            Span(0x10, 0x14),
                                            Span(0x19, 0x1B),
                                            Span(0x1D, 0x1F),
                                            {0x3F},
                                            Span(0x44, 0x45),
                                            Span(0x4C, 0x4D),
                                            {0x7C}}));
}

TEST(ConfigExport, OnlyControlsXmlCannotHoldAreWrittenAsHexAndTheDocumentParses) {
    AppState state;
    // A control character becomes four visible characters, a backslash, an x and two hex digits.
    // The tab is allowed in XML and must read back as a tab, although pugixml's default parsing
    // turns a raw tab inside an attribute into a space, so it has to be written as a character
    // reference.
    TstrutturaDato r = Record(2, 21, "bell\x07 tab\t");
    r.VIFASCII = "m\x01\x1F\xC2\xB0\xC3\xBF\xC3\xA9";  // as decoded from the bus
    TSlaveM_bus s = Slave(1, 1, 0, {r});
    // € kept; a surrogate's bytes are no UTF-8: each becomes U+FFFD.
    s.description = std::string("nul\0 ok", 7) + "\xE2\x82\xAC" + "\xED\xA0\x80";
    // 7Fh is a control character too, but XML 1.0 can hold it, so it is kept unchanged.
    s.Secondary_Addresss = "1234\x7F";
    state.SlaveList = {s};
    for (int type : {0, 4}) {
        const std::string doc = ConfigurationDocument(state, type);
        EXPECT_TRUE(xmltext::IsStorable(doc)) << "only characters XML can hold";
        EXPECT_EQ(Values(doc, "Variabile", "VIF_ASCII"),
                  Texts{"m\\x01\\x1F\xC2\xB0\xC3\xBF\xC3\xA9"});
        EXPECT_EQ(Values(doc, "Variabile", "Desc"), Texts{"bell\\x07 tab\t"});
        EXPECT_EQ(Values(doc, "Nodo", "Descrizione"),
                  Texts{"nul\\x00 ok\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"});
        EXPECT_EQ(Values(doc, "Nodo", "ID_Secondary"), Texts{"1234\x7F"});
    }
}

// The project list is used only while the working list is empty; the two are never merged. With
// both empty, the document is still complete: an empty root element and the version comment.
TEST(ConfigExport, ExportsTheWorkingListFirstElseTheProjectList) {
    AppState state;
    state.ProjectSlaveList = {Slave(9, 1, 0)};
    EXPECT_EQ(Values(ConfigurationDocument(state, 0), "Nodo", "ID_Primary"), Texts{"9"});
    state.SlaveList = {Slave(4, 1, 0)};
    EXPECT_EQ(Values(ConfigurationDocument(state, 0), "Nodo", "ID_Primary"), Texts{"4"});
    state.SlaveList.clear();
    state.ProjectSlaveList.clear();
    EXPECT_EQ(ConfigurationDocument(state, 0), "<M-Bus_Network/><!--QS4091_VERSION = 4.007-->");
}

// The search is case-sensitive and finds ".xml" anywhere in the name, which is why "a.xml.bak"
// stays unchanged and "CONFIG.XML" gets a second extension.
TEST(ConfigExport, XmlExtensionIsAppendedUnlessTheNameHoldsIt) {
    EXPECT_EQ(WithXmlExtension("config"), "config.xml");
    EXPECT_EQ(WithXmlExtension("config.xml"), "config.xml");
    EXPECT_EQ(WithXmlExtension("a.xml.bak"), "a.xml.bak");
    EXPECT_EQ(WithXmlExtension("CONFIG.XML"), "CONFIG.XML.xml");
}

class ConfigExportFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ms_export_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name can be the same in the next run, so leftovers are removed before the
        // folder is created.
        fs::remove_all(dir);
        fs::create_directories(dir);
        state.SlaveList = {Slave(1, 1, 0, {Record(4, 0, "e")})};
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    AppState state;
};

TEST_F(ConfigExportFile, WritesTheDocumentReplacingAnOldFile) {
    const fs::path file = dir / "M_Bus.xml";
    { std::ofstream(file) << "an older and much longer document than the new one will be"; }
    // The braces above end the temporary stream, so the old file is flushed and closed before the
    // export replaces it.
    ASSERT_EQ(ExportConfiguration(state, 4, file), "");
    EXPECT_EQ(mstest::Slurp(file), ConfigurationDocument(state, 4));
}

TEST_F(ConfigExportFile, FailuresNameTheirReasonAndWriteNothing) {
    const std::string missing = ExportConfiguration(state, 0, dir / "gone" / "M_Bus.xml");
    EXPECT_NE(missing, "");
    EXPECT_NE(missing.find("M_Bus.xml"), std::string::npos) << missing;
    EXPECT_FALSE(fs::exists(dir / "gone"));

    // The group table above covers types 0 to 11, so 12 and -1 are the nearest values outside.
    // They must be refused before a file is created.
    EXPECT_NE(ExportConfiguration(state, 12, dir / "a.xml"), "");
    EXPECT_NE(ExportConfiguration(state, -1, dir / "a.xml"), "");
    EXPECT_FALSE(fs::exists(dir / "a.xml"));
}

}  // namespace
}  // namespace ms
