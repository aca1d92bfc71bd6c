#include "monitor/MonitorWindow.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <limits>
#include <map>

#include "app/FormMain.h"
#include "bus/Codes.h"

namespace ms {
namespace {

constexpr int kUnitsPerChart = 2;

const char* const kMeterColumns[] = {"Meter",    "Manufacturer",   "Read by",    "Baud rate / parity",
                                     "Reads",    "Failures",       "Last good read", "Answer time"};
enum MeterColumn { kMeter, kManufacturer, kReadBy, kSetting, kReads, kFailures, kLastGood, kAnswer };

// "Record" is the record's number in the variable list.
const char* const kRecordColumns[] = {"Plot",    "Meter",  "Record",   "Description", "Value",         "Unit",
                                      "Storage", "Tariff", "Subunit", "Function",    "Last good read"};
enum RecordColumn {
    kPlot,
    kRecMeter,
    kRecIndex,
    kDescription,
    kValue,
    kUnit,
    kStorage,
    kTariff,
    kSubunit,
    kFunction,
    kRecLastGood
};

QString Local(std::int64_t wallMs) {
    if (wallMs < 0) return "-";
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString("yyyy-MM-dd HH:mm:ss");
}

QString U(const std::string& text) { return QString::fromStdString(text); }

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

QTableWidget* Table(QWidget* parent, const char* name, const QString& accessible, const char* const* columns,
                    int count) {
    auto* t = new QTableWidget(0, count, parent);
    t->setObjectName(name);
    t->setAccessibleName(accessible);
    QStringList headers;
    for (int i = 0; i < count; ++i) headers << columns[i];
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    return t;
}

void SetCell(QTableWidget* t, int row, int column, const QString& text) {
    QTableWidgetItem* item = t->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        t->setItem(row, column, item);
    }
    if (item->text() != text) item->setText(text);
}

QString SettingText(const MonitorTarget& t) {
    return U(BaudCodeText(t.baud) + " / " + ParityCodeText(t.parity));
}

QString DefaultLogChooser(QWidget* parent) {
    QFileDialog dialog(parent, "Monitor log", QString(), "csv files (*.csv)");
    dialog.setObjectName("MonitorLogDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The log is appended to: an existing file is no reason to ask.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix("csv");
    dialog.selectFile("monitor.csv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

QString DefaultPngChooser(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, "Save chart as PNG", "monitor.png", "PNG images (*.png)");
}

}  // namespace

MonitorWindow::MonitorWindow(TFormMain& main, Monitor& monitor)
    : QWidget(&main, Qt::Window),
      main_(main),
      monitor_(monitor),
      logChooser_(DefaultLogChooser),
      pngChooser_(DefaultPngChooser),
      roundTimer_(new QTimer(this)) {
    setObjectName("FormMonitor");
    setAccessibleName("Monitor");
    setWindowTitle("Monitor");
    resize(980, 760);
    roundTimer_->setObjectName("MonitorRoundTimer");
    roundTimer_->setSingleShot(true);
    connect(roundTimer_, &QTimer::timeout, this, &MonitorWindow::runRound);

    auto* outer = new QVBoxLayout(this);

    // Meters and the run controls.
    auto* controls = new QHBoxLayout;
    auto* intervalLabel = new QLabel("Read interval:", this);
    intervalLabel->setObjectName("MonitorIntervalLabel");
    interval_ = new QSpinBox(this);
    interval_->setObjectName("MonitorInterval");
    interval_->setAccessibleName("Read interval");
    interval_->setRange(1, 24 * 3600);
    interval_->setSuffix(" s");
    interval_->setValue(kMonitorDefaultIntervalMs / 1000);
    intervalLabel->setBuddy(interval_);
    intervalInForce_ = new QLabel(this);
    intervalInForce_->setObjectName("MonitorIntervalInForce");
    intervalInForce_->setAccessibleName("Interval in force");
    failuresOnly_ = new QCheckBox("Keep only failures in the trace", this);
    failuresOnly_->setObjectName("MonitorFailuresOnly");
    failuresOnly_->setAccessibleName("Keep only failures in the trace");
    start_ = Button(this, "MonitorStart", "Start");
    pause_ = Button(this, "MonitorPause", "Pause");
    stop_ = Button(this, "MonitorStop", "Stop");
    controls->addWidget(intervalLabel);
    controls->addWidget(interval_);
    controls->addWidget(intervalInForce_);
    controls->addSpacing(12);
    controls->addWidget(failuresOnly_);
    controls->addStretch();
    controls->addWidget(start_);
    controls->addWidget(pause_);
    controls->addWidget(stop_);
    outer->addLayout(controls);

    meters_ = Table(this, "MonitorMeters", "Watched meters", kMeterColumns, std::size(kMeterColumns));
    meters_->setMinimumHeight(90);
    meters_->setColumnWidth(kReadBy, 150);
    meters_->setColumnWidth(kSetting, 140);
    meters_->setColumnWidth(kLastGood, 150);
    records_ = Table(this, "MonitorRecords", "Records", kRecordColumns, std::size(kRecordColumns));
    records_->setColumnWidth(kPlot, 40);
    records_->setColumnWidth(kDescription, 200);
    records_->setColumnWidth(kRecLastGood, 150);
    auto* meterBar = new QHBoxLayout;
    auto* metersLabel = new QLabel("Watched meters (add them with \"Add to Monitor\" in the list of slaves):", this);
    metersLabel->setObjectName("MonitorMetersLabel");
    remove_ = Button(this, "MonitorRemove", "Remove");
    meterBar->addWidget(metersLabel);
    meterBar->addStretch();
    meterBar->addWidget(remove_);

    auto* top = new QWidget(this);
    top->setObjectName("MonitorTables");
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addLayout(meterBar);
    topLayout->addWidget(meters_, 1);
    topLayout->addWidget(records_, 2);

    // Charts of the ticked records, one below the other.
    auto* chartPanel = new QWidget(this);
    chartPanel->setObjectName("MonitorChartPanel");
    auto* chartPanelLayout = new QVBoxLayout(chartPanel);
    chartPanelLayout->setContentsMargins(0, 0, 0, 0);
    auto* chartBar = new QHBoxLayout;
    hover_ = new QLabel("Tick a record's \"Plot\" box to chart it.", chartPanel);
    hover_->setObjectName("MonitorHover");
    hover_->setAccessibleName("Point under the pointer");
    savePng_ = Button(chartPanel, "MonitorSavePng", "Save chart as PNG");
    chartBar->addWidget(hover_, 1);
    chartBar->addWidget(savePng_);
    chartPanelLayout->addLayout(chartBar);
    auto* scroll = new QScrollArea(chartPanel);
    scroll->setObjectName("MonitorChartArea");
    scroll->setAccessibleName("Charts");
    scroll->setWidgetResizable(true);
    chartsHolder_ = new QWidget(scroll);
    chartsHolder_->setObjectName("MonitorCharts");
    chartsHolder_->setAccessibleName("Charts");
    chartsLayout_ = new QVBoxLayout(chartsHolder_);
    chartsLayout_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(chartsHolder_);
    chartPanelLayout->addWidget(scroll, 1);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName("MonitorSplitter");
    split->addWidget(top);
    split->addWidget(chartPanel);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setSizes({320, 480});
    outer->addWidget(split, 1);

    status_ = new QLabel(this);
    status_->setObjectName("MonitorStatus");
    status_->setAccessibleName("Monitor state");
    outer->addWidget(status_);

    connect(start_, &QPushButton::clicked, this, &MonitorWindow::StartClick);
    connect(pause_, &QPushButton::clicked, this, &MonitorWindow::PauseClick);
    connect(stop_, &QPushButton::clicked, this, &MonitorWindow::StopClick);
    connect(remove_, &QPushButton::clicked, this, &MonitorWindow::RemoveClick);
    connect(savePng_, &QPushButton::clicked, this, &MonitorWindow::SavePngClick);
    connect(records_, &QTableWidget::cellChanged, this, &MonitorWindow::recordTicked);
    connect(interval_, &QSpinBox::valueChanged, this, [this](int seconds) {
        monitor_.setIntervalMs(seconds * 1000);
        if (monitor_.status() == Monitor::Status::Running && !inRound_) schedule();
        updateButtons();
    });
    connect(failuresOnly_, &QCheckBox::toggled, this, [this](bool on) { monitor_.setFailuresOnlyTrace(on); });
    monitor_.onMeterRead = [this](std::size_t) { refresh(); };
    refresh();
}

void MonitorWindow::StartClick() {
    if (monitor_.running()) return;
    if (monitor_.meters().empty()) {
        main_.prompter().ask(MessageKind::Information,
                             "No meters to watch: add them with \"Add to Monitor\" in the list of slaves.",
                             Buttons::Ok);
        return;
    }
    if (!main_.state().connected) {
        main_.prompter().ask(MessageKind::Information, "Connect to the master before starting the monitor.",
                             Buttons::Ok);
        return;
    }
    const QString log = logChooser_(this);
    if (log.isEmpty()) return;
    monitor_.setIntervalMs(interval_->value() * 1000);
    monitor_.setFailuresOnlyTrace(failuresOnly_->isChecked());
    const std::string error = monitor_.start(log.toStdString());
    if (!error.empty()) {
        main_.prompter().ask(MessageKind::Error, U(error), Buttons::Ok);
        return;
    }
    schedule();
    refresh();
}

void MonitorWindow::PauseClick() {
    if (monitor_.status() == Monitor::Status::Running) {
        monitor_.pause();
        roundTimer_->stop();
    } else if (monitor_.status() == Monitor::Status::Paused) {
        monitor_.resume();
        schedule();
    }
    updateButtons();
}

void MonitorWindow::StopClick() {
    monitor_.stop();
    roundTimer_->stop();
    refresh();
}

void MonitorWindow::RemoveClick() {
    if (monitor_.running()) return;
    const int row = meters_->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= monitor_.meters().size()) return;
    monitor_.removeMeter(static_cast<std::size_t>(row));
    rebuildCharts();
    refresh();
}

void MonitorWindow::SavePngClick() {
    if (views_.empty()) {
        main_.prompter().ask(MessageKind::Information, "No chart to save: tick a record's \"Plot\" box first.",
                             Buttons::Ok);
        return;
    }
    QString path = pngChooser_(this);
    if (path.isEmpty()) return;
    if (!path.endsWith(".png", Qt::CaseInsensitive)) path += ".png";
    if (!chartsHolder_->grab().save(path, "PNG"))
        main_.prompter().ask(MessageKind::Error, "The chart could not be saved as " + path, Buttons::Ok);
}

void MonitorWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends the run; the watched meters stay for the next one.
    StopClick();
    event->accept();
}

