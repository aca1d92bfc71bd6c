// Draws the application icon into an icon theme tree:
// <folder>/<n>x<n>/apps/meterscope.png for every size the program uses.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/AppIcon.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: meterscope_make_app_icon <folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : ms::kAppIconSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(folder) || !ms::drawAppIcon(size).save(folder + "/meterscope.png")) {
            std::fprintf(stderr, "cannot write the %dx%d icon into %s\n", size, size,
                         qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
