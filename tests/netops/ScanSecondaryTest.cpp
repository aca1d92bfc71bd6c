// Scan by secondary address: the depth-first wildcard search over the simulated bus.
#include <gtest/gtest.h>

#include "SimBus.h"
#include "netops/ScanSecondary.h"

namespace {

using mstest::k2400Even;
using mstest::k300None;
using mstest::Meter;

// Runs the scan by secondary address, which selects slaves with wildcard numbers and narrows the
// search digit by digit where several answer. The fixture adds two helpers to the shared rig: one
// recovers the sequence of selections from the trace, the other the numbers that reached the slave
// list. Tests place meters whose numbers or reaction times make answers collide in a chosen way,
// run the scan and compare the path of the search with its result.
class ScanSecondaryTest : public mstest::SimBus {
protected:
    // The identification digits of every selection sent, in order ("1FFFFFFF").
    std::vector<std::string> probes() const {
        std::vector<std::string> out;
        for (const auto& line : host.trace) {
            // The trace puts the number in parentheses after two spaces, so the digits start three
            // characters further on. Requiring the length byte 0Bh leaves out other long frames,
            // such as the application reset with 03h.
            const auto open = line.text.find("  (");
            if (line.text.rfind("Tx: 68 0B", 0) == 0 && open != std::string::npos)
                out.push_back(line.text.substr(open + 3, 8));
        }
        return out;
    }
    std::vector<std::string> foundIds() const {
        std::vector<std::string> out;
        for (const auto& s : state.SlaveList) out.push_back(s.Secondary_Addresss);
        return out;
    }
};

TEST_F(ScanSecondaryTest, OneSlaveIsSelectedAndReadAtFD) {
    // With a single meter nothing collides, so the search stays on the first digit: ten
    // selections, and 1FFFFFFF leads straight to the read.
    model.slaves = {Meter(0, "12345678", k2400Even)};

    const ms::ScanOutcome outcome = ms::ScanBySecondaryAddress(bus);

    EXPECT_TRUE(outcome.taken);
    EXPECT_EQ(foundIds(), std::vector<std::string>{"12345678"});
    EXPECT_EQ(probes(), (std::vector<std::string>{"0FFFFFFF", "1FFFFFFF", "2FFFFFFF", "3FFFFFFF",
                                                  "4FFFFFFF", "5FFFFFFF", "6FFFFFFF", "7FFFFFFF",
                                                  "8FFFFFFF", "9FFFFFFF"}));
    const auto texts = host.traceTexts();
    // An F digit matches any digit. The number is sent low byte first, so the first digit sits in
    // the fourth byte: 0Fh, then 1Fh, which raises the check sum from CAh to DAh. The acknowledge
    // isn't traced in a scan, so the request to FDh follows the selection directly.
    const std::vector<std::string> head = {
        "--Scan through Secondary Address--",
        "Tx: 10 40 FF 3F 16",
        "Tx: 68 0B 0B 68 73 FD 52 FF FF FF 0F FF FF FF FF CA 16  (0FFFFFFF)",
        "Tx: 68 0B 0B 68 73 FD 52 FF FF FF 1F FF FF FF FF DA 16  (1FFFFFFF)",
        "Tx: 10 7B FD 78 16",
    };
    // Makes sure that the sixth line exists before its colour is checked.
    ASSERT_GT(texts.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5), head);
    EXPECT_EQ(host.trace[5].color, ms::TraceColor::Green);
    EXPECT_EQ(texts.back(), "--Scan through Secondary Address Finished ! !--");
    // Labelscan2 is only reset, never advanced by this scan.
    for (const auto& [label, text] : host.labels)
        if (label == ms::Label::Labelscan2) {
            EXPECT_EQ(text, "--");
        }
}

