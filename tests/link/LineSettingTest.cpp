// Setting the bus to a combination on the links that carry bus bytes as they are: the
// port or the gateway is set, and not one byte goes to the bus.
#include <gtest/gtest.h>

#include "BusFixture.h"
#include "bus/Codes.h"

namespace {

class LinePort : public mstest::ScriptedSerialPort {
  public:
    using ScriptedSerialPort::ScriptedSerialPort;
    ms::LineChange setLine(int baudRate, std::uint8_t parityCode) override {
        requests.emplace_back(baudRate, parityCode);
        return first;
    }
    ms::LineChange lineChangeState() override { return --pendingPolls > 0 ? ms::LineChange::Pending : later; }

    ms::LineChange first = ms::LineChange::Done;
    ms::LineChange later = ms::LineChange::Done;
    int pendingPolls = 0;
    std::vector<std::pair<int, std::uint8_t>> requests;
};

class LineSetting : public mstest::BusFixture {
  protected:
    LineSetting() { use(ms::LinkKind::Transparent); }
    void use(ms::LinkKind kind) { link.use(bus, kind, &line); }
    LinePort line{clock};
};

TEST_F(LineSetting, EachKindSetsItsOwnSideAndSendsNothingToTheBus) {
    struct Case {
        const char* name;
        ms::LinkKind kind;
        ms::LineChange first, later;
        int pendingPolls;
        bool confirmed;
        std::string error;
    };
    const Case cases[] = {
        {"level converter", ms::LinkKind::Transparent, ms::LineChange::Done, ms::LineChange::Done, 0, true, ""},
        {"raw gateway keeps its own setting", ms::LinkKind::Tcp, ms::LineChange::Unsupported,
         ms::LineChange::Done, 0, true, ""},
        {"RFC 2217 confirmed after a while", ms::LinkKind::Rfc2217, ms::LineChange::Pending,
         ms::LineChange::Done, 20, true, ""},
        {"RFC 2217 never confirmed", ms::LinkKind::Rfc2217, ms::LineChange::Pending, ms::LineChange::Done,
         100000, false, "Error: the gateway did not confirm 9600 bps EVEN"},
        {"RFC 2217 other rate", ms::LinkKind::Rfc2217, ms::LineChange::Pending, ms::LineChange::Failed, 3,
         false, "Error: the gateway did not confirm 9600 bps EVEN"},
        {"port refuses", ms::LinkKind::Transparent, ms::LineChange::Failed, ms::LineChange::Done, 0, false,
         "Error: the serial port could not be set to 9600 bps EVEN"},
    };
    for (const auto& c : cases) {
        use(c.kind);
        state.hardwareSetting.reset();
        host.trace.clear();
        line.requests.clear();
        line.first = c.first;
        line.later = c.later;
        line.pendingPolls = c.pendingPolls;
        bus.InitHardware(6, 2);
        EXPECT_TRUE(line.written.empty()) << c.name;
        ASSERT_EQ(line.requests.size(), 1u) << c.name;
        EXPECT_EQ(line.requests[0], (std::pair<int, std::uint8_t>{9600, 2})) << c.name;
        EXPECT_EQ(state.hardwareSetting.has_value(), c.confirmed) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(host.trace.empty()) << c.name;
        } else {
            ASSERT_EQ(host.trace.size(), 1u) << c.name;
            EXPECT_EQ(host.trace[0], (mstest::TraceLine{c.error, ms::TraceColor::Red})) << c.name;
        }
    }
}

TEST_F(LineSetting, ExchangesOnTheStreamKindsGoThroughThePort) {
    for (const ms::LinkKind kind : {ms::LinkKind::Transparent, ms::LinkKind::Tcp, ms::LinkKind::Rfc2217}) {
        use(kind);
        line.written.clear();
        line.arrive(clock.nowMs() + 50, {0xE5});
        EXPECT_TRUE(bus.RawExchange({0x10, 0x40, 0x01, 0x41, 0x16})) << static_cast<int>(kind);
        EXPECT_EQ(bus.answerBuffer(), ms::Bytes{0xE5});
        ASSERT_EQ(line.written.size(), 1u);
        EXPECT_TRUE(datagrams.sent.empty());
    }
}

}  // namespace
