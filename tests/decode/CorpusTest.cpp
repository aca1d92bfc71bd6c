// The real telegrams of tests/data/telegrams (libmbus test data, see its README): the decoder
// agrees with the header bytes and the other decoder's per-record function, storage number,
// tariff and subunit; meterscope-decode prints valid JSON for every frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "FrameBuilder.h"
#include "MiniJson.h"
#include "decode/Decode.h"

namespace ms {
namespace {

using test::Json;

// Decodes recorded telegrams in process and through the meterscope-decode program, and compares
// the results with expected.jsonl, which holds one JSON object per line. The in-process tests turn
// an entry's hex text into bytes, run DecodeSlaveHeader and check the slave against the entry or
// against a second decode into new objects. The tool tests feed lines to the program and pair its
// output with the input by line position, so counts are asserted before indexing. A missing
// expectations file gives an empty list, which the size checks of the two Corpus tests turn into a
// failure.
std::vector<Json> Expected() {
    std::ifstream in(std::string(METERSCOPE_TELEGRAMS_DIR) + "/expected.jsonl");
    std::vector<Json> all;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) all.push_back(test::ParseJson(line));
    }
    return all;
}

// Takes digit pairs without separators. A lone last digit is dropped, so "ABC" gives the single
// byte AB; text that is not hexadecimal makes std::stoul throw.
test::Bytes FromHex(const std::string& hex) {
    test::Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// Pads to two capital digits, so 5 becomes "05", the form used in the expectations. Meant for byte
// values: the buffer has room for seven digits and the terminator.
std::string Hex2(long long v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02llX", v);
    return buf;
}

// What the program accepts as an RSP_UD answer.
bool Accepted(const Json& e) {
    // The limit is exclusive: an entry of length 21 counts as refused, and the tool test then
    // expects an error line for it.
    return e["hex_ok"].b && e["valid"].b && e["length"].i() > 21;
}

// The numbers are the values of the two function bits in a record's DIF byte. The text must match
// exactly.
int FunctionCode(const std::string& text) {
    if (text == "Instantaneous value") return 0;
    if (text == "Maximum value") return 1;
    if (text == "Minimum value") return 2;
    if (text == "Value during error state") return 3;
    return -1;  // manufacturer data and the like: the comparison ends there
}

TEST(Corpus, HeaderAndRecordsAgreeWithTheOtherDecoder) {
    const auto all = Expected();
    ASSERT_GT(all.size(), 70u);
    int compared = 0;
    for (const Json& e : all) {
        // Entries skipped here do not fail the test, which is why the compared records are counted
        // and checked at the end.
        if (!e["target_in_scope"].b || !Accepted(e)) continue;
        SCOPED_TRACE(e["file"].str);
        const auto f = FromHex(e["hex"].str);
        TSlaveM_bus s;
        RecordDecoderState st;
        DecodeSlaveHeader(f.data(), f.size(), s, 1, 0, true, st);
        const Json& h = e["header_from_bytes"];
        // Same number; the program shows it without leading zeros beyond two digits.
        EXPECT_EQ(std::stoul(s.Secondary_Addresss, nullptr, 16),
                  std::stoul(h["Id"].str, nullptr, 16));
        // Letters are coded from 1 to 26, so code 0 spells no name and the texts of the two
        // decoders are not compared for it.
        if (s.Manifacture != 0) {
            EXPECT_EQ(s.descManifacture, h["Manufacturer"].str);
        }
        EXPECT_EQ(s.Version, h["Version"].i());
        EXPECT_EQ(Hex2(s.Medium), h["MediumByte"].str);
        EXPECT_EQ(Hex2(s.Status), h["Status"].str);
        const auto& records = e["records"].arr;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Json& x = records[i];
            const int function = FunctionCode(x["Function"].str);
            if (function < 0) break;
            // Records are paired by position; this must stop the test before the index below can
            // run past the decoded ones.
            ASSERT_LT(i, s.Variables.size());
            const TstrutturaDato& r = s.Variables[i];
            EXPECT_EQ(r.errflag, 0) << "record " << i;
            EXPECT_EQ(r.function_fild, function) << "record " << i;
            // The other decoder leaves out some fields, and an absent one is taken as 0. Present
            // ones are text and need converting.
            const auto number = [&](const char* k) {
                return x.has(k) ? std::stoll(x[k].str) : 0;
            };
            EXPECT_EQ(r.storage_number, number("StorageNumber")) << "record " << i;
            EXPECT_EQ(r.tarif, number("Tariff")) << "record " << i;
            EXPECT_EQ(r.device, number("Device")) << "record " << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 700);
}

// Every field set to something a walk never writes, so that a field the decoder forgets to
// reset shows up in the comparison below.
void Scribble(TstrutturaDato& r) {
    // A field added to the record must be added here as well, or a missing reset of it goes
    // unnoticed.
    r.dato_A = r.dato_B = 77;
    r.dimension = 99;
    r.function_fild = r.tarif = r.device = r.type_data = r.scale = 77;
    r.storage_number = 77;
    r.errflag = 7;
    r.nbyte = r.numdife = r.numvife = r.vifvalue = r.prinvife = r.numdato = 77;
    r.casovif = r.VIF = r.datafield = 77;
    for (std::string* t : {&r.errtext, &r.descdim, &r.VIFE, &r.DIF, &r.DIFE, &r.totdati,
                           &r.VIFASCII, &r.Description, &r.datagiorno, &r.tempo, &r.icon}) {
        *t = "left over from an earlier decode, longer than any short text";
    }
}

// The records of one read are reused by the next (Read and Sniffer alike): whatever an
// earlier telegram left in the walk state and in the slave, each telegram decodes exactly as
// into fresh ones, whether it has more records than the one before or fewer.
TEST(Corpus, DecodingOverEarlierRecordsGivesWhatAFreshDecodeGives) {
    // A fixed stamp keeps the clock out of the comparison; two decodes that fell in different
    // seconds could otherwise differ.
    const DecodeStamp stamp{"14/12/26", "12:46:18"};
    // These point into the vector declared next, which must stay unchanged while they are in use.
    std::vector<const Json*> frames;
    const auto all = Expected();
    for (const Json& e : all) {
        if (Accepted(e)) frames.push_back(&e);
    }
    ASSERT_GT(frames.size(), 70u);
    // Frames A B C run as A B C C B A, so neighbours follow each other in both directions and the
    // record count both grows and shrinks.
    auto order = frames;  // long, short and long again after each other
    order.insert(order.end(), frames.rbegin(), frames.rend());
    // Returns an assertion result instead of a bool so that a failure names the first record that
    // differs.
    const auto same = [](const std::vector<TstrutturaDato>& a,
                         const std::vector<TstrutturaDato>& b) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "record count";
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (!(a[k] == b[k])) return ::testing::AssertionFailure() << "record " << k;
        }
        return ::testing::AssertionSuccess();
    };
    for (const WalkMode mode : {WalkMode::Read, WalkMode::Sniffer}) {
        // Declared outside the frame loop on purpose: these two carry their contents from telegram
        // to telegram, while the fresh pair is created anew inside it.
        TSlaveM_bus slave;
        RecordDecoderState state;
        for (const Json* e : order) {
            SCOPED_TRACE((*e)["file"].str);
            const test::Bytes f = FromHex((*e)["hex"].str);
            TSlaveM_bus freshSlave;
            RecordDecoderState freshState;
            DecodeSlaveHeader(f.data(), f.size(), freshSlave, 1, 0, true, freshState, mode, stamp);

            for (auto& r : state.DecodedRecords) Scribble(r);
            for (auto& r : slave.Variables) Scribble(r);
            // These telegrams are unrelated. If the flag stayed set from the one before, the next
            // would count as its continuation and its records would be appended.
            state.MoreRecordsFollow = false;
            DecodeSlaveHeader(f.data(), f.size(), slave, 1, 0, true, state, mode, stamp);
            ASSERT_TRUE(same(state.DecodedRecords, freshState.DecodedRecords));
            ASSERT_TRUE(same(slave.Variables, freshSlave.Variables));
            // The records have been compared already, so both lists are emptied and a failure here
            // points to the header fields alone.
            TSlaveM_bus header = slave;
            header.Variables.clear();
            freshSlave.Variables.clear();
            ASSERT_TRUE(header == freshSlave) << "header fields";
        }
    }
}

