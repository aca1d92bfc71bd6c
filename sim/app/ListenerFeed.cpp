// Listener mode of the real-time simulator: the other master's requests and the meters'
// answers go to the PC as the hardware passes them on while it listens. On the serial
// side every byte at its wire time (the line is passed through whatever the hardware's
// function); on the UDP side one datagram a frame, to the PC that last spoke to the
// hardware, and only from the "Done" of "Korvex_F_M=3" until the next function command.
// A transparent link has no function: the level converter and the TCP gateways pass
// every byte on at its wire time, as they pass the meters' answers.
#include "RealTimeMaster.h"

namespace simapp {

void RealTimeMaster::listen(sim::BusModel& bus, const sim::ListenerTiming& timing) {
    other_ = std::make_unique<sim::OtherMaster>(bus, timing);
    otherUs_ = nowUs();
}

void RealTimeMaster::overhear() {
    const auto frames = other_->nextExchange(otherUs_);
    if (frames.empty()) {
        other_.reset();  // nobody to poll
        return;
    }
    for (const sim::HeardFrame& frame : frames) {
        for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
            Event e;
            e.bytes = {frame.bytes[i]};
            if (i + 1 == frame.bytes.size()) e.logged = frame.bytes;
            schedule(frame.completeUs[i], std::move(e));
        }
        for (std::size_t g = 0; g < tcp_.size(); ++g) {
            for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
                Event e;
                e.side = Side::Tcp;
                e.tcp = g;
                e.bytes = {frame.bytes[i]};
                if (i + 1 == frame.bytes.size()) e.logged = frame.bytes;
                schedule(frame.completeUs[i], std::move(e));
            }
        }
        if (udp_ < 0) continue;
        Event d;
        d.side = Side::Udp;
        d.overheard = true;
        d.bytes = frame.bytes;
        d.logged = frame.bytes;
        schedule(frame.endUs(), std::move(d));
    }
    otherUs_ = other_->nextStartUs(frames, otherUs_);
}

bool RealTimeMaster::passOnDatagram(Event& event) {
    if (!knowPc_ || listeningFromUs_ < 0 || nowUs() < listeningFromUs_) return false;
    event.to = pc_;
    return true;
}

void RealTimeMaster::noteFunction(std::int64_t confirmedUs) {
    if (engine_.function() != sim::MasterFunction::Listener)
        listeningFromUs_ = -1;
    else if (listeningFromUs_ < 0)
        listeningFromUs_ = confirmedUs;
}

}  // namespace simapp
