// Reading one slave of the list by primary and by secondary address.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "SimBus.h"
#include "netops/ReadSlave.h"
#include "netops/SlaveLookup.h"

namespace {

using mstest::k2400Even;
using mstest::k300None;
using mstest::kEnergy;
using mstest::kFlowTemp;
using mstest::kVolume;
using mstest::Meter;
using mstest::SimRig;

// Checks reads of one listed slave, by primary and by secondary address, against a simulated
// master and meter on a virtual clock. A test builds a rig with ReadRig, whose list entry comes
// from Listed, and calls a read with the text of the address cell. It then compares the returned
// outcome, the frames the master received, the coloured trace lines and the slave list in the
// application state. The meter on the bus and the entry in the list are set up separately, so
// tests can let them disagree about address or number.
ms::TSlaveM_bus Listed(int primary, const std::string& secondary, ms::Combination setting) {
    ms::TSlaveM_bus slave;
    slave.Primary_Addresss = static_cast<std::uint16_t>(primary);
    slave.Secondary_Addresss = secondary;
    slave.BaudRate = setting.baud;
    slave.parity = setting.parity;
    slave.description = "kitchen";
    return slave;
}

// The VIFs of the data records, without the marker records of DIF 1Fh.
std::vector<std::uint8_t> Vifs(const ms::TSlaveM_bus& slave) {
    // The order of Variables is kept, so a read that joins the telegrams kVolume and kFlowTemp
    // gives 13h, 5Ah; a swapped or repeated telegram shows up as a different list.
    constexpr std::uint8_t kManufacturerSpecific = 102;
    std::vector<std::uint8_t> out;
    for (const auto& r : slave.Variables)
        if (r.casovif != kManufacturerSpecific) out.push_back(r.VIF);
    return out;
}

// A rig with one meter at primary 5 (300 bps NONE) in the list, the decoder left in the
// middle of another slave's multi-telegram answer, and row 1 selected.
std::unique_ptr<SimRig> ReadRig(std::vector<ms::Bytes> telegrams, const std::string& simId = "00001234",
                                const std::string& listedId = "00001234") {
    // The members of the rig are wired to each other by address (the bus gets a pointer to the
    // master, the master is built on the model and the clock), so the rig is handed out by pointer
    // and is not moved once built.
    auto rig = std::make_unique<SimRig>();
    rig->model.slaves = {Meter(5, simId, k300None, std::move(telegrams))};
    rig->state.SlaveList = {Listed(5, listedId, k300None)};
    // Rows count from 1: row 1 stands for list index 0, and 0 means that no row is selected.
    rig->state.SelectedSlaveRow = 1;
    // Leftovers for the read to discard. If it carried them over, the old records could end up in
    // front of the new ones and the VIF comparisons would fail.
    rig->state.decoder.MoreRecordsFollow = true;
    rig->state.decoder.DecodedRecords.resize(4);
    return rig;
}

TEST(ReadPrimary, FollowsTelegramsUpToTheCutAfterLimit) {
    const std::string another = "Another REQ_UD2 required!";
    struct Case {
        const char* name;
        std::vector<ms::Bytes> telegrams;
        int cutAfter;  // 0: disabled
        std::vector<std::uint8_t> controls;
        std::vector<std::string> navy;
        std::vector<std::uint8_t> vifs;
    };
    // The C field alternates between 5Bh and 7Bh, because the frame count bit (20h) toggles for
    // each further telegram. A telegram that announces a successor adds one navy line, so three
    // telegrams give two. With a cut after 2, the second telegram still announces the third, which
    // gives two such lines and then the attention line. With one telegram and a cut after 3 the
    // limit is never reached and nothing navy appears.
    const Case cases[] = {
        {"two telegrams", {kVolume, kFlowTemp}, 0, {0x5B, 0x7B}, {another}, {0x13, 0x5A}},
        {"three telegrams", {kVolume, kFlowTemp, kEnergy}, 0, {0x5B, 0x7B, 0x5B}, {another, another},
         {0x13, 0x5A, 0x06}},
        {"three telegrams, cut after 2", {kVolume, kFlowTemp, kEnergy}, 2, {0x5B, 0x7B},
         {another, another, "Attention: Reached the \"Cut after 2 answers\" !"}, {0x13, 0x5A}},
        {"two telegrams, cut after 1", {kVolume, kFlowTemp}, 1, {0x5B},
         {another, "Attention: Reached the \"Cut after 1 answers\" !"}, {0x13}},
        {"one telegram, cut after 3", {kEnergy}, 3, {0x5B}, {}, {0x06}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that the sent frames, the trace and the list hold this read
        // alone.
        auto rig = ReadRig(c.telegrams);
        rig->state.options.cutAfterEnabled = c.cutAfter > 0;
        rig->state.options.cutAfterLimit = c.cutAfter;

        const ms::ReadOutcome outcome = ms::ReadSlaveByPrimaryAddress(rig->bus, "5");

        EXPECT_TRUE(outcome.taken);
        // The cell result belongs to the secondary read, which may pad or cut the number; here it
        // stays empty.
        EXPECT_FALSE(outcome.secondaryCell);
        std::vector<std::uint8_t> controls;
        const auto frames = rig->sentFrames();
        ASSERT_FALSE(frames.empty());
        // The hardware is first set to the slave's 300 bps NONE, as the rig starts at 2400 EVEN.
        // The last byte is the sum of the others modulo 256: A5 + 5A + 84 + 00 + 00 = 183h, so
        // 83h.
        EXPECT_EQ(frames[0], (ms::Bytes{0xA5, 0x5A, 0x84, 0x00, 0x00, 0x83}));
        // Short frames are five bytes starting with 10h and carry the C field in the second byte;
        // the six-byte hardware frame drops out here.
        for (const auto& f : frames)
            if (f.size() == 5 && f[0] == 0x10) controls.push_back(f[1]);
        EXPECT_EQ(controls, c.controls);
        EXPECT_EQ(rig->linesOf(ms::TraceColor::Navy), c.navy);
        const ms::TSlaveM_bus& read = rig->state.SlaveList[0];
        EXPECT_EQ(Vifs(read), c.vifs);
        // The telegram brings no baud rate and no description, so both must survive when the entry
        // takes over the answer.
        EXPECT_EQ(read.BaudRate, k300None.baud);
        EXPECT_EQ(read.description, "kitchen");
        // A read that was taken changes the list, so the project counts as unsaved. The operation
        // flag must be released too, or the next operation would find the bus busy.
        EXPECT_FALSE(rig->state.projectSaved);
        EXPECT_FALSE(rig->state.operationFlag);
        EXPECT_FALSE(rig->host.waitDialogShown);
    }
}

TEST(ReadPrimary, TraceOfATwoTelegramRead) {
    auto rig = ReadRig({kVolume, kFlowTemp});
    ms::ReadSlaveByPrimaryAddress(rig->bus, "5");
    std::vector<std::pair<std::string, ms::TraceColor>> lines;
    // Eighteen characters hold a whole short frame such as "Tx: 10 5B 05 60 16", check sum
    // included. Received lines are cut to "Rx: 68", so the test doesn't depend on the content of
    // the telegram.
    for (const auto& l : rig->host.trace) lines.emplace_back(l.text.substr(0, l.text[0] == 'R' ? 6 : 18), l.color);
    using C = ms::TraceColor;
    // Setting up the hardware sends a frame but leaves no line in the trace, so the request
    // follows the heading directly.
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, ms::TraceColor>>{
                         {"--Scan slave Prima", C::Black},
                         {"Tx: 10 5B 05 60 16", C::Blue},
                         {"Rx: 68", C::Green},
                         {"Another REQ_UD2 re", C::Navy},
                         {"Tx: 10 7B 05 80 16", C::Blue},
                         {"Rx: 68", C::Green},
                         {"--Scan slave Prima", C::Black}}));
    EXPECT_EQ(rig->host.trace.front().text, "--Scan slave Primary Address 5--");
    EXPECT_EQ(rig->host.trace.back().text, "--Scan slave Primary Address 5: Finished--");
}

