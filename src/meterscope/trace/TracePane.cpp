#include "trace/TracePane.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <algorithm>

#include "trace/Rtf.h"

namespace ms {
namespace {

constexpr int kFrameMs = 16;       // scroll bars and repaint at most this often
constexpr int kMargin = 3;         // pixels left of the text
constexpr qint64 kMaxFileSize = 512LL * 1024 * 1024;

QRgb ToQRgb(Rgb c) { return qRgb(c.r, c.g, c.b); }
Rgb FromQRgb(QRgb c) {
    return {static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
            static_cast<std::uint8_t>(qBlue(c))};
}

}  // namespace

TracePane::TracePane(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName("Memo1");
    QFont font("Arial");
    font.setPointSize(8);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);

    syncTimer_.setSingleShot(true);
    connect(&syncTimer_, &QTimer::timeout, this, &TracePane::syncView);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { follow_ = value >= verticalScrollBar()->maximum(); });

    addLines(QString::fromLatin1(kStartText), qRgb(0, 0, 0));
    addLines(QString(), qRgb(0, 0, 0));
    syncView();
}

void TracePane::appendLine(const QString& text, TraceColor color) {
    addLines(text, ToQRgb(RgbOf(color)));
    scheduleSync();
}

void TracePane::appendLine(const QString& text, const QColor& color) {
    addLines(text, color.rgb());
    scheduleSync();
}

void TracePane::addLines(const QString& text, QRgb rgb) {
    if (!text.contains(u'\n') && !text.contains(u'\r')) {
        lines_.push_back({text, rgb});
        return;
    }
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    for (const QString& part : normal.split(u'\n')) lines_.push_back({part, rgb});
}

QString TracePane::text() const {
    QStringList all;
    all.reserve(lineCount());
    for (const Line& line : lines_) all.push_back(line.text);
    return all.join(u'\n');
}

int TracePane::selectionFirst() const { return hasSelection() ? std::min(anchor_, caret_) : -1; }
int TracePane::selectionLast() const { return hasSelection() ? std::max(anchor_, caret_) : -1; }

void TracePane::selectLines(int first, int last) {
    if (lines_.empty() || first < 0) {
        anchor_ = caret_ = -1;
    } else {
        anchor_ = std::clamp(first, 0, lineCount() - 1);
        caret_ = std::clamp(last, 0, lineCount() - 1);
    }
    viewport()->update();
}

QString TracePane::selectedText() const {
    QStringList parts;
    for (int i = selectionFirst(); i >= 0 && i <= selectionLast(); ++i) {
        parts.push_back(lines_[i].text);
    }
    return parts.join(u'\n');
}

void TracePane::copy() {
    if (!hasSelection()) return;
    QGuiApplication::clipboard()->setText(selectedText());
}

void TracePane::deleteSelected() {
    if (!hasSelection()) return;
    lines_.erase(lines_.begin() + selectionFirst(), lines_.begin() + selectionLast() + 1);
    linesChanged();
}

void TracePane::selectAll() { selectLines(0, lineCount() - 1); }

void TracePane::clearAll() {
    std::vector<Line>().swap(lines_);  // give the memory of a long trace back
    follow_ = true;
    linesChanged();
}

void TracePane::linesChanged() {
    anchor_ = caret_ = -1;
    widest_ = 0;
    measuredUpTo_ = 0;
    syncView();
}

bool TracePane::saveRtf(const QString& path, QString* error) const {
    std::vector<RtfLine> out;
    out.reserve(lines_.size());
    for (const Line& line : lines_) out.push_back({line.text.toStdString(), FromQRgb(line.rgb)});
    const std::string document = WriteRtf(out);

    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(document.data(), static_cast<qint64>(document.size())) ==
                        static_cast<qint64>(document.size()) &&
                    file.commit();
    if (!ok && error) {
        *error = QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    }
    return ok;
}

bool TracePane::loadRtf(const QString& path, QString* error) {
    QString reason;
    RtfReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else if (file.size() > kMaxFileSize) {
        reason = QStringLiteral("the file is larger than %1 MiB").arg(kMaxFileSize >> 20);
    } else {
        const QByteArray bytes = file.readAll();
        result = ReadRtf(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!result.ok()) reason = QString::fromStdString(result.error);
    }
    if (!reason.isEmpty()) {
        const QString message =
            QStringLiteral("Error: the trace file \"%1\" was not loaded: %2").arg(path, reason);
        if (error) *error = message;
        appendLine(message, TraceColor::Red);
        return false;
    }

    std::vector<Line> loaded;
    loaded.reserve(result.lines.size());
    for (const RtfLine& line : result.lines) {
        loaded.push_back({QString::fromStdString(line.text), ToQRgb(line.color)});
    }
    lines_.swap(loaded);
    follow_ = true;
    linesChanged();
    return true;
}

