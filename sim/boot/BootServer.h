#pragma once
// The bootloader on a pseudo-terminal: reads requests from the master side, answers
// after the device's own time and at the wire speed of the link.
#include <atomic>
#include <string>

#include "BootDevice.h"

namespace bootsim {

// A pseudo-terminal made raw, with the simulator's own copy of the far end held open so
// that the port's settings survive a client closing it.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return master_ >= 0 && !path_.empty(); }
    int master() const { return master_; }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

struct ServerOptions {
    // Wire speed of the link: requests count as arrived and answers leave at this
    // speed (10 bits a character); 0 for no pacing.
    int baud = 115200;
    // Set from outside (a signal): the memory is dumped to dumpPrefix between requests.
    std::atomic<bool>* dumpRequest = nullptr;
    std::string dumpPrefix;
};

bool DumpMemory(BootDevice& device, const std::string& prefix);

// Serves `device` on `masterFd` until `stop` is set.
void ServeBoot(int masterFd, BootDevice& device, const ServerOptions& options,
               const std::atomic<bool>& stop);

// Writes the program memory to `prefix`.program and the external memory to
// `prefix`.external; false when a file cannot be written.
bool DumpMemory(BootDevice& device, const std::string& prefix);

}  // namespace bootsim
