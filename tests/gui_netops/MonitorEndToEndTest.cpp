// The monitor window against the simulator program in real time: meters added from the
// slave list, values that change, a meter that goes quiet and comes back, the charts,
// the CSV log, Pause / Stop / "STOP", and other operations refused while it runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QUdpSocket>
#include <QLineSeries>
#include <QScatterSeries>
#include <cmath>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTcpServer>
#include <QValueAxis>

#include "MainWindowTest.h"
#include "SimProcess.h"
#include "app/MenuEntries.h"
#include "lists/SlaveListsView.h"
#include "monitor/MonitorFeature.h"
#include "monitor/MonitorWindow.h"
#include "netops/MonitorSetup.h"
#include "project/ProjectLifecycle.h"
#include "netops/FormSend.h"

namespace {

// A heat meter whose energy counts up and whose flow temperature steps to 45.0 C four
// seconds after the simulator starts, and a water meter (no identification number) that
// answers nothing for its first six seconds.
constexpr const char* kBusText = R"([slave]
name = heat
primary = 3
id = 12345678
manufacturer = KAM
telegram = 04 06 39 30 00 00 02 5A 2C 01
vary = counter 0 5
vary = step 1 4 450

[slave]
name = water
primary = 4
id = 00000000
telegram = 04 13 10 27 00 00
outage = 0 6
)";

using mstest::SimProcess;

class MonitorEndToEnd : public mstest::EndToEndTest {
  protected:
    void startSim(const char* busText = kBusText) {
        port = dir.path() + "/ports/bus";
        sim = std::make_unique<SimProcess>(dir.path(), busText, QStringList{"--pty-link", port});
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
        openProgramWindow();
        window->action("Connection")->setEnabled(true);
        connectThroughDialog([&](ms::TFormTCP& dialog) {
            dialog.findChild<QComboBox*>("ComList")->setEditText(port);
            dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentText("Standard (EN 13757-2)");
            dialog.setOrderCell(1, 1, false);
            dialog.setOrderCell(3, 4, true);
        });
        ASSERT_TRUE(state.connected);
        prompter->clear();
    }
    // Lists the slaves as a scan would and adds each row with "Add to Monitor".
    void addRows(const std::vector<std::pair<int, std::string>>& slaves, std::uint8_t baud = 4) {
        state.SlaveList.clear();
        for (const auto& [primary, id] : slaves) {
            ms::TSlaveM_bus s;
            s.Primary_Addresss = static_cast<std::uint16_t>(primary);
            s.Secondary_Addresss = id;
            s.BaudRate = baud;
            s.parity = 2;
            state.SlaveList.push_back(s);
        }
        auto* lists = window->feature<ms::SlaveListsView>();
        lists->ShowSlaves(state.SlaveList, static_cast<int>(state.SlaveList.size()) - 1);
        for (const QString& caption : ms::kSlaveCommandEntries) window->action(caption)->setEnabled(true);
        for (int row = 0; row < static_cast<int>(slaves.size()); ++row) {
            lists->slaveGrid()->setCurrentCell(row, 0);
            window->action("Add to Monitor")->trigger();
        }
        feature = window->feature<ms::MonitorFeature>();
        ASSERT_EQ(feature->monitor().meters().size(), slaves.size());
        monitorWindow = &feature->window();
        monitorWindow->setLogChooser([this](QWidget*) { return dir.filePath("log.csv"); });
    }
    ms::Monitor& monitor() { return feature->monitor(); }
    QPushButton* button(const char* name) { return monitorWindow->findChild<QPushButton*>(name); }
    static QString cell(const QTableView* table, int row, int column) {
        return table->model()->index(row, column).data().toString();
    }
    QString meterCell(int row, int column) { return cell(monitorWindow->metersTable(), row, column); }
    QString recordCell(int row, int column) { return cell(monitorWindow->recordsTable(), row, column); }
    void tick(int row) {
        QAbstractItemModel* records = monitorWindow->recordsTable()->model();
        ASSERT_LT(row, records->rowCount());
        records->setData(records->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }
    bool waitFor(const std::function<bool()>& condition, int ms = 20000) { return QTest::qWaitFor(condition, ms); }
    std::vector<QStringList> csvRows() {
        QFile f(dir.filePath("log.csv"));
        std::vector<QStringList> rows;
        if (!f.open(QIODevice::ReadOnly)) return rows;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) rows.push_back(QString::fromUtf8(line).split(','));
        return rows;
    }
    bool traced(const QString& text) {
        for (const auto& [line, color] : traceLines())
            if (line == text) return true;
        return false;
    }

