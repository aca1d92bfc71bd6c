#pragma once
// The charts of the monitor window: the ticked records, two units to a chart, one below
// the other, all on one time range (the whole run, the last so many minutes, or a stretch
// zoomed into). After a read only the new readings of that meter are added to its lines;
// a history that was thinned or began anew is drawn again. Readings missing leave a gap,
// failed reads a mark along the chart's foot.
#include <QObject>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QPointF;
class QScatterSeries;
class QValueAxis;
class QVBoxLayout;
class QWidget;

namespace ms {

class Monitor;

class MonitorCharts : public QObject {
    Q_OBJECT
  public:
    // The charts go into `holder`, one below the other.
    MonitorCharts(Monitor& monitor, QWidget* holder);

    // Brings the charts up to the monitor: the new readings of one meter after its read,
    // or of every meter. Charts are made anew when other records are ticked than those
    // plotted, or the plotted ones moved (a meter was removed, a watch list loaded).
    void update(std::optional<std::size_t> meter = std::nullopt);

    // How far back the charts reach when nothing is zoomed into (0: the whole run).
    void setSpanMs(qint64 ms) { spanMs_ = ms; }
    // The time axis: closer in or further out around the middle, earlier or later by
    // half the range shown; back to the span.
    void zoomIn();
    void zoomOut();
    void earlier();
    void later();
    void resetZoom();

    // The time range all charts show (ms since 1970), once a chart is drawn.
    std::optional<std::pair<qint64, qint64>> shownRange() const;
    const std::vector<QChartView*>& views() const { return views_; }

  signals:
    // The pointer rests on a plotted point: its reading in words.
    void pointHovered(const QString& text);

  private:
    struct Span {
        double lo = std::numeric_limits<double>::max();
        double hi = std::numeric_limits<double>::lowest();
        void take(double v);
        void take(const Span& other);
        bool empty() const { return lo > hi; }
    };
    // One ticked record: a line for each stretch without missing readings.
    struct Plot {
        std::size_t meter = 0;
        std::size_t record = 0;
        std::vector<QLineSeries*> segments;
        QValueAxis* axis = nullptr;
        QString name;
        QString unit;
        std::size_t chart = 0;
        // The lines show the history's first `shown` points, in `stretches` lines; the
        // last of them read at `lastShownWallMs`. `values`: the span of their values.
        std::size_t shown = 0;
        std::size_t stretches = 0;
        std::int64_t lastShownWallMs = 0;
        Span values;
    };
    struct Chart {
        QChartView* view = nullptr;
        QDateTimeAxis* time = nullptr;
        QValueAxis* firstAxis = nullptr;
        QScatterSeries* failures = nullptr;  // a mark for each failed read of its meters
        // What the marks show: the height they stand at, and for each of the chart's
        // meters how many failures and the time of the last one.
        double marksAt = 0;
        std::vector<std::pair<std::size_t, std::int64_t>> marked;
    };
    bool tickedAsPlotted() const;
    // The charts made anew, empty, for the records ticked now.
    void rebuild();
    QLineSeries* addSegment(Plot& plot);
    void addNewPoints(Plot& plot);
    Span valuesInView(const Plot& plot, qint64 from, qint64 to) const;
    void markFailures(Chart& chart, std::size_t index);
    void hovered(std::size_t plot, const QPointF& at, bool on);
    // Every chart's time axis to this range, not taken for a zoom.
    void setTimeRange(qint64 from, qint64 to);
    // A range zoomed into or panned to.
    void zoomTo(qint64 from, qint64 to);

    Monitor& monitor_;
    QWidget* holder_;
    QVBoxLayout* layout_;
    qint64 spanMs_ = 0;
    std::vector<QChartView*> views_;
    std::vector<Plot> plots_;
    std::vector<Chart> charts_;
    // A range zoomed into or panned to; none: the span's.
    std::optional<std::pair<qint64, qint64>> zoom_;
    bool settingRange_ = false;
};

}  // namespace ms
