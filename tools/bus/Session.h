#pragma once
// One bus session of meterscope-bus: the process-wide state, the bus, and the link named
// by --link, opened and set to the first combination as "Connect" does in the window.
#include <QCoreApplication>
#include <memory>
#include <string>

#include "AppState.h"
#include "CliHost.h"
#include "bus/Bus.h"
#include "bus/SteadyClock.h"
#include "link/Connection.h"
#include "link/QtUdpEndpoint.h"

namespace ms::cli {

class Session {
  public:
    explicit Session(bool progress);
    ~Session();

    // Opens the link and sets the bus to state.current; empty on success, else why not.
    // With mustTakeCurrent false a link that does not take state.current still counts as
    // open (a scan tries each of its combinations on its own).
    std::string open(const LinkAddress& link, bool mustTakeCurrent = true);
    // Opens the link again after it was lost (a monitor's reopener); empty on success,
    // else why not.
    std::string reopen();
    void close();
    // Why the link went away during the operation; empty while it is there.
    const std::string& lost() const { return lost_; }

    AppState state;
    SteadyClock clock;
    CliHost host;
    Bus bus{state, clock, host};

  private:
    Connection connection_{bus, QtUdpEndpointMaker()};
    std::string lost_;
};

}  // namespace ms::cli
