// A project's whole life through the real window over the simulator program's
// pseudo-terminal: scan the demo bus, save, exit, start again, open another project.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "AppState.h"
#include "MainWindowTest.h"
#include "SimProcess.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "lists/SlaveListsView.h"
#include "project/NewProjectDialog.h"
#include "project/ProjectLifecycle.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList GridTexts(ms::TFormMain& w) {
    QStringList texts;
    const QTableWidget* grid = w.feature<ms::SlaveListsView>()->slaveGrid();
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            texts << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
    return texts;
}

std::vector<mstest::TraceLine> Trace(ms::TFormMain& w) {
    std::vector<mstest::TraceLine> lines;
    const ms::TracePane* pane = w.feature<ms::TraceFeature>()->pane();
    for (int i = 0; i < pane->lineCount(); ++i)
        lines.emplace_back(pane->lineText(i), pane->lineColor(i));
    return lines;
}

class ProjectEndToEnd : public mstest::EndToEndTest {
  protected:
    // The demo bus with its telegram files, as the simulator's demo reads it.
    QByteArray demoBus() {
        const QString demo = METERSCOPE_SOURCE_DIR "/sim/demo";
        QDir().mkpath(dir.path() + "/telegrams");
        for (const QString& f : QDir(demo + "/telegrams").entryList(QDir::Files))
            QFile::copy(demo + "/telegrams/" + f, dir.path() + "/telegrams/" + f);
        return ReadAll(demo + "/demo-bus.txt");
    }

    void newProject(ms::TFormMain& w, const QString& name) {
        auto* lifecycle = w.feature<ms::ProjectLifecycle>();
        QTimer::singleShot(0, &w, [lifecycle, name] {
            ms::TFNewProj& dialog = lifecycle->newProjectDialog();
            QTest::keyClicks(dialog.findChild<QLineEdit*>("ENProj"), name);
            dialog.findChild<QPushButton*>("LbButton1")->click();
            if (dialog.isVisible()) dialog.reject();
        });
        w.action("New Project")->trigger();
    }

    void connectTo(ms::TFormMain& w, const QString& port) {
        QTimer::singleShot(0, &w, [&w, port] {
            auto& dialog = w.feature<ms::LinkFeature>()->dialog();
            dialog.findChild<QComboBox*>("ComList")->setEditText(port);
            dialog.setOrderCell(1, 1, false);
            dialog.setOrderCell(3, 4, true);  // 2400 bps EVEN
            dialog.findChild<QPushButton*>("Button1")->click();
            if (dialog.isVisible()) dialog.reject();
        });
        w.action("Connect...")->trigger();
    }
};