    QString port;
    std::unique_ptr<SimProcess> sim;
    ms::MonitorFeature* feature = nullptr;
    ms::MonitorWindow* monitorWindow = nullptr;
};

TEST_F(MonitorEndToEnd, ValuesChartsLogFailuresAndTheRunControls) {
    startSim();
    ASSERT_NO_FATAL_FAILURE(addRows({{3, "12345678"}, {4, "00000000"}}));
    ASSERT_TRUE(monitorWindow->isVisible());
    EXPECT_EQ(monitorWindow->accessibleName(), "Monitor");
    ASSERT_EQ(monitorWindow->metersTable()->model()->rowCount(), 2);
    EXPECT_EQ(meterCell(0, 0), "12345678");
    EXPECT_EQ(meterCell(0, 2), "Identification number");
    EXPECT_EQ(meterCell(1, 0), "P4");
    EXPECT_EQ(meterCell(1, 2), "Primary address 4");
    EXPECT_EQ(monitorWindow->intervalBox()->value(), 10);
    monitorWindow->intervalBox()->setValue(1);

    button("MonitorStart")->click();
    EXPECT_EQ(monitor().status(), ms::Monitor::Status::Running);
    EXPECT_FALSE(button("MonitorStart")->isEnabled());

    // The water meter fails while it is quiet, then answers again.
    const auto& water = monitor().meters()[1];
    ASSERT_TRUE(waitFor([&] { return water.failures >= 1; }));
    EXPECT_EQ(meterCell(1, 5).toULongLong(), water.failures);
    ASSERT_TRUE(waitFor([&] { return water.reads > water.failures + 1; }));
    EXPECT_EQ(meterCell(1, 4).toULongLong(), water.reads);
    EXPECT_NE(meterCell(1, 6), "-");

    // Records: the heat meter's energy and temperature, the water meter's volume.
    ASSERT_EQ(monitorWindow->recordsTable()->model()->rowCount(), 3);
    EXPECT_EQ(recordCell(0, 5), "kWh");
    EXPECT_EQ(recordCell(1, 5), "°C");
    EXPECT_EQ(recordCell(2, 5), "m³");
    // Numbered as in the variable list, with the place of each record.
    const QAbstractItemModel* records = monitorWindow->recordsTable()->model();
    EXPECT_EQ(records->headerData(2, Qt::Horizontal).toString(), "Record");
    EXPECT_EQ(records->headerData(8, Qt::Horizontal).toString(), "Subunit");
    EXPECT_EQ(records->headerData(9, Qt::Horizontal).toString(), "Function");
    EXPECT_EQ((QStringList{recordCell(0, 2), recordCell(1, 2), recordCell(2, 2)}), (QStringList{"1", "2", "1"}));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(recordCell(row, 6), "0");
        EXPECT_EQ(recordCell(row, 7), "0");
        EXPECT_EQ(recordCell(row, 8), "0");
        EXPECT_EQ(recordCell(row, 9), "Instantaneous value");
    }
    tick(0);
    tick(1);
    tick(2);
    // Three units: two on the first chart, the third on a chart below.
    auto views = monitorWindow->chartViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->chart()->axes(Qt::Vertical).size(), 2);
    EXPECT_EQ(views[1]->chart()->axes(Qt::Vertical).size(), 1);
    EXPECT_EQ(views[0]->objectName(), "MonitorChart1");
    EXPECT_FALSE(views[0]->accessibleName().isEmpty());

    // The energy counts up and the temperature steps: the table and the chart follow.
    const double firstEnergy = recordCell(0, 4).toDouble();
    ASSERT_TRUE(waitFor([&] { return recordCell(0, 4).toDouble() > firstEnergy + 4; }));
    ASSERT_TRUE(waitFor([&] { return recordCell(1, 4) == "45.0"; }));
    const auto& heat = monitor().meters()[0];
    auto* energy = qobject_cast<QLineSeries*>(views[0]->chart()->series().at(0));
    ASSERT_NE(energy, nullptr);
    EXPECT_EQ(static_cast<std::uint64_t>(energy->count()), heat.reads - heat.failures);
    EXPECT_DOUBLE_EQ(energy->at(energy->count() - 1).y(), recordCell(0, 4).toDouble());
    auto* temperature = qobject_cast<QLineSeries*>(views[0]->chart()->series().at(1));
    EXPECT_DOUBLE_EQ(temperature->at(temperature->count() - 1).y(), 45.0);

    // Hovering names the value and its time; between two readings it names the nearer
    // one as read, never a value in between.
    const QPointF last = energy->at(energy->count() - 1);
    emit energy->hovered(last, true);
    EXPECT_TRUE(monitorWindow->hoverLabel()->text().contains(recordCell(0, 4) + " kWh at "))
        << monitorWindow->hoverLabel()->text().toStdString();
    const QPointF earlier = energy->at(energy->count() - 2);
    emit energy->hovered(QPointF(earlier.x() + (last.x() - earlier.x()) * 0.3, (earlier.y() + last.y()) / 2), true);
    const QString hoverText = monitorWindow->hoverLabel()->text();
    EXPECT_TRUE(hoverText.contains(": " + QString::number(earlier.y(), 'g', 15) + " kWh at " +
                                   QDateTime::fromMSecsSinceEpoch(qint64(earlier.x())).toString("yyyy-MM-dd HH:mm:ss")))
        << hoverText.toStdString();
    // The label keeps its name; assistive tools read the value from its description.
    EXPECT_EQ(monitorWindow->hoverLabel()->accessibleName(), "Point under the pointer");
    EXPECT_EQ(monitorWindow->hoverLabel()->accessibleDescription(), hoverText);
    EXPECT_EQ(monitorWindow->statusLabel()->accessibleName(), "Monitor state");
    EXPECT_EQ(monitorWindow->statusLabel()->accessibleDescription(), monitorWindow->statusLabel()->text());
    // The water meter's failed reads are marks on its chart.
    QScatterSeries* marks = nullptr;
    for (QAbstractSeries* series : views[1]->chart()->series())
        if (auto* scatter = qobject_cast<QScatterSeries*>(series)) marks = scatter;
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(static_cast<std::uint64_t>(marks->count()), water.failures);
    // Round ticks on the value axes.
    auto* energyAxis = qobject_cast<QValueAxis*>(views[0]->chart()->axes(Qt::Vertical).at(0));
    const double step = (energyAxis->max() - energyAxis->min()) / (energyAxis->tickCount() - 1);
    EXPECT_NEAR(std::fmod(energyAxis->min() / step, 1.0), 0.0, 1e-6);

    // Other bus operations are refused, with a message naming the monitor.
    const int before = static_cast<int>(traceLines().size());
    window->action("Scan by Primary Address")->trigger();
    ASSERT_FALSE(prompter->texts().isEmpty());
    EXPECT_EQ(prompter->texts().back(), ms::kMonitorRefusal);
    for (const auto& [line, color] : traceLines(before)) EXPECT_FALSE(line.startsWith("--Scan through"));
    {
        ms::TFormSend send(window->bus(), window.get());
        send.findChild<QLineEdit*>("Edit1")->setText("10 40 FE 3E 16");
        send.findChild<QPushButton*>("button1")->click();
        EXPECT_EQ(prompter->texts().back(), ms::kMonitorRefusal);
    }

    // Pause holds the reads, Resume goes on.
    button("MonitorPause")->click();
    EXPECT_EQ(monitorWindow->statusLabel()->text().left(6), "Paused");
    EXPECT_EQ(button("MonitorPause")->text(), "Resume");
    QTest::qWait(200);  // a read under way when Pause was pressed ends
    const auto pausedReads = heat.reads;
    QTest::qWait(2500);
    EXPECT_EQ(heat.reads, pausedReads);
    button("MonitorPause")->click();
    ASSERT_TRUE(waitFor([&] { return heat.reads > pausedReads; }, 5000));
    // The pause is a gap in the line: the readings after it are a line of their own.
    const int beforePause = energy->count();
    monitorWindow->refresh();
    EXPECT_EQ(energy->count(), beforePause);
    int energyLines = 0;
    for (QAbstractSeries* series : views[0]->chart()->series())
        if (auto* line = qobject_cast<QLineSeries*>(series); line && line->color() == energy->color()) ++energyLines;
    EXPECT_EQ(energyLines, 2);

    // Save chart as PNG.
    const QString png = dir.filePath("chart.png");
    monitorWindow->setPngChooser([&](QWidget*) { return png; });
    button("MonitorSavePng")->click();
    QImage image(png);
    EXPECT_FALSE(image.isNull());

    // Stop: the bus is free again and the reads stop.
    button("MonitorStop")->click();
    ASSERT_TRUE(waitFor([&] { return !window->bus().operationRunning(); }, 5000));
    EXPECT_EQ(monitor().status(), ms::Monitor::Status::Stopped);
    EXPECT_EQ(monitorWindow->statusLabel()->text().left(7), "Stopped");
    EXPECT_TRUE(button("MonitorStart")->isEnabled());
    const auto stoppedReads = heat.reads;
    QTest::qWait(1500);
    EXPECT_EQ(heat.reads, stoppedReads);

    // The log: one line per record per good read, with the table's last values.
    const auto rows = csvRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].join(','), ms::kMonitorCsvHeader);
    int heatLines = 0, waterLines = 0, waterFailureLines = 0;
    QStringList energies;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 11) << rows[i].join(',').toStdString();
        EXPECT_TRUE(QDateTime::fromString(rows[i][0], Qt::ISODateWithMs).isValid()) << rows[i][0].toStdString();
        if (rows[i][1] == "12345678") {
            ++heatLines;
            EXPECT_EQ(rows[i][2], "KAM") << rows[i][2].toStdString();
            if (rows[i][3] == "1") energies << rows[i][5];
        } else if (rows[i][4].startsWith("Read failed: ")) {
            // A failed read: time, meter, no record, the failure in words, no value.
            EXPECT_EQ(rows[i][1], "P4");
            EXPECT_EQ(rows[i][3], "");
            EXPECT_EQ(rows[i][5], "");
            ++waterFailureLines;
        } else {
            EXPECT_EQ(rows[i][1], "P4");
            ++waterLines;
        }
    }
    EXPECT_EQ(static_cast<std::uint64_t>(waterFailureLines), water.failures);
    EXPECT_EQ(static_cast<std::uint64_t>(heatLines), 2 * (heat.reads - heat.failures));
    EXPECT_EQ(static_cast<std::uint64_t>(waterLines), water.reads - water.failures);
    ASSERT_FALSE(energies.isEmpty());
    EXPECT_EQ(energies.back(), recordCell(0, 4));
    EXPECT_GT(energies.back().toDouble(), energies.front().toDouble());

    // And the list's own reads run again.
    prompter->clear();
    window->feature<ms::SlaveListsView>()->slaveGrid()->setCurrentCell(0, 0);
    window->action("Read Slave by Primary Address")->trigger();
    EXPECT_TRUE(traced("--Scan slave Primary Address 3: Finished--"));
    EXPECT_TRUE(prompter->texts().isEmpty());
}

