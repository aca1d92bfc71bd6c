// The slave commands against the simulated meters on the virtual clock: exact frames and
// pauses, trace lines, what the meter does and what the list keeps.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "SimBus.h"
#include "bus/Frames.h"
#include "netops/SlaveCommands.h"
#include "netops/Stop.h"

namespace mstest {
// Readable trace lines in failure messages.
inline void PrintTo(const TraceLine& line, std::ostream* os) {
    *os << '"' << line.text << "\" " << int(line.color);
}
}  // namespace mstest

namespace {

using ms::Bytes;
using ms::SlaveCommand;
using mstest::k2400Even;
using mstest::k300None;
using mstest::Meter;
using mstest::SimRig;
using C = ms::TraceColor;

ms::TSlaveM_bus Listed(int primary, const std::string& secondary, ms::Combination setting) {
    ms::TSlaveM_bus slave;
    slave.Primary_Addresss = static_cast<std::uint16_t>(primary);
    slave.Secondary_Addresss = secondary;
    slave.BaudRate = setting.baud;
    slave.parity = setting.parity;
    slave.description = "boiler room";
    return slave;
}

// One meter on the bus and in the list, its row selected.
std::unique_ptr<SimRig> Rig(int primary, const std::string& id, ms::Combination setting = k2400Even,
                            const std::string& listedId = "") {
    auto rig = std::make_unique<SimRig>();
    rig->model.slaves = {Meter(primary, id, setting)};
    rig->state.SlaveList = {Listed(primary, listedId.empty() ? id : listedId, setting)};
    rig->state.SelectedSlaveRow = 1;
    return rig;
}

struct Sent {
    std::int64_t atMs;
    Bytes bytes;
    bool operator==(const Sent&) const = default;
};

// Everything the PC wrote, initialisation commands included, with the virtual time.
std::vector<Sent> Written(const SimRig& rig) {
    std::vector<Sent> out;
    for (const auto& e : rig.master.log())
        if (e.direction == sim::Direction::FromPc) out.push_back({e.timeMs, e.bytes});
    return out;
}

std::vector<Bytes> Frames(const SimRig& rig) {
    std::vector<Bytes> out;
    for (const auto& s : Written(rig))
        if (s.bytes.size() < 2 || s.bytes[0] != 0xA5) out.push_back(s.bytes);
    return out;
}

const Bytes kInit2400Even{0xA5, 0x5A, 0x84, 0x03, 0x01, 0x87};
const Bytes kInit300None{0xA5, 0x5A, 0x84, 0x00, 0x00, 0x83};

ms::CommandOutcome RunOn(SimRig& rig, SlaveCommand command, const ms::CommandUi& ui = {}) {
    return ms::RunSlaveCommand(
        rig.bus, command,
        std::to_string(rig.state.SlaveList.empty() ? 0
                                                   : rig.state.activeList()[0].Primary_Addresss),
        ui);
}

TEST(CommandFrames, BytesAndTraceLinesOfEveryFrame) {
    EXPECT_EQ(ms::SndNke(5), (Bytes{0x10, 0x40, 0x05, 0x45, 0x16}));
    EXPECT_EQ(ms::SendLine(ms::SndNke(5)), "Send:  10 40 05 45 16");
    EXPECT_EQ(ms::SndNke(0xFF), (Bytes{0x10, 0x40, 0xFF, 0x3F, 0x16}));
    EXPECT_EQ(ms::ApplicationReset(1),
              (Bytes{0x68, 0x03, 0x03, 0x68, 0x73, 0x01, 0x50, 0xC4, 0x16}));
    EXPECT_EQ(ms::ApplicationReset(0xFF),
              (Bytes{0x68, 0x03, 0x03, 0x68, 0x73, 0xFF, 0x50, 0xC2, 0x16}));
    EXPECT_EQ(ms::SelectionFrame(ms::IdBytesFromText(ms::EightCharacterId("12345"))),
              (Bytes{0x68, 0x0B, 0x0B, 0x68, 0x73, 0xFD, 0x52, 0x45, 0x23, 0x01, 0x00, 0xFF, 0xFF,
                     0xFF, 0xFF, 0x27, 0x16}));
    EXPECT_EQ(ms::NewPrimaryAddressFrame(7),
              (Bytes{0x68, 0x06, 0x06, 0x68, 0x73, 0xFD, 0x51, 0x01, 0x7A, 0x07, 0x43, 0x16}));
    const ms::IdBytes id = ms::IdBytesFromText("12345678");
    const Bytes newId = ms::NewIdentificationFrame(3, id);
    EXPECT_EQ(newId, (Bytes{0x68, 0x0D, 0x0D, 0x68, 0x73, 0x03, 0x51, 0x07, 0x79, 0x78, 0x56, 0x34,
                            0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x57, 0x16}));
    EXPECT_EQ(ms::TxLineWithId(newId, id),
              "Tx: 68 0D 0D 68 73 03 51 07 79 78 56 34 12 FF FF FF FF 57 16  (12345678)");
    EXPECT_EQ(ms::NewBaudRateFrame(ms::BaudRateCi(6)),
              (Bytes{0x68, 0x03, 0x03, 0x68, 0x53, 0xFD, 0xBD, 0x0D, 0x16}));
    const std::pair<std::uint8_t, std::uint8_t> cis[] = {{1, 0xB8}, {2, 0xB9}, {3, 0xBA}, {4, 0xBB},
                                                         {5, 0xBC}, {6, 0xBD}, {8, 0xBE}, {9, 0xBF},
                                                         {7, 0},    {0, 0}};
    for (const auto& [code, ci] : cis) EXPECT_EQ(ms::BaudRateCi(code), ci) << int(code);
    EXPECT_EQ(ms::EightCharacterId("123456789"), "12345678");
    EXPECT_EQ(ms::EightCharacterId(""), "00000000");
}

TEST(SlaveCommands, AcknowledgedCommandsToOneAddressAndToAll) {
    struct Case {
        SlaveCommand command;
        bool meterAnswers;
        Bytes frame;
        bool initialises;
        std::vector<mstest::TraceLine> lines;
    };
    using L = mstest::TraceLine;
    const Case cases[] = {
        {SlaveCommand::SndNkeToAddress,
         true,
         {0x10, 0x40, 0x05, 0x45, 0x16},
         true,
         {L{"--Send SND_NKE at Primary Address: 5--", C::Black},
          L{"Send:  10 40 05 45 16", C::Blue},
          L{"Send SND_NKE at Address: 5 is succeded", C::Green}}},
        {SlaveCommand::SndNkeToAddress,
         false,
         {0x10, 0x40, 0x05, 0x45, 0x16},
         true,
         {L{"--Send SND_NKE at Primary Address: 5--", C::Black},
          L{"Send:  10 40 05 45 16", C::Blue},
          L{"Error! Send SND_NKE at Address: 5 not is succeded", C::Red}}},
        {SlaveCommand::ApplicationResetToAddress,
         true,
         {0x68, 0x03, 0x03, 0x68, 0x73, 0x05, 0x50, 0xC8, 0x16},
         true,
         {L{"--Send Aplication reset at Primary Address: 5--", C::Black},
          L{"Send:  68 03 03 68 73 05 50 C8 16", C::Blue},
          L{"Send Application Resset at Address: 5 is succeded", C::Green}}},
        {SlaveCommand::ApplicationResetToAddress,
         false,
         {0x68, 0x03, 0x03, 0x68, 0x73, 0x05, 0x50, 0xC8, 0x16},
         true,
         {L{"--Send Aplication reset at Primary Address: 5--", C::Black},
          L{"Send:  68 03 03 68 73 05 50 C8 16", C::Blue},
          L{"Error! Send Application Resset at Address: 5 not is succeded", C::Red}}},
        // Meters do not answer broadcasts: the failure line.
        {SlaveCommand::SndNkeToAll,
         true,
         {0x10, 0x40, 0xFF, 0x3F, 0x16},
         false,
         {L{"--Send SND_NKE All slave", C::Black}, L{"Send:  10 40 FF 3F 16", C::Blue},
          L{"Error! Send SND_NKE All slave not is succeded", C::Red}}},
        {SlaveCommand::ApplicationResetToAll,
         true,
         {0x68, 0x03, 0x03, 0x68, 0x73, 0xFF, 0x50, 0xC2, 0x16},
         false,
         {L{"--Send Application Reset All slave", C::Black},
          L{"Send:  68 03 03 68 73 FF 50 C2 16", C::Blue},
          L{"Error! Send Application reset All slave not is succeded", C::Red}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[0].text + (c.meterAnswers ? "" : ", silent meter"));
        auto rig = Rig(5, "00000005", k300None);
        if (!c.meterAnswers) rig->model.slaves[0].fault = sim::Fault::Silent;
        const ms::TSlaveM_bus before = rig->state.SlaveList[0];
        const std::int64_t start = rig->clock.nowMs();

        const ms::CommandOutcome outcome = RunOn(*rig, c.command);

        EXPECT_TRUE(outcome.ran);
        EXPECT_EQ(outcome.success, c.lines.back().color == C::Green);
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(rig->host.trace, c.lines);
        const auto written = Written(*rig);
        // The hardware is set to the slave's own rate, the frame goes out 500 ms later.
        std::vector<Sent> expected;
        if (c.initialises) expected.push_back({start, kInit300None});
        expected.push_back({start + 500, c.frame});
        EXPECT_EQ(written, expected);
        EXPECT_EQ(rig->state.SlaveList[0], before);
        EXPECT_TRUE(rig->state.projectSaved);
        EXPECT_FALSE(rig->state.operationFlag);
        EXPECT_FALSE(rig->host.waitDialogShown);
        EXPECT_EQ(rig->host.waitDialogShows, 1);
    }
}

TEST(SlaveCommands, ApplicationResetToAllResetsTheMetersAndTheyAnswerTheirFirstTelegram) {
    auto rig = Rig(5, "00000005");
    rig->model.slaves[0].telegrams = {mstest::kVolume, mstest::kFlowTemp};
    rig->state.current = k2400Even;
    ms::Bus& bus = rig->bus;
    rig->state.operationFlag = true;
    bus.InitHardware(4, 2);
    // Two reads: the meter is at its second telegram.
    for (bool fcb : {false, true}) {
        bus.SendToLink(ms::ReqUd2(5, fcb));
        ASSERT_TRUE(bus.ReceiveAnswer());
    }
    EXPECT_EQ(bus.receivedFrame()[20], 0x5A);
    rig->state.operationFlag = false;
    RunOn(*rig, SlaveCommand::ApplicationResetToAll);
    rig->state.operationFlag = true;
    bus.SendToLink(ms::ReqUd2(5, true));
    ASSERT_TRUE(bus.ReceiveAnswer());
    EXPECT_EQ(bus.receivedFrame()[20], 0x13);
}

TEST(SlaveCommands, SetPrimaryAddressPadsTheNumberSelectsAndChangesTheMeter) {
    auto rig = Rig(5, "00012345", k2400Even, "12345");
    rig->state.SlaveList[0].Primary_Addresss = 7;  // typed into the list beforehand
    std::vector<std::string> shown;
    ms::CommandUi ui;
    ui.showSecondary = [&](const std::string& text) {
        shown.push_back(text);
        EXPECT_TRUE(rig->master.log().empty())
            << "the cell shows the padded number before anything is sent";
    };
    const ms::CommandOutcome outcome = RunOn(*rig, SlaveCommand::SetPrimaryAddress, ui);

    EXPECT_EQ(shown, std::vector<std::string>{"00012345"});
    ASSERT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.primaryCell, "7");
    const Bytes selection{0x68, 0x0B, 0x0B, 0x68, 0x73, 0xFD, 0x52, 0x45, 0x23,
                          0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x27, 0x16};
    const Bytes newAddress{0x68, 0x06, 0x06, 0x68, 0x73, 0xFD, 0x51, 0x01, 0x7A, 0x07, 0x43, 0x16};
    const auto written = Written(*rig);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].bytes, kInit2400Even);
    EXPECT_EQ(written[1], (Sent{written[0].atMs + 500, selection}));
    EXPECT_EQ(written[2].bytes, newAddress);
    // 500 ms, then the acknowledge and the quiet time that ends it.
    EXPECT_GE(written[2].atMs - written[1].atMs, 600);
    EXPECT_LE(written[2].atMs - written[1].atMs, 700);
    // 2000 ms after the new address, then its acknowledge.
    EXPECT_GE(rig->clock.nowMs() - written[2].atMs, 2100);
    EXPECT_LE(rig->clock.nowMs() - written[2].atMs, 2200);

    using L = mstest::TraceLine;
    EXPECT_EQ(rig->host.trace,
              (std::vector<L>{
                  {"--Set Prymary Address7 by Secondary Address 00012345--", C::Black},
                  {"Tx: 68 0B 0B 68 73 FD 52 45 23 01 00 FF FF FF FF 27 16  (00012345)", C::Blue},
                  {"Rx: E5", C::Green},
                  {"Tx: 68 06 06 68 73 FD 51 01 7A 07 43 16", C::Blue},
                  {"Rx: E5", C::Green},
                  {"Primary Address Changed with success. New Primary Address: 7", C::Green},
              }));
    const ms::TSlaveM_bus& entry = rig->state.SlaveList[0];
    EXPECT_EQ(entry.Primary_Addresss, 7);
    EXPECT_EQ(entry.Secondary_Addresss, "00012345");
    EXPECT_EQ(entry.description, "boiler room");
    EXPECT_FALSE(rig->state.projectSaved);
    EXPECT_EQ(rig->model.slaves[0].primary, 7);
}

