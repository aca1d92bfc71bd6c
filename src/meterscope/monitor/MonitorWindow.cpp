#include "monitor/MonitorWindow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/FormMain.h"
#include "monitor/MonitorCharts.h"
#include "monitor/MonitorTableModels.h"

namespace ms {
namespace {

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

QString U(const std::string& text) { return QString::fromStdString(text); }

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

QTableView* Table(QWidget* parent, const char* name, const QString& accessible, QAbstractItemModel* model) {
    auto* t = new QTableView(parent);
    t->setObjectName(name);
    t->setAccessibleName(accessible);
    t->setModel(model);
    t->verticalHeader()->setVisible(false);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    return t;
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
      roundTimer_(new QTimer(this)),
      metersModel_(new MonitorMetersModel(monitor, this)),
      recordsModel_(new MonitorRecordsModel(monitor, this)) {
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

    meters_ = Table(this, "MonitorMeters", "Watched meters", metersModel_);
    meters_->setMinimumHeight(90);
    meters_->setColumnWidth(MonitorMetersModel::kReadBy, 150);
    meters_->setColumnWidth(MonitorMetersModel::kSetting, 140);
    meters_->setColumnWidth(MonitorMetersModel::kLastGood, 150);
    records_ = Table(this, "MonitorRecords", "Records", recordsModel_);
    records_->setColumnWidth(MonitorRecordsModel::kPlot, 40);
    records_->setColumnWidth(MonitorRecordsModel::kDescription, 200);
    records_->setColumnWidth(MonitorRecordsModel::kLastGood, 150);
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
    connect(range_, &QComboBox::currentIndexChanged, this, [this](int index) {
        charts_->setSpanMs(kSpans[std::clamp(index, 0, static_cast<int>(std::size(kSpans)) - 1)].ms);
        ResetZoomClick();
    });
    chartPanelLayout->addLayout(chartBar);
    auto* scroll = new QScrollArea(chartPanel);
    scroll->setObjectName("MonitorChartArea");
    scroll->setAccessibleName("Charts");
    scroll->setWidgetResizable(true);
    chartsHolder_ = new QWidget(scroll);
    chartsHolder_->setObjectName("MonitorCharts");
    chartsHolder_->setAccessibleName("Charts");
    charts_ = new MonitorCharts(monitor_, chartsHolder_);
    connect(charts_, &MonitorCharts::pointHovered, this, [this](const QString& text) {
        setStateText(hover_, text);
        QToolTip::showText(QCursor::pos(), text);
    });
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
    connect(recordsModel_, &MonitorRecordsModel::plottedChanged, this, [this] { charts_->update(); });
    connect(interval_, &QSpinBox::valueChanged, this, [this](int seconds) {
        monitor_.setIntervalMs(seconds * 1000);
        if (monitor_.status() == Monitor::Status::Running && !inRound_) schedule();
        updateButtons();
    });
    connect(failuresOnly_, &QCheckBox::toggled, this, [this](bool on) { monitor_.setFailuresOnlyTrace(on); });
    connect(telegrams_, &QSpinBox::valueChanged, this, [this](int n) { monitor_.setTelegramLimit(n); });
    monitor_.onMeterRead = [this](std::size_t meter) { meterRead(meter); };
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
    charts_->update();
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
    const int row = meters_->currentIndex().row();
    if (row < 0 || static_cast<std::size_t>(row) >= monitor_.meters().size()) return;
    monitor_.removeMeter(static_cast<std::size_t>(row));
    refresh();
}

void MonitorWindow::SavePngClick() {
    if (charts_->views().empty()) {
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
    metersModel_->sync();
    recordsModel_->sync();
    charts_->update();
    updateButtons();
}

void MonitorWindow::meterRead(std::size_t meter) {
    metersModel_->meterRead(meter);
    recordsModel_->meterRead(meter);
    charts_->update(meter);
    updateButtons();
}

std::vector<QChartView*> MonitorWindow::chartViews() const { return charts_->views(); }

std::optional<std::pair<qint64, qint64>> MonitorWindow::shownRange() const { return charts_->shownRange(); }

void MonitorWindow::ZoomInClick() { charts_->zoomIn(); }
void MonitorWindow::ZoomOutClick() { charts_->zoomOut(); }
void MonitorWindow::EarlierClick() { charts_->earlier(); }
void MonitorWindow::LaterClick() { charts_->later(); }
void MonitorWindow::ResetZoomClick() { charts_->resetZoom(); }

}  // namespace ms
