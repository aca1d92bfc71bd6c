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
    // Transparent links: the pseudo-terminal as a level converter, TCP gateways.
    bool ptyTransparent = false;
    bool echo = false;
    std::string tcpAddress;  // empty: no raw TCP server
    std::uint16_t tcpPort = 0;
    std::string rfc2217Address;  // empty: no RFC 2217 server
    std::uint16_t rfc2217Port = 0;
    bool rfc2217Fixed = false;  // the RFC 2217 gateway keeps --tcp-rate whatever is asked
    std::uint32_t tcpRate = 2400;
    char tcpParity = 'E';  // N, O or E
};

// Empty text on success, else what is wrong with the command line.
std::string ParseOptions(int argc, char** argv, Options& options);
const char* HelpText();

}  // namespace simapp