TEST(SlaveCommands, SetPrimaryAddressFailuresKeepTheEntry) {
    struct Case {
        const char* name;
        std::function<void(SimRig&)> set;
        std::size_t framesSent;
        int meterPrimary;  // where the meter is afterwards
    };
    const Case cases[] = {
        {"no meter with that number", [](SimRig& r) { r.model.slaves[0].id = "99999999"; }, 1, 5},
        {"selection acknowledged, new address not",
         [](SimRig& r) { r.model.slaves[0].commands = sim::CommandReply::Ignore; }, 2, 5},
        {"new address taken without acknowledge",
         [](SimRig& r) { r.model.slaves[0].commands = sim::CommandReply::Silent; }, 2, 7},
        {"STOP during the wait for the selection's answer",
         [](SimRig& r) {
             r.host.onMessages = [&r] {
                 if (r.sentFrames().size() == 2) ms::StopOperation(r.bus);
             };
         },
         1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = Rig(5, "12345678");
        rig->state.SlaveList[0].Primary_Addresss = 7;
        const ms::TSlaveM_bus before = rig->state.SlaveList[0];
        c.set(*rig);
        const ms::CommandOutcome outcome = RunOn(*rig, SlaveCommand::SetPrimaryAddress);
        EXPECT_TRUE(outcome.ran);
        EXPECT_FALSE(outcome.success);
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(Frames(*rig).size(), c.framesSent);
        ASSERT_FALSE(rig->host.trace.empty());
        EXPECT_EQ(rig->host.trace.back(),
                  (mstest::TraceLine{"Error! Primary Address is not Changed ", C::Red}));
        EXPECT_EQ(rig->state.SlaveList[0], before);
        EXPECT_TRUE(rig->state.projectSaved);
        EXPECT_FALSE(rig->state.operationFlag);
        EXPECT_EQ(rig->model.slaves[0].primary, c.meterPrimary);
    }
}

TEST(SlaveCommands, SetIdentificationNumberByPrimaryAddress) {
    auto rig = Rig(3, "11111111");
    rig->state.SlaveList[0].Secondary_Addresss = "12345678";
    const std::int64_t start = rig->clock.nowMs();
    const ms::CommandOutcome outcome = RunOn(*rig, SlaveCommand::SetIdentificationNumber);
    ASSERT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.secondaryCell, "12345678");
    const Bytes frame{0x68, 0x0D, 0x0D, 0x68, 0x73, 0x03, 0x51, 0x07, 0x79, 0x78,
                      0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x57, 0x16};
    EXPECT_EQ(Written(*rig), (std::vector<Sent>{{start, kInit2400Even}, {start, frame}}));
    EXPECT_GE(rig->clock.nowMs() - start, 600);
    EXPECT_LE(rig->clock.nowMs() - start, 700);
    using L = mstest::TraceLine;
    EXPECT_EQ(
        rig->host.trace,
        (std::vector<L>{
            {"--Set Secondary Address 12345678 by Primary Address 3--", C::Black},
            {"Tx: 68 0D 0D 68 73 03 51 07 79 78 56 34 12 FF FF FF FF 57 16  (12345678)", C::Blue},
            {"Secondary Address Changed with success. New Secondary Address: 12345678", C::Green},
        }));
    EXPECT_EQ(rig->model.slaves[0].id, "12345678");
    EXPECT_EQ(rig->model.slaves[0].manufacturer, 0x2C2D);
    EXPECT_EQ(rig->state.SlaveList[0].Secondary_Addresss, "12345678");
    EXPECT_FALSE(rig->state.projectSaved);
}

