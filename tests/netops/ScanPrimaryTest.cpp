// Scan by primary address over the simulated bus.
#include <gtest/gtest.h>

#include "SimBus.h"
#include "bus/Frames.h"
#include "netops/ScanPrimary.h"

namespace {

using mstest::k2400Even;
using mstest::k300None;
using mstest::k9600Odd;
using mstest::Meter;

// Runs the scan by primary address, 0 to 250, at one or more combinations of baud rate and parity
// against simulated meters. The fixture gives each test a fresh rig; a test places meters, enables
// further combinations and calls the scan, then checks the list, the sent frames, the trace and
// the messages. To stop a scan midway, a test hooks the label callback and clears the operation
// flag when the progress text reaches a chosen address. Waits pass on the virtual clock, so
// elapsed time can be checked as well.
class ScanPrimaryTest : public mstest::SimBus {};

constexpr std::int64_t kSilentAddressMs = 2010;  // first-byte time-out, polled every 10 ms
// Comes to 2000 + 2010 * 252 = 508520 ms of virtual time for a pass in which nobody answers.
constexpr std::int64_t kPassFloorMs = 2000 + kSilentAddressMs * 252;  // pause, SND_NKE, 251 REQ_UD2

TEST_F(ScanPrimaryTest, FindsSlavesAtThreeCombinationsInPassOrder) {
    // The addresses fall in the order of the passes (7, 3, 1), so a list sorted by address, or
    // passes run in another order, would fail.
    model.slaves = {Meter(7, "11111111", k2400Even), Meter(3, "22222222", k300None),
                    Meter(1, "33333333", k9600Odd)};
    enable(k300None);
    enable(k9600Odd);
    enable(k2400Even);  // the current combination: scanned in slot 1 only

    const ms::ScanOutcome outcome = ms::ScanByPrimaryAddress(bus);

    ASSERT_TRUE(outcome.ran);
    EXPECT_TRUE(outcome.taken);
    EXPECT_TRUE(outcome.listsHoldSlaves);
    ASSERT_EQ(foundAddresses(), (std::vector<int>{7, 3, 1}));
    const ms::Combination codes[] = {k2400Even, k300None, k9600Odd};
    for (std::size_t i = 0; i < 3; ++i) {
        // An entry gets the setting of the pass that found it, which later reads of that slave
        // rely on.
        EXPECT_EQ(state.SlaveList[i].BaudRate, codes[i].baud) << i;
        EXPECT_EQ(state.SlaveList[i].parity, codes[i].parity) << i;
        EXPECT_EQ(state.SlaveList[i].Variables.size(), 1u) << i;
    }
    EXPECT_EQ(state.SlaveList[1].Secondary_Addresss, "22222222");
    EXPECT_EQ(state.NumberOfSlaves, 3);
    EXPECT_EQ(host.lastLabel(ms::Label::slavefound), "3");
    EXPECT_FALSE(state.operationFlag);
    EXPECT_FALSE(state.projectSaved);
    EXPECT_EQ(host.waitDialogShows, 1);
    EXPECT_FALSE(host.waitDialogShown);
    EXPECT_TRUE(host.messages.empty());

    // The hardware is initialised for the two other passes only.
    std::vector<ms::Bytes> inits;
    // Hardware frames are recognised by their six bytes and the leading A5h.
    for (const auto& frame : sentFrames())
        if (frame.size() == 6 && frame[0] == 0xA5) inits.push_back(frame);
    // The codes in the frame differ from those of Combination: the baud code is one lower (9600 is
    // 6 in the table, 05h here), and ODD, 1 in the table, is sent as 02h. The sum A5 + 5A + 84 +
    // 05 + 02 = 18Ah gives the last byte 8Ah.
    EXPECT_EQ(inits, (std::vector<ms::Bytes>{{0xA5, 0x5A, 0x84, 0x00, 0x00, 0x83},
                                             {0xA5, 0x5A, 0x84, 0x05, 0x02, 0x8A}}));

    // Each pass waits 2000 ms, then every silent frame costs the first-byte time-out;
    // the three answers add their reaction, wire time and 110 ms of silence.
    EXPECT_GE(clock.nowMs(), 3 * kPassFloorMs - 3 * kSilentAddressMs);
    EXPECT_LT(clock.nowMs(), 3 * kPassFloorMs);

    const auto texts = host.traceTexts();
    EXPECT_EQ(texts.front(), "--Scan through Primary Address--");
    EXPECT_EQ(texts[1], "Tx: 10 40 FF 3F 16");
    EXPECT_EQ(texts[2], "Tx: 10 7B 00 7B 16");
    EXPECT_EQ(texts.back(), "--Scan through Primary Address Finished ! !--");
    EXPECT_EQ(linesOf(ms::TraceColor::Green).size(), 3u);
    EXPECT_TRUE(linesOf(ms::TraceColor::Red).empty());
    // FAh is 250, the last address of a pass; 7B + FA = 175h gives the check sum 75h.
    EXPECT_TRUE(traced("Tx: 10 7B FA 75 16"));
    const auto& labels = host.labels;
    EXPECT_NE(std::find(labels.begin(), labels.end(),
                        std::pair{ms::Label::Labelscan2, std::string("9600 bps/ODD/250")}),
              labels.end());
}

TEST_F(ScanPrimaryTest, PassOneSetsTheHardwareBackAfterAReadAtAnotherSetting) {
    // A read leaves the hardware at the slave's 300 bps NONE; pass 1 scans 2400 EVEN.
    model.slaves = {Meter(7, "11111111", k2400Even)};
    // This call sends the first frame itself, so the frame set by the scan is the second one, at
    // index 1.
    bus.InitHardware(k300None.baud, k300None.parity);
    const ms::ScanOutcome outcome = ms::ScanByPrimaryAddress(bus);
    EXPECT_TRUE(outcome.taken);
    EXPECT_EQ(foundAddresses(), std::vector<int>{7});
    ASSERT_GE(sentFrames().size(), 2u);
    // 2400 EVEN is {4, 2} in the table and 03h, 01h in the frame.
    EXPECT_EQ(sentFrames()[1], (ms::Bytes{0xA5, 0x5A, 0x84, 0x03, 0x01, 0x87}));
    EXPECT_EQ(state.hardwareSetting, k2400Even);
}

TEST_F(ScanPrimaryTest, StopAtAddress40KeepsWhatWasFound) {
    model.slaves = {Meter(10, "10101010", k2400Even), Meter(39, "39393939", k2400Even),
                    Meter(40, "40404040", k2400Even), Meter(41, "41414141", k2400Even)};
    enable(k300None);
    // The label is written before its address is requested, so clearing the flag at 40 lets 39
    // finish and keeps 40 from being asked.
    host.onLabel = [this](ms::Label label, const std::string& text) {
        if (label == ms::Label::Labelscan2 && text == "2400 bps/EVEN/40") state.operationFlag = false;
    };

    const ms::ScanOutcome outcome = ms::ScanByPrimaryAddress(bus);

    EXPECT_EQ(foundAddresses(), (std::vector<int>{10, 39}));
    EXPECT_TRUE(outcome.taken);
    // 28h is 40, and 7B + 28 = A3h.
    EXPECT_FALSE(traced("Tx: 10 7B 28 A3 16"));  // no request to address 40
    // A hardware frame would show that the enabled 300 bps pass had started in spite of the stop.
    for (const auto& frame : sentFrames()) EXPECT_NE(frame[0], 0xA5) << "no second pass";
    EXPECT_EQ(host.traceTexts().back(), "--Scan through Primary Address Finished ! !--");
}

TEST_F(ScanPrimaryTest, OptionsWakeEveryAddressAndBadAnswersAreRed) {
    auto broken = Meter(2, "22222222", k2400Even);
    broken.fault = sim::Fault::BadChecksum;
    model.slaves = {Meter(1, "11111111", k2400Even), broken};
    // With both options on, each address gets an application reset, then SND_NKE, then the
    // request. Nobody is at address 0, so its three frames stay unanswered, while address 1
    // acknowledges the first two with E5h.
    state.options.sendAppReset = true;
    state.options.sendSndNke = true;
    host.onLabel = [this](ms::Label label, const std::string& text) {
        if (label == ms::Label::Labelscan2 && text == "2400 bps/EVEN/3") state.operationFlag = false;
    };

    ms::ScanByPrimaryAddress(bus);

    const std::vector<std::string> expected = {
        "--Scan through Primary Address--",
        "Tx: 10 40 FF 3F 16",
        "Tx: 68 03 03 68 73 00 50 C3 16",
        "Tx: 10 40 00 40 16",
        "Tx: 10 7B 00 7B 16",
        "Tx: 68 03 03 68 73 01 50 C4 16",
        "Rx: E5",
        "Tx: 10 40 01 41 16",
        "Rx: E5",
        "Tx: 10 7B 01 7C 16",
    };
    const auto texts = host.traceTexts();
    // Must hold before the first ten lines are copied out below.
    ASSERT_GT(texts.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 10), expected);
    EXPECT_EQ(host.trace[6].color, ms::TraceColor::Green);
    EXPECT_EQ(host.trace[9].color, ms::TraceColor::Blue);
    EXPECT_EQ(linesOf(ms::TraceColor::Red).size(), 1u);  // the broken check sum of address 2
    EXPECT_EQ(foundAddresses(), (std::vector<int>{1}));
    // The counter shows accepted slaves; the answer with the broken check sum doesn't raise it.
    EXPECT_EQ(host.lastLabel(ms::Label::slavefound), "1");
}