// The main window's "STOP", closing the monitor window and closing the main window end a
// run; with "Keep only failures in the trace" the good reads leave no lines.
TEST_F(MonitorEndToEnd, StopButtonClosingTheWindowAndFailuresOnlyTrace) {
    startSim();
    ASSERT_NO_FATAL_FAILURE(addRows({{3, "12345678"}, {9, "00000000"}}));  // nobody at primary 9
    monitorWindow->intervalBox()->setValue(1);
    const auto& heat = monitor().meters()[0];
    const auto& missing = monitor().meters()[1];

    button("MonitorStart")->click();
    ASSERT_TRUE(waitFor([&] { return heat.reads >= 1; }));
    window->button("STOP")->click();
    ASSERT_TRUE(waitFor([&] { return !window->bus().operationRunning(); }, 5000));
    EXPECT_EQ(monitor().status(), ms::Monitor::Status::Stopped);
    EXPECT_TRUE(button("MonitorStart")->isEnabled());

    monitorWindow->findChild<QCheckBox*>("MonitorFailuresOnly")->setChecked(true);
    const int from = static_cast<int>(traceLines().size());
    button("MonitorStart")->click();
    const auto goodBefore = heat.reads;
    const auto failedBefore = missing.failures;
    ASSERT_TRUE(waitFor([&] { return heat.reads >= goodBefore + 2 && missing.failures >= failedBefore + 2; }));
    bool goodLine = false, failedLine = false;
    for (const auto& [line, color] : traceLines(from)) {
        goodLine |= line == "--Scan slave Secondary Address 12345678--";
        failedLine |= line == "--Scan slave Primary Address 9--";
    }
    EXPECT_FALSE(goodLine);
    EXPECT_TRUE(failedLine);

    monitorWindow->close();
    ASSERT_TRUE(waitFor([&] { return !window->bus().operationRunning(); }, 5000));
    EXPECT_EQ(monitor().status(), ms::Monitor::Status::Stopped);
    // Reopened, it still lists its meters.
    window->action("Monitor...")->trigger();
    EXPECT_TRUE(monitorWindow->isVisible());
    EXPECT_EQ(monitorWindow->metersTable()->model()->rowCount(), 2);

    // Closing the main window ends a run as well.
    button("MonitorStart")->click();
    const auto readsBefore = heat.reads;
    ASSERT_TRUE(waitFor([&] { return heat.reads > readsBefore; }));
    window->close();
    EXPECT_TRUE(window->closed());
    ASSERT_TRUE(waitFor([&] { return !window->bus().operationRunning(); }, 5000));
    EXPECT_EQ(monitor().status(), ms::Monitor::Status::Stopped);
    EXPECT_FALSE(monitorWindow->isVisible());
}

