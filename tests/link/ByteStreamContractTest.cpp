// One contract for every byte stream the kinds open: each stream is opened through
// OpenLink (the kind's own factory) over a far end the test plays, a pseudo-terminal or a
// gateway on 127.0.0.1, and the same cases run on each. What a kind does its own way is in
// the table of streams.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackGateway.h"
#include "PseudoTerminal.h"
#include "link/BusLink.h"
#include "link/Telnet.h"
#include "sim/TelnetComPort.h"

namespace {

using ms::Bytes;
using ms::LineChange;
using ms::LinkKind;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(3);  // the longest any wait of a case lasts

// The far end of a stream: what it was sent, what it sends, the line it runs at.
class FarEnd {
  public:
    explicit FarEnd(bool echoes) : echoes_(echoes) {}
    virtual ~FarEnd() = default;
    // Where the link opens it (the kind is the table's).
    virtual ms::LinkAddress address() const = 0;
    // Data bytes towards the link.
    virtual void send(const Bytes& data) = 0;
    // The rate (and parity, where the far end keeps one) it runs at; empty when the link
    // never set it.
    virtual std::string line() const = 0;
    virtual void goAway() = 0;

    // Takes what arrived (answering a gateway's settings), and writes every data byte
    // back before anything else when the far end echoes.
    void serve() {
        const Bytes got = take(10);
        if (echoes_ && !got.empty()) send(got);
        received_.insert(received_.end(), got.begin(), got.end());
    }
    // The next count data bytes that arrived, or fewer when they did not come in time.
    Bytes receive(std::size_t count) {
        const auto end = Clock::now() + kPatience;
        while (received_.size() < count && Clock::now() < end) serve();
        const auto n = static_cast<std::ptrdiff_t>(std::min(count, received_.size()));
        Bytes out(received_.begin(), received_.begin() + n);
        received_.erase(received_.begin(), received_.begin() + n);
        return out;
    }

  protected:
    // The data bytes that arrive within waitMs.
    virtual Bytes take(int waitMs) = 0;

  private:
    bool echoes_;
    Bytes received_;
};

// What fd holds within waitMs (one read of it).
Bytes ReadReady(int fd, int waitMs) {
    Bytes got;
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&p, 1, waitMs) <= 0 || (p.revents & POLLIN) == 0) return got;
    std::uint8_t chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) got.assign(chunk, chunk + n);
    return got;
}

// A serial device at the end of a pseudo-terminal (the QD4091, a level converter).
class PtyEnd : public FarEnd {
  public:
    using FarEnd::FarEnd;
    ms::LinkAddress address() const override { return {LinkKind::Com, pty_.name(), {}, 0}; }
    void send(const Bytes& data) override {
        ASSERT_EQ(::write(pty_.fd(), data.data(), data.size()), ssize_t(data.size()));
    }
    // A pseudo-terminal keeps the rate; the parity it drops.
    std::string line() const override {
        static constexpr struct {
            speed_t speed;
            const char* text;
        } kRates[] = {{B2400, "2400"}, {B9600, "9600"}, {B115200, "115200"}};
        const speed_t speed = mstest::SpeedSeenBy(pty_.name());
        for (const auto& rate : kRates)
            if (rate.speed == speed) return rate.text;
        return "another rate";
    }
    void goAway() override { pty_.close(); }

  protected:
    Bytes take(int waitMs) override { return ReadReady(pty_.fd(), waitMs); }

  private:
    mstest::PseudoTerminal pty_;
};

// A TCP gateway on 127.0.0.1, raw or with RFC 2217: its thread takes the connection and
// answers the telnet negotiation while the link opens; after that the case plays it, so
// that settings are confirmed only when the case looks at the gateway.
class GatewayEnd : public FarEnd {
  public:
    GatewayEnd(bool telnet, bool echoes)
        : FarEnd(echoes), telnet_(telnet), gateway_([this](int fd) { play(fd); }) {}
    ~GatewayEnd() override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    ms::LinkAddress address() const override {
        return {LinkKind::Tcp, {}, "127.0.0.1", gateway_.port()};
    }
    void send(const Bytes& data) override {
        mstest::LoopbackGateway::Send(client(), telnet_ ? sim::TelnetComPort::Escape(data) : data);
    }
    std::string line() const override {
        if (telnet_ && client() < 0) return "no connection";  // the thread is done with the codec
        static constexpr const char* kParity[] = {"?", "NONE", "ODD", "EVEN", "MARK", "SPACE"};
        const sim::ComPortSetting& s = codec_.setting();
        if (s.baud == 0) return {};
        return std::to_string(s.baud) + " " + (s.parity < 6 ? kParity[s.parity] : "?");
    }
    // Closes its side of the connection.
    void goAway() override { ::shutdown(client(), SHUT_WR); }

  protected:
    Bytes take(int waitMs) override {
        const Bytes got = ReadReady(client(), waitMs);
        if (!telnet_) return got;
        Bytes reply;
        const Bytes data = codec_.receive(got.data(), got.size(), reply);
        if (!reply.empty()) mstest::LoopbackGateway::Send(client(), reply);
        return data;
    }

