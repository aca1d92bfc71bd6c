// Serflash: writes the firmware image and the device project of the master hardware
// through its serial bootloader, and reads them back for verification.
//   Serflash PORT FW|NO FR|NO PW|NO PR|NO FIRMWARE-FILE PROJECT-DIR
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "TFUpdate.h"

namespace {

constexpr const char* kHelp =
    "Usage: Serflash PORT FW|NO FR|NO PW|NO PR|NO \"FIRMWARE-FILE\" \"PROJECT-DIR\"\n"
    "       Serflash --help | --version\n"
    "\n"
    "Writes the firmware image (FW) and the device project (PW) into the M-Bus master\n"
    "through its serial bootloader at 115200 baud, and reads them back for verification\n"
    "(FR, PR). Meterscope starts it from \"Update Firmware - Serial Device\". Without\n"
    "arguments it opens the engineering panel.\n";

}  // namespace

int main(int argc, char** argv) {
    // Only a lone --help or --version: the seven order arguments are never taken for them.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Serflash %s\n", sf::kSerflashVersion);
        return 0;
    }
    QApplication app(argc, argv);
    sf::TFUpdate window(QApplication::arguments().mid(1));
    if (window.endRequested()) return 0;
    window.show();
    return app.exec();
}
