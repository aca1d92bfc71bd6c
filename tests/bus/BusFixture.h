#pragma once
// One Bus over the fakes, with the operation flag set as a running operation would.
#include <gtest/gtest.h>

#include "AppState.h"
#include "AttachedLink.h"
#include "FakeLinks.h"
#include "TestHost.h"
#include "bus/Bus.h"

namespace mstest {

class BusFixture : public ::testing::Test {
protected:
    BusFixture() {
        use(ms::LinkKind::Com);
        state.operationFlag = true;
    }

    // The bus's link is of this kind, over the fakes.
    void use(ms::LinkKind kind) { link.use(bus, kind, &port, &datagrams); }

    // Clears the operation flag, as "STOP" does, at the first message pump at or after `atMs`.
    void stopAt(std::int64_t atMs) {
        host.onMessages = [this, atMs] {
            if (clock.nowMs() >= atMs) state.operationFlag = false;
        };
    }

    ms::AppState state;
    ManualClock clock;
    TestHost host;
    ScriptedSerialPort port{clock};
    FakeDatagramPort datagrams{clock, state.snifferFlag};
    ms::Bus bus{state, clock, host};
    AttachedLink link;
};

}  // namespace mstest
