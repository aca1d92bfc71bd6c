// Fuzz target: any bytes as a run of overheard frames (each a length byte, then up to that
// many bytes) through the sniffer's classification, trace line and slave store, then the
// result step against a project list made from what was heard.
#include <cstddef>
#include <cstdint>
#include <string>

#include "AppState.h"
#include "bus/Bus.h"
#include "netops/ScanCommon.h"
#include "netops/Sniffer.h"

namespace {

class NullClock : public ms::Clock {
  public:
    std::int64_t nowMs() override { return now_; }
    void sleepMs(int ms) override { now_ += ms; }

  private:
    std::int64_t now_ = 0;
};

class NullHost : public ms::Host {
  public:
    void processMessages() override {}
    void appendTrace(const std::string& text, ms::TraceColor) override { bytes += text.size(); }
    void setLabel(ms::Label, const std::string&) override {}
    ms::Answer message(ms::MessageKind, const std::string&, ms::Buttons) override {
        return ms::Answer::Ok;
    }
    void showWaitDialog() override {}
    void hideWaitDialog() override {}
    std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ms::AppState state;
    NullClock clock;
    NullHost host;
    ms::Bus bus(state, clock, host);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = data[i++];
        const std::size_t take = length < size - i ? length : size - i;
        const ms::Bytes frame(data + i, data + i + take);
        i += take;
        const auto line = ms::DescribeSniffed(frame);
        const bool stored = ms::TakeSniffedFrame(bus, frame);
        if (stored != (line && line->store)) __builtin_trap();
    }
    if (static_cast<std::size_t>(state.NumberOfSlaves) != state.SlaveList.size()) __builtin_trap();
    state.ProjectSlaveList = state.SlaveList;
    if (!state.ProjectSlaveList.empty()) state.ProjectSlaveList.back().Version ^= 1;
    ms::FinishSniffer(bus);
    return 0;
}
