// The monitor window over a core monitor on the in-process simulator and the virtual
// clock, its rounds run by hand: the table models change only the rows of the meter
// that was read, and the charts add a read's new readings to the lines they have.
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>
#include <set>

#include "../netops/SimBus.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "monitor/MonitorTableModels.h"
#include "monitor/MonitorWindow.h"
#include "netops/Monitor.h"

namespace {

using Meters = ms::MonitorMetersModel;
using Records = ms::MonitorRecordsModel;

class MonitorWindowParts : public ::testing::Test {
  protected:
    // Meter 0 counts up its volume and says nothing for its first five seconds; meter 1
    // always answers the same.
    void SetUp() override {
        ms::Bytes telegram = mstest::kVolume;
        telegram.insert(telegram.end(), mstest::kFlowTemp.begin(), mstest::kFlowTemp.end());
        auto counting = mstest::Meter(1, "00001111", mstest::k2400Even, {telegram});
        counting.variations.push_back({sim::Variation::Kind::Counter, 0, 2, 0});
        counting.outageFrom = 0;
        counting.outageTo = 5;
        rig.model.slaves = {counting, mstest::Meter(9, "00000000", mstest::k300None)};
        monitor.setWallClock([this] { return std::int64_t{1'800'000'000'000} + rig.clock.nowMs(); });
        monitor.addMeter({true, 0, "00001111", 4, 2});
        monitor.addMeter({false, 9, "", 1, 0});
        window = std::make_unique<ms::TFormMain>(
            windowState, ms::AppPaths::fromFolders(dir.filePath("program"), dir.filePath("data")));
        window->setPrompter(std::make_unique<ms::ScriptedPrompter>());
        monitorWindow = std::make_unique<ms::MonitorWindow>(*window, monitor);
        ASSERT_EQ(monitor.start(""), "");
    }
    void TearDown() override {
        monitor.onMeterRead = nullptr;
        monitor.onStateChanged = nullptr;
        monitorWindow.reset();
        monitor.stop();
    }
    void round() {
        ASSERT_TRUE(monitor.runRound());
        rig.clock.sleepMs(10000);
    }
    QAbstractItemModel* meters() { return monitorWindow->metersTable()->model(); }
    QAbstractItemModel* records() { return monitorWindow->recordsTable()->model(); }
    void tick(int row) { records()->setData(records()->index(row, Records::kPlot), Qt::Checked, Qt::CheckStateRole); }

    mstest::SimRig rig;
    ms::Monitor monitor{rig.bus};
    // The program's window, which the monitor window belongs to; its own link is unused.
    QTemporaryDir dir;
    ms::AppState windowState;
    std::unique_ptr<ms::TFormMain> window;
    std::unique_ptr<ms::MonitorWindow> monitorWindow;
};

// What the models told their views during one read.
struct Told {
    std::set<int> meterRows, meterColumns, recordRows, recordColumns;
    std::vector<std::pair<int, int>> recordsInserted;  // first and last row
};

TEST_F(MonitorWindowParts, AReadChangesTheRowsOfItsMeterAlone) {
    std::vector<Told> reads;
    const auto windowRead = monitor.onMeterRead;
    monitor.onMeterRead = [&](std::size_t meter) {
        reads.emplace_back();
        windowRead(meter);
    };
    const auto collect = [&](QAbstractItemModel* model, std::set<int> Told::*rows, std::set<int> Told::*columns) {
        QObject::connect(model, &QAbstractItemModel::dataChanged, [&reads, rows, columns](const QModelIndex& from,
                                                                                         const QModelIndex& to) {
            for (int r = from.row(); r <= to.row(); ++r) (reads.back().*rows).insert(r);
            for (int c = from.column(); c <= to.column(); ++c) (reads.back().*columns).insert(c);
        });
    };
    collect(meters(), &Told::meterRows, &Told::meterColumns);
    collect(records(), &Told::recordRows, &Told::recordColumns);
    QObject::connect(records(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { reads.back().recordsInserted.emplace_back(first, last); });

    // Meter 0 fails at first: its row is marked, meter 1's records come first.
    ASSERT_NO_FATAL_FAILURE(round());
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].meterRows, std::set<int>{0});
    EXPECT_TRUE(reads[0].recordRows.empty());
    EXPECT_TRUE(meters()->index(0, Meters::kFailures).data(Qt::ToolTipRole).toString().startsWith("Last read failed: "));
    EXPECT_EQ(meters()->index(0, Meters::kMeter).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 220, 220));
    EXPECT_EQ(reads[1].meterRows, std::set<int>{1});
    EXPECT_EQ(reads[1].recordsInserted, (std::vector<std::pair<int, int>>{{0, 0}}));

    // Meter 0 answers: its two records go in before meter 1's, whose row is left alone.
    ASSERT_NO_FATAL_FAILURE(round());
    ASSERT_NO_FATAL_FAILURE(round());
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[2].recordsInserted, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(reads[2].recordRows, (std::set<int>{0, 1}));
    EXPECT_FALSE(meters()->index(0, Meters::kFailures).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(meters()->index(0, Meters::kMeter).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::white));
    // A good read after a good read: the counts and times change, the meter's name and
    // the records' descriptions do not; an unchanged value is not told either.
    for (std::size_t read : {3u, 4u, 5u}) {
        SCOPED_TRACE(read);
        const int meter = static_cast<int>(read % 2);
        EXPECT_EQ(reads[read].meterRows, std::set<int>{meter});
        EXPECT_TRUE(reads[read].meterColumns.count(Meters::kReads));
        EXPECT_FALSE(reads[read].meterColumns.count(Meters::kMeter));
        EXPECT_FALSE(reads[read].meterColumns.count(Meters::kManufacturer));
        EXPECT_EQ(reads[read].recordRows, (meter == 0 ? std::set<int>{0, 1} : std::set<int>{2}));
        EXPECT_FALSE(reads[read].recordColumns.count(Records::kDescription));
        EXPECT_EQ(reads[read].recordColumns.count(Records::kValue), meter == 0 ? 1u : 0u);
        EXPECT_TRUE(reads[read].recordsInserted.empty());
    }

    // Row by row what a table made afresh shows.
    Records fresh(monitor);
    fresh.sync();
    ASSERT_EQ(records()->rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < fresh.columnCount(); ++column)
            for (int role : {Qt::DisplayRole, Qt::CheckStateRole})
                EXPECT_EQ(records()->index(row, column).data(role), fresh.index(row, column).data(role))
                    << row << " " << column;
    EXPECT_EQ(records()->index(2, Records::kMeter).data().toString(), "P9");
}

