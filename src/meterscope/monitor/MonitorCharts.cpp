#include "monitor/MonitorCharts.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

#include "netops/Monitor.h"

namespace ms {
namespace {

constexpr int kUnitsPerChart = 2;
constexpr qint64 kShortestRangeMs = 2000;

QString U(const std::string& text) { return QString::fromStdString(text); }

// The text shown when the pointer rests on a plotted point.
QString HoverText(const QString& name, const QString& unit, double value, qint64 wallMs) {
    return name + ": " + QString::number(value, 'g', 15) + (unit.isEmpty() ? "" : " " + unit) + " at " +
           QDateTime::fromMSecsSinceEpoch(wallMs).toString("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

void MonitorCharts::Span::take(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

void MonitorCharts::Span::take(const Span& other) {
    if (other.empty()) return;
    take(other.lo);
    take(other.hi);
}

MonitorCharts::MonitorCharts(Monitor& monitor, QWidget* holder)
    : QObject(holder), monitor_(monitor), holder_(holder), layout_(new QVBoxLayout(holder)) {
    layout_->setContentsMargins(0, 0, 0, 0);
}

void MonitorCharts::hovered(std::size_t index, const QPointF& at, bool on) {
    if (!on || index >= plots_.size()) return;
    const Plot& plot = plots_[index];
    const auto& meters = monitor_.meters();
    if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) return;
    // The line between two readings is no reading: the nearest one is shown as read.
    const MonitorPoint* point = NearestPoint(meters[plot.meter].records[plot.record].series.points(), at.x());
    if (!point) return;
    emit pointHovered(HoverText(plot.name, plot.unit, point->value, point->wallMs));
}

QLineSeries* MonitorCharts::addSegment(Plot& plot) {
    auto* series = new QLineSeries;
    series->setPointsVisible(true);
    QChart* chart = charts_[plot.chart].view->chart();
    chart->addSeries(series);
    series->attachAxis(charts_[plot.chart].time);
    series->attachAxis(plot.axis);
    if (plot.segments.empty()) {
        series->setName(plot.name);
    } else {
        // The stretches after a gap look like the first and stay out of the legend.
        series->setColor(plot.segments.front()->color());
        for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
    }
    const std::size_t index = static_cast<std::size_t>(&plot - plots_.data());
    connect(series, &QLineSeries::hovered, this, [this, index](const QPointF& p, bool on) { hovered(index, p, on); });
    plot.segments.push_back(series);
    return series;
}

bool MonitorCharts::tickedAsPlotted() const {
    const auto& meters = monitor_.meters();
    std::size_t i = 0;
    for (std::size_t m = 0; m < meters.size(); ++m)
        for (std::size_t r = 0; r < meters[m].records.size(); ++r) {
            if (!meters[m].records[r].plotted) continue;
            if (i >= plots_.size() || plots_[i].meter != m || plots_[i].record != r) return false;
            ++i;
        }
    return i == plots_.size();
}

void MonitorCharts::rebuild() {
    // Axes change their range as series are attached: that is no zoom.
    const bool was = settingRange_;
    settingRange_ = true;
    for (QChartView* v : views_) v->deleteLater();
    views_.clear();
    plots_.clear();
    charts_.clear();
    auto& meters = monitor_.meters();
    // Units in the order their first ticked record comes; two value axes per chart.
    std::vector<std::string> units;
    for (const auto& meter : meters)
        for (const auto& rec : meter.records)
            if (rec.plotted && std::find(units.begin(), units.end(), rec.unit) == units.end())
                units.push_back(rec.unit);
    std::map<std::string, QValueAxis*> axisOf;
    std::map<std::string, std::size_t> chartOf;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const std::size_t chartIndex = u / kUnitsPerChart;
        if (chartIndex >= views_.size()) {
            auto* chart = new QChart;
            chart->legend()->setAlignment(Qt::AlignBottom);
            auto* time = new QDateTimeAxis;
            time->setFormat("HH:mm:ss");
            time->setTitleText("Local time");
            chart->addAxis(time, Qt::AlignBottom);
            auto* view = new QChartView(chart, holder_);
            view->setObjectName(QString("MonitorChart%1").arg(chartIndex + 1));
            view->setAccessibleName(QString("Chart %1").arg(chartIndex + 1));
            view->setRenderHint(QPainter::Antialiasing);
            view->setMinimumHeight(260);
            // Dragging across a chart zooms into that stretch of time, on every chart.
            view->setRubberBand(QChartView::HorizontalRubberBand);
            connect(time, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime& from, const QDateTime& to) {
                if (settingRange_) return;
                zoomTo(from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch());
            });
            layout_->addWidget(view);
            views_.push_back(view);
            charts_.emplace_back();
            charts_.back().view = view;
            charts_.back().time = time;
        }
        QChart* chart = views_[chartIndex]->chart();
        auto* axis = new QValueAxis;
        axis->setTitleText(units[u].empty() ? QString("(no unit)") : U(units[u]));
        chart->addAxis(axis, u % kUnitsPerChart == 0 ? Qt::AlignLeft : Qt::AlignRight);
        if (!charts_[chartIndex].firstAxis) charts_[chartIndex].firstAxis = axis;
        axisOf[units[u]] = axis;
        chartOf[units[u]] = chartIndex;
    }
    for (std::size_t m = 0; m < meters.size(); ++m) {
        for (std::size_t r = 0; r < meters[m].records.size(); ++r) {
            const MonitorRecord& rec = meters[m].records[r];
            if (!rec.plotted) continue;
            Plot& plot = plots_.emplace_back();
            plot.meter = m;
            plot.record = r;
            plot.axis = axisOf[rec.unit];
            plot.name = U(meters[m].number) + " #" + QString::number(rec.listNumber) + " " + U(rec.description);
            plot.unit = U(rec.unit);
            plot.chart = chartOf[rec.unit];
        }
    }
    // Segments hold the plot's index: the list is complete before the first is made.
    for (Plot& plot : plots_) addSegment(plot);
    for (Chart& chart : charts_) {
        auto* marks = new QScatterSeries;
        marks->setName("Failed read");
        marks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        marks->setMarkerSize(11);
        marks->setColor(QColor(210, 30, 30));
        marks->setBorderColor(QColor(120, 0, 0));
        chart.view->chart()->addSeries(marks);
        marks->attachAxis(chart.time);
        marks->attachAxis(chart.firstAxis);
        chart.failures = marks;
    }
    settingRange_ = was;
}

void MonitorCharts::addNewPoints(Plot& plot) {
    const auto& meters = monitor_.meters();
    if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) return;
    const auto& points = meters[plot.meter].records[plot.record].series.points();
    if (plot.shown > points.size() ||
        (plot.shown > 0 && points[plot.shown - 1].wallMs != plot.lastShownWallMs)) {
        // The history was thinned or began anew: it is drawn again.
        for (QLineSeries* segment : plot.segments) segment->clear();
        plot.shown = 0;
        plot.stretches = 0;
        plot.values = {};
    }
    // Each stretch without missing readings is a line of its own.
    QList<QPointF> stretch;
    const auto flush = [&] {
        if (!stretch.isEmpty()) plot.segments[plot.stretches - 1]->append(stretch);
        stretch.clear();
    };
    for (std::size_t i = plot.shown; i < points.size(); ++i) {
        const MonitorPoint& p = points[i];
        if (plot.stretches == 0 || p.gapBefore) {
            flush();
            if (plot.segments.size() == plot.stretches) addSegment(plot);
            ++plot.stretches;
        }
        stretch.append(QPointF(static_cast<double>(p.wallMs), p.value));
        plot.values.take(p.value);
    }
    flush();
    plot.shown = points.size();
    if (!points.empty()) plot.lastShownWallMs = points.back().wallMs;
}

MonitorCharts::Span MonitorCharts::valuesInView(const Plot& plot, qint64 from, qint64 to) const {
    const auto& points = monitor_.meters()[plot.meter].records[plot.record].series.points();
    if (points.empty() || (points.front().wallMs >= from && points.back().wallMs <= to)) return plot.values;
    const auto first = std::lower_bound(points.begin(), points.end(), from,
                                        [](const MonitorPoint& p, qint64 t) { return p.wallMs < t; });
    const auto last = std::upper_bound(first, points.end(), to,
                                       [](qint64 t, const MonitorPoint& p) { return t < p.wallMs; });
    Span span;
    for (auto p = first; p != last; ++p) span.take(p->value);
    return span;
}

void MonitorCharts::update(std::optional<std::size_t> meter) {
    // Ticks a loaded watch list brought along take effect once their meter was read.
    const bool rebuilt = !tickedAsPlotted();
    if (rebuilt) rebuild();
    if (plots_.empty()) return;
    const auto& meters = monitor_.meters();
    const bool was = settingRange_;
    settingRange_ = true;
    for (Plot& plot : plots_)
        if (rebuilt || !meter || plot.meter == *meter) addNewPoints(plot);

    // The time range every chart shows.
    Span run;
    for (const Plot& plot : plots_) {
        if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) continue;
        const auto& points = meters[plot.meter].records[plot.record].series.points();
        if (!points.empty()) {
            run.take(static_cast<double>(points.front().wallMs));
            run.take(static_cast<double>(points.back().wallMs));
        }
        const auto& failures = meters[plot.meter].failureWallMs;
        if (!failures.empty()) {
            run.take(static_cast<double>(failures.front()));
            run.take(static_cast<double>(failures.back()));
        }
    }
    if (run.empty()) {
        settingRange_ = was;
        return;
    }
    qint64 from = 0, to = 0;
    if (zoom_) {
        from = zoom_->first;
        to = zoom_->second;
    } else if (spanMs_ > 0) {
        to = std::max(static_cast<qint64>(run.hi), QDateTime::currentMSecsSinceEpoch());
        from = to - spanMs_;
    } else {
        const double pad = run.hi > run.lo ? (run.hi - run.lo) * 0.02 : 30000;  // a lone point: a minute around it
        from = static_cast<qint64>(run.lo - pad);
        to = static_cast<qint64>(run.hi + pad);
    }
    if (to - from < kShortestRangeMs) to = from + kShortestRangeMs;
    setTimeRange(from, to);
    settingRange_ = was;

