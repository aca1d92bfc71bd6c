#pragma once
// The orders on Serflash's command line: port, four order words, firmware image and
// project directory.
#include <string>
#include <vector>

namespace sf {

struct Orders {
    std::string port;
    bool writeFirmware = false;
    bool readFirmware = false;  // only together with writeFirmware
    bool writeProject = false;
    bool readProject = false;  // only together with writeProject
    std::string firmwareFile;
    std::string projectDir;
    int argumentCount = 0;

    bool anyUpdate() const { return writeFirmware || writeProject; }
    // The project file: the project directory with "bank.bin" appended directly.
    std::string projectFile() const { return projectDir + "bank.bin"; }
};

// The arguments after the program name, quotes already removed.
Orders ParseOrders(const std::vector<std::string>& args);

}  // namespace sf