void MonitorWindow::schedule() {
    const std::int64_t wait = monitor_.msUntilNextRound();
    if (wait < 0) {
        roundTimer_->stop();
        return;
    }
    roundTimer_->start(static_cast<int>(std::min<std::int64_t>(wait, std::numeric_limits<int>::max())));
}

void MonitorWindow::runRound() {
    if (inRound_) return;
    inRound_ = true;
    monitor_.runRound();
    inRound_ = false;
    if (main_.closed()) return;
    refresh();
    schedule();
}

void MonitorWindow::updateButtons() {
    const Monitor::Status s = monitor_.status();
    start_->setEnabled(s == Monitor::Status::Stopped);
    pause_->setEnabled(s != Monitor::Status::Stopped);
    pause_->setText(s == Monitor::Status::Paused ? "Resume" : "Pause");
    pause_->setAccessibleName(pause_->text());
    stop_->setEnabled(s != Monitor::Status::Stopped);
    remove_->setEnabled(s == Monitor::Status::Stopped);
    const int inForce = monitor_.effectiveIntervalMs();
    intervalInForce_->setText(QString("Interval in force: %1 s").arg(inForce / 1000.0, 0, 'f', inForce % 1000 ? 1 : 0));
    QString text;
    switch (s) {
        case Monitor::Status::Stopped: text = "Stopped"; break;
        case Monitor::Status::Paused: text = "Paused"; break;
        case Monitor::Status::Running: text = "Running"; break;
    }
    if (monitor_.lastRoundMs() > 0) text += QString(", last round %1 ms").arg(monitor_.lastRoundMs());
    if (monitor_.csvLines() > 0) text += QString(", %1 lines logged").arg(monitor_.csvLines());
    if (!monitor_.logError().empty()) text += ". " + U(monitor_.logError());
    status_->setText(text);
}