// The lines, a list of points for each, as drawn and as the history has them.
std::vector<QList<QPointF>> Drawn(const QChartView* view) {
    std::vector<QList<QPointF>> lines;
    for (QAbstractSeries* series : view->chart()->series())
        if (auto* line = qobject_cast<QLineSeries*>(series); line && line->count() > 0) lines.push_back(line->points());
    return lines;
}
std::vector<QList<QPointF>> Stretches(const ms::MonitorRecord& record) {
    std::vector<QList<QPointF>> lines;
    for (const ms::MonitorPoint& p : record.series.points()) {
        if (lines.empty() || p.gapBefore) lines.emplace_back();
        lines.back().append(QPointF(static_cast<double>(p.wallMs), p.value));
    }
    return lines;
}

TEST_F(MonitorWindowParts, AReadAddsItsNewReadingsToTheLines) {
    ASSERT_NO_FATAL_FAILURE(round());  // meter 0 fails
    ASSERT_NO_FATAL_FAILURE(round());
    tick(0);
    const auto views = monitorWindow->chartViews();
    ASSERT_EQ(views.size(), 1u);
    const ms::MonitorRecord& volume = monitor.meters()[0].records[0];
    auto* line = qobject_cast<QLineSeries*>(views[0]->chart()->series().at(0));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Drawn(views[0]), Stretches(volume));
    QScatterSeries* marks = nullptr;
    for (QAbstractSeries* series : views[0]->chart()->series())
        if (auto* scatter = qobject_cast<QScatterSeries*>(series)) marks = scatter;
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->count(), 1);

    // The next reads add to the line it has.
    QSignalSpy replaced(line, &QXYSeries::pointsReplaced), removed(line, &QXYSeries::pointsRemoved);
    ASSERT_NO_FATAL_FAILURE(round());
    ASSERT_NO_FATAL_FAILURE(round());
    EXPECT_EQ(line->count(), 3);
    EXPECT_EQ(Drawn(views[0]), Stretches(volume));
    EXPECT_TRUE(replaced.isEmpty());
    EXPECT_TRUE(removed.isEmpty());

    // A stop leaves a gap: the readings after it are a line of their own.
    monitor.stop();
    ASSERT_EQ(monitor.start(""), "");
    ASSERT_NO_FATAL_FAILURE(round());
    EXPECT_EQ(Drawn(views[0]).size(), 2u);
    EXPECT_EQ(Drawn(views[0]), Stretches(volume));
    EXPECT_EQ(line->count(), 3);

    // A history that thins itself is drawn again as it is now.
    ms::ThinnedSeries small(5);
    for (const ms::MonitorPoint& p : volume.series.points()) small.add(p);
    monitor.meters()[0].records[0].series = small;
    for (int read = 0; read < 3; ++read) {
        ASSERT_NO_FATAL_FAILURE(round());
        EXPECT_EQ(Drawn(views[0]), Stretches(volume)) << read;
    }
    EXPECT_LE(volume.series.points().size(), 5u);
    EXPECT_EQ(monitorWindow->chartViews(), views);
}

}  // namespace
