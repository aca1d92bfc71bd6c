// Netflash stand-in: checks the argument line, records it (one argument a line) to the
// file named by --record FILE or by NETFLASH_RECORD, and ends. It talks to no device.
//   Netflash [--record FILE] ADDRESS 2007 FW|NO FR|NO PW|NO PR|NO IMAGE PROJECT
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "NetflashArguments.h"

int main(int argc, char** argv) {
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
        std::cerr << "Netflash: " << wrong << '\n'
                  << "usage: Netflash [--record FILE] ADDRESS 2007 FW|NO FR|NO PW|NO PR|NO IMAGE "
                     "PROJECT\n";
        return 2;
    }
    std::cout << "Netflash stand-in: update of " << args[0] << " recorded, nothing sent\n";
    return 0;
}
