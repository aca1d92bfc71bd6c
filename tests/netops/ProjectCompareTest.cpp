// Comparing a scan result with the open project, carrying the user's descriptions over,
// and the question the scan handlers ask.
#include <gtest/gtest.h>

#include <functional>

#include "SimBus.h"
#include "netops/ScanPrimary.h"

namespace {

// Two records with different VIFs let the tests change one and leave the other. The address digit
// ends the identification, so Slave(2) gets "12345672" and no two slaves built here share one.
ms::TSlaveM_bus Slave(int primary) {
    ms::TSlaveM_bus s;
    s.Primary_Addresss = static_cast<std::uint16_t>(primary);
    s.Secondary_Addresss = "1234567" + std::to_string(primary);
    s.Manifacture = 0x2C2D;
    s.BaudRate = 4;
    s.parity = 2;
    s.Variables.resize(2);
    s.Variables[0].VIF = 0x13;
    s.Variables[1].VIF = 0x5A;
    return s;
}

// The project as the user left it: same slaves, with descriptions and icons.
ms::TSlaveM_bus Described(int primary) {
    ms::TSlaveM_bus s = Slave(primary);
    s.description = "boiler room";
    s.Variables[0].Description = "main volume";
    s.Variables[0].icon = "water.bmp";
    s.Variables[1].Description = "flow";
    return s;
}

// Each row changes only the second scanned slave, so a comparison that stopped after the first
// slave would fail the rows expecting a difference.
TEST(CompareWithProject, OnlyHeaderFieldsAndTheFirstRecordCount) {
    using Change = std::function<void(ms::TSlaveM_bus&)>;
    struct Case {
        const char* name;
        Change change;
        bool differs;
    };
    // The empty change in the first row still leaves descriptions and an icon on the project side
    // only, and these must not count. The last row fixes the limit: a new dato_A counts in record
    // 0 but not in record 1.
    const Case cases[] = {
        {"descriptions only", [](ms::TSlaveM_bus&) {}, false},
        {"primary address", [](ms::TSlaveM_bus& s) { s.Primary_Addresss = 9; }, true},
        {"identification", [](ms::TSlaveM_bus& s) { s.Secondary_Addresss = "1"; }, true},
        {"status", [](ms::TSlaveM_bus& s) { s.Status = 4; }, true},
        {"parity", [](ms::TSlaveM_bus& s) { s.parity = 0; }, true},
        {"record count", [](ms::TSlaveM_bus& s) { s.Variables.pop_back(); }, true},
        {"first record value", [](ms::TSlaveM_bus& s) { s.Variables[0].dato_A = 7; }, true},
        {"first record VIFE", [](ms::TSlaveM_bus& s) { s.Variables[0].VIFE = "$3C "; }, true},
        {"second record value", [](ms::TSlaveM_bus& s) { s.Variables[1].dato_A = 7; }, false},
    };
    for (const auto& c : cases) {
        ms::AppState state;
        state.SlaveList = {Slave(1), Slave(2)};
        state.ProjectSlaveList = {Described(1), Described(2)};
        c.change(state.SlaveList[1]);
        EXPECT_EQ(ms::CompareWithProject(state), c.differs) << c.name;
    }

    ms::AppState state;
    state.SlaveList = {Slave(1), Slave(2)};
    EXPECT_FALSE(ms::CompareWithProject(state)) << "no project";
    // One project slave against two scanned ones gives false although address 5 matches neither:
    // lists of unequal length are not reported as different.
    state.ProjectSlaveList = {Slave(5)};
    EXPECT_FALSE(ms::CompareWithProject(state)) << "other length";
}

// Matching works on two levels: the slave must be equal first, then each record is matched with
// the one at its own index.
TEST(CarryOverDescriptions, CopiesToEqualSlavesAndRecordsAtTheSameIndex) {
    ms::AppState state;
    state.SlaveList = {Slave(1), Slave(2), Slave(3)};
    state.SlaveList[0].Variables[1].dato_A = 5;  // the second record changed
    state.SlaveList[1].Status = 1;                // the slave changed
    state.ProjectSlaveList = {Described(1), Described(2)};

    ms::CarryOverDescriptions(state);

    const auto& found = state.SlaveList;
    EXPECT_EQ(found[0].description, "boiler room");
    EXPECT_EQ(found[0].Variables[0].Description, "main volume");
    EXPECT_EQ(found[0].Variables[0].icon, "water.bmp");
    // Record 1 now has dato_A 5, so it stays without a description, while the slave and record 0
    // still receive theirs.
    EXPECT_EQ(found[0].Variables[1].Description, "");
    // The changed Status blocks the whole slave: even its unchanged records get nothing.
    EXPECT_EQ(found[1], [] { auto s = Slave(2); s.Status = 1; return s; }());
    // The project has no entry at index 2, so the third slave must come through untouched.
    EXPECT_EQ(found[2], Slave(3));
}

TEST(ScanResultAndProject, QuestionDecidesWhetherTheResultIsTaken) {
    struct Case {
        ms::Answer answer;
        bool taken;
    };
    for (const Case c : {Case{ms::Answer::Ok, true}, Case{ms::Answer::Cancel, false}}) {
        mstest::SimRig rig;
        rig.model.slaves = {mstest::Meter(0, "12345678", mstest::k2400Even)};
        // The identification here is "12345670" while the simulated meter is given "12345678",
        // which makes scan and project differ with one slave on each side.
        ms::TSlaveM_bus old = Described(0);
        rig.state.ProjectSlaveList = {old};
        rig.state.projectSaved = true;
        rig.host.answers = {c.answer};

        const ms::ScanOutcome outcome = ms::ScanByPrimaryAddress(rig.bus);

        // Must stop the test on failure, as messages[0] is read next.
        ASSERT_EQ(rig.host.messages.size(), 1u);
        EXPECT_EQ(rig.host.messages[0].text,
                  "Demand. The operation of scan, found data than those charged by project.Want to "
                  "upload, anyway?");
        EXPECT_EQ(rig.host.messages[0].buttons, ms::Buttons::OkCancel);
        EXPECT_EQ(outcome.taken, c.taken);
        EXPECT_TRUE(outcome.listsHoldSlaves);
        // Ok empties the project list and clears projectSaved; Cancel leaves both as they were.
        EXPECT_EQ(rig.state.ProjectSlaveList.empty(), c.taken);
        EXPECT_EQ(rig.state.projectSaved, !c.taken);
        // The scanned slave stays in SlaveList after Cancel too, so the answer only decides what
        // happens to the project.
        EXPECT_EQ(rig.state.SlaveList.size(), 1u);
    }
}

}  // namespace