// The status is the program's exit code, or -1 if it could not be started or did not exit
// normally.
struct ToolRun {
    int status;
    std::vector<std::string> lines;
};

ToolRun RunDecoder(const std::string& input) {
    const std::string inPath = ::testing::TempDir() + "meterscope_decode_input.txt";
    // The temporary stream is closed at the end of this statement, so the input is completely on
    // disk before the program starts. Input goes through a file because popen is opened for
    // reading only.
    std::ofstream(inPath) << input;
    const std::string cmd = std::string(METERSCOPE_BIN_DIR) + "/meterscope-decode < " + inPath;
    FILE* p = popen(cmd.c_str(), "r");
    ToolRun run{-1, {}};
    if (p == nullptr) return run;
    std::string out;
    char buf[65536];
    // Reads to the end of the output before pclose; the output may be larger than the buffer.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int raw = pclose(p);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) run.lines.push_back(l);
    return run;
}

TEST(DecodeTool, EveryCorpusFrameGivesOneJsonLine) {
    const auto all = Expected();
    std::string input;
    for (const Json& e : all) {
        std::ifstream f(std::string(METERSCOPE_TELEGRAMS_DIR) + "/" + e["set"].str + "/" +
                        e["file"].str);
        std::string text((std::istreambuf_iterator<char>(f)), {});
        // The tool takes a line as one input, while the corpus files may break a frame over
        // several lines. Without joining them, the output lines would no longer match the entries.
        for (char& c : text) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        input += text + "\n";
    }
    const ToolRun run = RunDecoder(input);
    EXPECT_EQ(run.status, 1) << "some corpus frames are rejected";
    ASSERT_EQ(run.lines.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]["file"].str);
        const Json out = test::ParseJson(run.lines[i]);
        // A refused frame still has its own output line, which keeps the later indexes in step.
        if (!Accepted(all[i])) {
            EXPECT_TRUE(out.has("error"));
            continue;
        }
        ASSERT_TRUE(out.has("slave"));
        // The expected address is hexadecimal text, the tool's is a JSON number.
        EXPECT_EQ(out["slave"]["Primary_Addresss"].i(), std::stoll(all[i]["A"].str, nullptr, 16));
        for (const Json& r : out["records"].arr) {
            for (const char* k : {"dato_A", "function_fild", "storage_number", "tarif", "device",
                                  "type_data", "errflag", "errtext", "nbyte", "descdim",
                                  "vifvalue", "prinvife", "casovif", "VIF", "VIFE", "DIF", "DIFE",
                                  "totdati", "VIFASCII", "icon", "datafield", "quantity_text",
                                  "scale_text"}) {
                EXPECT_TRUE(r.has(k)) << k;
            }
            EXPECT_FALSE(r.has("datagiorno"));
        }
    }
}