TEST_F(ScanPrimaryTest, NoResultsAndNotConnected) {
    enable(k300None);
    state.options.sendSndNke = false;
    // Ends the scan after addresses 0 and 1, with no meter on the bus to find.
    host.onLabel = [this](ms::Label label, const std::string& text) {
        if (label == ms::Label::Labelscan2 && text == "2400 bps/EVEN/2") state.operationFlag = false;
    };
    ms::ScanOutcome outcome = ms::ScanByPrimaryAddress(bus);
    EXPECT_FALSE(outcome.taken);
    EXPECT_FALSE(outcome.listsHoldSlaves);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Attention! The search yielded no results");
    EXPECT_EQ(host.messages[0].kind, ms::MessageKind::Warning);

    host.messages.clear();
    host.trace.clear();
    // The log of the first scan has to go, or the check for an untouched bus at the end would
    // fail.
    master.clearLog();
    state.connected = false;
    outcome = ms::ScanByPrimaryAddress(bus);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Attention! Not Connection  actived.");
    // Without a connection the heading is missing, but the closing line is still written.
    EXPECT_EQ(host.traceTexts(), std::vector<std::string>{"--Scan through Primary Address Finished ! !--"});
    EXPECT_TRUE(master.log().empty());
}

TEST_F(ScanPrimaryTest, RefusedWhileAnotherOperationRuns) {
    // Holds the bus for the whole test; the scan must return before its first trace line.
    ms::OperationScope running(bus);
    const ms::ScanOutcome outcome = ms::ScanByPrimaryAddress(bus);
    EXPECT_FALSE(outcome.ran);
    EXPECT_TRUE(host.trace.empty());
    EXPECT_TRUE(master.log().empty());
}

TEST_F(ScanPrimaryTest, RejectedWriteShowsWriteErrorAndEndsTheScan) {
    master.setRejectWrites(true);
    enable(k300None);
    const ms::ScanOutcome outcome = ms::ScanByPrimaryAddress(bus);
    EXPECT_TRUE(outcome.ran);
    // The write error is shown once rather than once per address, and the empty result is then
    // reported as usual.
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].text, "Write error");
    EXPECT_EQ(host.messages[0].kind, ms::MessageKind::Error);
    EXPECT_EQ(host.messages[1].text, "Attention! The search yielded no results");
    // The pause of 2000 ms fits into this limit, but a single time-out of 2010 ms on top of it
    // would not.
    EXPECT_LT(clock.nowMs(), 3000);  // no second pass, no address waits
    EXPECT_FALSE(state.operationFlag);
}

}  // namespace