void MonitorWindow::refresh() {
    refreshMeters();
    refreshRecords();
    refreshCharts();
    updateButtons();
}

void MonitorWindow::refreshMeters() {
    const auto& meters = monitor_.meters();
    meters_->setRowCount(static_cast<int>(meters.size()));
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const MonitorMeter& m = meters[i];
        const int r = static_cast<int>(i);
        SetCell(meters_, r, kMeter, U(m.number));
        SetCell(meters_, r, kManufacturer, U(m.manufacturer));
        SetCell(meters_, r, kReadBy,
                m.target.bySecondary ? "Identification number" : "Primary address " + QString::number(m.target.primary));
        SetCell(meters_, r, kSetting, SettingText(m.target));
        SetCell(meters_, r, kReads, QString::number(m.reads));
        SetCell(meters_, r, kFailures, QString::number(m.failures));
        SetCell(meters_, r, kLastGood, Local(m.lastGoodWallMs));
        SetCell(meters_, r, kAnswer, m.lastAnswerMs < 0 ? "-" : QString::number(m.lastAnswerMs) + " ms");
        const QColor background = m.lastFailed ? QColor(255, 220, 220) : QColor(Qt::white);
        for (int c = 0; c < meters_->columnCount(); ++c) meters_->item(r, c)->setBackground(background);
    }
}