// "Disconnect" during a run: the monitor stops first and says so, then the link closes.
TEST_F(MonitorEndToEnd, DisconnectStopsTheMonitorFirstWithItsMessage) {
    startSim();
    ASSERT_NO_FATAL_FAILURE(addRows({{3, "12345678"}}));
    monitorWindow->intervalBox()->setValue(1);
    const auto& heat = monitor().meters()[0];
    button("MonitorStart")->click();
    ASSERT_TRUE(waitFor([&] { return heat.reads >= 1; }));
    ASSERT_TRUE(monitor().running());

    // What the monitor and the link show when the message comes.
    struct WatchingPrompter : ms::ScriptedPrompter {
        std::function<void()> onAsk;
        ms::Answer ask(ms::MessageKind kind, const QString& text, ms::Buttons buttons) override {
            if (onAsk) onAsk();
            return ScriptedPrompter::ask(kind, text, buttons);
        }
    };
    auto watching = std::make_unique<WatchingPrompter>();
    bool stoppedAtMessage = false, connectedAtMessage = false;
    watching->onAsk = [&] {
        stoppedAtMessage = !monitor().running();
        connectedAtMessage = state.connected;
    };
    prompter = watching.get();
    window->setPrompter(std::move(watching));
    window->action("Disconnect")->trigger();
    EXPECT_EQ(prompter->texts(), QStringList{ms::kMonitorStoppedByDisconnect});
    EXPECT_TRUE(stoppedAtMessage);
    EXPECT_TRUE(connectedAtMessage);
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(monitor().status(), ms::Monitor::Status::Stopped);
    EXPECT_TRUE(button("MonitorStart")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !window->bus().operationRunning(); }, 5000));

    // Without a run, "Disconnect" says nothing about the monitor.
    prompter->clear();
    window->action("Connect...")->setEnabled(true);
    connectThroughDialog([&](ms::TFormTCP& dialog) { dialog.findChild<QComboBox*>("ComList")->setEditText(port); });
    ASSERT_TRUE(state.connected);
    prompter->clear();
    window->action("Disconnect")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
}

