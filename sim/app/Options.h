#pragma once
// Command line of meterscope-sim.
#include <cstdint>
#include <string>

namespace simapp {

struct Options {
    std::string busFile;
    std::string ptyLink;
    std::string udpAddress;
    std::uint16_t udpPort = 0;
    bool udp = false;
    std::string udpPeer;
    std::string logFile;
    int listenPauseMs = -1;  // -1: no other master on the bus
    bool help = false;
    bool version = false;
};

// Empty text on success, else what is wrong with the command line.
std::string ParseOptions(int argc, char** argv, Options& options);
const char* HelpText();

}  // namespace simapp