void TracePane::scheduleSync() {
    if (!lastSync_.isValid() || lastSync_.elapsed() >= kFrameMs) {
        syncView();
    } else if (!syncTimer_.isActive()) {
        syncTimer_.start(static_cast<int>(kFrameMs - lastSync_.elapsed()));
    }
}

void TracePane::syncView() {
    syncTimer_.stop();
    lastSync_.start();
    for (; measuredUpTo_ < lineCount(); ++measuredUpTo_) {
        widest_ = std::max(widest_, textWidth(lines_[measuredUpTo_].text));
    }
    const int page = std::max(1, viewport()->height() / lineHeight());
    QScrollBar* v = verticalScrollBar();
    const bool follow = follow_;
    v->setPageStep(page);
    v->setRange(0, std::max(0, lineCount() - page));
    if (follow) v->setValue(v->maximum());
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(viewport()->width());
    h->setRange(0, std::max(0, widest_ + 2 * kMargin - viewport()->width()));
    viewport()->update();
}

int TracePane::lineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

// Trace lines are nearly always ASCII: their width is summed from a table of advances
// (a long trace would otherwise spend most of its time shaping text nobody looks at);
// anything else is measured by the font.
int TracePane::textWidth(const QString& text) const {
    if (asciiAdvance_.empty()) {
        const QFontMetrics fm = fontMetrics();
        asciiAdvance_.resize(128);
        for (int c = 0; c < 128; ++c) asciiAdvance_[c] = fm.horizontalAdvance(QChar(c));
    }
    int width = 0;
    for (QChar c : text) {
        if (c.unicode() >= 128) return fontMetrics().horizontalAdvance(text);
        width += asciiAdvance_[c.unicode()];
    }
    return width;
}

int TracePane::lineAt(int y) const {
    if (lines_.empty()) return -1;
    const int line = verticalScrollBar()->value() + std::max(0, y) / lineHeight();
    return std::min(line, lineCount() - 1);
}

void TracePane::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int h = lineHeight();
    const int ascent = fontMetrics().ascent();
    const int x = kMargin - horizontalScrollBar()->value();
    const int width = viewport()->width();
    const int height = viewport()->height();
    const int first = selectionFirst();
    const int last = selectionLast();
    for (int i = verticalScrollBar()->value(), y = 0; i < lineCount() && y < height; ++i, y += h) {
        if (i >= first && i <= last) {
            p.fillRect(0, y, width, h, palette().color(QPalette::Highlight));
            p.setPen(palette().color(QPalette::HighlightedText));
        } else {
            p.setPen(QColor::fromRgb(lines_[i].rgb));
        }
        p.drawText(x, y + ascent, lines_[i].text);
    }
}

void TracePane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    syncView();
}

void TracePane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        asciiAdvance_.clear();
        widest_ = 0;
        measuredUpTo_ = 0;
        syncView();
    }
}

void TracePane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int line = lineAt(event->position().toPoint().y());
    if (line < 0) return;
    if ((event->modifiers() & Qt::ShiftModifier) && hasSelection()) {
        caret_ = line;
    } else {
        anchor_ = caret_ = line;
    }
    viewport()->update();
}

void TracePane::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !hasSelection()) return;
    const int y = event->position().toPoint().y();
    QScrollBar* v = verticalScrollBar();
    if (y < 0) v->setValue(v->value() - 1);
    if (y >= viewport()->height()) v->setValue(v->value() + 1);
    caret_ = lineAt(std::min(y, viewport()->height() - 1));
    viewport()->update();
}

void TracePane::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void TracePane::keyPressEvent(QKeyEvent* event) {
    QScrollBar* v = verticalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        v->setValue(v->minimum());
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        v->setValue(v->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TracePane::contextMenuEvent(QContextMenuEvent* event) {
    ensurePopup()->popup(event->globalPos());
}

QMenu* TracePane::ensurePopup() {
    if (!popup_) {
        popup_ = new QMenu(this);
        popup_->setObjectName("PopupMenu1");
        popup_->addAction("Copy", this, &TracePane::copy)->setObjectName("Copy");
        popup_->addAction("Delete", this, &TracePane::deleteSelected)->setObjectName("Delete");
        popup_->addSeparator();
        popup_->addAction("Select All", this, &TracePane::selectAll)->setObjectName("Select All");
        popup_->addAction("Clear All", this, &TracePane::clearAll)->setObjectName("Clear All");
    }
    return popup_;
}

}  // namespace ms
