// A real third-party gateway, Debian's ser2net, in front of the simulator's transparent
// pseudo-terminal with the demo bus: raw TCP, and telnet with RFC 2217.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "Ser2Net.h"
#include "SimChild.h"
#include "SimTestSupport.h"

using namespace simtest;
using ms::Bytes;
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t IAC = 0xFF, WILL = 0xFB, SB = 0xFA, SE = 0xF0, COM = 44;

// Demo meters: Elster F96 Plus at 2400 EVEN (primary 12), Aquametro Calec MB at 300
// NONE (primary 200), EMH DIZ at 9600 EVEN (primary 21).
const Bytes kElsterId = {0x51, 0x39, 0x49, 0x44};
const Bytes kEmhId = {0x02, 0x37, 0x62, 0x00};

void Send(int fd, const Bytes& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The answer to SetLine: the four settings confirmed with code + 100.
bool Confirmed(const Bytes& in, std::uint32_t rate) {
    const Bytes r = {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                     static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
    return Contains(in, ComPort(101, r)) && Contains(in, ComPort(102, {8})) &&
           Contains(in, ComPort(104, {1}));
}

// Reads until the bytes hold `what` (telnet commands of the gateway may come first).
Bytes CollectUntil(int fd, const Bytes& what) {
    Bytes in;
    for (int i = 0; i < 10 && !Contains(in, what); ++i) in = Cat(in, Collect(fd, 300));
    return in;
}

Bytes IdOf(const Bytes& rspUd) {
    return rspUd.size() < 11 ? Bytes{} : Bytes(rspUd.begin() + 7, rspUd.begin() + 11);
}

class ThroughSer2Net : public ::testing::Test {
  protected:
    void SetUp() override {
        if (mstest::Ser2Net::Program().empty())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
        dir = fs::temp_directory_path() /
              ("meterscope-ser2net-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        sim = std::make_unique<SimChild>(
            std::vector<std::string>{"--bus", METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt",
                                     "--pty-transparent", "--pty-link", (dir / "ttyMBUS").string(),
                                     "--log", (dir / "sim.log").string()},
            dir / "out.txt");
        ASSERT_TRUE(sim->running()) << sim->output();
    }
    void TearDown() override {
        if (client >= 0) close(client);
        gateway.reset();
        sim.reset();
        fs::remove_all(dir);
    }
    void startGateway(mstest::Ser2Net::Mode mode) {
        gateway = std::make_unique<mstest::Ser2Net>(dir, (dir / "ttyMBUS").string(), mode);
        ASSERT_TRUE(gateway->started()) << gateway->error();
        client = Connect(gateway->port());
    }

    fs::path dir;
    std::unique_ptr<SimChild> sim;
    std::unique_ptr<mstest::Ser2Net> gateway;
    int client = -1;
};

TEST_F(ThroughSer2Net, RawGatewayAt2400) {
    startGateway(mstest::Ser2Net::Mode::Raw);
    Send(client, ReqUd2(12));
    const Bytes answer = Collect(client);
    ASSERT_TRUE(ValidLong(answer)) << gateway->log() << sim->output();
    EXPECT_EQ(IdOf(answer), kElsterId);
    Send(client, SndNke(21));  // the 9600 bps meter does not hear 2400
    EXPECT_TRUE(Silence(client).empty());
}

TEST_F(ThroughSer2Net, Rfc2217ReachesMetersAtTheirRates) {
    startGateway(mstest::Ser2Net::Mode::Rfc2217);
    Send(client, {IAC, WILL, COM});
    Send(client, SetLine(300, 1));
    ASSERT_TRUE(Confirmed(CollectUntil(client, ComPort(104, {1})), 300)) << gateway->log();
    Send(client, SndNke(200));
    EXPECT_EQ(Collect(client), Bytes{0xE5});

    Send(client, SetLine(9600, 3));
    ASSERT_TRUE(Confirmed(CollectUntil(client, ComPort(104, {1})), 9600));
    Send(client, ReqUd2(21));
    const Bytes answer = Collect(client);  // no FFh in this telegram: nothing doubled
    ASSERT_TRUE(ValidLong(answer)) << gateway->log();
    EXPECT_EQ(IdOf(answer), kEmhId);
    Send(client, SndNke(200));
    EXPECT_TRUE(Silence(client).empty()) << "the 300 bps meter does not hear 9600";

    // A wildcard selection crosses the gateway with its FFh bytes doubled.
    Send(client, SetLine(2400, 3));
    CollectUntil(client, ComPort(104, {1}));
    Bytes doubled;
    for (auto b : Select("4449395F")) {
        doubled.push_back(b);
        if (b == IAC) doubled.push_back(IAC);
    }
    Send(client, Bytes(doubled.begin(), doubled.end()));
    EXPECT_EQ(Collect(client), Bytes{0xE5});
    EXPECT_TRUE(mstest::Slurp(dir / "sim.log").find(" 5F 39 49 44 FF FF FF FF") !=
                std::string::npos)
        << "the selection reached the bus undoubled";
}

}  // namespace