TEST(ReadPrimary, NoAnswerOrABrokenAnswerLeavesTheSlave) {
    // Two ways to fail: no byte arrives at all, or a telegram arrives whose check sum is wrong.
    for (const auto fault : {sim::Fault::Silent, sim::Fault::BadChecksum}) {
        auto rig = ReadRig({kVolume});
        rig->model.slaves[0].fault = fault;
        // A full copy, so that a partly updated entry is noticed as well as a replaced one.
        const ms::TSlaveM_bus before = rig->state.SlaveList[0];
        const ms::ReadOutcome outcome = ms::ReadSlaveByPrimaryAddress(rig->bus, "5");
        // The read did run, and ran stays apart from taken: taken tells whether an answer reached
        // the list.
        EXPECT_TRUE(outcome.ran);
        EXPECT_FALSE(outcome.taken);
        EXPECT_EQ(rig->state.SlaveList[0], before);
        const auto red = rig->linesOf(ms::TraceColor::Red);
        ASSERT_EQ(red.size(), 1u);
        // Silence gives an error text, while a broken telegram is shown with its bytes, in red
        // instead of green.
        if (fault == sim::Fault::Silent)
            EXPECT_EQ(red[0], "Error: The device have never replied!");
        else
            EXPECT_EQ(red[0].substr(0, 7), "Rx: 68 ");
    }
}