void MonitorWindow::refreshRecords() {
    const auto& meters = monitor_.meters();
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    for (std::size_t m = 0; m < meters.size(); ++m)
        for (std::size_t r = 0; r < meters[m].records.size(); ++r) rows.emplace_back(m, r);
    const QSignalBlocker block(records_);
    if (rows != rows_) {
        rows_ = rows;
        records_->setRowCount(static_cast<int>(rows_.size()));
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto [m, r] = rows_[i];
        const MonitorRecord& rec = meters[m].records[r];
        const int row = static_cast<int>(i);
        QTableWidgetItem* tick = records_->item(row, kPlot);
        if (!tick) {
            tick = new QTableWidgetItem;
            records_->setItem(row, kPlot, tick);
        }
        tick->setFlags(rec.number ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                  : Qt::ItemIsSelectable);
        tick->setCheckState(rec.plotted ? Qt::Checked : Qt::Unchecked);
        SetCell(records_, row, kRecMeter, U(meters[m].number));
        SetCell(records_, row, kRecIndex, QString::number(rec.listNumber));
        SetCell(records_, row, kDescription, U(rec.description));
        SetCell(records_, row, kValue, U(rec.value));
        SetCell(records_, row, kUnit, U(rec.unit));
        SetCell(records_, row, kStorage, QString::number(rec.storage));
        SetCell(records_, row, kTariff, QString::number(rec.tariff));
        SetCell(records_, row, kSubunit, QString::number(rec.subunit));
        SetCell(records_, row, kFunction, U(rec.function));
        SetCell(records_, row, kRecLastGood, Local(rec.lastGoodWallMs));
    }
}

