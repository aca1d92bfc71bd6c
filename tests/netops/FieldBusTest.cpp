// Scans and reads on a bus that behaves like a field bus: slow and spread reactions,
// gaps, collisions read off the line, noise and broken answers, sleeping and choosy
// meters, and a master whose new bus setting takes a while.
#include <gtest/gtest.h>

#include <functional>

#include "SimBus.h"
#include "netops/ReadSlave.h"
#include "netops/ScanPrimary.h"
#include "netops/ScanSecondary.h"

namespace {

using mstest::k2400Even;
using mstest::k300None;
using mstest::Meter;
using mstest::Reacting;
using mstest::SimRig;

std::vector<std::string> FoundIds(const SimRig& rig) {
    std::vector<std::string> out;
    for (const auto& s : rig.state.SlaveList) out.push_back(s.Secondary_Addresss);
    return out;
}

ms::TSlaveM_bus Listed(int primary, const std::string& secondary, ms::Combination setting) {
    ms::TSlaveM_bus slave;
    slave.Primary_Addresss = static_cast<std::uint16_t>(primary);
    slave.Secondary_Addresss = secondary;
    slave.BaudRate = setting.baud;
    slave.parity = setting.parity;
    return slave;
}

// One way a meter's answers go wrong, and whether its data answer still passes.
struct Disturbance {
    const char* name;
    std::function<void(sim::MeterDefinition&)> set;
    bool dataAccepted;
};

const Disturbance kDisturbances[] = {
    {"noise before data answers",
     [](sim::MeterDefinition& s) {
         s.noiseBefore = {0x00, 0xFF};
         s.noiseOn = sim::AnswerKinds::Data;
     },
     false},
    {"noise after data answers",
     [](sim::MeterDefinition& s) {
         s.noiseAfter = {0x00};
         s.noiseOn = sim::AnswerKinds::Data;
     },
     false},
    {"truncated", [](sim::MeterDefinition& s) { s.truncate = 20; }, false},
    {"header only", [](sim::MeterDefinition& s) { s.dataReply = sim::DataReply::HeaderOnly; }, false},
    {"E5 to REQ_UD2", [](sim::MeterDefinition& s) { s.dataReply = sim::DataReply::Ack; }, false},
    // A length byte that does not match the frame: no answer, even with a right check sum.
    {"wrong L field", [](sim::MeterDefinition& s) { s.lengthError = 5; }, false},
    // Pauses shorter than the 110 ms of silence that end an answer.
    {"gaps between bytes",
     [](sim::MeterDefinition& s) {
         s.gap = {0, 90};
     },
     true},
};

TEST(FieldBus, PrimaryScanKeepsTheGoodMetersBesideABrokenOne) {
    for (const auto& d : kDisturbances) {
        SimRig rig;
        auto broken = Meter(2, "22222222", k2400Even);
        d.set(broken);
        rig.model.slaves = {Meter(1, "11111111", k2400Even), broken,
                            Meter(3, "33333333", k2400Even)};

        ms::ScanByPrimaryAddress(rig.bus);

        const std::vector<int> expected =
            d.dataAccepted ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 3};
        EXPECT_EQ(rig.foundAddresses(), expected) << d.name;
        EXPECT_EQ(rig.linesOf(ms::TraceColor::Red).size(), d.dataAccepted ? 0u : 1u) << d.name;
    }
}

TEST(FieldBus, SecondaryScanKeepsTheGoodMetersBesideABrokenOne) {
    for (const auto& d : kDisturbances) {
        SimRig rig;
        auto broken = Meter(2, "22222222", k2400Even);
        d.set(broken);
        rig.model.slaves = {Meter(1, "21111111", k2400Even), broken,
                            Meter(3, "33333333", k2400Even)};

        ms::ScanBySecondaryAddress(rig.bus);

        const std::vector<std::string> expected =
            d.dataAccepted ? std::vector<std::string>{"21111111", "22222222", "33333333"}
                           : std::vector<std::string>{"21111111", "33333333"};
        EXPECT_EQ(FoundIds(rig), expected) << d.name;
        // A failed data answer after a lone E5h is narrowed down to the last digit: one
        // red line per digit position, then the search goes on.
        EXPECT_EQ(rig.linesOf(ms::TraceColor::Red).size(), d.dataAccepted ? 0u : 7u) << d.name;
        EXPECT_EQ(rig.host.traceTexts().back(), "--Scan through Secondary Address Finished ! !--");
    }
}

