// The TCP link against a gateway played by a thread on loopback.
#include <gtest/gtest.h>

#include "AttachedLink.h"
#include "LoopbackGateway.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestHost.h"
#include "bus/Bus.h"
#include "bus/SteadyClock.h"
#include "link/TcpLink.h"

namespace {

using ms::Bytes;
using mstest::LoopbackGateway;
using namespace std::chrono_literals;
constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, DO = 253, DONT = 254, NOP = 241;

// Collects until `count` bytes are there or 5 s passed, as the answer waits do.
Bytes Collect(ms::ByteStream& link, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (link.bytesWaiting() >= 0 && link.bytesWaiting() < static_cast<int>(count) &&
           std::chrono::steady_clock::now() < end)
        link.waitForInput(50);
    Bytes got(count);
    got.resize(static_cast<std::size_t>(link.read(got.data(), static_cast<int>(count))));
    return got;
}

const Bytes kRequest{0x10, 0x5B, 0xFE, 0x59, 0x16};
const Bytes kSelection{0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9A, 0x16};

TEST(TcpLink, RawCarriesBytesAsTheyAreAndJoinsPieces) {
    Bytes received;
    LoopbackGateway gateway([&](int fd) {
        received = LoopbackGateway::Receive(fd, kSelection.size());
        LoopbackGateway::Send(fd, {0x68, 0x03});
        std::this_thread::sleep_for(30ms);
        LoopbackGateway::Send(fd, {0x03, 0x68, 0x08});
        std::this_thread::sleep_for(30ms);
        LoopbackGateway::Send(fd, {0x01, 0x72, 0x7B, 0x16});
        LoopbackGateway::Receive(fd, 1);  // until the client closes
    });
    ms::TcpLink link;
    ASSERT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Raw), "");
    EXPECT_EQ(link.deviceKind(), ms::SerialDeviceKind::Network);
    EXPECT_EQ(link.setLine(2400, 2), ms::LineChange::Unsupported);
    ASSERT_EQ(link.write(kSelection.data(), static_cast<int>(kSelection.size())), ms::WriteResult::Ok);
    EXPECT_EQ(Collect(link, 9), (Bytes{0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}));
    link.close();
    EXPECT_EQ(received, kSelection);
}

TEST(TcpLink, RefusedConnectionAndLostGatewayAreReported) {
    std::uint16_t freePort = 0;
    {
        LoopbackGateway closed([](int) {});
        freePort = closed.port();
        ms::TcpLink once;
        ASSERT_EQ(once.open("127.0.0.1", freePort, ms::TcpLink::Mode::Raw), "");
    }
    ms::TcpLink link;
    EXPECT_NE(link.open("127.0.0.1", freePort, ms::TcpLink::Mode::Raw).find("refused"), std::string::npos);
    EXPECT_FALSE(link.isOpen());

    LoopbackGateway gateway([](int fd) { LoopbackGateway::Receive(fd, kRequest.size()); });
    std::vector<std::string> lost;
    link.setLostHandler([&](const std::string& why) { lost.push_back(why); });
    ASSERT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Raw), "");
    link.write(kRequest.data(), static_cast<int>(kRequest.size()));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (link.bytesWaiting() >= 0 && std::chrono::steady_clock::now() < end) link.waitForInput(50);
    EXPECT_EQ(link.bytesWaiting(), -1);
    EXPECT_FALSE(link.checkAlive());
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "the gateway closed the connection");
}