TEST(SlaveCommands, SetIdentificationNumberFallsBackToAReadCheck) {
    struct Case {
        const char* name;
        sim::CommandReply commands;
        sim::Fault fault;
        bool success;
        std::string number;  // in the list afterwards
    };
    const Case cases[] = {
        {"taken without acknowledge: the meter's new number", sim::CommandReply::Silent,
         sim::Fault::None, true, "12345678"},
        {"ignored: the number the meter still has", sim::CommandReply::Ignore, sim::Fault::None,
         true, "11111111"},
        {"a meter that answers nothing", sim::CommandReply::Ack, sim::Fault::Silent, false,
         "12345678"},
        {"a broken data answer", sim::CommandReply::Ignore, sim::Fault::BadChecksum, false,
         "12345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = Rig(3, "11111111");
        rig->model.slaves[0].commands = c.commands;
        rig->model.slaves[0].fault = c.fault;
        rig->model.slaves[0].status = 0x04;
        ms::TSlaveM_bus& listed = rig->state.SlaveList[0];
        listed.Secondary_Addresss = "12345678";
        listed.Manifacture = 0;  // not read yet
        const ms::TSlaveM_bus before = listed;

        const ms::CommandOutcome outcome = RunOn(*rig, SlaveCommand::SetIdentificationNumber);

        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(rig->host.trace[2],
                  (mstest::TraceLine{"Error! Secondary Address is not Changed ", C::Red}));
        EXPECT_EQ(rig->host.trace.size(), 3u) << "the read check is not traced";
        const auto frames = Frames(*rig);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1], (Bytes{0x10, 0x7B, 0x03, 0x7E, 0x16}));
        const ms::TSlaveM_bus& after = rig->state.SlaveList[0];
        if (c.success) {
            EXPECT_EQ(outcome.secondaryCell, c.number);
            EXPECT_EQ(after.Secondary_Addresss, c.number);
            EXPECT_EQ(after.Manifacture, 0x2C2D);
            EXPECT_EQ(after.descManifacture, "KAM");
            EXPECT_EQ(after.Status, 0x04);
            EXPECT_EQ(after.BaudRate, k2400Even.baud);
            EXPECT_EQ(after.description, "boiler room");
            EXPECT_EQ(after.Variables, before.Variables);
            EXPECT_FALSE(rig->state.projectSaved);
        } else {
            EXPECT_EQ(after, before);
            EXPECT_FALSE(outcome.secondaryCell);
            EXPECT_TRUE(rig->state.projectSaved);
        }
    }
}