TEST(FieldBus, NoisyAcknowledgesLookLikeACollision) {
    SimRig rig;
    auto noisy = Meter(2, "22222222", k2400Even);
    noisy.noiseBefore = {0xFF};
    noisy.noiseOn = sim::AnswerKinds::Ack;
    rig.model.slaves = {noisy, Meter(3, "33333333", k2400Even)};

    ms::ScanBySecondaryAddress(rig.bus);

    EXPECT_EQ(FoundIds(rig), std::vector<std::string>{"33333333"});
    EXPECT_TRUE(rig.traced("WARNING!: There are two slaves with the same Secondary Address!!!!"));
}

TEST(FieldBus, SlowMetersWithinTheStandardReactionTimeAreFound) {
    // 330 bit times + 50 ms at 300 bps is 1150 ms; the selection itself takes 623 ms.
    auto spread = Meter(4, "44444444", k300None);
    spread.reaction = sim::Reaction::Spread;
    spread.reactionSeed = 3;
    const std::vector<sim::MeterDefinition> meters = {
        Reacting(Meter(1, "11111111", k2400Even), {330, 50}),
        Reacting(Meter(2, "22222222", k300None), {330, 50}), spread};
    {
        SimRig rig;
        rig.model.slaves = meters;
        rig.enable(k300None);
        ms::ScanByPrimaryAddress(rig.bus);
        EXPECT_EQ(rig.foundAddresses(), (std::vector<int>{1, 2, 4}));
    }
    {
        SimRig rig;
        rig.model.slaves = meters;
        rig.enable(k300None);
        ms::ScanBySecondaryAddress(rig.bus);
        EXPECT_EQ(FoundIds(rig), (std::vector<std::string>{"11111111", "22222222", "44444444"}));
        EXPECT_TRUE(rig.linesOf(ms::TraceColor::Red).empty());
    }
    for (const bool bySecondary : {false, true}) {
        SimRig rig;
        rig.model.slaves = meters;
        rig.state.SlaveList = {Listed(2, "22222222", k300None)};
        rig.state.SelectedSlaveRow = 1;
        const ms::ReadOutcome outcome = bySecondary ? ms::ReadSlaveBySecondaryAddress(rig.bus, "2")
                                                    : ms::ReadSlaveByPrimaryAddress(rig.bus, "2");
        EXPECT_TRUE(outcome.taken) << bySecondary;
        EXPECT_EQ(rig.state.SlaveList[0].Variables.size(), 1u) << bySecondary;
    }
}

TEST(FieldBus, MetersSharingAPrimaryAddressAreNotStoredHoweverTheyCollide) {
    for (const int secondReaction : {11, 12, 40}) {  // in step, a bit late, much later
        SimRig rig;
        rig.model.slaves = {Reacting(Meter(5, "12345670", k2400Even), {11, 0}),
                            Reacting(Meter(5, "12345679", k2400Even), {secondReaction, 0}),
                            Meter(6, "66666666", k2400Even)};
        ms::ScanByPrimaryAddress(rig.bus);
        EXPECT_EQ(rig.foundAddresses(), std::vector<int>{6}) << secondReaction;
        EXPECT_EQ(rig.linesOf(ms::TraceColor::Red).size(), 1u) << secondReaction;
    }
}

TEST(FieldBus, ReadsOfBrokenAnswersLeaveTheSlave) {
    struct Case {
        const char* name;
        std::function<void(sim::MeterDefinition&)> set;
    } cases[] = {
        {"noise", [](sim::MeterDefinition& s) { s.noiseBefore = {0x00}; }},
        {"pause longer than the end-of-answer silence",
         [](sim::MeterDefinition& s) {
             s.gap = {0, 150};
             s.gapAfter = 10;
         }},
        {"header only", [](sim::MeterDefinition& s) { s.dataReply = sim::DataReply::HeaderOnly; }},
    };
    for (const auto& c : cases) {
        SimRig rig;
        auto meter = Meter(5, "55555555", k2400Even);
        c.set(meter);
        rig.model.slaves = {meter};
        rig.state.SlaveList = {Listed(5, "55555555", k2400Even)};
        rig.state.SelectedSlaveRow = 1;
        const auto before = rig.state.SlaveList[0];
        EXPECT_FALSE(ms::ReadSlaveByPrimaryAddress(rig.bus, "5").taken) << c.name;
        EXPECT_EQ(rig.state.SlaveList[0], before) << c.name;
        const auto red = rig.linesOf(ms::TraceColor::Red);
        ASSERT_FALSE(red.empty()) << c.name;
        EXPECT_EQ(red[0].rfind("Rx: ", 0), 0u) << c.name;
    }
}

