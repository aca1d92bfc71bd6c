#pragma once
// The master hardware and its bus, in process, on a virtual clock. It stands where
// the program's serial port and UDP endpoint stand: bytes written to it reach the
// simulated meters, and their answers become readable as they arrive on the clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/Codes.h"
#include "bus/Link.h"
#include "sim/BusModel.h"
#include "sim/SimLog.h"
#include "sim/VirtualClock.h"

namespace sim {

class MasterEngine;

class InProcessMaster : public ms::ByteStream, public ms::DatagramPort {
  public:
    InProcessMaster(BusModel& bus, VirtualClock& clock);
    ~InProcessMaster() override;

    // Serial side (the link runs at 115200 baud, 11 bits a byte).
    bool isOpen() const override { return open_; }
    int bytesWaiting() override;
    int read(std::uint8_t* dst, int max) override;
    ms::WriteResult write(const std::uint8_t* src, int count) override;
    void discardInput() override;
    void discardOutput() override {}

    // Datagram side: the hardware answers datagrams sent to its host and port.
    bool isActive() const override { return active_; }
    bool sendTo(const std::string& host, std::uint16_t port, const std::uint8_t* data,
                std::size_t length) override;
    ms::DatagramSlot& slot() override { return slot_; }

    // Fault injection and set-up for tests.
    void setOpen(bool open) { open_ = open; }
    void setRejectWrites(bool reject) { rejectWrites_ = reject; }
    void setActive(bool active) { active_ = active; }
    // Address and port the hardware listens on; answers come from this host.
    void setMasterHost(const std::string& host, std::uint16_t port = 502);
    // Read when a datagram is handed to the slot (the program's sniffer flag).
    void setSnifferFlag(std::function<bool()> flag) { sniffer_ = std::move(flag); }

    // The bus baud-rate and parity codes the hardware is set to (power-up: 2400 EVEN).
    ms::Combination busSetting() const;
    const std::vector<LogEntry>& log() const { return log_; }
    void clearLog() { log_.clear(); }

  private:
    // Each byte arrives byteUs[i] after fromUs.
    void scheduleSerial(std::int64_t fromUs, const ms::Bytes& bytes,
                        const std::vector<std::int64_t>& byteUs);
    std::int64_t nowUs() const;

    VirtualClock& clock_;
    std::unique_ptr<MasterEngine> engine_;
    std::shared_ptr<bool> alive_;
    ms::DatagramSlot slot_;
    ms::Bytes received_;
    std::vector<LogEntry> log_;
    std::function<bool()> sniffer_;
    std::string host_ = "127.0.0.2";
    std::uint16_t port_ = 502;
    bool open_ = true;
    bool active_ = true;
    bool rejectWrites_ = false;
};

}  // namespace sim