TEST_F(ScanSecondaryTest, SeparatesSlavesSharingDigitsOrAPrimaryAddress) {
    // The first announces a second telegram (DIF 1Fh): the next slave found must not
    // inherit its records.
    model.slaves = {Meter(1, "12345678", k2400Even, {mstest::kVolume, mstest::kEnergy}),
                    Meter(1, "12945678", k2400Even, {mstest::kFlowTemp}),
                    Meter(1, "55000001", k300None)};
    enable(k300None);

    ms::ScanBySecondaryAddress(bus);

    EXPECT_EQ(foundIds(), (std::vector<std::string>{"12345678", "12945678", "55000001"}));
    ASSERT_EQ(state.SlaveList.size(), 3u);
    // One record: the 5Ah telegram stands alone, without anything left from the first meter, whose
    // announced second telegram the scan doesn't fetch.
    EXPECT_EQ(state.SlaveList[1].Variables.size(), 1u);
    EXPECT_EQ(state.SlaveList[2].BaudRate, k300None.baud);
    const auto p = probes();
    // The walk of the first pass: 1FFFFFFF and 12FFFFFF each reach both meters and open a level
    // below. There 123FFFFF and 129FFFFF reach one meter each. The search then finishes 13 to 19
    // one level up and returns to 2FFFFFFF, so no branch is left out after a find.
    const std::vector<std::string> firstPass(p.begin(), p.begin() + 23);
    EXPECT_EQ(firstPass, (std::vector<std::string>{
                             "0FFFFFFF", "1FFFFFFF",  // collision: descend
                             "10FFFFFF", "11FFFFFF", "12FFFFFF",  // collision again
                             "120FFFFF", "121FFFFF", "122FFFFF", "123FFFFF", "124FFFFF",
                             "125FFFFF", "126FFFFF", "127FFFFF", "128FFFFF", "129FFFFF",
                             "13FFFFFF", "14FFFFFF", "15FFFFFF", "16FFFFFF", "17FFFFFF",
                             "18FFFFFF", "19FFFFFF", "2FFFFFFF"}));
    EXPECT_TRUE(linesOf(ms::TraceColor::Red).empty());  // collisions are not traced
}

TEST_F(ScanSecondaryTest, MetersDifferingInTheLastDigitAreBothFoundHoweverTheyCollide) {
    using mstest::Reacting;
    // Reaction times are pairs of bit times and milliseconds. A character takes 11 bits at 2400
    // EVEN, so an acknowledge starting at bit 11 ends at 22: a second one at bit 14 overlaps it,
    // one at bit 60 follows it clearly apart.
    struct Case {
        const char* name;
        sim::BusTime first, second;  // reaction times
    } cases[] = {
        // The two E5h in step read as one clean E5h; the data answers then collide.
        {"aligned", {11, 0}, {11, 0}},
        {"aligned and slow", {330, 50}, {330, 50}},
        // The second E5h a whole byte later: "E5 E5" also looks like one slave selected.
        {"one after the other", {11, 0}, {60, 0}},
        // Overlapping by a few bits: a garbled acknowledge.
        {"overlapping", {11, 0}, {14, 0}},
    };
    for (const auto& c : cases) {
        // Each case has its own rig, so found slaves, the trace and the clock start afresh.
        mstest::SimRig rig;
        // The numbers differ in the last digit, so all shorter wildcards reach both meters and the
        // search has to go down to the eighth digit.
        rig.model.slaves = {Reacting(Meter(1, "12345670", k2400Even), c.first),
                            Reacting(Meter(2, "12345679", k2400Even), c.second)};

        ms::ScanBySecondaryAddress(rig.bus);

        std::vector<std::string> found;
        for (const auto& slave : rig.state.SlaveList) found.push_back(slave.Secondary_Addresss);
        EXPECT_EQ(found, (std::vector<std::string>{"12345670", "12345679"})) << c.name;
        // Garbled bytes may be traced in red, but the warning about two equal numbers must not
        // appear, since the numbers do differ.
        for (const auto& red : rig.linesOf(ms::TraceColor::Red))
            EXPECT_EQ(red.rfind("Rx: ", 0), 0u) << c.name << ": " << red;
        EXPECT_FALSE(rig.state.operationFlag) << c.name;
    }
}

