// Netflash stand-in: checks the argument line, records it (one argument a line) to the
// file named by --record FILE or by NETFLASH_RECORD, and ends. It talks to no device.
//   Netflash [--record FILE] ADDRESS 2007 FW|NO FR|NO PW|NO PR|NO IMAGE PROJECT
//   Netflash --help | --version
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "NetflashArguments.h"
#include "project/ConfigExport.h"

namespace {

constexpr const char* kUsage =
    "usage: Netflash [--record FILE] ADDRESS 2007 FW|NO FR|NO PW|NO PR|NO IMAGE PROJECT\n"
    "       Netflash --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    // Only a lone option: the order arguments are never taken for one.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage
                  << "\nStand-in for the outside Ethernet updater, for trying Meterscope's\n"
                     "\"Update Firmware - Ethernet Device\" without a device: checks the argument\n"
                     "line, records it one argument a line to FILE (or to the file named by\n"
                     "NETFLASH_RECORD) and ends. It talks to no device.\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "Netflash stand-in " << ms::kProgramVersion << '\n';
        return 0;
    }
    std::string record;
    if (const char* env = std::getenv("NETFLASH_RECORD")) record = env;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc && args.empty()) {
            record = argv[++i];
            continue;
        }
        args.emplace_back(argv[i]);
    }
    const std::string wrong = netflash::CheckArguments(args);
    if (!record.empty()) {
        std::ofstream out(record, std::ios::trunc);
        for (const std::string& a : args) out << a << '\n';
        if (!out) {
            std::cerr << "Netflash: cannot write " << record << '\n';
            return 3;
        }
    }
    if (!wrong.empty()) {
        std::cerr << "Netflash: " << wrong << '\n' << kUsage;
        return 2;
    }
    std::cout << "Netflash stand-in: update of " << args[0] << " recorded, nothing sent\n";
    return 0;
}
