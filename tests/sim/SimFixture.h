#pragma once
// The simulated master hardware and its meters on a virtual clock, with helpers to send
// a frame and collect what comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "SimTestSupport.h"
#include "sim/InProcessMaster.h"

namespace simtest {

using ms::Bytes;

// Records of a small telegram: 4-byte volume in litres (DIF 04, VIF 13) holding n.
inline Bytes Records(std::uint8_t n) {
    return {0x04, 0x13, n, 0x00, 0x00, 0x00};
}

inline sim::MeterDefinition Meter(int primary, const std::string& id, std::uint8_t baud = 4,
                            std::uint8_t parity = 2) {
    sim::MeterDefinition s;
    s.primary = primary;
    s.id = id;
    s.manufacturer = 0x2C2D;  // "KAM"
    s.version = 8;
    s.medium = 7;
    s.baud = baud;
    s.parity = parity;
    s.telegrams = {Records(1)};
    return s;
}

class SimModel : public ::testing::Test {
  protected:
    void SetUp() override { master = std::make_unique<sim::InProcessMaster>(bus, clock); }

    void send(const Bytes& frame) {
        ASSERT_EQ(master->write(frame.data(), static_cast<int>(frame.size())), ms::WriteResult::Ok);
    }
    Bytes readAll() {
        Bytes out(static_cast<std::size_t>(std::max(master->bytesWaiting(), 0)));
        out.resize(
            static_cast<std::size_t>(master->read(out.data(), static_cast<int>(out.size()))));
        return out;
    }
    // Sends a frame, lets waitMs pass and returns everything that came back.
    Bytes exchange(const Bytes& frame, int waitMs = 1500) {
        send(frame);
        clock.advance(waitMs);
        return readAll();
    }
    // Sends a frame and steps the clock by 1 ms for waitMs: every byte that came back and
    // the time (ms after the send) it became readable.
    struct Heard {
        Bytes bytes;
        std::vector<std::int64_t> atMs;
    };
    Heard listen(const Bytes& frame, int waitMs = 1500) {
        send(frame);
        Heard heard;
        for (int t = 0; t <= waitMs; ++t, clock.advance(1))
            for (std::uint8_t b : readAll()) {
                heard.bytes.push_back(b);
                heard.atMs.push_back(t);
            }
        return heard;
    }
    // Sets the bus to a baud index (0..7) and serial parity byte.
    void setBus(std::uint8_t index, std::uint8_t parityByte) { send(Init(index, parityByte)); }

    sim::BusModel bus;
    sim::VirtualClock clock;
    std::unique_ptr<sim::InProcessMaster> master;
};

}  // namespace simtest