// The simulator goes away during a run and comes back on the same pseudo-terminal: the
// state line says what happened (no message box stops the run), the link is reopened by
// itself and the run goes on in the same log, with a gap in the charts. The charts share
// one time range, which the view chooser, zoom and pan set.
TEST_F(MonitorEndToEnd, LostLinkIsReopenedAndTheChartsShareOneTimeRange) {
    startSim();
    ASSERT_NO_FATAL_FAILURE(addRows({{3, "12345678"}, {4, "00000000"}}));
    monitorWindow->intervalBox()->setValue(1);
    button("MonitorStart")->click();
    const auto& heat = monitor().meters()[0];
    // The water meter answers once its outage of 6 s is over: its record is the third row.
    ASSERT_TRUE(waitFor([&] {
        return heat.reads >= 2 && !heat.records.empty() && monitorWindow->recordsTable()->model()->rowCount() >= 3;
    }));
    tick(0);
    tick(1);
    tick(2);

    sim->stop();
    ASSERT_TRUE(waitFor([&] { return monitor().status() == ms::Monitor::Status::Retrying; }, 15000));
    QLabel* status = monitorWindow->statusLabel();
    EXPECT_TRUE(status->text().startsWith("Link lost (")) << status->text().toStdString();
    EXPECT_EQ(status->accessibleDescription(), status->text());
    EXPECT_FALSE(state.connected);
    QTest::qWait(2500);  // attempts fail while the simulator is away
    EXPECT_GE(monitor().retryAttempts(), 1);
    const auto readsBefore = heat.reads;
    sim = std::make_unique<SimProcess>(dir.path(), kBusText, QStringList{"--pty-link", port});
    ASSERT_TRUE(sim->started());
    ASSERT_TRUE(waitFor([&] { return monitor().status() == ms::Monitor::Status::Running && heat.reads > readsBefore + 1; },
                        40000));
    EXPECT_TRUE(state.connected);
    EXPECT_TRUE(status->text().startsWith("Running")) << status->text().toStdString();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
    EXPECT_EQ(heat.failures, 0u);
    bool gap = false;
    for (const auto& p : heat.records[0].series.points()) gap = gap || p.gapBefore;
    EXPECT_TRUE(gap);
    button("MonitorStop")->click();
    ASSERT_TRUE(waitFor([&] { return !window->bus().operationRunning(); }, 5000));
    // One log, one header, readings from before and after the outage.
    const auto rows = csvRows();
    int headers = 0;
    for (const auto& row : rows) headers += row.join(',') == ms::kMonitorCsvHeader ? 1 : 0;
    EXPECT_EQ(headers, 1);
    EXPECT_GT(rows.size(), 2 * readsBefore);

    // Every chart shows the same time range: the last ten minutes, then zoomed and panned.
    auto views = monitorWindow->chartViews();
    ASSERT_EQ(views.size(), 2u);
    const auto timeOf = [](QChartView* v) {
        auto* axis = qobject_cast<QDateTimeAxis*>(v->chart()->axes(Qt::Horizontal).front());
        return std::make_pair(axis->min().toMSecsSinceEpoch(), axis->max().toMSecsSinceEpoch());
    };
    monitorWindow->rangeBox()->setCurrentText("Last 10 minutes");
    auto range = monitorWindow->shownRange();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->second - range->first, 10 * 60 * 1000);
    EXPECT_EQ(timeOf(views[0]), *range);
    EXPECT_EQ(timeOf(views[1]), *range);
    button("MonitorZoomIn")->click();
    const auto zoomed = *monitorWindow->shownRange();
    EXPECT_EQ(zoomed.second - zoomed.first, 5 * 60 * 1000);
    button("MonitorEarlier")->click();
    EXPECT_EQ(monitorWindow->shownRange()->first, zoomed.first - 150 * 1000);
    EXPECT_EQ(timeOf(views[1]), *monitorWindow->shownRange());
    // A zoom made on one chart (dragging across it) is every chart's.
    auto* time0 = qobject_cast<QDateTimeAxis*>(views[0]->chart()->axes(Qt::Horizontal).front());
    time0->setRange(QDateTime::fromMSecsSinceEpoch(zoomed.first), QDateTime::fromMSecsSinceEpoch(zoomed.first + 60000));
    EXPECT_EQ(timeOf(views[1]), std::make_pair(zoomed.first, zoomed.first + 60000));
    button("MonitorZoomReset")->click();
    EXPECT_EQ(monitorWindow->shownRange()->second - monitorWindow->shownRange()->first, 10 * 60 * 1000);
}