    // The value axes cover the readings in view, on round numbers; a record with none in
    // view, all of its readings.
    std::map<QValueAxis*, Span> values;
    for (const Plot& plot : plots_) {
        if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) continue;
        Span& v = values[plot.axis];
        v.take(valuesInView(plot, from, to));
        if (v.empty()) v = plot.values;
    }
    for (auto& [axis, r] : values) {
        if (r.empty()) continue;
        const double spread = r.hi - r.lo;
        const double pad = spread > 0 ? spread * 0.05 : std::max(1.0, std::abs(r.hi) * 0.05);
        axis->setRange(r.lo - pad, r.hi + pad);
        axis->applyNiceNumbers();
    }
    for (std::size_t c = 0; c < charts_.size(); ++c) markFailures(charts_[c], c);
}

void MonitorCharts::markFailures(Chart& chart, std::size_t index) {
    // Failed reads of the meters on the chart: marks along its foot, made anew only when
    // there are others or the foot moved.
    const auto& meters = monitor_.meters();
    const double y = chart.firstAxis->min() + (chart.firstAxis->max() - chart.firstAxis->min()) * 0.03;
    std::vector<std::size_t> shown;
    std::vector<std::pair<std::size_t, std::int64_t>> marked;
    for (const Plot& plot : plots_) {
        if (plot.chart != index || plot.meter >= meters.size() ||
            std::find(shown.begin(), shown.end(), plot.meter) != shown.end())
            continue;
        shown.push_back(plot.meter);
        const auto& failures = meters[plot.meter].failureWallMs;
        marked.emplace_back(failures.size(), failures.empty() ? 0 : failures.back());
    }
    if (y == chart.marksAt && marked == chart.marked) return;
    QList<QPointF> marks;
    for (std::size_t m : shown)
        for (std::int64_t at : meters[m].failureWallMs) marks.append(QPointF(static_cast<double>(at), y));
    chart.failures->replace(marks);
    chart.marksAt = y;
    chart.marked = std::move(marked);
}