TEST(TcpLink, Rfc2217NegotiatesSetsTheLineAndFramesData) {
    Bytes greeting, setting, data;
    LoopbackGateway gateway([&](int fd) {
        greeting = LoopbackGateway::Receive(fd, ms::TelnetCodec::Greeting().size());
        LoopbackGateway::Send(fd, {IAC, DO, 44, IAC, DO, 0, IAC, 251, 1});
        setting = LoopbackGateway::Receive(fd, ms::TelnetCodec::SetLine(9600, 2).size() + 3);
        LoopbackGateway::Send(fd, {IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE,
                                   IAC, SB, 44, 103, 3, IAC, SE, IAC, SB, 44, 104, 1, IAC, SE});
        data = LoopbackGateway::Receive(fd, kSelection.size() + 8);
        LoopbackGateway::Send(fd, {0xE5, IAC, IAC, 0x16});
        LoopbackGateway::Receive(fd, 1);
    });
    ms::TcpLink link;
    ASSERT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Rfc2217), "");
    EXPECT_EQ(greeting, ms::TelnetCodec::Greeting());
    ms::LineChange change = link.setLine(9600, 2);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (change == ms::LineChange::Pending && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        change = link.lineChangeState();
    }
    EXPECT_EQ(change, ms::LineChange::Done);
    // The gateway's WILL ECHO was refused after the setting went out.
    Bytes expected = ms::TelnetCodec::SetLine(9600, 2);
    expected.insert(expected.begin(), {IAC, DONT, 1});
    EXPECT_EQ(setting, expected);
    link.write(kSelection.data(), static_cast<int>(kSelection.size()));
    EXPECT_EQ(Collect(link, 3), (Bytes{0xE5, 0xFF, 0x16}));
    link.close();
    EXPECT_EQ(data, ms::TelnetCodec::EncodeData(kSelection.data(), kSelection.size()));
}

TEST(TcpLink, Rfc2217RefusedOrUnconfirmedRateFails) {
    {
        LoopbackGateway gateway([](int fd) {
            LoopbackGateway::Receive(fd, ms::TelnetCodec::Greeting().size());
            LoopbackGateway::Send(fd, {IAC, DONT, 44});
            LoopbackGateway::Receive(fd, 1);
        });
        ms::TcpLink link;
        EXPECT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Rfc2217),
                  "the gateway refuses RFC 2217 (COM-PORT-OPTION)");
    }
    LoopbackGateway gateway([](int fd) {
        LoopbackGateway::Receive(fd, ms::TelnetCodec::Greeting().size());
        LoopbackGateway::Send(fd, {IAC, DO, 44});
        LoopbackGateway::Receive(fd, ms::TelnetCodec::SetLine(300, 0).size());
        // The gateway stays at 2400.
        LoopbackGateway::Send(fd, {IAC, SB, 44, 101, 0, 0, 0x09, 0x60, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE,
                                   IAC, SB, 44, 103, 1, IAC, SE, IAC, SB, 44, 104, 1, IAC, SE});
        LoopbackGateway::Receive(fd, 1);
    });
    ms::TcpLink link;
    ASSERT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Rfc2217), "");
    ms::LineChange change = link.setLine(300, 0);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (change == ms::LineChange::Pending && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        change = link.lineChangeState();
    }
    EXPECT_EQ(change, ms::LineChange::Failed);
}

// Sends `pattern` over and over until the client goes away, 256 MiB went out or 30 s
// passed: a peer that floods the link.
void Flood(int fd, const Bytes& pattern) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::size_t sent = 0;
    while (sent < (256u << 20) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::send(fd, pattern.data(), pattern.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
}

// The gateway's answer to SetLine with the given rate and parity (RFC 2217 terms).
Bytes LineAnswer(std::uint32_t rate, std::uint8_t parity) {
    return {IAC, SB, 44, 101, static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
            static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate), IAC, SE,
            IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 103, parity, IAC, SE, IAC, SB, 44, 104, 1, IAC, SE};
}

TEST(TcpLink, APeerThatFloodsIsCutOffAtTheBufferCeiling) {
    // A gateway sending 68h for ever, to a caller that keeps looking without reading (as
    // the answer waits do while they count bytes): the link holds at most its ceiling,
    // then reports itself faulty and closes.
    LoopbackGateway gateway([](int fd) { Flood(fd, Bytes(4096, 0x68)); });
    ms::TcpLink link;
    std::vector<std::string> lost;
    link.setLostHandler([&](const std::string& why) { lost.push_back(why); });
    ASSERT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Raw), "");
    std::size_t most = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (link.isOpen() && std::chrono::steady_clock::now() < end) {
        link.waitForInput(20);
        link.bytesWaiting();
        most = std::max(most, link.buffered());
    }
    EXPECT_LE(most, ms::PolledStream::kBufferCeiling);
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(link.bytesWaiting(), -1);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "more than 64 KiB arrived unread: the link is faulty and was closed");
}