TEST_F(ProjectEndToEnd, ScannedBusSurvivesExitAndRestart) {
    const QByteArray bus = demoBus();
    ASSERT_FALSE(bus.isEmpty());
    const QString port = dir.path() + "/ports/bus";
    mstest::SimProcess sim(dir.path(), bus.constData(), {"--pty-link", port});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));

    openProgramWindow();
    newProject(*window, "Demo");
    connectTo(*window, port);
    ASSERT_TRUE(state.connected);
    prompter->clear();
    window->action("Scan by Secondary Address")->trigger();
    ASSERT_GE(state.SlaveList.size(), 5u);
    EXPECT_FALSE(state.projectSaved);

    prompter->clear();
    window->action("Save Project")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join('|').toStdString();
    const QString folder = QString::fromStdString(state.projectDir) + "/Demo";
    const QByteArray projectFile = ReadAll(folder + "/ProjMeterscope.xml");
    ASSERT_FALSE(projectFile.isEmpty());
    const QStringList grid = GridTexts(*window);
    const auto trace = Trace(*window);
    const ms::ScanTable table = state.scanTable;
    const ms::Combination current = state.current;
    const ms::LinkSettings link = state.link;
    const std::size_t slaves = state.SlaveList.size();

    window->action("Exit")->trigger();
    EXPECT_TRUE(window->closed());
    EXPECT_TRUE(prompter->texts().isEmpty());
    window.reset();

    // The next run: the last project comes back as it was.
    ms::AppState again;
    auto next = std::make_unique<ms::TFormMain>(
        again, ms::AppPaths::fromProgramFolder(dir.path() + "/program/"));
    auto scripted = std::make_unique<ms::ScriptedPrompter>();
    ms::ScriptedPrompter* asked = scripted.get();
    next->setPrompter(std::move(scripted));
    next->show();
    EXPECT_TRUE(asked->texts().isEmpty()) << asked->texts().join('|').toStdString();
    EXPECT_EQ(again.projectName, "Demo");
    EXPECT_EQ(again.ProjectSlaveList.size(), slaves);
    EXPECT_EQ(GridTexts(*next), grid);
    EXPECT_EQ(Trace(*next), trace);
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(again.scanTable[i].enabled, table[i].enabled) << i;
    EXPECT_EQ(again.current, current);
    EXPECT_EQ(again.link.comPortName, link.comPortName);
    EXPECT_EQ(again.link.comPortName, port.toStdString());
    EXPECT_EQ(next->statusPanel(1)->text(), "Project Opened: Demo");
    EXPECT_TRUE(next->action("Save Project")->isEnabled());
    EXPECT_EQ(next->label(ms::Label::LabelNumslave)->text(),
              "Num Slave: " + QString::number(slaves));

    // meterscope-project shows the same slaves and records as the window holds.
    QProcess tool;
    tool.start(METERSCOPE_BIN_DIR "/meterscope-project", {"show", folder});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QJsonObject shown = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    const QJsonArray shownSlaves = shown["slaves"].toArray();
    ASSERT_EQ(static_cast<std::size_t>(shownSlaves.size()), again.ProjectSlaveList.size());
    for (qsizetype i = 0; i < shownSlaves.size(); ++i) {
        const ms::TSlaveM_bus& s = again.ProjectSlaveList[static_cast<std::size_t>(i)];
        const QJsonObject slave = shownSlaves[i].toObject()["slave"].toObject();
        EXPECT_EQ(slave["Primary_Addresss"].toInt(), s.Primary_Addresss);
        EXPECT_EQ(slave["Secondary_Addresss"].toString().toStdString(), s.Secondary_Addresss);
        EXPECT_EQ(slave["BaudRate"].toInt(), s.BaudRate);
        const QJsonArray records = shownSlaves[i].toObject()["records"].toArray();
        ASSERT_EQ(static_cast<std::size_t>(records.size()), s.Variables.size());
        for (qsizetype k = 0; k < records.size(); ++k) {
            const ms::TstrutturaDato& r = s.Variables[static_cast<std::size_t>(k)];
            const QJsonObject rec = records[k].toObject();
            EXPECT_EQ(rec["Description"].toString().toStdString(), r.Description);
            EXPECT_EQ(rec["dato_A"].toInteger(), r.dato_A);
            EXPECT_EQ(rec["DIF"].toString().toStdString(), r.DIF);
        }
    }
    EXPECT_EQ(shown["project"].toObject()["ComPortName"].toString(), port);

    // Another project: opening it asks about the unsaved edit first.
    QDir().mkpath(folder + "2");
    QFile::copy(folder + "/ProjMeterscope.xml", folder + "2/ProjMeterscope.xml");
    next->action("Insert Slave")->trigger();
    EXPECT_FALSE(again.projectSaved);
    next->feature<ms::ProjectLifecycle>()->setDirectoryChooser(
        [&](QWidget*, const QString&) { return folder + "2"; });
    asked->queue(ms::Answer::No);
    next->action("Open Project")->trigger();
    EXPECT_EQ(asked->texts(), QStringList{"Do you want to save project?"});
    EXPECT_EQ(again.projectName, "Demo2");
    EXPECT_EQ(again.ProjectSlaveList.size(), slaves);
    EXPECT_EQ(ReadAll(folder + "/ProjMeterscope.xml"), projectFile);

    // Close Project after an edit asks too.
    asked->clear();
    next->action("Insert Slave")->trigger();
    next->action("Close Project")->trigger();
    EXPECT_EQ(asked->texts(), QStringList{"Do you want to save project?"});
    EXPECT_TRUE(again.ProjectSlaveList.empty());
    next.reset();
}

}  // namespace