TEST(SlaveCommands, ChangeBaudRateSelectsAndSwitchesTheMeter) {
    auto rig = Rig(3, "12345678");
    int asked = 0;
    ms::CommandUi ui;
    ui.askBaudCode = [&]() -> std::optional<std::uint8_t> {
        ++asked;
        EXPECT_TRUE(rig->master.log().empty());
        return std::uint8_t{6};
    };
    const std::int64_t start = rig->clock.nowMs();
    const ms::CommandOutcome outcome = RunOn(*rig, SlaveCommand::ChangeBaudRate, ui);
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.baudCode, 6);
    const Bytes selection{0x68, 0x0B, 0x0B, 0x68, 0x73, 0xFD, 0x52, 0x78, 0x56,
                          0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xD2, 0x16};
    const auto written = Written(*rig);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], (Sent{start, kInit2400Even}));
    EXPECT_EQ(written[1], (Sent{start + 100, selection}));
    EXPECT_EQ(written[2].bytes, (Bytes{0x68, 0x03, 0x03, 0x68, 0x53, 0xFD, 0xBD, 0x0D, 0x16}));
    EXPECT_GE(written[2].atMs - written[1].atMs, 600);
    EXPECT_LE(written[2].atMs - written[1].atMs, 700);
    EXPECT_GE(rig->clock.nowMs() - written[2].atMs, 2100);
    EXPECT_EQ(rig->linesOf(C::Blue),
              (std::vector<std::string>{
                  "Tx: 68 0B 0B 68 73 FD 52 78 56 34 12 FF FF FF FF D2 16  (12345678)",
                  "Tx: 68 03 03 68 53 FD BD 0D 16"}));
    EXPECT_EQ(rig->host.trace.size(), 2u) << "no Rx or result lines";
    ASSERT_EQ(rig->host.messages.size(), 1u);
    EXPECT_EQ(rig->host.messages[0].text, "The requested operation is successful.");
    EXPECT_EQ(rig->host.messages[0].kind, ms::MessageKind::Information);
    EXPECT_EQ(rig->state.SlaveList[0].BaudRate, 6);
    EXPECT_FALSE(rig->state.projectSaved);
    EXPECT_FALSE(rig->state.operationFlag);
    EXPECT_EQ(rig->model.slaves[0].baud, 6);

    // The meter now answers at 9600 only.
    rig->state.operationFlag = true;
    EXPECT_TRUE(ms::SndNkeToAddress(rig->bus, 3, 6, 2));
    EXPECT_FALSE(ms::SndNkeToAddress(rig->bus, 3, 4, 2));
}

