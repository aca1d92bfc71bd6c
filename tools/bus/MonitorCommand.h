#pragma once
// meterscope-bus monitor: the window's monitor without the window. The core's Monitor
// reads the meters of each link in its own thread until Ctrl+C or SIGTERM; the readings go
// to standard output (one line or one JSON object per read), the monitor's CSV log and an
// MQTT broker.
#include <span>

namespace ms::cli {

// `args` are the arguments after "monitor"; returns the exit status.
int RunMonitor(std::span<char*> args, char* program);

}  // namespace ms::cli