// The watch list is saved with the project in a file of its own, the project's files
// unchanged by it, and comes back on open; a broken file is reported and not saved over.
TEST_F(MonitorEndToEnd, WatchListIsSavedWithTheProject) {
    openProgramWindow();
    state.projectName = "Plant";
    state.projectDir = dir.filePath("projects").toStdString();
    const QString folder = dir.filePath("projects/Plant");
    QDir().mkpath(folder);
    auto* lifecycle = window->feature<ms::ProjectLifecycle>();
    ASSERT_TRUE(lifecycle->saveProject());
    EXPECT_FALSE(QFileInfo::exists(folder + "/Monitor.xml"));  // nothing watched, nothing written
    const auto bytes = [&](const char* name) {
        QFile f(folder + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray project = bytes("ProjMeterscope.xml"), table = bytes("listabaudpar.xml");

    feature = window->feature<ms::MonitorFeature>();
    monitor().addMeter({true, 3, "12345678", 4, 2});
    monitor().addMeter({false, 4, "", 1, 0});
    monitor().meters()[0].wantPlotted = {2};
    monitor().setIntervalMs(30000);
    monitor().setTelegramLimit(4);
    ASSERT_TRUE(lifecycle->saveProject());
    ASSERT_TRUE(QFileInfo::exists(folder + "/Monitor.xml"));
    EXPECT_EQ(bytes("ProjMeterscope.xml"), project);
    EXPECT_EQ(bytes("listabaudpar.xml"), table);
    const ms::MonitorSetup saved = ms::SetupOf(monitor(), "");

    monitor().removeMeter(1);
    monitor().removeMeter(0);
    monitor().setIntervalMs(5000);
    ASSERT_TRUE(lifecycle->loadProject());
    EXPECT_EQ(ms::SetupOf(monitor(), ""), saved);
    window->action("Monitor...")->trigger();
    monitorWindow = &feature->window();
    EXPECT_EQ(monitorWindow->intervalBox()->value(), 30);
    EXPECT_EQ(monitorWindow->telegramsBox()->value(), 4);
    EXPECT_EQ(monitorWindow->metersTable()->model()->rowCount(), 2);

    // Broken: reported on open, the watched list kept, the file never written over.
    {
        QFile f(folder + "/Monitor.xml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<Monitor version=\"1\"><Meter read_by=\"x\"/></Monitor>");
    }
    const QByteArray broken = bytes("Monitor.xml");
    prompter->clear();
    ASSERT_TRUE(lifecycle->loadProject());
    ASSERT_FALSE(prompter->texts().isEmpty());
    EXPECT_TRUE(prompter->texts().back().contains("Monitor.xml cannot be read: meter 1: read_by"))
        << prompter->texts().back().toStdString();
    EXPECT_EQ(monitor().meters().size(), 2u);
    prompter->clear();
    EXPECT_FALSE(lifecycle->saveProject());
    EXPECT_EQ(bytes("Monitor.xml"), broken);
}

// One loopback port free on 127.0.0.1 and 127.0.0.2 (UDP), or on 127.0.0.1 (TCP).
quint16 FreeUdpPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QUdpSocket a, b;
        if (!a.bind(QHostAddress("127.0.0.1"), 0)) continue;
        if (b.bind(QHostAddress("127.0.0.2"), a.localPort())) return a.localPort();
    }
    return 0;
}
quint16 FreeTcpPort() {
    QTcpServer server;
    return server.listen(QHostAddress("127.0.0.1"), 0) ? server.serverPort() : 0;
}