TEST(SlaveCommands, ChangeBaudRateOverARawGatewayTellsToSetTheGateway) {
    auto rig = Rig(3, "12345678");
    rig->use(ms::LinkKind::Tcp);
    ms::CommandUi ui;
    ui.askBaudCode = []() -> std::optional<std::uint8_t> { return std::uint8_t{6}; };
    ASSERT_TRUE(RunOn(*rig, SlaveCommand::ChangeBaudRate, ui).success);
    EXPECT_EQ(rig->model.slaves[0].baud, 6);
    ASSERT_EQ(rig->host.messages.size(), 2u);
    EXPECT_EQ(rig->host.messages[0].text, "The requested operation is successful.");
    EXPECT_EQ(rig->host.messages[1].text,
              "The meter now answers at 9600 bps only. Set the TCP gateway's serial side to 9600 bps "
              "as well (on the gateway itself): Meterscope cannot change it over a raw TCP connection.");
}

TEST(SlaveCommands, ChangeBaudRateFailures) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> chosen;
        std::function<void(SimRig&)> set;
        std::size_t written;  // initialisation included
        bool message;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, [](SimRig&) {}, 0, false},
        {"the rate the meter already has", std::uint8_t{4}, [](SimRig&) {}, 1, true},
        {"no meter with that number", std::uint8_t{1},
         [](SimRig& r) { r.model.slaves[0].id = "87654321"; }, 2, true},
        {"the new rate not acknowledged", std::uint8_t{1},
         [](SimRig& r) { r.model.slaves[0].commands = sim::CommandReply::Ignore; }, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = Rig(3, "12345678");
        c.set(*rig);
        const ms::TSlaveM_bus before = rig->state.SlaveList[0];
        ms::CommandUi ui;
        ui.askBaudCode = [&] { return c.chosen; };
        const ms::CommandOutcome outcome = RunOn(*rig, SlaveCommand::ChangeBaudRate, ui);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(Written(*rig).size(), c.written);
        EXPECT_EQ(rig->state.SlaveList[0], before);
        EXPECT_TRUE(rig->state.projectSaved);
        EXPECT_FALSE(rig->state.operationFlag);
        EXPECT_FALSE(rig->host.waitDialogShown);
        if (c.message) {
            ASSERT_EQ(rig->host.messages.size(), 1u);
            EXPECT_EQ(rig->host.messages[0].text,
                      "Attention. The requested operation has failed, try again.");
            EXPECT_EQ(rig->host.messages[0].kind, ms::MessageKind::Warning);
        } else {
            EXPECT_TRUE(rig->host.messages.empty());
        }
        EXPECT_EQ(rig->model.slaves[0].baud, 4);
    }
}

