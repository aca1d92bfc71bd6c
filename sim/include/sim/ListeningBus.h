#pragma once
// The master hardware in listening mode, in process on a virtual clock: another master
// polls the meters of the bus, and the hardware passes on what it hears. On the serial
// side every byte arrives at its wire time; on the UDP side each frame is one datagram,
// sent only while the hardware has been set to its listening function ("Korvex_F_M=3").
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/Link.h"
#include "sim/BusModel.h"
#include "sim/SimLog.h"
#include "sim/VirtualClock.h"

namespace sim {

class MasterEngine;
class OtherMaster;

class ListeningBus : public ms::ByteStream, public ms::DatagramPort {
  public:
    // pauseMs: silence after each frame of the other master's exchanges.
    ListeningBus(BusModel& bus, VirtualClock& clock, int pauseMs);
    ~ListeningBus() override;

    // The other master begins polling now.
    void start();

    bool isOpen() const override { return true; }
    int bytesWaiting() override;
    int read(std::uint8_t* dst, int max) override;
    ms::WriteResult write(const std::uint8_t* src, int count) override;
    void discardInput() override { received_.clear(); }
    void discardOutput() override {}

    bool isActive() const override { return true; }
    bool sendTo(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                std::size_t length) override;
    ms::DatagramSlot& slot() override { return slot_; }
    void setSnifferFlag(std::function<bool()> flag) { sniffer_ = std::move(flag); }
    void setMasterHost(const std::string& host) { host_ = host; }

    // Every frame put on the bus so far, in order, with whether the master sent it.
    struct Sent {
        std::int64_t endMs;
        ms::Bytes bytes;
        bool fromMaster;
    };
    const std::vector<Sent>& heard() const { return heard_; }
    const std::vector<LogEntry>& log() const { return log_; }
    // Forgets what was heard and logged so far, so that a long run does not keep it.
    void clearLog() {
        heard_.clear();
        log_.clear();
    }
    bool listening() const { return forwarding_; }

  private:
    void exchange(std::int64_t fromUs);

    VirtualClock& clock_;
    std::unique_ptr<MasterEngine> engine_;
    std::unique_ptr<OtherMaster> other_;
    std::shared_ptr<bool> alive_;
    ms::DatagramSlot slot_;
    ms::Bytes received_;
    std::vector<Sent> heard_;
    std::vector<LogEntry> log_;
    std::function<bool()> sniffer_;
    std::string host_ = "127.0.0.2";
    bool forwarding_ = false;  // from the "Done" of the listening function on
};

}  // namespace sim