  private:
    void play(int fd) {
        // An echo and the answer behind it go out at once, as from a gateway's serial side.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (telnet_) {
            mstest::LoopbackGateway::Send(fd, codec_.greeting());
            const Bytes hello =
                mstest::LoopbackGateway::Receive(fd, ms::TelnetCodec::Greeting().size());
            Bytes reply;
            codec_.receive(hello.data(), hello.size(), reply);
            mstest::LoopbackGateway::Send(fd, reply);
        }
        std::unique_lock lock(mutex_);
        fd_ = fd;
        changed_.notify_all();
        changed_.wait(lock, [this] { return finished_; });
    }
    // The connection, once the thread took it (-1 when it did not come in time).
    int client() const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kPatience, [this] { return fd_ >= 0; });
        return fd_;
    }

    const bool telnet_;
    // The serial side runs at nothing (rate 0) until the link sets it.
    sim::TelnetComPort codec_{sim::ComPortSetting{0, 8, 0, 1, false}};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int fd_ = -1;
    bool finished_ = false;
    mstest::LoopbackGateway gateway_;  // last: its thread ends before the rest goes
};

struct Stream {
    const char* name;
    LinkKind kind;
    bool echoes;  // the far end writes back every byte it receives before its answer
    ms::SerialDeviceKind device;
    const char* openedLine;  // what the far end runs at once the link is open
    // setLine(9600, EVEN): the first answer, the one it settles at, and what the far end
    // runs at then.
    LineChange setAnswer, setSettled;
    const char* lineAfterSet;
    const char* lostReason;  // the lost handler's reason when the far end goes away
};

void PrintTo(const Stream& s, std::ostream* out) {
    *out << s.name;
}

using Device = ms::SerialDeviceKind;
const Stream kStreams[] = {
    {"Qd4091Serial", LinkKind::Com, false, Device::PseudoTerminal, "115200", LineChange::Done,
     LineChange::Done, "9600", "the device hung up"},
    {"LevelConverter", LinkKind::Transparent, false, Device::PseudoTerminal, "2400",
     LineChange::Done, LineChange::Done, "9600", "the device hung up"},
    {"EchoingLevelConverter", LinkKind::Transparent, true, Device::PseudoTerminal, "2400",
     LineChange::Done, LineChange::Done, "9600", "the device hung up"},
    // A raw gateway is set on its own pages: nothing reaches it.
    {"RawGateway", LinkKind::Tcp, false, Device::Network, "", LineChange::Unsupported,
     LineChange::Unsupported, "", "the gateway closed the connection"},
    {"Rfc2217Gateway", LinkKind::Rfc2217, false, Device::Network, "", LineChange::Pending,
     LineChange::Done, "9600 EVEN", "the gateway closed the connection"},
    {"Rfc2217GatewayToAnEchoingConverter", LinkKind::Rfc2217, true, Device::Network, "",
     LineChange::Pending, LineChange::Done, "9600 EVEN", "the gateway closed the connection"},
};

// With FFh, which a telnet link doubles on the way and undoubles on arrival.
const Bytes kSelection{0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0xFF, 0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9A, 0x16};
const Bytes kRequest{0x10, 0x7B, 0xFE, 0x79, 0x16};
const Bytes kAck{0xE5};

struct Loss {
    std::string where, reason;
    bool operator==(const Loss&) const = default;
};

class ByteStreamContract : public ::testing::TestWithParam<Stream> {
  protected:
    void SetUp() override {
        const Stream& s = GetParam();
        if (s.kind == LinkKind::Tcp || s.kind == LinkKind::Rfc2217)
            far_ = std::make_unique<GatewayEnd>(s.kind == LinkKind::Rfc2217, s.echoes);
        else
            far_ = std::make_unique<PtyEnd>(s.echoes);
        ms::LinkAddress address = far_->address();
        address.kind = s.kind;
        ms::LinkOpenContext context;
        context.busBaudRate = 2400;
        context.gatewayTimeoutMs = 3000;
        ms::LinkFailure failure;
        link_ = ms::OpenLink(address, context, failure);
        ASSERT_TRUE(link_) << ms::FailureText(failure);
        ASSERT_TRUE(link_->stream());
        link_->setLostHandler([this](const std::string& where, const std::string& reason) {
            losses_.push_back({where, reason});
        });
    }

    ms::ByteStream& stream() { return *link_->stream(); }
    void write(const Bytes& bytes) {
        ASSERT_EQ(stream().write(bytes.data(), static_cast<int>(bytes.size())),
                  ms::WriteResult::Ok);
    }
    // Waits until at least count bytes are waiting (or the stream closed, or the patience
    // ran out) and says how many are.
    int waitForBytes(int count) {
        const auto end = Clock::now() + kPatience;
        int waiting = stream().bytesWaiting();
        while (waiting >= 0 && waiting < count && Clock::now() < end) {
            stream().waitForInput(20);
            waiting = stream().bytesWaiting();
        }
        return waiting;
    }
    Bytes read(int max) {
        Bytes out(static_cast<std::size_t>(max));
        out.resize(static_cast<std::size_t>(std::max(stream().read(out.data(), max), 0)));
        return out;
    }
    // A request the far end takes (and echoes, if it does) before it answers.
    void request(const Bytes& bytes) {
        write(bytes);
        EXPECT_EQ(far_->receive(bytes.size()), bytes);
    }