TEST(ReadSecondary, PadsOrCutsTheNumberAndReadsTheSelectedSlave) {
    struct Case {
        std::string listed;
        std::string onBus;
        std::optional<std::string> cell;
        std::string selection;
    };
    // Short numbers are padded on the left and long ones keep their first eight digits; the cell
    // is returned only if the text changed. The selection carries the digits low byte first, so
    // 12345678 goes out as 78 56 34 12, followed by four FFh wildcards. Check sum of the first
    // case: 73 + FD + 52 + 34 + 12 + 00 + 00 + 4 * FF = 604h, so 04h.
    const Case cases[] = {
        {"1234", "00001234", "00001234",
         "Tx: 68 0B 0B 68 73 FD 52 34 12 00 00 FF FF FF FF 04 16  (00001234)"},
        {"123456789", "12345678", "12345678",
         "Tx: 68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF D2 16  (12345678)"},
        {"12345678", "12345678", std::nullopt,
         "Tx: 68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF D2 16  (12345678)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        auto rig = ReadRig({kVolume, kFlowTemp}, c.onBus, c.listed);

        const ms::ReadOutcome outcome = ms::ReadSlaveBySecondaryAddress(rig->bus, "5");

        EXPECT_TRUE(outcome.taken);
        EXPECT_EQ(outcome.secondaryCell, c.cell);
        const auto texts = rig->host.traceTexts();
        // Heading, selection, acknowledge, request and answer: unlike the read by primary address,
        // this one writes no closing line.
        ASSERT_EQ(texts.size(), 5u);
        const std::string number = c.cell.value_or(c.listed);
        EXPECT_EQ(texts[0], "--Scan slave Secondary Address " + number + "--");
        EXPECT_EQ(texts[1], c.selection);
        EXPECT_EQ(texts[2], "Rx: E5");
        // A selected slave is addressed through FDh, whatever its primary address is; 7B + FD =
        // 178h gives the check sum 78h.
        EXPECT_EQ(texts[3], "Tx: 10 7B FD 78 16");
        EXPECT_EQ(rig->host.trace[4].color, ms::TraceColor::Green);
        // One telegram only, even though the slave announces another.
        EXPECT_EQ(Vifs(rig->state.SlaveList[0]), std::vector<std::uint8_t>{0x13});
    }
}

TEST(ReadSecondary, UnansweredSelection) {
    // The meter on the bus has another number than the list entry, so nobody acknowledges the
    // selection.
    auto rig = ReadRig({kVolume}, "00001234", "87654321");
    const ms::ReadOutcome outcome = ms::ReadSlaveBySecondaryAddress(rig->bus, "5");
    EXPECT_FALSE(outcome.taken);
    EXPECT_EQ(rig->linesOf(ms::TraceColor::Red),
              std::vector<std::string>{"Error: The device have never replied!"});
    EXPECT_EQ(rig->state.SlaveList[0].Secondary_Addresss, "87654321");
}

TEST(ReadHandlers, NothingHappensWithoutASlaveToRead) {
    struct Case {
        const char* name;
        int selectedRow;
        std::string cell;
        bool emptyLists;
    };
    // Row 0 selects nothing, and "5a" must not be taken as 5 although it starts with a valid
    // number.
    const Case cases[] = {{"no row selected", 0, "5", false},
                          {"address not in the list", 1, "6", false},
                          {"empty cell", 1, "", false},
                          {"not a number", 1, "5a", false},
                          {"both lists empty", 1, "5", true}};
    for (const auto& c : cases) {
        auto rig = ReadRig({kVolume});
        rig->state.SelectedSlaveRow = c.selectedRow;
        if (c.emptyLists) rig->state.SlaveList.clear();
        // Both reads can share one rig, because a refused call must leave no trace in it.
        EXPECT_FALSE(ms::ReadSlaveByPrimaryAddress(rig->bus, c.cell).ran) << c.name;
        EXPECT_FALSE(ms::ReadSlaveBySecondaryAddress(rig->bus, c.cell).ran) << c.name;
        EXPECT_TRUE(rig->master.log().empty()) << c.name;
        EXPECT_TRUE(rig->host.trace.empty()) << c.name;
    }
    auto rig = ReadRig({kVolume});
    // The scope lives to the end of the test and keeps the bus occupied, so the read is refused,
    // this time with a message.
    ms::OperationScope running(rig->bus);
    EXPECT_FALSE(ms::ReadSlaveByPrimaryAddress(rig->bus, "5").ran);
    ASSERT_EQ(rig->host.messages.size(), 1u);  // the user is told why nothing happened
    EXPECT_EQ(rig->host.messages[0].text.rfind("Another bus operation is running", 0), 0u);
}

TEST(ReadHandlers, AReadChosenWhileTheSnifferListensEndsItFirst) {
    auto rig = ReadRig({kVolume});
    // A scope of the sniffer kind gives way to a read instead of blocking it; the closing line of
    // the sniffer must come before the heading of the read.
    ms::OperationScope sniffer(rig->bus, ms::ScopeKind::Sniffer);
    rig->state.snifferFlag = true;
    const ms::ReadOutcome outcome = ms::ReadSlaveByPrimaryAddress(rig->bus, "5");
    EXPECT_TRUE(outcome.snifferEnded);
    EXPECT_TRUE(outcome.taken);
    ASSERT_GE(rig->host.trace.size(), 2u);
    EXPECT_EQ(rig->host.trace[0].text, "--Sniffer Mode Closed ! !--");
    EXPECT_EQ(rig->host.trace[1].text, "--Scan slave Primary Address 5--");
}

TEST(ReadHandlers, TheListTheRowCameFromIsTheOneUpdated) {
    // A refused scan result and the project list: the grids show the project's slaves.
    auto rig = ReadRig({kVolume});
    // Address 5 is in the project list alone, and the other list holds just address 9, so an
    // update of the wrong list would show in either check.
    rig->state.ProjectSlaveList = {Listed(5, "00001234", k300None)};
    rig->state.SlaveList = {Listed(9, "99999999", k2400Even)};
    const auto scanResult = rig->state.SlaveList;

    EXPECT_TRUE(ms::ReadSlaveByPrimaryAddress(rig->bus, "5").taken);
    EXPECT_EQ(Vifs(rig->state.ProjectSlaveList[0]), std::vector<std::uint8_t>{0x13});
    EXPECT_EQ(rig->state.SlaveList, scanResult);
}

TEST(ReadHandlers, AListEmptiedDuringTheReadIsLeftEmpty) {
    // "Clear List" clicked while the read waits for the answer.
    auto rig = ReadRig({kVolume});
    // The hook runs while the read is waiting, after the entry was looked up. Whatever position
    // was found before the wait is no longer valid, so the answer has nowhere to go: ran is true,
    // taken is false.
    rig->host.onMessages = [&] { rig->state.SlaveList.clear(); };
    const ms::ReadOutcome outcome = ms::ReadSlaveByPrimaryAddress(rig->bus, "5");
    EXPECT_TRUE(outcome.ran);
    EXPECT_FALSE(outcome.taken);
    EXPECT_TRUE(rig->state.SlaveList.empty());
}

TEST(ReadHandlers, AMeterAnsweringWithAnotherAddressFillsTheEntry) {
    // "Insert Slave" lists the meter at the highest address + 1; read by secondary
    // address, it answers with its own A field. The entry takes the answer.
    auto rig = ReadRig({kVolume});
    rig->model.slaves[0].primary = 0;
    rig->state.SlaveList = {Listed(6, "00001234", k300None)};
    const ms::ReadOutcome outcome = ms::ReadSlaveBySecondaryAddress(rig->bus, "6");
    EXPECT_TRUE(outcome.taken);
    // Still one entry: the answer replaces the listed address 6 by the meter's own 0 and doesn't
    // append a second slave.
    ASSERT_EQ(rig->state.SlaveList.size(), 1u);
    EXPECT_EQ(rig->state.SlaveList[0].Primary_Addresss, 0);
    EXPECT_EQ(Vifs(rig->state.SlaveList[0]), std::vector<std::uint8_t>{0x13});
}

TEST(ReadHandlers, TheSelectedRowIsReadWhenSlavesShareTheAddress) {
    // Three meters at primary address 0, as a scan by secondary address leaves them.
    auto rig = std::make_unique<SimRig>();
    rig->model.slaves = {Meter(0, "00000001", k300None, {kVolume}), Meter(0, "00000002", k300None, {kFlowTemp}),
                         Meter(0, "00000003", k300None, {kEnergy})};
    rig->state.SlaveList = {Listed(0, "00000001", k300None), Listed(0, "00000002", k300None),
                            Listed(0, "00000003", k300None)};
    // Row 3 is index 2. Going by address 0 alone would pick index 0 and read the wrong meter.
    rig->state.SelectedSlaveRow = 3;
    EXPECT_TRUE(ms::ReadSlaveBySecondaryAddress(rig->bus, "0").taken);
    EXPECT_TRUE(rig->state.SlaveList[0].Variables.empty());
    EXPECT_TRUE(rig->state.SlaveList[1].Variables.empty());
    EXPECT_EQ(Vifs(rig->state.SlaveList[2]), std::vector<std::uint8_t>{0x06});
    // A row whose cell no longer matches its own entry falls back to the first match.
    EXPECT_EQ(ms::SlaveOfRow(rig->state.SlaveList, 2, 0), 2);
    // The row argument is an index from 0 here: 7 lies outside the list and falls back to the
    // first slave with address 0, while an address that no entry has gives -1.
    EXPECT_EQ(ms::SlaveOfRow(rig->state.SlaveList, 7, 0), 0);
    EXPECT_EQ(ms::SlaveOfRow(rig->state.SlaveList, 2, 4), -1);
}

// Padding never shortens: nine digits come back unchanged at width 8, so the cut to eight digits
// seen in the secondary read has to happen elsewhere.
TEST(PadLeftZeros, Cases) {
    EXPECT_EQ(ms::PadLeftZeros("1234", 8), "00001234");
    EXPECT_EQ(ms::PadLeftZeros("", 3), "000");
    EXPECT_EQ(ms::PadLeftZeros("12345678", 8), "12345678");
    EXPECT_EQ(ms::PadLeftZeros("123456789", 8), "123456789");
}

}  // namespace
