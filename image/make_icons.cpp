// Draws the icon pictures of the variable list (24 x 24 BMP files) into the folder
// given on the command line. Run at build time; the program loads them from its
// "image" folder.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// The shapes below use fixed coordinates made for 24 pixels. A larger value alone would widen the
// canvas and the default text box but leave the shapes at their old size.
constexpr int kSize = 24;
using Draw = std::function<void(QPainter&)>;

// Centres the text in the box, by default the whole picture. The painter keeps this pen and font
// afterwards, so a shape drawn later must set its own pen.
void label(QPainter& p, const QString& text, QColor color, QRect box = QRect(0, 0, kSize, kSize),
           int pixels = 10) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // A size in pixels, unlike one in points, does not depend on the screen resolution of the
    // build machine.
    f.setPixelSize(pixels);
    f.setBold(true);
    p.setFont(f);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

void bolt(QPainter& p, QColor fill) {
    // The points go round the outline, and drawPolygon closes it from (15, 2) back to (14, 2),
    // which gives a tip one pixel wide.
    const QPointF pts[] = {{14, 2}, {5, 13}, {11, 13}, {9, 22}, {19, 10}, {13, 10}, {15, 2}};
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(fill);
    p.drawPolygon(pts, 7);
}

void clock(QPainter& p, QColor ring) {
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.setPen(QPen(Qt::black, 2));
    // Both hands start at the ring's centre: the long one points straight up, the short one close
    // to four.
    p.drawLine(QPointF(12, 12), QPointF(12, 6));
    p.drawLine(QPointF(12, 12), QPointF(16, 14));
}

// x is the left edge of the tube, and the bulb reaches from x - 2 to x + 8. With the default 8 the
// bulb covers 6 to 16; with 4 it covers 2 to 12 and leaves the right side free for a second sign.
void thermometer(QPainter& p, QColor liquid, qreal x = 8) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(x, 2, 6, 15), 3, 3);
    p.setBrush(liquid);
    p.drawEllipse(QRectF(x - 2, 14, 10, 9));
    // The column is drawn last and without an outline, so that it runs into the bulb and hides the
    // bulb's edge between them. The painter is left with no pen, so callers that draw on must set
    // one.
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(x + 2, 7, 2, 9));
}

void drop(QPainter& p) {
    QPainterPath path;
    path.moveTo(12, 2);
    // The left side goes down in two curves and the right side mirrors it back up. The control
    // points lie above and below (4, 15), so the curves meet there without a corner.
    path.cubicTo(12, 2, 4, 12, 4, 15);
    path.cubicTo(4, 20, 8, 22, 12, 22);
    path.cubicTo(16, 22, 20, 20, 20, 15);
    path.cubicTo(20, 12, 12, 2, 12, 2);
    p.setPen(QPen(QColor(0, 0, 128), 1));
    p.setBrush(QColor(30, 120, 230));
    p.drawPath(path);
}

