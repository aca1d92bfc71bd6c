#pragma once
// The bus operations against the simulated master hardware and meters, on the virtual
// clock: a full scan of 251 addresses takes milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../bus/TestHost.h"
#include "AppState.h"
#include "AttachedLink.h"
#include "bus/Bus.h"
#include "sim/InProcessMaster.h"

namespace mstest {

// Three small telegrams (data-record parts) with one record each.
inline const ms::Bytes kVolume{0x04, 0x13, 0x10, 0x27, 0x00, 0x00};  // 10000 l
inline const ms::Bytes kFlowTemp{0x02, 0x5A, 0x2C, 0x01};           // 30.0 C
inline const ms::Bytes kEnergy{0x04, 0x06, 0x39, 0x30, 0x00, 0x00};   // 12345 kWh

inline sim::MeterDefinition Meter(int primary, std::string id, ms::Combination setting,
                            std::vector<ms::Bytes> telegrams = {kVolume}) {
    sim::MeterDefinition spec;
    spec.name = "meter " + id;
    spec.primary = primary;
    spec.id = std::move(id);
    spec.manufacturer = 0x2C2D;
    spec.version = 1;
    spec.medium = 7;
    spec.baud = setting.baud;
    spec.parity = setting.parity;
    spec.telegrams = std::move(telegrams);
    return spec;
}

// The meter with a fixed reaction time (bit times at the bus rate plus milliseconds).
inline sim::MeterDefinition Reacting(sim::MeterDefinition spec, sim::BusTime reaction) {
    spec.reaction = sim::Reaction::Fixed;
    spec.reactionTime = reaction;
    return spec;
}

inline constexpr ms::Combination k2400Even{4, 2};
inline constexpr ms::Combination k300None{1, 0};
inline constexpr ms::Combination k9600Odd{6, 1};

// The simulated master with its meters, and one Bus over it.
struct SimRig {
    SimRig() {
        use(ms::LinkKind::Com);
        state.connected = true;
        state.current = k2400Even;  // where the hardware starts
    }

    // The bus's link is of this kind, over the simulated master (null: no link).
    void use(ms::LinkKind kind) { attached.use(bus, kind, &master, &master); }
    void unplug() { bus.attach(nullptr); }

    void enable(ms::Combination c) {
        for (auto& entry : state.scanTable)
            if (entry.baud == c.baud && entry.parity == c.parity) entry.enabled = 1;
    }

    // Frames the master received from the PC on the serial side.
    std::vector<ms::Bytes> sentFrames() const {
        std::vector<ms::Bytes> out;
        for (const auto& e : master.log())
            if (e.direction == sim::Direction::FromPc) out.push_back(e.bytes);
        return out;
    }

    std::vector<std::string> linesOf(ms::TraceColor color) const {
        std::vector<std::string> out;
        for (const auto& line : host.trace)
            if (line.color == color) out.push_back(line.text);
        return out;
    }

    bool traced(const std::string& text) const {
        const auto texts = host.traceTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::vector<int> foundAddresses() const {
        std::vector<int> out;
        for (const auto& s : state.SlaveList) out.push_back(s.Primary_Addresss);
        return out;
    }

    sim::BusModel model;
    sim::VirtualClock clock;
    sim::InProcessMaster master{model, clock};
    ms::AppState state;
    TestHost host;
    ms::Bus bus{state, clock, host};
    AttachedLink attached;
};

class SimBus : public ::testing::Test, public SimRig {};

}  // namespace mstest