TEST_F(ScanSecondaryTest, SameNumberTwiceDescendsToTheLastDigitAndWarnsOnce) {
    // The twins can't be told apart by any digit, while the third meter shows that the search goes
    // on after the warning.
    model.slaves = {Meter(1, "11111111", k2400Even), Meter(2, "11111111", k2400Even),
                    Meter(3, "30000000", k2400Even)};

    ms::ScanBySecondaryAddress(bus);

    const auto red = linesOf(ms::TraceColor::Red);
    EXPECT_EQ(red, std::vector<std::string>{"WARNING!: There are two slaves with the same Secondary Address!!!!"});
    // Neither twin enters the list, as no selection reaches just one of them.
    EXPECT_EQ(foundIds(), std::vector<std::string>{"30000000"});
    const auto p = probes();
    EXPECT_NE(std::find(p.begin(), p.end(), "11111111"), p.end());
    // The last level is finished up to 9 after the collision at 11111111, so a neighbour such as
    // 11111115 would still be found.
    EXPECT_NE(std::find(p.begin(), p.end(), "11111119"), p.end());
}

TEST_F(ScanSecondaryTest, HexDigitsAreNeverTriedWhenTheSearchMustNarrow) {
    // Both answer "1FFFFFFF"; only decimal digits are tried below it.
    model.slaves = {Meter(1, "1A000000", k2400Even), Meter(2, "12000000", k2400Even)};
    ms::ScanBySecondaryAddress(bus);
    EXPECT_EQ(foundIds(), std::vector<std::string>{"12000000"});
    for (const auto& probe : probes()) EXPECT_EQ(probe.find('A'), std::string::npos) << probe;
}

TEST_F(ScanSecondaryTest, OptionsAndStop) {
    model.slaves = {Meter(1, "20000000", k2400Even), Meter(2, "50000000", k2400Even)};
    state.options.sendSndNke = true;
    state.options.sendAppReset = true;
    enable(k300None);
    // "STOP" while the answer to the first found slave arrives.
    host.onMessages = [this] {
        // The condition holds once the first slave is in the list, so the stop comes after
        // 20000000 was stored and before the search gets to 5FFFFFFF.
        if (!state.SlaveList.empty()) state.operationFlag = false;
    };

    ms::ScanBySecondaryAddress(bus);

    const auto texts = host.traceTexts();
    ASSERT_GE(texts.size(), 4u);
    // The order of the wake-up frames: SND_NKE to FDh to release a selected slave, the application
    // reset to all at FFh, then SND_NKE to FFh.
    EXPECT_EQ(texts[1], "Tx: 10 40 FD 3D 16");
    EXPECT_EQ(texts[2], "Tx: 68 03 03 68 73 FF 50 C2 16");
    EXPECT_EQ(texts[3], "Tx: 10 40 FF 3F 16");
    EXPECT_EQ(foundIds(), std::vector<std::string>{"20000000"});
    // The probe whose trace line let "STOP" in is the last one.
    EXPECT_EQ(probes().back(), "3FFFFFFF");
    // A5h starts a hardware frame, which the enabled 300 bps pass would have needed.
    for (const auto& frame : sentFrames()) EXPECT_NE(frame[0], 0xA5) << "no second pass";
}

TEST_F(ScanSecondaryTest, NotConnectedDoesNothing) {
    state.connected = false;
    const ms::ScanOutcome outcome = ms::ScanBySecondaryAddress(bus);
    // Unlike the scan by primary address, this one returns without any message or closing line
    // when there is no connection.
    EXPECT_FALSE(outcome.ran);
    EXPECT_TRUE(host.trace.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(master.log().empty());
}

}  // namespace