// Each entry pairs a file name with its drawing. The names are what the loading program looks for,
// so they must stay exactly as spelt, and main writes the files in this order.
const std::pair<const char*, Draw> kIcons[] = {
    {"energy.bmp", [](QPainter& p) { bolt(p, QColor(255, 210, 0)); }},
    {"volume.bmp", [](QPainter& p) { drop(p); }},
    {"mass.bmp",
     [](QPainter& p) {
         const QPointF pts[] = {{7, 7}, {17, 7}, {21, 21}, {3, 21}};
         p.setPen(QPen(Qt::black, 1));
         p.setBrush(QColor(110, 110, 110));
         p.drawPolygon(pts, 4);
         // Without this the ring on top would be filled with the grey of the weight.
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(9, 2, 6, 6));
         label(p, "kg", Qt::white, QRect(3, 9, 18, 12), 8);
     }},
    {"time.bmp", [](QPainter& p) { clock(p, QColor(0, 0, 160)); }},
    {"optime.bmp",
     [](QPainter& p) {
         clock(p, QColor(0, 140, 0));
         // clock() leaves a black pen two pixels wide, which would outline the small triangle.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0, 140, 0));
         const QPointF play[] = {{15, 15}, {23, 19}, {15, 23}};
         p.drawPolygon(play, 3);
     }},
    {"power.bmp",
     [](QPainter& p) {
         p.setPen(QPen(QColor(200, 90, 0), 2));
         p.setBrush(QColor(255, 235, 200));
         p.drawEllipse(QRectF(2, 2, 20, 20));
         label(p, "W", QColor(200, 90, 0), QRect(0, 0, kSize, kSize), 12);
     }},
    {"temperature.bmp", [](QPainter& p) { thermometer(p, QColor(220, 0, 0)); }},
    {"tempdiff.bmp",
     [](QPainter& p) {
         thermometer(p, QColor(220, 0, 0), 4);
         // The capital delta is given by its code point, so it does not depend on the encoding of
         // the source. Its box starts at 11, just right of the tube, which ends at 10.
         label(p, QString(QChar(0x0394)), QColor(0, 0, 128), QRect(11, 2, 13, 14), 11);
     }},
    {"extTempbmp.bmp",
     [](QPainter& p) {
         thermometer(p, QColor(0, 90, 220), 4);
         p.setPen(QPen(QColor(230, 160, 0), 1));
         p.setBrush(QColor(255, 210, 0));
         p.drawEllipse(QRectF(14, 3, 8, 8));
     }},
    {"pressure.bmp",
     [](QPainter& p) {
         p.setPen(QPen(Qt::black, 1));
         p.setBrush(Qt::white);
         p.drawEllipse(QRectF(2, 2, 20, 20));
         p.setPen(QPen(QColor(200, 0, 0), 2));
         p.drawLine(QPointF(12, 12), QPointF(18, 6));
         p.setPen(QPen(Qt::black, 1));
         label(p, "bar", Qt::black, QRect(2, 13, 20, 8), 7);
     }},
    {"timer.bmp",
     [](QPainter& p) {
         // The points follow the outline round, narrowing to a waist from 11 to 13 at half height.
         const QPointF glass[] = {{5, 3}, {19, 3}, {13, 12}, {19, 21}, {5, 21}, {11, 12}};
         p.setPen(QPen(QColor(100, 60, 0), 1));
         p.setBrush(QColor(255, 230, 150));
         p.drawPolygon(glass, 6);
         p.setPen(QPen(QColor(100, 60, 0), 2));
         p.drawLine(3, 2, 21, 2);
         p.drawLine(3, 22, 21, 22);
     }},
    {"pwd.bmp",
     [](QPainter& p) {
         p.setPen(QPen(QColor(90, 90, 90), 3));
         p.setBrush(Qt::NoBrush);
         // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so this is
         // the upper half. The body is drawn afterwards and covers the lower ends of the bow.
         p.drawArc(QRectF(7, 2, 10, 12), 0, 180 * 16);
         p.setPen(QPen(Qt::black, 1));
         p.setBrush(QColor(220, 170, 0));
         p.drawRect(QRectF(4, 9, 16, 13));
         p.setBrush(Qt::black);
         p.drawEllipse(QRectF(10, 13, 4, 4));
     }},
    {"error.bmp",
     [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(220, 0, 0));
         p.drawEllipse(QRectF(2, 2, 20, 20));
         label(p, "!", Qt::white, QRect(0, 0, kSize, kSize), 16);
     }},
    {"retry.bmp",
     [](QPainter& p) {
         p.setPen(QPen(QColor(0, 128, 0), 3));
         p.setBrush(Qt::NoBrush);
         // Starts at twelve o'clock and turns 270 degrees anticlockwise, leaving the upper right
         // quarter open. The arrow head sits at the start, centred on y = 4, and points into the
         // gap.
         p.drawArc(QRectF(4, 4, 16, 16), 90 * 16, 270 * 16);
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0, 128, 0));
         const QPointF head[] = {{10, 0}, {16, 4}, {10, 8}};
         p.drawPolygon(head, 3);
     }},
    {"electric.bmp",
     [](QPainter& p) {
         p.setPen(QPen(QColor(0, 0, 160), 1));
         p.setBrush(QColor(210, 225, 255));
         // The frame goes first, because its filling would cover the bolt.
         p.drawRect(QRectF(1, 1, 22, 22));
         bolt(p, QColor(0, 90, 255));
     }},
    {"reservate.bmp",
     [](QPainter& p) {
         p.setPen(QPen(QColor(120, 120, 120), 1));
         p.setBrush(QColor(225, 225, 225));
         p.drawRect(QRectF(2, 2, 20, 20));
         label(p, "R", QColor(100, 100, 100), QRect(0, 0, kSize, kSize), 14);
     }},
    {"limittemperature.bmp",
     [](QPainter& p) {
         thermometer(p, QColor(220, 0, 0), 5);
         p.setPen(QPen(QColor(0, 0, 200), 2));
         p.drawLine(QPointF(13, 8), QPointF(22, 8));
         p.drawLine(QPointF(13, 14), QPointF(22, 14));
     }},
};

}  // namespace

// Returns 2 for a wrong call and 1 when the folder or a picture cannot be written. The first
// failure ends the run, and pictures already written stay.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Qt needs the application object before text can be drawn. It comes after the argument check
    // because it may take Qt's own options out of argv.
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder itself with its missing parents, and succeeds when it already
    // exists.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    for (const auto& [name, draw] : kIcons) {
        QImage image(kSize, kSize, QImage::Format_RGB32);
        // A new QImage has undefined pixels, so the background must be filled before drawing.
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        // Ends the painting before the image is saved.
        p.end();
        if (!image.save(out.filePath(QString::fromLatin1(name)), "BMP")) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