    std::unique_ptr<FarEnd> far_;  // before the link: the link goes first
    std::unique_ptr<ms::BusLink> link_;
    std::vector<Loss> losses_;
};

TEST_P(ByteStreamContract, OpensAtTheKindsOwnSetting) {
    EXPECT_TRUE(link_->isOpen());
    EXPECT_TRUE(stream().isOpen());
    EXPECT_EQ(link_->kind(), GetParam().kind);
    EXPECT_EQ(stream().deviceKind(), GetParam().device);
    EXPECT_EQ(far_->line(), GetParam().openedLine);
    // Opening (a gateway's negotiation too) leaves no data byte to read.
    EXPECT_EQ(stream().bytesWaiting(), 0);
}

TEST_P(ByteStreamContract, WritesArriveUnchanged) {
    write(kSelection);
    write(kRequest);
    Bytes both = kSelection;
    both.insert(both.end(), kRequest.begin(), kRequest.end());
    EXPECT_EQ(far_->receive(both.size()), both);
}

TEST_P(ByteStreamContract, AnAnswerInPiecesIsReadWhole) {
    EXPECT_EQ(read(16), Bytes{}) << "nothing there yet";
    request(kRequest);
    const std::vector<Bytes> pieces = {
        {0x68, 0x06}, {0x06, 0x68, 0x08}, {0x05, 0x72, 0xFF, 0x00, 0x7E, 0x16}};
    Bytes answer;
    for (const Bytes& piece : pieces) {
        far_->send(piece);
        answer.insert(answer.end(), piece.begin(), piece.end());
        EXPECT_EQ(waitForBytes(static_cast<int>(answer.size())), static_cast<int>(answer.size()));
    }
    // Up to max at a time, in order, nothing twice.
    Bytes got = read(4);
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(stream().bytesWaiting(), static_cast<int>(answer.size()) - 4);
    const Bytes rest = read(64);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, answer);
    EXPECT_EQ(stream().bytesWaiting(), 0);
    EXPECT_TRUE(stream().isOpen());
}

TEST_P(ByteStreamContract, SetsTheLineWithoutAByteOnTheBus) {
    const Stream& s = GetParam();
    LineChange change = stream().setLine(9600, 2);
    EXPECT_EQ(change, s.setAnswer);
    const auto end = Clock::now() + kPatience;
    while (change == LineChange::Pending && Clock::now() < end) {
        far_->serve();
        change = stream().lineChangeState();
    }
    EXPECT_EQ(change, s.setSettled);
    EXPECT_EQ(far_->line(), s.lineAfterSet);
    EXPECT_EQ(stream().takeLineRemark(), "");
    // The first data byte the far end gets is the request's.
    request(kRequest);
}

TEST_P(ByteStreamContract, AFarEndThatGoesAwayIsReportedOnce) {
    far_->goAway();
    EXPECT_EQ(waitForBytes(1), -1);
    EXPECT_FALSE(stream().isOpen());
    EXPECT_FALSE(link_->isOpen());
    EXPECT_EQ(stream().bytesWaiting(), -1);
    EXPECT_EQ(read(16), Bytes{});
    EXPECT_EQ(stream().write(kRequest.data(), static_cast<int>(kRequest.size())),
              ms::WriteResult::Rejected);
    link_->checkAlive();
    EXPECT_EQ(losses_, (std::vector<Loss>{{link_->where(), GetParam().lostReason}}));
}

TEST_P(ByteStreamContract, TheEchoNeverReachesRead) {
    if (!GetParam().echoes) GTEST_SKIP() << "the far end does not echo";
    int notices = 0;
    link_->setEchoNotice([&] { ++notices; });
    for (const Bytes& sent : {kSelection, kRequest}) {
        request(sent);
        far_->send(kAck);
        EXPECT_EQ(waitForBytes(1), 1);
        EXPECT_EQ(read(64), kAck);
    }
    EXPECT_EQ(notices, 1) << "once per connection";
}

TEST_P(ByteStreamContract, ClosedItReadsNothingAndIsNoLoss) {
    request(kRequest);
    far_->send(kAck);
    EXPECT_EQ(waitForBytes(1), 1);
    link_->close();
    EXPECT_FALSE(link_->isOpen());
    EXPECT_FALSE(stream().isOpen());
    EXPECT_EQ(stream().bytesWaiting(), -1);
    EXPECT_EQ(read(16), Bytes{});
    EXPECT_EQ(stream().write(kRequest.data(), static_cast<int>(kRequest.size())),
              ms::WriteResult::Rejected);
    EXPECT_EQ(losses_, std::vector<Loss>{});
}

INSTANTIATE_TEST_SUITE_P(Streams, ByteStreamContract, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<Stream>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