TEST(DecodeTool, SequenceAppendsAfterMoreRecordsFollow) {
    auto hex = [](const test::Bytes& b) {
        std::string s;
        for (auto v : b) s += Hex2(v) + " ";
        return s;
    };
    // A one-byte value record, then DIF 1Fh, which announces that more records follow in the next
    // telegram. The marker counts as a record of its own.
    const std::string first = hex(test::LongFrame({0x01, 0x13, 0x01, 0x1F}));
    // FCh means that the unit is sent as text: length 2, then 22h 5Ch with the last character
    // first, which reads as a backslash and a quote. The factor 74h stands for 10^(4-6), and 05 00
    // is the value.
    const std::string second = hex(test::LongFrame({0x01, 0x13, 0x02, 0x02, 0xFC, 0x02, 0x22,
                                                     0x5C, 0x74, 0x05, 0x00}));
    // The bar joins two telegrams into one sequence with one output line, giving 2 + 2 records.
    // The second line sends the latter telegram alone and must give just its own 2, so nothing
    // carries over between lines.
    const ToolRun run = RunDecoder(first + " | " + second + "\n" + second + "\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 2u);
    const Json seq = test::ParseJson(run.lines[0]);
    ASSERT_EQ(seq["records"].arr.size(), 4u);
    EXPECT_EQ(seq["records"].arr[1]["DIF"].str, "$1F");
    EXPECT_EQ(seq["records"].arr[2]["totdati"].str, "02");
    // The plain text "\"" reaches JSON escaped and comes back unchanged.
    EXPECT_EQ(seq["records"].arr[3]["VIFASCII"].str, "\\\"");
    EXPECT_EQ(seq["records"].arr[3]["quantity_text"].str,
              "VIF is in ASCII: \\\" Multiplicative correction factor: 10^(-2)");
    EXPECT_EQ(test::ParseJson(run.lines[1])["records"].arr.size(), 2u);
}

TEST(DecodeTool, BadInputGivesErrorLinesAndFailureStatus) {
    const std::string good = "68 04 04 68 08 05 72 00 00 00 00 00 00 00 00 00 00 00 00 01 13 "
                             "07 9A 16";
    struct Case { const char* name; std::string line; };
    const Case cases[] = {
        {"not hex", "68 zz 16"},
        {"odd digit", "68 0"},
        {"too short", "68 03 03 68 08 05 72 C4 16"},
        {"bad check sum", "68 0F 0F 68 08 05 72 00 00 00 00 00 00 00 00 00 00 00 00 01 13 07 "
                          "00 16"},
        {"second frame of a sequence", good + " | 10 7B 05 80 16"},
    };
    std::string input;
    // One line per case, so the count below also shows that a bad line does not stop the tool from
    // answering those after it.
    for (const auto& c : cases) input += c.line + "\n";
    const ToolRun run = RunDecoder(input);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        // Only the presence of an error is checked, so its wording may change without touching
        // this test.
        EXPECT_TRUE(test::ParseJson(run.lines[i]).has("error")) << cases[i].name;
    }
}

}  // namespace
}  // namespace ms