std::optional<std::pair<qint64, qint64>> MonitorCharts::shownRange() const {
    if (charts_.empty()) return std::nullopt;
    const QDateTimeAxis* time = charts_.front().time;
    return std::make_pair(time->min().toMSecsSinceEpoch(), time->max().toMSecsSinceEpoch());
}

void MonitorCharts::setTimeRange(qint64 from, qint64 to) {
    const bool was = settingRange_;
    settingRange_ = true;
    for (Chart& chart : charts_)
        chart.time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    settingRange_ = was;
}

void MonitorCharts::zoomTo(qint64 from, qint64 to) {
    if (to - from < kShortestRangeMs) {
        const qint64 middle = (from + to) / 2;
        from = middle - kShortestRangeMs / 2;
        to = from + kShortestRangeMs;
    }
    setTimeRange(from, to);
    zoom_ = std::make_pair(from, to);
    update();
}

void MonitorCharts::zoomIn() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 quarter = (range->second - range->first) / 4;
    zoomTo(range->first + quarter, range->second - quarter);
}

void MonitorCharts::zoomOut() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 half = (range->second - range->first) / 2;
    zoomTo(range->first - half, range->second + half);
}

void MonitorCharts::earlier() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 half = (range->second - range->first) / 2;
    zoomTo(range->first - half, range->second - half);
}

void MonitorCharts::later() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 half = (range->second - range->first) / 2;
    zoomTo(range->first + half, range->second + half);
}

void MonitorCharts::resetZoom() {
    zoom_.reset();
    update();
}

}  // namespace ms
