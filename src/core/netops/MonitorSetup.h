#pragma once
// The watch list of a project: the meters the monitor reads, how each is read, the
// records ticked for the charts, the read interval, the telegrams per read and the log
// file. Kept in a file of its own in the project folder ("Monitor.xml"), beside the
// project's other files, which it leaves untouched.
#include <filesystem>
#include <string>
#include <vector>

#include "netops/Monitor.h"

namespace ms {

inline constexpr const char* kMonitorFileName = "Monitor.xml";

struct MonitorSetup {
    struct Meter {
        MonitorTarget target;
        std::vector<int> plotted;  // numbers in the variable list (from 1) of the ticked records
        bool operator==(const Meter&) const = default;
    };
    std::vector<Meter> meters;
    int intervalMs = kMonitorDefaultIntervalMs;
    int telegramLimit = kMonitorDefaultTelegramLimit;
    bool failuresOnly = false;
    std::string logPath;  // empty: chosen at Start
    bool operator==(const MonitorSetup&) const = default;
};

// What the monitor watches now (the log: the one of the run, or of the last one).
MonitorSetup SetupOf(const Monitor& monitor, const std::string& logPath);
// Replaces the monitor's meters and settings by the setup's; the monitor must be stopped.
void ApplySetup(Monitor& monitor, const MonitorSetup& setup);

// Written whole or not at all; an empty text, or why not (naming the file).
std::string SaveMonitorSetup(const std::filesystem::path& folder, const MonitorSetup& setup);
// `found` false (and an empty text) when the folder has no such file. A file that is
// not exactly what SaveMonitorSetup writes is refused with the reason, naming the file
// and, where it can, the element at fault; `setup` is then left as it was.
std::string LoadMonitorSetup(const std::filesystem::path& folder, MonitorSetup& setup, bool& found);

}  // namespace ms
