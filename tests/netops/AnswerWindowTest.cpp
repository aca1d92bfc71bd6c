// The two answer timings on a field-like bus: meters reacting anywhere within EN 13757-2's
// 11 .. 330 bit times + 50 ms, acknowledgements in step and collisions out of step. With
// either timing every meter is found once, none twice or garbled; the standard one is
// much faster where nobody answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "SimBus.h"
#include "netops/ReadSlave.h"
#include "netops/ScanPrimary.h"
#include "netops/ScanSecondary.h"

namespace {

using mstest::k2400Even;
using mstest::k300None;
using mstest::kEnergy;
using mstest::kFlowTemp;
using mstest::kVolume;
using mstest::Meter;
using mstest::Reacting;
using mstest::SimRig;

// The long timing, the standard one with a serial device's latency allowance, and the
// standard one with the small allowance of a pseudo-terminal: the slowest meters then
// answer at the last moment (the in-process link adds the request's way to the master).
const ms::AnswerTiming kTimings[] = {
    {ms::AnswerWindow::Long, {}, {}},
    {ms::AnswerWindow::Standard, {}, {}},
    {ms::AnswerWindow::Standard, {},
     ms::SerialLatencyMs({ms::AnswerWindow::Standard, {}, {}}, ms::SerialDeviceKind::PseudoTerminal)}};

std::string Name(const ms::AnswerTiming& t) {
    if (t.window == ms::AnswerWindow::Long) return "long";
    return "standard, latency " + std::to_string(ms::SerialLatencyMs(t, ms::SerialDeviceKind::Device));
}

sim::MeterDefinition Spread(sim::MeterDefinition spec, std::uint32_t seed) {
    spec.reaction = sim::Reaction::Spread;
    spec.reactionSeed = seed;
    return spec;
}

// Ten meters at 2400 bps EVEN: the fastest and the slowest reaction the standard allows,
// spread reactions, two pairs differing only in the last digit (one acknowledging in
// step, one overlapping), bytes with gaps.
std::vector<sim::MeterDefinition> HardBus() {
    auto gappy = Meter(9, "90000009", k2400Even, {kVolume, kEnergy});
    gappy.gap = {0, 30};
    return {Reacting(Meter(1, "10000001", k2400Even), {11, 0}),
            Reacting(Meter(2, "20000002", k2400Even), {330, 50}),
            Spread(Meter(3, "30000003", k2400Even, {kVolume, kFlowTemp}), 7),
            Spread(Meter(4, "40000004", k2400Even), 11),
            Reacting(Meter(5, "55555550", k2400Even), {330, 50}),
            Reacting(Meter(6, "55555559", k2400Even), {330, 50}),
            Reacting(Meter(7, "77777770", k2400Even), {11, 0}),
            Reacting(Meter(8, "77777779", k2400Even), {14, 0}),
            gappy,
            Spread(Meter(10, "12121212", k2400Even), 23)};
}

std::vector<std::string> SortedIds(const SimRig& rig) {
    std::vector<std::string> out;
    for (const auto& s : rig.state.SlaveList) out.push_back(s.Secondary_Addresss);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AnswerWindow, SecondaryScanFindsEveryMeterOnceWithEitherTiming) {
    std::vector<std::string> all;
    for (const auto& m : HardBus()) all.push_back(m.id);
    std::sort(all.begin(), all.end());
    for (const auto& window : kTimings) {
        SimRig rig;
        rig.state.options.timing = window;
        rig.model.slaves = HardBus();
        ms::ScanBySecondaryAddress(rig.bus);
        EXPECT_EQ(SortedIds(rig), all) << Name(window);
        for (const auto& s : rig.state.SlaveList) EXPECT_FALSE(s.Variables.empty()) << Name(window);
    }
}

TEST(AnswerWindow, PrimaryScanFindsEveryMeterWithItsOwnAddress) {
    for (const auto& window : kTimings) {
        SimRig rig;
        rig.state.options.timing = window;
        rig.model.slaves = HardBus();
        ms::ScanByPrimaryAddress(rig.bus);
        EXPECT_EQ(rig.foundAddresses(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))
            << Name(window);
        EXPECT_TRUE(rig.linesOf(ms::TraceColor::Red).empty()) << Name(window);
    }
}

TEST(AnswerWindow, MetersSharingAnAddressAreNeverStoredAsOne) {
    for (const auto& window : kTimings) {
        for (const int secondReaction : {11, 14, 40}) {  // in step, overlapping, a byte later
            SimRig rig;
            rig.state.options.timing = window;
            rig.model.slaves = {Reacting(Meter(5, "12345670", k2400Even), {11, 0}),
                                Reacting(Meter(5, "12345679", k2400Even), {secondReaction, 0})};
            ms::ScanByPrimaryAddress(rig.bus);
            EXPECT_TRUE(rig.state.SlaveList.empty()) << Name(window) << " " << secondReaction;
        }
    }
}

TEST(AnswerWindow, ReadsFollowTelegramsAtTheSlowestReaction) {
    for (const auto& window : kTimings) {
        SimRig rig;
        rig.state.options.timing = window;
        rig.model.slaves = {
            Reacting(Meter(5, "00001234", k300None, {kVolume, kFlowTemp, kEnergy}), {330, 50})};
        ms::TSlaveM_bus listed;
        listed.Primary_Addresss = 5;
        listed.Secondary_Addresss = "00001234";
        listed.BaudRate = k300None.baud;
        listed.parity = k300None.parity;
        rig.state.SlaveList = {listed};
        rig.state.SelectedSlaveRow = 1;
        EXPECT_TRUE(ms::ReadSlaveByPrimaryAddress(rig.bus, "5").taken) << Name(window);
        EXPECT_EQ(rig.state.SlaveList[0].Variables.size(), 5u)
            << Name(window);  // 3 records, 2 DIF 1Fh
    }
}

TEST(AnswerWindow, AnEmptyBusIsScannedInAFractionOfTheTime) {
    // One pass at 2400 bps over addresses 0..250 on the virtual clock.
    std::int64_t took[2] = {};
    for (const auto window : {ms::AnswerWindow::Long, ms::AnswerWindow::Standard}) {
        SimRig rig;
        rig.state.options.timing.window = window;
        ms::ScanByPrimaryAddress(rig.bus);
        took[static_cast<int>(window)] = rig.clock.nowMs();
    }
    EXPECT_GT(took[0], 8 * 60 * 1000);  // 252 first-byte waits of 2 s
    EXPECT_LT(took[1], 90 * 1000);      // 330 bit times + 50 ms + 100 ms each
}

}  // namespace