TEST(FieldBus, SleepingMetersAreFoundOnlyWhenTheScanWakesThem) {
    struct Case {
        const char* name;
        sim::Wake wake;
        bool appResetOption;
        bool found;
    } cases[] = {
        {"snd-nke: the pass's broadcast wakes it", sim::Wake::SndNke, false, true},
        {"app-reset, option off", sim::Wake::AppReset, false, false},
        {"app-reset, option on", sim::Wake::AppReset, true, true},
    };
    for (const auto& c : cases) {
        for (const bool secondary : {false, true}) {
            SimRig rig;
            auto sleeper = Meter(2, "22222222", k2400Even);
            sleeper.wake = c.wake;
            rig.model.slaves = {Meter(1, "11111111", k2400Even), sleeper};
            rig.state.options.sendAppReset = c.appResetOption;
            if (secondary)
                ms::ScanBySecondaryAddress(rig.bus);
            else
                ms::ScanByPrimaryAddress(rig.bus);
            EXPECT_EQ(rig.state.SlaveList.size(), c.found ? 2u : 1u)
                << c.name << (secondary ? " (secondary)" : " (primary)");
        }
    }

    // Asleep again after each read: the next read hears nothing.
    SimRig rig;
    auto sleeper = Meter(2, "22222222", k2400Even);
    sleeper.wake = sim::Wake::SndNke;
    sleeper.sleepsAfterRead = true;
    rig.model.slaves = {sleeper};
    ms::ScanByPrimaryAddress(rig.bus);
    ASSERT_EQ(rig.foundAddresses(), std::vector<int>{2});
    rig.state.SelectedSlaveRow = 1;
    rig.host.trace.clear();
    EXPECT_FALSE(ms::ReadSlaveByPrimaryAddress(rig.bus, "2").taken);
    EXPECT_EQ(rig.linesOf(ms::TraceColor::Red),
              std::vector<std::string>{"Error: The device have never replied!"});
}

TEST(FieldBus, ChoosyMetersEscapeTheWildcardSearchButNotAReadByNumber) {
    SimRig rig;
    auto fullId = Meter(1, "11111111", k2400Even);
    fullId.selectFullIdOnly = true;
    auto maker = Meter(2, "22222222", k2400Even);
    maker.selectNeedsManufacturer = true;
    rig.model.slaves = {fullId, maker, Meter(3, "33333333", k2400Even)};

    ms::ScanBySecondaryAddress(rig.bus);
    EXPECT_EQ(FoundIds(rig), std::vector<std::string>{"33333333"});

    rig.state.SlaveList = {Listed(1, "11111111", k2400Even), Listed(2, "22222222", k2400Even)};
    rig.state.SelectedSlaveRow = 1;
    EXPECT_TRUE(ms::ReadSlaveBySecondaryAddress(rig.bus, "1").taken);
    rig.state.SelectedSlaveRow = 2;
    EXPECT_FALSE(ms::ReadSlaveBySecondaryAddress(rig.bus, "2").taken);
}

TEST(FieldBus, ThePauseAfterSettingTheHardwareCoversItsSettingDelay) {
    // Were the address-0 request to go out at the old setting, the 2400 bps meter would
    // be found a second time, as a 300 bps one.
    SimRig rig;
    rig.model.master.settingDelayMs = 1900;
    rig.model.slaves = {Meter(0, "11111111", k2400Even), Meter(0, "22222222", k300None)};
    rig.enable(k300None);

    ms::ScanByPrimaryAddress(rig.bus);

    ASSERT_EQ(FoundIds(rig), (std::vector<std::string>{"11111111", "22222222"}));
    EXPECT_EQ(rig.state.SlaveList[1].BaudRate, k300None.baud);
}

}  // namespace
