#include "monitor/MonitorWindow.h"

#include <QAccessible>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLegendMarker>
#include <QScatterSeries>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFileInfo>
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

// The view chooser: its texts and the span each shows (0: the whole run).
struct Span {
    const char* text;
    qint64 ms;
};
constexpr Span kSpans[] = {{"Whole run", 0},
                           {"Last 10 minutes", 10 * 60 * 1000LL},
                           {"Last hour", 3600 * 1000LL},
                           {"Last 6 hours", 6 * 3600 * 1000LL},
                           {"Last 24 hours", 24 * 3600 * 1000LL}};
constexpr qint64 kShortestRangeMs = 2000;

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

QString DefaultLogChooser(QWidget* parent, const QString& offered) {
    QFileDialog dialog(parent, "Monitor log", QString(), "csv files (*.csv)");
    dialog.setObjectName("MonitorLogDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The log is appended to: an existing file is no reason to ask.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix("csv");
    if (offered.isEmpty()) {
        dialog.selectFile("monitor.csv");
    } else {
        dialog.setDirectory(QFileInfo(offered).absolutePath());
        dialog.selectFile(QFileInfo(offered).fileName());
    }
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
      logChooser_([this](QWidget* parent) { return DefaultLogChooser(parent, logPath_); }),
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
    interval_->setValue(std::max(1, monitor_.intervalMs() / 1000));
    intervalLabel->setBuddy(interval_);
    auto* telegramsLabel = new QLabel("Telegrams per read:", this);
    telegramsLabel->setObjectName("MonitorTelegramsLabel");
    telegrams_ = new QSpinBox(this);
    telegrams_->setObjectName("MonitorTelegrams");
    telegrams_->setAccessibleName("Telegrams per read");
    telegrams_->setToolTip("A meter that answers in several telegrams is read up to this many of them each round");
    telegrams_->setRange(1, kMonitorMaxTelegramLimit);
    telegrams_->setValue(monitor_.telegramLimit());
    telegramsLabel->setBuddy(telegrams_);
    intervalInForce_ = new QLabel(this);
    intervalInForce_->setObjectName("MonitorIntervalInForce");
    intervalInForce_->setAccessibleName("Interval in force");
    failuresOnly_ = new QCheckBox("Keep only failures in the trace", this);
    failuresOnly_->setObjectName("MonitorFailuresOnly");
    failuresOnly_->setAccessibleName("Keep only failures in the trace");
    failuresOnly_->setChecked(monitor_.failuresOnlyTrace());
    start_ = Button(this, "MonitorStart", "Start");
    pause_ = Button(this, "MonitorPause", "Pause");
    stop_ = Button(this, "MonitorStop", "Stop");
    controls->addWidget(intervalLabel);
    controls->addWidget(interval_);
    controls->addWidget(intervalInForce_);
    controls->addSpacing(12);
    controls->addWidget(telegramsLabel);
    controls->addWidget(telegrams_);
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
    range_ = new QComboBox(chartPanel);
    range_->setObjectName("MonitorRange");
    range_->setAccessibleName("Time range shown");
    for (const Span& span : kSpans) range_->addItem(span.text);
    auto* zoomIn = Button(chartPanel, "MonitorZoomIn", "Zoom in");
    auto* zoomOut = Button(chartPanel, "MonitorZoomOut", "Zoom out");
    auto* earlier = Button(chartPanel, "MonitorEarlier", "Earlier");
    auto* later = Button(chartPanel, "MonitorLater", "Later");
    auto* reset = Button(chartPanel, "MonitorZoomReset", "Reset zoom");
    chartBar->addWidget(hover_, 1);
    chartBar->addWidget(range_);
    for (QPushButton* b : {earlier, zoomIn, zoomOut, later, reset}) chartBar->addWidget(b);
    chartBar->addWidget(savePng_);
    connect(zoomIn, &QPushButton::clicked, this, &MonitorWindow::ZoomInClick);
    connect(zoomOut, &QPushButton::clicked, this, &MonitorWindow::ZoomOutClick);
    connect(earlier, &QPushButton::clicked, this, &MonitorWindow::EarlierClick);
    connect(later, &QPushButton::clicked, this, &MonitorWindow::LaterClick);
    connect(reset, &QPushButton::clicked, this, &MonitorWindow::ResetZoomClick);
    connect(range_, &QComboBox::currentIndexChanged, this, [this] { ResetZoomClick(); });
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
    connect(telegrams_, &QSpinBox::valueChanged, this, [this](int n) { monitor_.setTelegramLimit(n); });
    monitor_.onMeterRead = [this](std::size_t) { refresh(); };
    // A lost link and its attempts: the state shows, and the next attempt is timed.
    monitor_.onStateChanged = [this] {
        refresh();
        if (!inRound_) schedule();
    };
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
    logPath_ = log;
    monitor_.setIntervalMs(interval_->value() * 1000);
    monitor_.setFailuresOnlyTrace(failuresOnly_->isChecked());
    monitor_.setTelegramLimit(telegrams_->value());
    const std::string error = monitor_.start(log.toStdString());
    if (!error.empty()) {
        main_.prompter().ask(MessageKind::Error, U(error), Buttons::Ok);
        return;
    }
    schedule();
    refresh();
}

void MonitorWindow::takeSetup(const QString& logPath) {
    logPath_ = logPath;
    {
        const QSignalBlocker a(interval_), b(telegrams_), c(failuresOnly_);
        interval_->setValue(std::max(1, monitor_.intervalMs() / 1000));
        telegrams_->setValue(monitor_.telegramLimit());
        failuresOnly_->setChecked(monitor_.failuresOnlyTrace());
    }
    rebuildCharts();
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
    setStateText(intervalInForce_,
                 QString("Interval in force: %1 s").arg(inForce / 1000.0, 0, 'f', inForce % 1000 ? 1 : 0));
    QString text;
    switch (s) {
        case Monitor::Status::Stopped: text = "Stopped"; break;
        case Monitor::Status::Paused: text = "Paused"; break;
        case Monitor::Status::Running: text = "Running"; break;
        case Monitor::Status::Retrying:
            text = "Link lost (" + U(monitor_.linkProblem()) + "): reopening it, next attempt " +
                   (monitor_.retryAttempts() == 0 ? QString("in") : QString("%1 in").arg(monitor_.retryAttempts() + 1)) +
                   QString(" %1 s").arg(monitor_.retryWaitMs() / 1000);
            break;
    }
    if (monitor_.lastRoundMs() > 0) text += QString(", last round %1 ms").arg(monitor_.lastRoundMs());
    if (monitor_.csvLines() > 0) text += QString(", %1 lines logged").arg(monitor_.csvLines());
    if (!monitor_.logError().empty()) text += ". " + U(monitor_.logError());
    setStateText(status_, text);
}

void MonitorWindow::setStateText(QLabel* label, const QString& text) {
    if (label->text() == text) return;
    label->setText(text);
    // The name stays put for whoever looks the label up; the state is its description.
    label->setAccessibleDescription(text);
    QAccessibleEvent described(label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
    QAccessibleEvent named(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
}

void MonitorWindow::refresh() {
    refreshMeters();
    refreshRecords();
    // Ticks a loaded watch list brought along take effect once their meter was read.
    std::size_t ticked = 0;
    for (const auto& meter : monitor_.meters())
        for (const auto& rec : meter.records) ticked += rec.plotted ? 1 : 0;
    if (ticked != plots_.size()) rebuildCharts();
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
        meters_->item(r, kFailures)->setToolTip(m.lastFailed ? "Last read failed: " + U(m.lastFailure) : QString());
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
    return name + ": " + QString::number(value, 'g', 15) + (unit.isEmpty() ? "" : " " + unit) + " at " +
           QDateTime::fromMSecsSinceEpoch(wallMs).toString("yyyy-MM-dd HH:mm:ss");
}

void MonitorWindow::hovered(std::size_t index, const QPointF& at, bool on) {
    if (!on || index >= plots_.size()) return;
    const Plot& plot = plots_[index];
    const auto& meters = monitor_.meters();
    if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) return;
    // The line between two readings is no reading: the nearest one is shown as read.
    const MonitorPoint* point = NearestPoint(meters[plot.meter].records[plot.record].series.points(), at.x());
    if (!point) return;
    const QString text = HoverText(plot.name, plot.unit, point->value, point->wallMs);
    setStateText(hover_, text);
    QToolTip::showText(QCursor::pos(), text);
}

QLineSeries* MonitorWindow::addSegment(Plot& plot) {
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
    connect(series, &QLineSeries::hovered, this,
            [this, index](const QPointF& p, bool on) { hovered(index, p, on); });
    plot.segments.push_back(series);
    return series;
}

void MonitorWindow::rebuildCharts() {
    // Axes change their range as series are attached: that is no zoom.
    const bool was = settingRange_;
    settingRange_ = true;
    buildCharts();
    settingRange_ = was;
}

void MonitorWindow::buildCharts() {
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
            auto* view = new QChartView(chart, chartsHolder_);
            view->setObjectName(QString("MonitorChart%1").arg(chartIndex + 1));
            view->setAccessibleName(QString("Chart %1").arg(chartIndex + 1));
            view->setRenderHint(QPainter::Antialiasing);
            view->setMinimumHeight(260);
            // Dragging across a chart zooms into that stretch of time, on every chart.
            view->setRubberBand(QChartView::HorizontalRubberBand);
            connect(time, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime& from, const QDateTime& to) {
                if (settingRange_) return;
                zoom_ = std::make_pair(from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch());
                setShownRange(zoom_->first, zoom_->second);
            });
            chartsLayout_->addWidget(view);
            views_.push_back(view);
            charts_.push_back({view, time, nullptr, nullptr});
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
            Plot plot{m, r, {}, axisOf[rec.unit],
                      U(meters[m].number) + " #" + QString::number(rec.listNumber) + " " + U(rec.description),
                      U(rec.unit), chartOf[rec.unit]};
            plots_.push_back(std::move(plot));
        }
    }
    // Segments hold the plot's index: the list is complete before the first is made.
    for (Plot& plot : plots_) addSegment(plot);
    for (ChartParts& parts : charts_) {
        auto* marks = new QScatterSeries;
        marks->setName("Failed read");
        marks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        marks->setMarkerSize(11);
        marks->setColor(QColor(210, 30, 30));
        marks->setBorderColor(QColor(120, 0, 0));
        parts.view->chart()->addSeries(marks);
        marks->attachAxis(parts.time);
        marks->attachAxis(parts.firstAxis);
        parts.failures = marks;
    }
}

