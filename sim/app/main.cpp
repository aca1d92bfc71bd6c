// meterscope-sim: the M-Bus master hardware and its meters, for trying Meterscope
// without devices. See --help.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "Options.h"
#include "bus/Codes.h"
#include "project/ConfigExport.h"
#include "RealTimeMaster.h"

namespace {

volatile std::sig_atomic_t gStop = 0;  // set by the signal handler only
void OnSignal(int) {
    gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    simapp::Options options;
    if (auto error = simapp::ParseOptions(argc, argv, options); !error.empty()) {
        std::cerr << "meterscope-sim: " << error << "\n(see meterscope-sim --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << simapp::HelpText();
        return 0;
    }
    if (options.version) {
        std::cout << "meterscope-sim " << ms::kProgramVersion << '\n';
        return 0;
    }
    sim::BusModel bus;
    if (!options.busFile.empty()) {
        if (auto error = bus.loadFile(options.busFile); !error.empty()) {
            std::cerr << "meterscope-sim: " << options.busFile << ": " << error << "\n";
            return 2;
        }
    }
    std::FILE* log = nullptr;
    if (!options.logFile.empty()) {
        log = std::fopen(options.logFile.c_str(), "w");
        if (!log) {
            std::perror(("meterscope-sim: " + options.logFile).c_str());
            return 2;
        }
    }

    // SIGINT and SIGTERM are blocked except while the loop waits, so that they end
    // the wait at once and never interrupt anything else.
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        simapp::RealTimeMaster master(bus, log);
        master.setEcho(options.echo);
        std::string error = master.openPty(options.ptyLink, options.ptyTransparent);
        if (error.empty() && options.udp)
            error = master.openUdp(options.udpAddress, options.udpPort, options.udpPeer);
        sim::ComPortSetting tcpSetting;
        tcpSetting.baud = options.tcpRate;
        tcpSetting.parity = ms::ParityRowOfLetter(options.tcpParity)->rfc2217;
        std::uint16_t tcpPort = 0, rfc2217Port = 0;
        if (error.empty() && !options.tcpAddress.empty()) {
            error = master.openTcp(options.tcpAddress, options.tcpPort, false, tcpSetting);
            tcpPort = master.tcpPort();
        }
        if (error.empty() && !options.rfc2217Address.empty()) {
            sim::ComPortSetting rfc2217Setting = tcpSetting;
            rfc2217Setting.fixed = options.rfc2217Fixed;
            error = master.openTcp(options.rfc2217Address, options.rfc2217Port, true, rfc2217Setting);
            rfc2217Port = master.tcpPort();
        }
        if (error.empty() && options.listenPauseMs >= 0)
            master.listen(bus, {options.listenPauseMs});
        if (!error.empty()) {
            std::cerr << "meterscope-sim: " << error << "\n";
            status = 1;
        } else {
            std::cout << "meterscope-sim: " << bus.slaves.size() << " meters on the bus\n";
            std::cout << "meterscope-sim: serial port " << master.ptyPath() << "\n";
            if (!options.ptyLink.empty())
                std::cout << "meterscope-sim: serial port link " << options.ptyLink << " -> "
                          << master.ptyPath() << "\n";
            if (options.ptyTransparent)
                std::cout << "meterscope-sim: the serial port is a transparent level converter"
                          << (options.echo ? " that echoes" : "") << "\n";
            if (options.udp)
                std::cout << "meterscope-sim: UDP on " << options.udpAddress << ":"
                          << options.udpPort << "\n";
            const std::string rate = std::to_string(options.tcpRate) + options.tcpParity;
            if (!options.tcpAddress.empty())
                std::cout << "meterscope-sim: TCP gateway (raw, " << rate << ") on "
                          << options.tcpAddress << " port " << tcpPort << "\n";
            if (!options.rfc2217Address.empty())
                std::cout << "meterscope-sim: TCP gateway (RFC 2217, "
                          << (options.rfc2217Fixed ? "fixed at " : "starts at ") << rate << ") on "
                          << options.rfc2217Address << " port " << rfc2217Port << "\n";
            std::cout << "meterscope-sim: running, stop with Ctrl+C" << std::endl;
            master.run(waitMask, gStop);
        }
    }
    if (log) std::fclose(log);
    return status;
}
