// meterscope-bootsim: the master hardware in its bootloader, on a pseudo-terminal.
//   --link PATH        also reachable through the symbolic link PATH
//   --protected        the protection word forbids writing
//   --fault K[,N[,S]]  fault K (badcheck, silent, truncated, lowercase, okwrongplace,
//                      late, refuse, forget) on N answers (0: all) after the first S answers;
//                      may be given more than once (the first that covers an answer applies)
//   --dump PREFIX      memory to PREFIX.program / PREFIX.external on SIGUSR1 and at the end
//   --load-firmware F  start with file F in the firmware area
//   --baud N           wire speed of the pacing (0: none)
//   --read-ms N        the device's own time before a block answer (default 1)
//   --help, --version
// Prints the pseudo-terminal's path on the first line of standard output.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <vector>

#include "BootServer.h"
#include "project/ConfigExport.h"

namespace {

std::atomic<bool> gStop{false};
std::atomic<bool> gDump{false};

void OnStop(int) {
    gStop = true;
}
void OnDump(int) {
    gDump = true;
}

constexpr const char* kUsage =
    "usage: meterscope-bootsim [--link PATH] [--protected] [--fault K[,N[,S]]]... "
    "[--dump PREFIX] [--load-firmware FILE] [--baud N] [--read-ms N]\n";

constexpr const char* kHelp =
    "\n"
    "The M-Bus master hardware in its bootloader, on a pseudo-terminal, for Serflash.\n"
    "Prints the pseudo-terminal's path on the first line of standard output and runs\n"
    "until SIGTERM or SIGINT.\n"
    "\n"
    "  --link PATH          also reachable through the symbolic link PATH\n"
    "  --protected          the protection word forbids writing\n"
    "  --fault K[,N[,S]]    fault K on N answers (0: all) after the first S answers;\n"
    "                       K is badcheck, silent, truncated, lowercase, okwrongplace,\n"
    "                       late, refuse or forget; may be given more than once\n"
    "  --dump PREFIX        memory to PREFIX.program and PREFIX.external on SIGUSR1\n"
    "                       and at the end\n"
    "  --load-firmware F    start with file F in the firmware area\n"
    "  --baud N             wire speed of the pacing (default 115200; 0: none)\n"
    "  --read-ms N          the device's own time before a block answer (default 1)\n"
    "  --help, --version    this text, the version\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link, dump, firmware;
    bool isProtected = false;
    bootsim::ServerOptions options;
    bootsim::Timing timing;
    std::vector<bootsim::FaultPlan> plans;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("meterscope-bootsim %.*s\n", static_cast<int>(ms::kProgramVersion.size()),
                        ms::kProgramVersion.data());
            return 0;
        }
        if (a == "--link" && hasValue)
            link = argv[++i];
        else if (a == "--dump" && hasValue)
            dump = argv[++i];
        else if (a == "--load-firmware" && hasValue)
            firmware = argv[++i];
        else if (a == "--read-ms" && hasValue)
            timing.readMs = std::atoi(argv[++i]);
        else if (a == "--baud" && hasValue)
            options.baud = std::atoi(argv[++i]);
        else if (a == "--fault" && hasValue) {
            const bootsim::FaultPlan plan = bootsim::ParseFaultPlan(argv[++i]);
            if (plan.fault == bootsim::Fault::None) return Usage();
            plans.push_back(plan);
        } else if (a == "--protected")
            isProtected = true;
        else
            return Usage();
    }
    bootsim::BootDevice device(isProtected, timing);
    for (const bootsim::FaultPlan& plan : plans) device.addFault(plan);
    if (!firmware.empty()) {
        std::ifstream in(firmware, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 0x20000),
                    device.program().begin() + 0x4000);
    }
    bootsim::Pty pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "meterscope-bootsim: no pseudo-terminal\n");
        return 1;
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(pty.path().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "meterscope-bootsim: cannot create %s\n", link.c_str());
            return 1;
        }
    }
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    std::signal(SIGUSR1, OnDump);
    std::printf("%s\n", pty.path().c_str());
    std::fflush(stdout);

    options.dumpRequest = &gDump;
    options.dumpPrefix = dump;
    std::atomic<bool> serverStop{false};
    std::thread server([&] { bootsim::ServeBoot(pty.master(), device, options, serverStop); });
    while (!gStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    serverStop = true;
    server.join();
    if (!link.empty()) ::unlink(link.c_str());
    if (!dump.empty() && !bootsim::DumpMemory(device, dump)) return 1;
    return 0;
}
