// Serflash: writes the firmware image and the device project of the master hardware
// through its serial bootloader, and reads them back for verification.
//   Serflash PORT FW|NO FR|NO PW|NO PR|NO FIRMWARE-FILE PROJECT-DIR
#include <QApplication>

#include "TFUpdate.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    sf::TFUpdate window(QApplication::arguments().mid(1));
    if (window.endRequested()) return 0;
    window.show();
    return app.exec();
}
