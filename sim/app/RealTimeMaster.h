#pragma once
// The simulated master hardware in real time: the serial side on a pseudo-terminal,
// the Ethernet side on a UDP socket, one poll() loop that sleeps until the next byte
// is due or something arrives.
#include <netinet/in.h>
#include <signal.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "MasterEngine.h"
#include "OtherMaster.h"
#include "sim/BusModel.h"
#include "sim/SimLog.h"

namespace simapp {

class RealTimeMaster {
  public:
    RealTimeMaster(sim::BusModel& bus, std::FILE* log);
    ~RealTimeMaster();
    RealTimeMaster(const RealTimeMaster&) = delete;
    RealTimeMaster& operator=(const RealTimeMaster&) = delete;

    // Both return an empty text on success, else the reason.
    std::string openPty(const std::string& linkPath);
    std::string openUdp(const std::string& address, std::uint16_t port, const std::string& peer);
    const std::string& ptyPath() const { return ptyPath_; }
    // Listener mode: another master polls the meters from now on (see ListenerFeed.cpp).
    void listen(sim::BusModel& bus, const sim::ListenerSpec& spec);

    // Serves until stop becomes non-zero; signals are taken only while waiting, with
    // waitMask as the signal mask.
    void run(const sigset_t& waitMask, const volatile std::sig_atomic_t& stop);

  private:
    struct Event {
        bool serial = true;
        ms::Bytes bytes;   // what goes out now
        ms::Bytes logged;  // the whole answer, logged when its last byte is out
        sockaddr_in to{};
        bool overheard = false;  // the other master's traffic: to the PC only while listening
    };
    std::int64_t nowUs() const;
    void schedule(std::int64_t atUs, Event event);
    void runDueEvents();
    void readPty();
    void readUdp();
    void keepPtyRaw();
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
