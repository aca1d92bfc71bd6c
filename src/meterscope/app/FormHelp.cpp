/*
 * Builds the about box and draws its two pictures in code, so no image files are needed. The
 * constructor lays out the pictures, the facts and the links, and makeLink routes a click on any
 * link through opener_, which setUrlOpener can replace at any time. Widgets get the dialog as
 * parent and are deleted with it. The picture functions are static, and the main window takes its
 * icon from one of them without needing a dialog.
 */
#include "app/FormHelp.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/WebLinks.h"
#include "project/ConfigExport.h"

namespace ms {

TFormhelp::TFormhelp(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setObjectName("Formhelp");
    setWindowTitle("About...");
    resize(376, 236);
    // The white background matches the white that both pictures are filled with, so their edges do
    // not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* product = new QLabel(this);
    product->setObjectName("Image1");
    product->setPixmap(QPixmap::fromImage(productPicture()));
    auto* logo = new QLabel(this);
    logo->setObjectName("Image2");
    logo->setPixmap(QPixmap::fromImage(makerLogo()));

    softwareLink_ = makeLink("QS4091", weblinks::kSoftwareDownload,
                             "Download the last version of QS4091 software");
    manualLink_ = makeLink("QM4091", weblinks::kManual, "Open the last web manual");
    homeLink_ = makeLink(weblinks::kHomePageText, weblinks::kHomePage, QString());

    auto* facts = new QGridLayout;
    facts->addWidget(new QLabel("Software Code:", this), 0, 0);
    facts->addWidget(softwareLink_, 0, 1);
    facts->addWidget(new QLabel("Version:", this), 1, 0);
    // Built from pointer and length, so the version text need not end with a zero.
    facts->addWidget(new QLabel(QString::fromLatin1(kProgramVersion.data(), kProgramVersion.size()), this), 1, 1);
    facts->addWidget(new QLabel("Document Code:  ", this), 2, 0);
    facts->addWidget(manualLink_, 2, 1);
    facts->addWidget(homeLink_, 3, 0, 1, 2);
    facts->setColumnStretch(1, 1);

    auto* upper = new QHBoxLayout;
    upper->addWidget(product, 0, Qt::AlignTop);
    upper->addSpacing(12);
    upper->addLayout(facts, 1);

    auto* close = new QPushButton("Close", this);
    close->setObjectName("Close");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(logo, 0, Qt::AlignLeft);
    layout->addLayout(upper, 1);
    layout->addWidget(close, 0, Qt::AlignRight);
}

// Returns a label owned by the dialog. The text doubles as the object name, by which the label can
// be found.
QLabel* TFormhelp::makeLink(const QString& text, const QString& url, const QString& hint) {
    // Both values go into a single arg call, which replaces the two markers in one pass; with
    // chained calls a "%2" inside the address would be taken for a marker. Escaping keeps quotes
    // and ampersands from breaking the anchor.
    auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(),
                                                                  text.toHtmlEscaped()),
                             this);
    label->setObjectName(text);
    label->setToolTip(hint);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With external links switched on, QLabel would open the address itself and not emit
    // linkActivated, so opener_ would be bypassed.
    label->setOpenExternalLinks(false);
    // opener_ is read at the time of the click, so a replacement set after construction takes
    // effect. An empty opener makes the click do nothing.
    connect(label, &QLabel::linkActivated, this,
            [this](const QString& link) { if (opener_) opener_(QUrl(link)); });
    return label;
}

// Centres the box over its parent at each show, since the main window keeps one instance and the
// parent may have moved. The move comes after the base call so that it overrides any position
// chosen there. At 376 x 236 the corner lies 188 left of and 118 above the parent's centre.
void TFormhelp::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget())
        move(owner->geometry().center() - QPoint(width() / 2, height() / 2));
}

// A master module on a DIN rail: grey housing, a terminal row and two LEDs.
QImage TFormhelp::productPicture() {
    QImage img(81, 81, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be filled before drawing.
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(180, 180, 185));
    p.drawRect(0, 36, 81, 10);  // rail
    p.setPen(QColor(70, 70, 80));
    p.setBrush(QColor(225, 228, 232));
    // Painted after the rail, so the housing covers its middle and the rail shows only at the left
    // and right edges.
    p.drawRoundedRect(16, 8, 49, 66, 4, 4);
    p.setBrush(QColor(40, 90, 160));
    p.drawRect(22, 16, 37, 12);
    p.setBrush(QColor(60, 60, 60));
    for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(25 + i * 10, 64), 3, 3);
    p.setBrush(QColor(0, 170, 0));
    p.drawEllipse(QPointF(26, 40), 2.5, 2.5);
    p.setBrush(QColor(230, 140, 0));
    p.drawEllipse(QPointF(34, 40), 2.5, 2.5);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(22, 16, 37, 12), Qt::AlignCenter, "QD4091");
    return img;
}

// The maker's name beside a small wave mark.
QImage TFormhelp::makerLogo() {
    QImage img(281, 33, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath wave;
    wave.moveTo(2, 20);
    wave.cubicTo(10, 2, 18, 32, 28, 12);
    p.setPen(QPen(QColor(0, 90, 170), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(wave);
    QFont f = p.font();
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0, 60, 130));
    // The wave ends at x = 28 and its 4 pixel round pen reaches 30, so text starting at 38 leaves
    // a gap of 8. The rectangle runs to the right edge: 38 + 243 = 281.
    p.drawText(QRect(38, 0, 243, 33), Qt::AlignVCenter | Qt::AlignLeft, "KORVEX");
    return img;
}

}  // namespace ms
