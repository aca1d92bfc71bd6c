#include "app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ms {

QImage drawAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 256 x 256 grid, the same as the SVG.
    p.scale(size / 256.0, size / 256.0);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x4e, 0x79));
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 40, 40);

    // The two bus wires.
    p.setPen(QPen(QColor(0xf4, 0xd0, 0x3f), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(40, 220), QPointF(216, 220));
    p.drawLine(QPointF(40, 230), QPointF(216, 230));

    // The dial.
    p.setPen(QPen(QColor(0x0d, 0x2a, 0x45), 8));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(128, 124), 80, 80);
    p.setPen(QPen(QColor(0x2e, 0x8b, 0x57), 10, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(66, 62, 124, 124), -30 * 16, 240 * 16);

    // The needle and its hub.
    p.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(128, 124), QPointF(163.4, 81.9));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0d, 0x2a, 0x45));
    p.drawEllipse(QPointF(128, 124), 10, 10);
    return image;
}

QIcon appIcon() {
    QIcon icon;
    for (int size : kAppIconSizes) icon.addPixmap(QPixmap::fromImage(drawAppIcon(size)));
    return icon;
}

}  // namespace ms