std::optional<std::pair<qint64, qint64>> MonitorWindow::shownRange() const {
    if (charts_.empty()) return std::nullopt;
    const QDateTimeAxis* time = charts_.front().time;
    return std::make_pair(time->min().toMSecsSinceEpoch(), time->max().toMSecsSinceEpoch());
}

void MonitorWindow::setShownRange(qint64 from, qint64 to) {
    if (to - from < kShortestRangeMs) {
        const qint64 middle = (from + to) / 2;
        from = middle - kShortestRangeMs / 2;
        to = from + kShortestRangeMs;
    }
    const bool was = settingRange_;
    settingRange_ = true;
    for (ChartParts& parts : charts_)
        parts.time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    settingRange_ = was;
    if (zoom_) zoom_ = std::make_pair(from, to);
    refreshCharts();
}

void MonitorWindow::ZoomInClick() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 quarter = (range->second - range->first) / 4;
    zoom_ = std::make_pair(range->first + quarter, range->second - quarter);
    setShownRange(zoom_->first, zoom_->second);
}

void MonitorWindow::ZoomOutClick() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 half = (range->second - range->first) / 2;
    zoom_ = std::make_pair(range->first - half, range->second + half);
    setShownRange(zoom_->first, zoom_->second);
}

void MonitorWindow::EarlierClick() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 half = (range->second - range->first) / 2;
    zoom_ = std::make_pair(range->first - half, range->second - half);
    setShownRange(zoom_->first, zoom_->second);
}

