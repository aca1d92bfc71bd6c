#include "trace/TracePane.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "trace/Rtf.h"

namespace ms {
namespace {

constexpr int kFrameMs = 16;       // scroll bars and repaint at most this often
constexpr int kMargin = 3;         // pixels left of the text
constexpr int kDragStep = 20;      // pixels a drag beyond the left or right edge scrolls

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
    // Without kerning a line's characters sit at the sums of their advances, so selection
    // and hit-testing can work from the advance table.
    font.setKerning(false);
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
        lines_.append(text, rgb);
        return;
    }
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    for (const QString& part : normal.split(u'\n')) lines_.append(part, rgb);
}

QString TracePane::text() const {
    QStringList all;
    all.reserve(lineCount());
    lines_.forEach(0, lineCount(), [&all](const Line& line) { all.push_back(line.text); });
    return all.join(u'\n');
}

TracePos TracePane::selectionStart() const {
    return hasSelection() ? std::min(anchor_, caret_) : TracePos{};
}

TracePos TracePane::selectionEnd() const {
    return hasSelection() ? std::max(anchor_, caret_) : TracePos{};
}

void TracePane::select(TracePos anchor, TracePos caret) {
    anchor_ = ClampPos(lines_, anchor);
    caret_ = ClampPos(lines_, caret);
    if (!anchor_.valid() || !caret_.valid()) anchor_ = caret_ = TracePos{};
    viewport()->update();
}

void TracePane::selectLines(int first, int last) {
    if (lines_.empty() || first < 0 || last < 0) return clearSelection();
    const int count = lineCount();
    first = std::min(first, count - 1);
    last = std::min(last, count - 1);
    if (first > last) std::swap(first, last);
    select({first, 0}, {last, lines_.lengthOf(last)});
}

QString TracePane::selectedText() const {
    return TextBetween(lines_, selectionStart(), selectionEnd());
}

void TracePane::copy() {
    if (!hasSelection()) return;
    QGuiApplication::clipboard()->setText(selectedText());
}

void TracePane::deleteSelected() {
    if (!hasSelection()) return;
    RemoveBetween(lines_, selectionStart(), selectionEnd());
    linesChanged();
}

void TracePane::selectAll() { selectLines(0, lineCount() - 1); }

void TracePane::clearAll() {
    lines_.clear();  // gives the memory and the file of a long trace back
    follow_ = true;
    linesChanged();
}

void TracePane::linesChanged() {
    anchor_ = caret_ = TracePos{};
    dragging_ = false;
    widest_ = 0;
    measuredUpTo_ = 0;
    syncView();
}

bool TracePane::writeRtf(const std::function<bool(std::string_view)>& put) const {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<Rgb> table;
    for (const QRgb rgb : lines_.colours()) {
        const Rgb c = FromQRgb(rgb);
        if (std::find(table.begin(), table.end(), c) == table.end()) table.push_back(c);
    }
    bool ok = true;
    std::string piece = RtfHead(table);
    lines_.forEach(0, lineCount(), [&](const Line& line) {
        if (!ok) return;
        const auto index = std::find(table.begin(), table.end(), FromQRgb(line.rgb)) - table.begin();
        AppendRtfParagraph(piece, line.text.toStdString(), static_cast<std::size_t>(index));
        if (piece.size() >= kPiece) {
            ok = put(piece);
            piece.clear();
        }
    });
    piece += kRtfEnd;
    return ok && put(piece);
}

bool TracePane::saveRtf(const QString& path, QString* error) const {
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && writeRtf([&file](std::string_view piece) {
                        return file.write(piece.data(), static_cast<qint64>(piece.size())) ==
                               static_cast<qint64>(piece.size());
                    }) && file.commit();
    if (!ok && error) {
        *error = QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    }
    return ok;
}