TEST(SlaveCommands, NumbersThatAreNotDecimalOrAddressesAbove250AreRefusedBeforeSending) {
    struct Case {
        SlaveCommand command;
        int primary;
        std::string id;
        const char* message;
    };
    const char* const badId = "The identification number \"1234567O\" is not valid";
    const char* const badPrimary = "The primary address 300 is not valid";
    const Case cases[] = {
        {SlaveCommand::SetPrimaryAddress, 7, "1234567O", badId},
        {SlaveCommand::SetIdentificationNumber, 3, "1234567O", badId},
        {SlaveCommand::ChangeBaudRate, 3, "1234567O", badId},
        {SlaveCommand::SetPrimaryAddress, 7, "12 45678",
         "The identification number \"12 45678\" is not valid"},
        {SlaveCommand::SetIdentificationNumber, 3, "ABCDEF",
         "The identification number \"ABCDEF\" is not valid"},
        {SlaveCommand::SetPrimaryAddress, 300, "12345678", badPrimary},
        {SlaveCommand::SetIdentificationNumber, 300, "12345678", badPrimary},
        {SlaveCommand::SndNkeToAddress, 300, "12345678", badPrimary},
        {SlaveCommand::ApplicationResetToAddress, 251, "12345678",
         "The primary address 251 is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " " + std::to_string(static_cast<int>(c.command)));
        auto rig = Rig(3, "12345678");
        rig->state.SlaveList[0].Primary_Addresss = static_cast<std::uint16_t>(c.primary);
        rig->state.SlaveList[0].Secondary_Addresss = c.id;
        const ms::TSlaveM_bus before = rig->state.SlaveList[0];
        bool cellWritten = false, asked = false;
        ms::CommandUi ui;
        ui.showSecondary = [&](const std::string&) { cellWritten = true; };
        ui.askBaudCode = [&]() -> std::optional<std::uint8_t> {
            asked = true;
            return std::uint8_t{6};
        };
        const ms::CommandOutcome outcome = RunOn(*rig, c.command, ui);
        EXPECT_FALSE(outcome.ran);
        EXPECT_TRUE(rig->master.log().empty());
        EXPECT_TRUE(rig->host.trace.empty());
        EXPECT_FALSE(cellWritten);
        EXPECT_FALSE(asked);
        ASSERT_EQ(rig->host.messages.size(), 1u);
        EXPECT_EQ(rig->host.messages[0].text.rfind(c.message, 0), 0u) << rig->host.messages[0].text;
        EXPECT_EQ(rig->host.messages[0].kind, ms::MessageKind::Warning);
        EXPECT_EQ(rig->state.SlaveList[0], before);
        EXPECT_EQ(rig->model.slaves[0].id, "12345678");
    }
    // SND_NKE to a slave with a number of letters: no number is sent, nothing refused.
    auto rig = Rig(3, "12345678");
    rig->state.SlaveList[0].Secondary_Addresss = "NOTANUMB";
    EXPECT_TRUE(RunOn(*rig, SlaveCommand::SndNkeToAddress).success);
}

TEST(SlaveCommands, NothingRunsWithoutASelectedSlaveOrWhileAnotherOperationRuns) {
    struct Case {
        const char* name;
        std::function<void(SimRig&)> set;
        std::string cell;
    };
    const Case cases[] = {
        {"no row selected", [](SimRig& r) { r.state.SelectedSlaveRow = -1; }, "3"},
        {"header row", [](SimRig& r) { r.state.SelectedSlaveRow = 0; }, "3"},
        {"both lists empty", [](SimRig& r) { r.state.SlaveList.clear(); }, "3"},
        {"no slave at the row's address", [](SimRig&) {}, "4"},
        {"an empty cell", [](SimRig&) {}, ""},
    };
    for (const auto command : {SlaveCommand::SndNkeToAddress, SlaveCommand::SndNkeToAll,
                               SlaveCommand::SetPrimaryAddress, SlaveCommand::ChangeBaudRate}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto rig = Rig(3, "12345678");
            c.set(*rig);
            ms::CommandUi ui;
            ui.askBaudCode = [] { return std::optional<std::uint8_t>{6}; };
            const bool allCommand = command == SlaveCommand::SndNkeToAll;
            const ms::CommandOutcome outcome = ms::RunSlaveCommand(rig->bus, command, c.cell, ui);
            // "to all" needs a listed slave and a selected row, not a matching address.
            const bool runs =
                allCommand && rig->state.SelectedSlaveRow > 0 && !rig->state.SlaveList.empty();
            EXPECT_EQ(outcome.ran, runs);
            if (!runs) {
                EXPECT_TRUE(rig->master.log().empty());
            }
        }
        auto rig = Rig(3, "12345678");
        ms::OperationScope other(rig->bus);
        ms::CommandUi ui;
        ui.askBaudCode = [] { return std::optional<std::uint8_t>{6}; };
        EXPECT_FALSE(ms::RunSlaveCommand(rig->bus, command, "3", ui).ran);
        EXPECT_TRUE(rig->master.log().empty());
        // The user is told why nothing happened.
        ASSERT_EQ(rig->host.messages.size(), 1u);
        EXPECT_EQ(rig->host.messages[0].text.rfind("Another bus operation is running", 0), 0u);
    }
}