void MonitorWindow::LaterClick() {
    const auto range = shownRange();
    if (!range) return;
    const qint64 half = (range->second - range->first) / 2;
    zoom_ = std::make_pair(range->first + half, range->second + half);
    setShownRange(zoom_->first, zoom_->second);
}

void MonitorWindow::ResetZoomClick() {
    zoom_.reset();
    refreshCharts();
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
        bool empty() const { return lo > hi; }
    };
    // The time range every chart shows.
    Range run;
    for (const Plot& plot : plots_) {
        if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) continue;
        const auto& points = meters[plot.meter].records[plot.record].series.points();
        if (!points.empty()) {
            run.take(static_cast<double>(points.front().wallMs));
            run.take(static_cast<double>(points.back().wallMs));
        }
        for (std::int64_t at : meters[plot.meter].failureWallMs) run.take(static_cast<double>(at));
    }
    if (run.empty()) return;
    qint64 from = 0, to = 0;
    const qint64 span = kSpans[std::clamp(range_->currentIndex(), 0, static_cast<int>(std::size(kSpans)) - 1)].ms;
    if (zoom_) {
        from = zoom_->first;
        to = zoom_->second;
    } else if (span > 0) {
        to = std::max(static_cast<qint64>(run.hi), QDateTime::currentMSecsSinceEpoch());
        from = to - span;
    } else {
        const double pad = run.hi > run.lo ? (run.hi - run.lo) * 0.02 : 30000;  // a lone point: a minute around it
        from = static_cast<qint64>(run.lo - pad);
        to = static_cast<qint64>(run.hi + pad);
    }
    if (to - from < kShortestRangeMs) to = from + kShortestRangeMs;
    const bool was = settingRange_;
    settingRange_ = true;
    for (ChartParts& parts : charts_)
        parts.time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    settingRange_ = was;

    // Each stretch without missing readings is a line of its own; the value axes cover
    // the readings in view, on round numbers.
    std::map<QValueAxis*, Range> values;
    for (Plot& plot : plots_) {
        if (plot.meter >= meters.size() || plot.record >= meters[plot.meter].records.size()) continue;
        const auto& points = meters[plot.meter].records[plot.record].series.points();
        std::vector<QList<QPointF>> stretches;
        Range& v = values[plot.axis];
        Range all;
        for (const auto& p : points) {
            if (stretches.empty() || p.gapBefore) stretches.emplace_back();
            stretches.back().append(QPointF(static_cast<double>(p.wallMs), p.value));
            all.take(p.value);
            if (p.wallMs >= from && p.wallMs <= to) v.take(p.value);
        }
        if (v.empty() && !all.empty()) v = all;
            if (plot.segments.size() < stretches.size()) {
            settingRange_ = true;
            while (plot.segments.size() < stretches.size()) addSegment(plot);
            settingRange_ = was;
        }
        for (std::size_t i = 0; i < plot.segments.size(); ++i)
            plot.segments[i]->replace(i < stretches.size() ? stretches[i] : QList<QPointF>{});
    }
    // New lines may have moved the time axes.
    settingRange_ = true;
    for (ChartParts& parts : charts_)
        parts.time->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    settingRange_ = was;
    for (auto& [axis, r] : values) {
        if (r.empty()) continue;
        const double spread = r.hi - r.lo;
        const double pad = spread > 0 ? spread * 0.05 : std::max(1.0, std::abs(r.hi) * 0.05);
        axis->setRange(r.lo - pad, r.hi + pad);
        axis->applyNiceNumbers();
    }
    // Failed reads of the meters on a chart: marks along its foot.
    for (std::size_t c = 0; c < charts_.size(); ++c) {
        ChartParts& parts = charts_[c];
        const double y = parts.firstAxis->min() + (parts.firstAxis->max() - parts.firstAxis->min()) * 0.03;
        std::vector<std::size_t> shown;
        QList<QPointF> marks;
        for (const Plot& plot : plots_) {
            if (plot.chart != c || plot.meter >= meters.size() ||
                std::find(shown.begin(), shown.end(), plot.meter) != shown.end())
                continue;
            shown.push_back(plot.meter);
            for (std::int64_t at : meters[plot.meter].failureWallMs) marks.append(QPointF(static_cast<double>(at), y));
        }
        parts.failures->replace(marks);
    }
}

}  // namespace ms