void MonitorWindow::recordTicked(int row, int column) {
    if (column != kPlot || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    const auto [m, r] = rows_[static_cast<std::size_t>(row)];
    MonitorRecord& rec = monitor_.meters()[m].records[r];
    const bool ticked = records_->item(row, kPlot)->checkState() == Qt::Checked;
    if (rec.plotted == ticked) return;
    rec.plotted = ticked;
    rebuildCharts();
    refreshCharts();
}

std::vector<QChartView*> MonitorWindow::chartViews() const { return views_; }

QString MonitorWindow::HoverText(const QString& name, const QString& unit, double value, qint64 wallMs) {
    return name + ": " + QString::number(value, 'g', 10) + (unit.isEmpty() ? "" : " " + unit) + " at " +
           QDateTime::fromMSecsSinceEpoch(wallMs).toString("yyyy-MM-dd HH:mm:ss");
}

void MonitorWindow::rebuildCharts() {
    for (QChartView* v : views_) v->deleteLater();
    views_.clear();
    plots_.clear();
    auto& meters = monitor_.meters();
    // Units in the order their first ticked record comes; two value axes per chart.
    std::vector<std::string> units;
    for (const auto& meter : meters)
        for (const auto& rec : meter.records)
            if (rec.plotted && std::find(units.begin(), units.end(), rec.unit) == units.end())
                units.push_back(rec.unit);
    std::map<std::string, QValueAxis*> axisOf;
    std::map<std::string, QChart*> chartOf;
    std::map<std::string, QDateTimeAxis*> timeOf;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const std::size_t chartIndex = u / kUnitsPerChart;
        if (chartIndex >= views_.size()) {
            auto* chart = new QChart;
            chart->legend()->setAlignment(Qt::AlignBottom);
            auto* time = new QDateTimeAxis;
            time->setFormat("HH:mm:ss");
            time->setTitleText("Local time");
            chart->addAxis(time, Qt::AlignBottom);
            auto* view = new QChartView(chart, chartsHolder_);
            view->setObjectName(QString("MonitorChart%1").arg(chartIndex + 1));
            view->setAccessibleName(QString("Chart %1").arg(chartIndex + 1));
            view->setRenderHint(QPainter::Antialiasing);
            view->setMinimumHeight(260);
            chartsLayout_->addWidget(view);
            views_.push_back(view);
        }
        QChart* chart = views_[chartIndex]->chart();
        auto* axis = new QValueAxis;
        axis->setTitleText(units[u].empty() ? QString("(no unit)") : U(units[u]));
        chart->addAxis(axis, u % kUnitsPerChart == 0 ? Qt::AlignLeft : Qt::AlignRight);
        axisOf[units[u]] = axis;
        chartOf[units[u]] = chart;
        timeOf[units[u]] = qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).front());
    }
    for (std::size_t m = 0; m < meters.size(); ++m) {
        for (std::size_t r = 0; r < meters[m].records.size(); ++r) {
            const MonitorRecord& rec = meters[m].records[r];
            if (!rec.plotted) continue;
            auto* series = new QLineSeries;
            const QString name = U(meters[m].number) + " #" + QString::number(r) + " " + U(rec.description);
            series->setName(name);
            series->setPointsVisible(true);
            QChart* chart = chartOf[rec.unit];
            chart->addSeries(series);
            series->attachAxis(timeOf[rec.unit]);
            series->attachAxis(axisOf[rec.unit]);
            const QString unit = U(rec.unit);
            connect(series, &QLineSeries::hovered, this, [this, name, unit](const QPointF& p, bool on) {
                if (!on) return;
                const QString text = HoverText(name, unit, p.y(), static_cast<qint64>(p.x()));
                hover_->setText(text);
                QToolTip::showText(QCursor::pos(), text);
            });
            plots_.push_back({m, r, series, axisOf[rec.unit], timeOf[rec.unit]});
        }
    }
}

void MonitorWindow::refreshCharts() {
    if (plots_.empty()) return;
    auto& meters = monitor_.meters();
    struct Range {
        double lo = std::numeric_limits<double>::max();
        double hi = std::numeric_limits<double>::lowest();
        void take(double v) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    std::map<QValueAxis*, Range> values;
    std::map<QDateTimeAxis*, Range> times;
    for (Plot& plot : plots_) {
        if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) continue;
        const auto& points = meters[plot.meter].records[plot.record].series.points();
        // New points are appended; after a thinning (or anything else) the series is
        // filled anew.
        const bool appendable = plot.shown <= points.size() && plot.shown > 0 &&
                                points[plot.shown - 1].wallMs == plot.lastShownMs;
        if (!appendable) {
            QList<QPointF> all;
            all.reserve(static_cast<qsizetype>(points.size()));
            for (const auto& p : points) all.append(QPointF(static_cast<double>(p.wallMs), p.value));
            plot.series->replace(all);
        } else {
            for (std::size_t i = plot.shown; i < points.size(); ++i)
                plot.series->append(static_cast<double>(points[i].wallMs), points[i].value);
        }
        plot.shown = points.size();
        plot.lastShownMs = points.empty() ? -1 : points.back().wallMs;
        if (points.empty()) continue;
        Range& t = times[plot.time];
        t.take(static_cast<double>(points.front().wallMs));
        t.take(static_cast<double>(points.back().wallMs));
        Range& v = values[plot.axis];
        for (const auto& p : points) v.take(p.value);
    }
    for (auto& [axis, r] : times) {
        const double pad = r.hi > r.lo ? 0 : 30000;  // a lone point shows a minute around it
        axis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(r.lo - pad)),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(r.hi + pad)));
    }
    for (auto& [axis, r] : values) {
        const double span = r.hi - r.lo;
        const double pad = span > 0 ? span * 0.05 : std::max(1.0, std::abs(r.hi) * 0.05);
        axis->setRange(r.lo - pad, r.hi + pad);
    }
}

}  // namespace ms