TEST(SlaveCommands, AChosenCommandEndsAListeningSnifferFirst) {
    auto rig = Rig(3, "12345678");
    ms::OperationScope sniffer(rig->bus, ms::ScopeKind::Sniffer);
    rig->state.snifferFlag = true;
    const ms::CommandOutcome outcome =
        ms::RunSlaveCommand(rig->bus, SlaveCommand::SndNkeToAddress, "3");
    EXPECT_TRUE(outcome.snifferEnded);
    EXPECT_TRUE(outcome.success);
    EXPECT_FALSE(rig->state.snifferFlag);
    const auto texts = rig->host.traceTexts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "--Sniffer Mode Closed ! !--");
    EXPECT_EQ(texts[3], "Send SND_NKE at Address: 3 is succeded");
    // Back inside the sniffer, which only unwinds now; a scan still waits for its end.
    EXPECT_TRUE(rig->bus.snifferRunning());
    EXPECT_FALSE(ms::OperationScope(rig->bus).acquired());
}

TEST(SlaveCommands, MetersSharingTheAddressAreNotChangedUnasked) {
    struct Case {
        const char* name;
        SlaveCommand command;
        std::optional<ms::Answer> answer;  // the question's answer; nothing: no question
        bool sent;
    };
    const Case cases[] = {
        {"new number: refused", SlaveCommand::SetIdentificationNumber, std::nullopt, false},
        {"SND_NKE, No", SlaveCommand::SndNkeToAddress, ms::Answer::No, false},
        {"SND_NKE, Yes", SlaveCommand::SndNkeToAddress, ms::Answer::Yes, true},
        {"reset, No", SlaveCommand::ApplicationResetToAddress, ms::Answer::No, false},
        {"reset, Yes", SlaveCommand::ApplicationResetToAddress, ms::Answer::Yes, true},
        {"new address by number: selects one", SlaveCommand::SetPrimaryAddress, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = Rig(0, "11111111");
        rig->model.slaves.push_back(Meter(0, "22222222", k2400Even));
        rig->state.SlaveList.push_back(Listed(0, "22222222", k2400Even));
        rig->state.SlaveList.push_back(Listed(7, "33333333", k2400Even));
        rig->state.SlaveList[0].Secondary_Addresss = "87654321";  // the number typed in
        if (c.answer) rig->host.answers = {*c.answer};
        const ms::CommandOutcome outcome = ms::RunSlaveCommand(rig->bus, c.command, "0");
        EXPECT_EQ(outcome.ran, c.sent);
        EXPECT_EQ(!rig->master.log().empty(), c.sent);
        if (c.command == SlaveCommand::SetPrimaryAddress) {
            EXPECT_TRUE(rig->host.messages.empty());
            continue;
        }
        ASSERT_EQ(rig->host.messages.size(), 1u);
        const std::string& text = rig->host.messages[0].text;
        EXPECT_EQ(text.rfind("2 meters in the list share the primary address 0", 0), 0u) << text;
        if (c.answer) {
            EXPECT_EQ(rig->host.messages[0].buttons, ms::Buttons::YesNo);
        } else {
            EXPECT_NE(text.find("\"Set Primary Address via Identification Number\""),
                      std::string::npos);
        }
    }
    // A meter alone at its address is asked nothing.
    auto rig = Rig(7, "33333333");
    rig->state.SlaveList.push_back(Listed(0, "22222222", k2400Even));
    EXPECT_TRUE(ms::RunSlaveCommand(rig->bus, SlaveCommand::SndNkeToAddress, "7").success);
    EXPECT_TRUE(rig->host.messages.empty());
}

TEST(SlaveCommands, TheSelectedRowsOwnSlaveIsTheOneChangedAndWrittenBack) {
    // Two meters at primary address 0 (as after a secondary scan); the second row is meant.
    auto rig = std::make_unique<SimRig>();
    rig->model.slaves = {Meter(0, "11111111", k2400Even), Meter(0, "22222222", k2400Even)};
    rig->state.SlaveList = {Listed(0, "11111111", k2400Even), Listed(0, "22222222", k2400Even)};
    rig->state.SelectedSlaveRow = 2;
    rig->state.SlaveList[1].Primary_Addresss = 9;  // typed into the second row
    const ms::CommandOutcome outcome =
        ms::RunSlaveCommand(rig->bus, SlaveCommand::SetPrimaryAddress, "9");
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(rig->state.SlaveList[0].Primary_Addresss, 0);
    EXPECT_EQ(rig->state.SlaveList[1].Primary_Addresss, 9);
    EXPECT_EQ(rig->model.slaves[0].primary, 0);
    EXPECT_EQ(rig->model.slaves[1].primary, 9);
}

TEST(SlaveCommands, AListChangedDuringTheWaitIsNotWrittenTo) {
    struct Case {
        const char* name;
        std::function<void(SimRig&)> during;  // run once, while the command waits
        bool success;
    };
    const Case cases[] = {
        {"the slave deleted", [](SimRig& r) { r.state.SlaveList.erase(r.state.SlaveList.begin()); },
         true},
        {"the list cleared and scanned anew",
         [](SimRig& r) { r.state.SlaveList = {Listed(3, "55555555", k2400Even)}; }, true},
        // The meter's acknowledge was already waiting: the command did succeed on the bus.
        {"the project closed (flag cleared, lists emptied)",
         [](SimRig& r) {
             r.state.operationFlag = false;
             r.state.SlaveList.clear();
         },
         true},
        {"the link lost (port closed, flag cleared)",
         [](SimRig& r) {
             r.master.setOpen(false);
             r.state.operationFlag = false;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = Rig(3, "11111111");
        rig->model.slaves.push_back(Meter(4, "44444444", k2400Even));
        rig->state.SlaveList.push_back(Listed(4, "44444444", k2400Even));
        rig->state.SlaveList[0].Secondary_Addresss = "12345678";
        bool done = false;
        std::vector<ms::TSlaveM_bus> afterChange;
        rig->host.onMessages = [&] {
            if (done || rig->sentFrames().size() < 2) return;
            done = true;
            c.during(*rig);
            afterChange = rig->state.SlaveList;
        };
        const ms::CommandOutcome outcome = RunOn(*rig, SlaveCommand::SetIdentificationNumber);
        EXPECT_TRUE(done);
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_FALSE(outcome.written);
        EXPECT_FALSE(outcome.secondaryCell);
        // Whatever the list became during the wait, the command wrote nothing into it.
        EXPECT_EQ(rig->state.SlaveList, afterChange);
        if (!c.success) {
            EXPECT_EQ(rig->linesOf(C::Red).front(), "Error! Secondary Address is not Changed ");
        }
        EXPECT_FALSE(rig->state.operationFlag);
        EXPECT_FALSE(rig->bus.operationRunning());
    }
}

}  // namespace