// The monitor over every kind of link: the 9600 bps meter of the demo bus, read by its
// identification number, two rounds without a failure.
TEST_F(MonitorEndToEnd, EveryLinkKind) {
    struct Kind {
        const char* radio;
        QStringList simOptions;  // %1: port or device
        bool device;             // a pseudo-terminal (else a loopback port)
    };
    const QString demo = QStringLiteral(METERSCOPE_SOURCE_DIR "/sim/demo/demo-bus.txt");
    const Kind kinds[] = {
        {"RadioSerial", {"--pty-link", "%1"}, true},
        {"RadioEthernet", {"--udp", "127.0.0.2:%1", "--udp-peer", "127.0.0.1"}, false},
        {"RadioConverter", {"--pty-link", "%1", "--pty-transparent"}, true},
        {"RadioTcp", {"--tcp", "127.0.0.1:%1", "--tcp-rate", "9600E"}, false},
        {"RadioRfc2217", {"--rfc2217", "127.0.0.1:%1"}, false},
    };
    int run = 0;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.radio);
        const QString folder = dir.filePath(QString("run%1").arg(++run));
        QDir().mkpath(folder);
        const bool udp = QString(kind.radio) == "RadioEthernet";
        const quint16 number = kind.device ? 0 : (udp ? FreeUdpPort() : FreeTcpPort());
        const QString where = kind.device ? folder + "/bus" : QString::number(number);
        QStringList options;
        for (const QString& o : kind.simOptions) options << (o.contains("%1") ? o.arg(where) : o);
        SimProcess simulator(folder, demo, options);
        ASSERT_TRUE(simulator.started());
        if (kind.device) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(where); }, 5000));
        }
        if (udp) {
            qputenv("METERSCOPE_UDP_BIND", "127.0.0.1");
            qputenv("METERSCOPE_UDP_PORT", where.toUtf8());
        }
        openProgramWindow();
        qunsetenv("METERSCOPE_UDP_BIND");
        qunsetenv("METERSCOPE_UDP_PORT");
        window->action("Connection")->setEnabled(true);
        // A gateway's listener comes up a moment after the simulator starts.
        for (int attempt = 0; attempt < 20 && !state.connected; ++attempt) {
            if (attempt > 0) QTest::qWait(100);
            connectThroughDialog([&](ms::TFormTCP& dialog) {
                dialog.findChild<QRadioButton*>(kind.radio)->click();
                if (kind.device) {
                    dialog.findChild<QComboBox*>("ComList")->setEditText(where);
                } else if (udp) {
                    const char* octets[4] = {"127", "0", "0", "2"};
                    for (int i = 0; i < 4; ++i)
                        dialog.findChild<QLineEdit*>(qPrintable(QString("EditIp%1").arg(i + 1)))->setText(octets[i]);
                } else {
                    dialog.findChild<QLineEdit*>("Host")->setText("127.0.0.1");
                    dialog.findChild<QLineEdit*>("TCP Port")->setText(where);
                }
                dialog.findChild<QComboBox*>("AnswerWindow")->setCurrentText("Standard (EN 13757-2)");
                for (int r = 1; r <= 8; ++r)
                    for (int c = 1; c <= 3; ++c) dialog.setOrderCell(c, r, false);
                dialog.setOrderCell(3, 6, true);  // 9600 bps EVEN
            });
        }
        ASSERT_TRUE(state.connected);
        prompter->clear();
        ASSERT_NO_FATAL_FAILURE(addRows({{21, "00623702"}}, 6));
        monitorWindow->intervalBox()->setValue(1);
        button("MonitorStart")->click();
        const auto& meter = monitor().meters()[0];
        ASSERT_TRUE(waitFor([&] { return meter.reads >= 2; }, 15000));
        button("MonitorStop")->click();
        ASSERT_TRUE(waitFor([&] { return !window->bus().operationRunning(); }, 5000));
        EXPECT_EQ(meter.failures, 0u);
        EXPECT_EQ(meter.number, "00623702");
        EXPECT_EQ(meter.records.size(), 3u);
        EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join("|").toStdString();
        window.reset();
    }
}

}  // namespace