TEST(TcpLink, AFloodOfTelnetCommandsDoesNotStretchAWait) {
    LoopbackGateway gateway([](int fd) {
        LoopbackGateway::Receive(fd, ms::TelnetCodec::Greeting().size());
        LoopbackGateway::Send(fd, {IAC, DO, 44});
        Bytes nops;
        for (int i = 0; i < 2048; ++i) nops.insert(nops.end(), {IAC, NOP});
        Flood(fd, nops);
    });
    ms::TcpLink link;
    ASSERT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Rfc2217, 5000), "");
    // No data byte comes: the wait ends with its time-out (the bound is only a sanity
    // limit far above it) and the link stays open, holding nothing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.waitForInput(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(link.bytesWaiting(), 0);
    EXPECT_TRUE(link.isOpen());
    link.close();
}

TEST(TcpLink, ADifferentParityConfirmedIsNamedInTheTraceOncePerConnection) {
    // A gateway in front of a pseudo-terminal: it takes the rate and reports no parity.
    auto script = [](int fd) {
        LoopbackGateway::Receive(fd, ms::TelnetCodec::Greeting().size());
        LoopbackGateway::Send(fd, {IAC, DO, 44});
        for (int i = 0; i < 2; ++i) {
            LoopbackGateway::Receive(fd, ms::TelnetCodec::SetLine(9600, 2).size());
            LoopbackGateway::Send(fd, LineAnswer(9600, 1));
        }
        LoopbackGateway::Receive(fd, 1);
    };
    ms::AppState state;
    ms::SteadyClock clock;
    mstest::TestHost host;
    ms::Bus bus{state, clock, host};
    ms::TcpLink link;
    mstest::AttachedLink attached;
    attached.use(bus, ms::LinkKind::Rfc2217, &link);
    const std::string remark =
        "Attention: the gateway confirmed parity NONE, stop bits 1 where parity EVEN, stop bits 1 were asked for";
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        LoopbackGateway gateway(script);
        ASSERT_EQ(link.open("127.0.0.1", gateway.port(), ms::TcpLink::Mode::Rfc2217), "");
        host.trace.clear();
        bus.InitHardware(6, 2);  // 9600 EVEN
        bus.InitHardware(6, 2);
        EXPECT_EQ(host.traceTexts(), std::vector<std::string>{remark});
        ASSERT_EQ(host.trace.size(), 1u);
        EXPECT_EQ(host.trace[0].color, ms::TraceColor::Navy);
        EXPECT_EQ(state.hardwareSetting, (ms::Combination{6, 2}));
        link.close();
    }
}

TEST(TcpLink, ANameLookupThatHangsEndsWithItsTimeOut) {
    // The look-up is the system's, delayed: it answers when released (or after 30 s).
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            cv.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    auto slowLookup = [gate](const std::string&, const std::string& service, const addrinfo& hints,
                             addrinfo** found) {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait_for(lock, 30s, [&] { return gate->open; });
        return ::getaddrinfo("127.0.0.1", service.c_str(), &hints, found);
    };
    LoopbackGateway gateway([](int fd) { LoopbackGateway::Receive(fd, 1); });
    ms::TcpLink link;
    link.setNameLookup(slowLookup);
    link.setNameLookupTimeoutMs(300);
    int hooks = 0;
    link.setWaitHook([&] { ++hooks; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.open("meters.invalid", gateway.port(), ms::TcpLink::Mode::Raw),
              "no answer from the name service within 1 s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(link.isOpen());
    // The caller's events ran while it waited.
    EXPECT_GT(hooks, 3);

    // A look-up that answers in time connects.
    gate->release();
    ASSERT_EQ(link.open("meters.invalid", gateway.port(), ms::TcpLink::Mode::Raw), "");
    EXPECT_TRUE(link.isOpen());
    link.close();
}

}  // namespace
