#pragma once
// The simulated master hardware in real time: the serial side on a pseudo-terminal,
// the Ethernet side on a UDP socket, one poll() loop that sleeps until the next byte
// is due or something arrives. Instead of the hardware, the pseudo-terminal can be a
// transparent level converter, and TCP gateways (raw or RFC 2217) can serve the bus too.
#include <netinet/in.h>
#include <signal.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MasterEngine.h"
#include "OtherMaster.h"
#include "sim/BusModel.h"
#include "sim/SimLog.h"
#include "sim/TelnetComPort.h"

namespace simapp {

class RealTimeMaster {
  public:
    RealTimeMaster(sim::BusModel& bus, std::FILE* log);
    ~RealTimeMaster();
    RealTimeMaster(const RealTimeMaster&) = delete;
    RealTimeMaster& operator=(const RealTimeMaster&) = delete;

    // Both return an empty text on success, else the reason.
    // With transparent, the pseudo-terminal is a level converter (see --pty-transparent).
    std::string openPty(const std::string& linkPath, bool transparent = false);
    std::string openUdp(const std::string& address, std::uint16_t port, const std::string& peer);
    // A TCP gateway on a loopback address; port 0 lets the system choose (see tcpPort).
    // Without rfc2217 the bus runs at setting; with it, setting is where it starts.
    std::string openTcp(const std::string& address, std::uint16_t port, bool rfc2217,
                        const sim::ComPortSetting& setting);
    // The port the last opened TCP gateway listens on.
    std::uint16_t tcpPort() const { return tcp_.empty() ? 0 : tcp_.back().port; }
    // Transparent links echo every byte they receive.
    void setEcho(bool echo) { echo_ = echo; }
    const std::string& ptyPath() const { return ptyPath_; }
    // Listener mode: another master polls the meters from now on (see ListenerFeed.cpp).
    void listen(sim::BusModel& bus, const sim::ListenerTiming& timing);

    // Serves until stop becomes non-zero; signals are taken only while waiting, with
    // waitMask as the signal mask.
    void run(const sigset_t& waitMask, const volatile std::sig_atomic_t& stop);

  private:
    enum class Side { Pty, Udp, Tcp };
    struct Event {
        Side side = Side::Pty;
        std::size_t tcp = 0;           // with Side::Tcp: which gateway
        std::uint64_t connection = 0;  // with Side::Tcp: for this client only (0: any)
        ms::Bytes bytes;   // what goes out now
        ms::Bytes logged;  // the whole answer, logged when its last byte is out
        sockaddr_in to{};
        bool overheard = false;  // the other master's traffic: to the PC only while listening
    };
    // One TCP gateway and its client.
    struct TcpGateway {
        int listener = -1;
        int client = -1;
        std::uint16_t port = 0;
        std::uint64_t connection = 0;  // counts the clients
        bool rfc2217 = false;
        sim::ComPortSetting start;
        std::unique_ptr<sim::TelnetComPort> telnet;
        sim::TransparentLink link;
    };
    std::int64_t nowUs() const;
    void schedule(std::int64_t atUs, Event event);
    void runDueEvents();
    void readPty();
    void readUdp();
    void keepPtyRaw();
    sim::LineSetting ptyLine() const;
    void acceptTcp(TcpGateway& gateway);
    void readTcp(std::size_t index);
    void closeTcpClient(TcpGateway& gateway);
    void sendTcp(std::size_t index, const Event& event);
    // The transparent links' answers (and echo) as events of the given side.
    void scheduleTransparent(std::int64_t now, Side side, std::size_t tcp, std::uint64_t connection,
                             const ms::Bytes& input, int echoRate,
                             std::vector<sim::Output> outputs);
    void log(sim::Direction direction, sim::LinkSide link, const ms::Bytes& bytes);
    void overhear();
    bool passOnDatagram(Event& event);
    void noteFunction(std::int64_t confirmedUs);

    sim::MasterEngine engine_;
    std::FILE* log_;
    std::int64_t startUs_;
    int ptyMaster_ = -1;
    int ptySlave_ = -1;
    std::string ptyPath_;
    std::string linkPath_;
    bool ptyTransparent_ = false;
    sim::TransparentLink ptyLink_;
    bool echo_ = false;
    std::vector<TcpGateway> tcp_;
    int udp_ = -1;
    bool hasPeer_ = false;
    in_addr peer_{};
    std::int64_t ptyPausedUntilUs_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, Event> events_;
    std::unique_ptr<sim::OtherMaster> other_;
    std::int64_t otherUs_ = 0;  // when the other master sends its next request
    sockaddr_in pc_{};
    bool knowPc_ = false;
    std::int64_t listeningFromUs_ = -1;  // -1: the hardware is a master
};

}  // namespace simapp