bool TracePane::loadRtf(const QString& path, QString* error) {
    QString reason;
    // The lines go straight into a store of the pane's kind (older ones to its file):
    // besides them only the line in hand is kept, and the file is mapped rather than
    // copied where the system allows it.
    std::unique_ptr<TraceStore> loaded = lines_.emptyLike();
    const auto take = [&loaded](std::string&& text, Rgb color) {
        loaded->append(QString::fromStdString(text), ToQRgb(color));
    };
    QFile file(path);
    // No limit on the size: every trace this pane saved must load again, and the trace
    // itself has none.
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        const qint64 size = file.size();
        const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
        QByteArray bytes;
        if (!mapped) bytes = file.readAll();
        const std::string_view text =
            mapped ? std::string_view(reinterpret_cast<const char*>(mapped),
                                      static_cast<std::size_t>(size))
                   : std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        const std::string fault = ReadRtf(text, take);
        if (!fault.empty()) reason = QString::fromStdString(fault);
    }
    if (!reason.isEmpty()) {
        const QString message =
            QStringLiteral("Error: the trace file \"%1\" was not loaded: %2").arg(path, reason);
        if (error) *error = message;
        appendLine(message, TraceColor::Red);
        return false;
    }

    lines_.swap(*loaded);  // the old lines and their file go with loaded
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
    lines_.forEach(measuredUpTo_, lineCount(),
                   [this](const Line& line) { widest_ = std::max(widest_, textWidth(line.text)); });
    measuredUpTo_ = lineCount();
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

// Trace lines are nearly always ASCII: their widths and the places of their characters
// are summed from a table of advances (a long trace would otherwise spend most of its
// time shaping text nobody looks at); anything else is laid out by the font.
const std::vector<qreal>& TracePane::advances() const {
    if (asciiAdvance_.empty()) {
        const QFontMetricsF fm(font());
        asciiAdvance_.resize(128);
        for (int c = 0; c < 128; ++c) asciiAdvance_[c] = fm.horizontalAdvance(QChar(c));
    }
    return asciiAdvance_;
}

namespace {

bool IsAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
}

// One unwrapped line laid out in the font, for text beyond ASCII.
struct LaidOutLine {
    LaidOutLine(const QString& text, const QFont& font) : layout(text, font) {
        layout.beginLayout();
        line = layout.createLine();
        layout.endLayout();
    }
    QTextLayout layout;
    QTextLine line;
};

}  // namespace

int TracePane::textWidth(const QString& text) const {
    const std::vector<qreal>& advance = advances();
    qreal width = 0;
    for (QChar c : text) {
        if (c.unicode() >= 128)
            return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text)));
        width += advance[c.unicode()];
    }
    return static_cast<int>(std::ceil(width));
}

qreal TracePane::xOfColumn(const QString& text, int column) const {
    column = std::clamp(column, 0, static_cast<int>(text.size()));
    if (!IsAscii(text)) return LaidOutLine(text, font()).line.cursorToX(column);
    const std::vector<qreal>& advance = advances();
    qreal x = 0;
    for (int i = 0; i < column; ++i) x += advance[text[i].unicode()];
    return x;
}

int TracePane::columnAt(const QString& text, qreal x) const {
    if (!IsAscii(text)) {
        return LaidOutLine(text, font()).line.xToCursor(x, QTextLine::CursorBetweenCharacters);
    }
    const std::vector<qreal>& advance = advances();
    const int size = static_cast<int>(text.size());
    qreal left = 0;
    for (int i = 0; i < size; ++i) {
        const qreal width = advance[text[i].unicode()];
        if (x < left + width / 2) return i;
        left += width;
    }
    return size;
}

int TracePane::lineAt(int y) const {
    if (lines_.empty()) return -1;
    const int line = verticalScrollBar()->value() + std::max(0, y) / lineHeight();
    return std::min(line, lineCount() - 1);
}

TracePos TracePane::posAt(QPoint point) const {
    const int line = lineAt(point.y());
    if (line < 0) return {};
    const qreal x = point.x() + horizontalScrollBar()->value() - kMargin;
    return {line, columnAt(lines_.line(line).text, x)};
}

QPoint TracePane::pointAt(TracePos pos) const {
    pos = ClampPos(lines_, pos);
    if (!pos.valid()) return {};
    const qreal x =
        kMargin - horizontalScrollBar()->value() + xOfColumn(lines_.line(pos.line).text, pos.column);
    const int h = lineHeight();
    return {static_cast<int>(std::lround(x)),
            (pos.line - verticalScrollBar()->value()) * h + h / 2};
}

void TracePane::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int h = lineHeight();
    const qreal x = kMargin - horizontalScrollBar()->value();
    const int height = viewport()->height();
    for (int i = verticalScrollBar()->value(), y = 0; i < lineCount() && y < height; ++i, y += h) {
        paintLine(p, i, x, y);
    }
}

