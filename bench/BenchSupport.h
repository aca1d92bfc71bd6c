#pragma once
// What many benchmarks need: a host that shows nothing and answers every question "Ok",
// and the process's peak resident memory.
#include <sys/resource.h>

#include <string>

#include "bus/Host.h"

class QuietHost : public ms::Host {
  public:
    void processMessages() override {}
    void appendTrace(const std::string&, ms::TraceColor) override {}
    void setLabel(ms::Label, const std::string&) override {}
    ms::Answer message(ms::MessageKind, const std::string&, ms::Buttons) override { return ms::Answer::Ok; }
    void showWaitDialog() override {}
    void hideWaitDialog() override {}
};

// Kilobytes.
inline long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