// A line with selected characters is drawn in three pieces placed by the advance table:
// before the selection in the line's colour, the selection highlighted, the rest again
// in the line's colour. A selected line break shows as the width of a blank.
void TracePane::paintLine(QPainter& p, int index, qreal x, int y) const {
    const Line line = lines_.line(index);
    const qreal baseline = y + fontMetrics().ascent();
    const QColor color = QColor::fromRgb(line.rgb);
    const TracePos start = selectionStart();
    const TracePos end = selectionEnd();
    p.setPen(color);
    if (!hasSelection() || index < start.line || index > end.line) {
        p.drawText(QPointF(x, baseline), line.text);
        return;
    }
    const int size = static_cast<int>(line.text.size());
    const int from = index == start.line ? start.column : 0;
    const int to = index == end.line ? end.column : size;
    const qreal left = x + xOfColumn(line.text, from);
    const qreal right = x + xOfColumn(line.text, to);
    const qreal lineBreak = index < end.line ? advances()[' '] : 0;
    p.fillRect(QRectF(left, y, right - left + lineBreak, lineHeight()),
               palette().color(QPalette::Highlight));
    if (from > 0) p.drawText(QPointF(x, baseline), line.text.left(from));
    if (to < size) p.drawText(QPointF(right, baseline), line.text.mid(to));
    p.setPen(palette().color(QPalette::HighlightedText));
    p.drawText(QPointF(left, baseline), line.text.mid(from, to - from));
}

void TracePane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    syncView();
}

void TracePane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        if (font().kerning()) {
            QFont plain = font();
            plain.setKerning(false);
            setFont(plain);  // comes back here as a change of its own
            return;
        }
        asciiAdvance_.clear();
        widest_ = 0;
        measuredUpTo_ = 0;
        syncView();
    }
}

// As in a text control: a press puts the caret at the nearest place between characters
// and selects nothing; dragging selects from there to the mouse; shift extends the
// selection to the place pressed.
void TracePane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const TracePos pos = posAt(event->position().toPoint());
    if (!pos.valid()) return;
    if (!(event->modifiers() & Qt::ShiftModifier) || !anchor_.valid()) anchor_ = pos;
    caret_ = pos;
    dragging_ = true;
    viewport()->update();
}

void TracePane::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    QPoint at = event->position().toPoint();
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    if (at.y() < 0) v->setValue(v->value() - 1);
    if (at.y() >= viewport()->height()) v->setValue(v->value() + 1);
    if (at.x() < 0) h->setValue(h->value() - kDragStep);
    if (at.x() >= viewport()->width()) h->setValue(h->value() + kDragStep);
    at.setY(std::clamp(at.y(), 0, viewport()->height() - 1));
    const TracePos pos = posAt(at);
    if (pos.valid() && pos != caret_) {
        caret_ = pos;
        viewport()->update();
    }
}

void TracePane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    event->accept();
}

// A double click selects the word under the mouse.
void TracePane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const int line = lineAt(at.y());
    if (line < 0) return;
    const QString text = lines_.line(line).text;
    const qreal x = at.x() + horizontalScrollBar()->value() - kMargin;
    int column = columnAt(text, x);
    if (column > 0 && (column == text.size() || x < xOfColumn(text, column))) --column;
    const auto [first, last] = WordAround(text, column);
    anchor_ = {line, first};
    caret_ = {line, last};
    dragging_ = false;
    viewport()->update();
}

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
        QAction* copyAction = popup_->addAction("Copy", this, &TracePane::copy);
        copyAction->setObjectName("Copy");
        // Shown in the menu; the key itself is handled by keyPressEvent.
        copyAction->setShortcut(QKeySequence::Copy);
        copyAction->setShortcutContext(Qt::WidgetShortcut);
        popup_->addAction("Delete", this, &TracePane::deleteSelected)->setObjectName("Delete");
        popup_->addSeparator();
        popup_->addAction("Select All", this, &TracePane::selectAll)->setObjectName("Select All");
        popup_->addAction("Clear All", this, &TracePane::clearAll)->setObjectName("Clear All");
    }
    return popup_;
}

}  // namespace ms
