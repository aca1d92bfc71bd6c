// Save Project, Open Project, the save question and the start-up load through the real
// main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "../project/SampleProject.h"
#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "app/SettingsFile.h"
#include "lists/MeterKeysFeature.h"
#include "lists/SlaveListsView.h"
#include "project/NewProjectDialog.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFolder.h"
#include "project/ProjectLifecycle.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace ms {
namespace {

QByteArray Slurp(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using TraceLine = std::pair<QString, QColor>;

class ProjectFilesGui : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        paths = AppPaths::fromFolders(dir.filePath("program"), dir.filePath("data"));
        start();
        prompter->clear();  // the first start's note about the new default folder
    }

    // A fresh process state and window on the same folders, as a new run of the program.
    void start() {
        window.reset();
        state = std::make_unique<AppState>();
        window = std::make_unique<TFormMain>(*state, paths);
        auto scripted = std::make_unique<ScriptedPrompter>();
        prompter = scripted.get();
        window->setPrompter(std::move(scripted));
        window->show();
        lifecycle = window->feature<ProjectLifecycle>();
        lists = window->feature<SlaveListsView>();
        ASSERT_NE(lifecycle, nullptr);
        ASSERT_NE(lists, nullptr);
    }

    void newProject(const QString& name) {
        QTimer::singleShot(0, [this, name] {
            TFNewProj& dialog = lifecycle->newProjectDialog();
            QTest::keyClicks(dialog.findChild<QLineEdit*>("ENProj"), name);
            dialog.findChild<QPushButton*>("LbButton1")->click();
            if (dialog.isVisible()) dialog.reject();
        });
        window->action("New Project")->trigger();
    }

    // Scan results: slaves in the working list, shown, the project changed.
    void addSlaves(int count) {
        state->SlaveList = mstest::SampleSlaves(count, 3);
        state->projectSaved = false;
        lists->ShowSlaves(state->SlaveList, count - 1);
    }

    void openProject(const QString& chosen) {
        lifecycle->setDirectoryChooser([chosen](QWidget*, const QString&) { return chosen; });
        window->action("Open Project")->trigger();
    }

    QString folder(const QString& name) const { return paths.defaultProjectDir + "/" + name; }

    QStringList slaveGridTexts() const {
        QStringList texts;
        const QTableWidget* grid = lists->slaveGrid();
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c < grid->columnCount(); ++c)
                texts << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
        return texts;
    }

    std::vector<TraceLine> trace() const {
        std::vector<TraceLine> lines;
        const TracePane* pane = window->feature<TraceFeature>()->pane();
        for (int i = 0; i < pane->lineCount(); ++i)
            lines.emplace_back(pane->lineText(i), pane->lineColor(i));
        return lines;
    }

    QTemporaryDir dir;
    AppPaths paths;
    std::unique_ptr<AppState> state;
    std::unique_ptr<TFormMain> window;
    ScriptedPrompter* prompter = nullptr;
    ProjectLifecycle* lifecycle = nullptr;
    SlaveListsView* lists = nullptr;
};

TEST_F(ProjectFilesGui, SavedProjectIsLoadedAtTheNextStartAsItWasShown) {
    newProject("Plant");
    addSlaves(3);
    state->link.comPortName = "/dev/ttyUSB1";
    state->link.ipAddress = "10.0.0.7";
    state->link.ethernetPort = 502;
    state->linkChoice = LinkKind::Udp;
    state->options.sendAppReset = true;
    state->scanTable[0].enabled = 0;
    state->scanTable[4].enabled = 1;
    state->scanTable[20].enabled = 1;
    state->current = Combination{5, 0};
    window->host().appendTrace("Tx: 10 5B FE 59 16", TraceColor::Blue);
    window->host().appendTrace("Rx: E5", TraceColor::Green);
    window->host().appendTrace("Error", TraceColor::Red);
    prompter->clear();

    EXPECT_TRUE(window->action("Save Project")->isEnabled());
    window->action("Save Project")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join('|').toStdString();
    EXPECT_TRUE(state->projectSaved);
    const QByteArray files[] = {Slurp(folder("Plant/ProjMeterscope.xml")),
                                Slurp(folder("Plant/listabaudpar.xml")),
                                Slurp(folder("Plant/Memo_Trace.rtf"))};
    for (const QByteArray& f : files) ASSERT_FALSE(f.isEmpty());
    const std::vector<TSlaveM_bus> shown = state->SlaveList;
    const QStringList grid = slaveGridTexts();
    const auto lines = trace();

    // "Exit" asks nothing: the project is saved.
    window->action("Exit")->trigger();
    EXPECT_TRUE(window->closed());
    EXPECT_TRUE(prompter->texts().isEmpty());

    start();
    EXPECT_EQ(state->projectName, "Plant");
    EXPECT_EQ(state->ProjectSlaveList, shown);
    EXPECT_TRUE(state->SlaveList.empty());
    EXPECT_EQ(slaveGridTexts(), grid);
    EXPECT_EQ(trace(), lines);
    EXPECT_EQ(state->link.comPortName, "/dev/ttyUSB1");
    EXPECT_EQ(state->link.ipAddress, "10.0.0.7");
    EXPECT_EQ(state->linkChoice, LinkKind::Udp);
    EXPECT_TRUE(state->options.sendAppReset);
    EXPECT_EQ(state->current, (Combination{5, 0}));
    EXPECT_EQ(state->scanTable[4].enabled, 1);
    EXPECT_EQ(state->scanTable[20].enabled, 1);
    EXPECT_EQ(state->scanTable[0].enabled, 0);
    EXPECT_TRUE(state->projectSaved);
    for (const char* caption :
         {"Connection", "Save Project", "Close Project", "Export Configuration Document",
          "Insert Slave", "Delete Slave", "Clear List"})
        EXPECT_TRUE(window->action(caption)->isEnabled()) << caption;
    EXPECT_EQ(window->label(Label::LabelNumslave)->text(), "Num Slave: 3");
    EXPECT_EQ(window->statusPanel(1)->text(), "Project Opened: Plant");
    EXPECT_EQ(window->statusBar()->toolTip(), paths.defaultProjectDir + "/Plant");

    // Saving what was loaded writes the same bytes.
    window->action("Save Project")->trigger();
    EXPECT_EQ(Slurp(folder("Plant/ProjMeterscope.xml")), files[0]);
    EXPECT_EQ(Slurp(folder("Plant/listabaudpar.xml")), files[1]);
    EXPECT_EQ(Slurp(folder("Plant/Memo_Trace.rtf")), files[2]);
}

TEST_F(ProjectFilesGui, TheSaveQuestionComesBeforeWorkIsReplaced) {
    newProject("Other");
    addSlaves(1);
    window->action("Save Project")->trigger();
    newProject("Plant");
    addSlaves(2);

    struct Case {
        const char* what;
        Answer answer;
        std::function<void()> act;
        bool plantSaved;
    };
    const Case cases[] = {
        {"Close Project, No", Answer::No, [&] { window->action("Close Project")->trigger(); },
         false},
        {"Close Project, Yes", Answer::Yes, [&] { window->action("Close Project")->trigger(); },
         true},
        {"Open Project, No", Answer::No, [&] { openProject(folder("Other")); }, false},
        {"Open Project, Yes", Answer::Yes, [&] { openProject(folder("Other")); }, true},
    };
    for (const Case& c : cases) {
        QFile::remove(folder("Plant/ProjMeterscope.xml"));
        state->projectName = "Plant";
        addSlaves(2);
        window->action("Close Project")->setEnabled(true);
        prompter->clear();
        prompter->queue(c.answer);
        c.act();
        EXPECT_EQ(prompter->texts(), QStringList{"Do you want to save project?"}) << c.what;
        EXPECT_EQ(QFile::exists(folder("Plant/ProjMeterscope.xml")), c.plantSaved) << c.what;
        EXPECT_TRUE(state->SlaveList.empty()) << c.what;
    }
    EXPECT_EQ(state->projectName, "Other");
    EXPECT_EQ(state->ProjectSlaveList.size(), 1u);
    EXPECT_EQ(ReadProjectSettings(paths.settingsFile).name, "Other");

    // Nothing changed since the load: no question.
    prompter->clear();
    window->action("Close Project")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty());
}

TEST_F(ProjectFilesGui, OpenProjectFindsTheProjectByTheChosenPath) {
    newProject("Data");
    addSlaves(1);
    window->action("Save Project")->trigger();
    QDir().mkpath(folder("Data/Data"));
    QFile::copy(folder("Data/ProjMeterscope.xml"), folder("Data/Data/ProjMeterscope.xml"));
    QDir().mkpath(folder("Empty"));
    window->action("Close Project")->trigger();
    prompter->clear();

    // Cancel, and a folder without a project file: nothing at all.
    for (const QString& chosen : {QString(), folder("Empty")}) {
        openProject(chosen);
        EXPECT_EQ(state->projectName, "Data");
        EXPECT_FALSE(window->action("Save Project")->isEnabled());
        EXPECT_TRUE(prompter->texts().isEmpty());
    }
    // A bare name is looked for in the default project directory.
    openProject("Data");
    EXPECT_EQ(state->projectDir, paths.defaultProjectDir.toStdString());
    EXPECT_TRUE(window->action("Save Project")->isEnabled());
    // The last separator splits directory and name.
    openProject(folder("Data/Data"));
    EXPECT_EQ(state->projectName, "Data");
    EXPECT_EQ(state->projectDir, folder("Data").toStdString());
    EXPECT_EQ(ReadProjectSettings(paths.settingsFile).dir, folder("Data"));
    EXPECT_EQ(state->ProjectSlaveList.size(), 1u);
    EXPECT_TRUE(prompter->texts().isEmpty());
}

TEST_F(ProjectFilesGui, SaveNeedsAProjectAndAFolder) {
    window->action("Save Project")->setEnabled(true);
    window->action("Save Project")->trigger();
    EXPECT_EQ(prompter->texts(), QStringList{"Attention! There are no open projects."});

    newProject("Gone");
    addSlaves(1);
    QDir(folder("Gone")).removeRecursively();
    TFNewProj& dialog = lifecycle->newProjectDialog();
    for (bool pressOk : {false, true}) {
        prompter->clear();
        QTimer::singleShot(0, [&, pressOk] {
            EXPECT_EQ(dialog.windowTitle(), "Select project directory");
            QTest::keyClicks(dialog.findChild<QLineEdit*>("ENProj"), "Found");
            dialog.findChild<QPushButton*>(pressOk ? "LbButton1" : "LbButton2")->click();
        });
        window->action("Save Project")->trigger();
        if (!pressOk) {
            EXPECT_EQ(prompter->texts(),
                      QStringList{"Attention! did not select a directory for the project"});
            EXPECT_FALSE(state->projectSaved);
            EXPECT_FALSE(QFileInfo::exists(folder("Gone")));
        }
    }
    EXPECT_TRUE(prompter->texts().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder("Found/ProjMeterscope.xml")));
    EXPECT_EQ(state->projectName, "Found");
    EXPECT_EQ(ReadProjectSettings(paths.settingsFile).name, "Found");
    EXPECT_TRUE(state->projectSaved);
}

TEST_F(ProjectFilesGui, AFailedSaveKeepsTheProjectOpen) {
    newProject("Plant");
    addSlaves(2);
    // The project file cannot be replaced: a folder stands in its place.
    QDir().mkpath(folder("Plant/ProjMeterscope.xml"));

    prompter->queue(Answer::Yes);
    window->action("Close Project")->trigger();
    ASSERT_EQ(prompter->texts().size(), 2);
    EXPECT_EQ(prompter->questions()[1].kind, MessageKind::Error);
    EXPECT_TRUE(prompter->texts()[1].contains("ProjMeterscope.xml"));
    EXPECT_EQ(state->SlaveList.size(), 2u);
    EXPECT_TRUE(window->action("Close Project")->isEnabled());
    EXPECT_FALSE(state->projectSaved);

    // Closing the window: the user keeps it open, then closes without saving.
    prompter->clear();
    for (Answer a : {Answer::Yes, Answer::Ok, Answer::No}) prompter->queue(a);
    window->close();
    EXPECT_EQ(prompter->texts().size(), 3);
    EXPECT_EQ(prompter->texts().value(2), "The project was not saved. Close without saving?");
    EXPECT_FALSE(window->closed());
    EXPECT_EQ(state->SlaveList.size(), 2u);

    for (Answer a : {Answer::Yes, Answer::Ok, Answer::Yes}) prompter->queue(a);
    window->close();
    EXPECT_TRUE(window->closed());
}

TEST_F(ProjectFilesGui, ABrokenProjectFileIsReportedAndNotSavedOver) {
    newProject("Plant");
    addSlaves(2);
    window->action("Save Project")->trigger();
    QFile f(folder("Plant/ProjMeterscope.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<PROJECT><SLAVES><SLAVE Primary_Addresss=\"1\"");
    f.close();
    const QByteArray broken = Slurp(folder("Plant/ProjMeterscope.xml"));

    // The open project stays as it was.
    prompter->clear();
    openProject(folder("Plant"));
    ASSERT_EQ(prompter->texts().size(), 1);
    EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Error);
    EXPECT_TRUE(prompter->texts()[0].contains("ProjMeterscope.xml"));
    EXPECT_EQ(state->SlaveList.size(), 2u);
    EXPECT_TRUE(window->action("Save Project")->isEnabled());
    EXPECT_EQ(window->statusPanel(1)->text(), "Project Opened: Plant");

    // Saving it asks for another folder rather than writing over the unread file.
    prompter->clear();
    QTimer::singleShot(0, [this] { lifecycle->newProjectDialog().reject(); });
    window->action("Save Project")->trigger();
    ASSERT_EQ(prompter->texts().size(), 2);
    EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Warning);
    EXPECT_TRUE(prompter->texts()[0].contains("could not be loaded, so it is not saved over"))
        << prompter->texts()[0].toStdString();
    EXPECT_EQ(prompter->texts()[1], "Attention! did not select a directory for the project");
    EXPECT_EQ(Slurp(folder("Plant/ProjMeterscope.xml")), broken);

    // At start-up the same: a message, the scans start from 300 bps NONE.
    start();
    EXPECT_EQ(prompter->texts().size(), 1);
    EXPECT_EQ(state->scanTable[0].enabled, 1);
    EXPECT_FALSE(window->action("Save Project")->isEnabled());
    EXPECT_EQ(Slurp(folder("Plant/ProjMeterscope.xml")), broken);
}

TEST_F(ProjectFilesGui, AFailedOpenKeepsTheOpenProjectAndNeverWritesTheOtherFolder) {
    // Project B on disk, its project file cut short.
    newProject("B");
    addSlaves(1);
    window->action("Save Project")->trigger();
    const QString bProject = folder("B/ProjMeterscope.xml");
    const QByteArray whole = Slurp(bProject);
    QFile cut(bProject);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.left(whole.size() / 2));
    cut.close();
    QStringList bFiles;
    for (const char* file : {"ProjMeterscope.xml", "listabaudpar.xml", "Memo_Trace.rtf"})
        bFiles << folder("B/") + file;
    std::vector<QByteArray> before;
    for (const QString& file : bFiles) before.push_back(Slurp(file));

    struct Path {
        const char* what;
        std::function<void()> closeWithYes;
    };
    const Path closings[] = {
        {"Exit", [&] { window->close(); }},
        {"Close Project", [&] { window->action("Close Project")->trigger(); }},
        {"New Project", [&] { newProject("Next"); }},
    };
    int n = 0;
    for (const Path& p : closings) {
        SCOPED_TRACE(p.what);
        start();
        const QString name = "A" + QString::number(n++);
        newProject(name);
        addSlaves(3);
        prompter->clear();
        prompter->queue(Answer::No);  // keep A unsaved while B is opened
        openProject(folder("B"));
        ASSERT_EQ(prompter->texts().size(), 2);
        EXPECT_EQ(prompter->texts()[0], "Do you want to save project?");
        EXPECT_EQ(prompter->questions()[1].kind, MessageKind::Error);
        EXPECT_EQ(state->projectName, name.toStdString());
        EXPECT_EQ(ReadProjectSettings(paths.settingsFile).name, name);
        EXPECT_EQ(state->SlaveList.size(), 3u);

        prompter->clear();
        prompter->queue(Answer::Yes);
        p.closeWithYes();
        EXPECT_EQ(prompter->texts(), QStringList{"Do you want to save project?"});
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(Slurp(bFiles[int(i)]), before[i]) << bFiles[int(i)].toStdString();
        // A's work went where A lives.
        AppState a;
        ASSERT_TRUE(LoadProjectFolder(a, folder(name).toStdString()).ok());
        EXPECT_EQ(a.ProjectSlaveList.size(), 3u);
    }
}

// The trace files moved aside in a folder, oldest name first.
QStringList AsideTraces(const QString& folder) {
    QStringList files;
    for (const QString& name :
         QDir(folder).entryList({"Memo_Trace.unreadable-*.rtf"}, QDir::Files, QDir::Name))
        files << folder + "/" + name;
    return files;
}

bool TraceLoads(const QString& file) {
    TracePane pane;
    return pane.loadRtf(file, nullptr);
}

// A trace file that does not load is never written over: it is moved aside unchanged,
// the user is told where, and the next save writes a new trace file beside it.
TEST_F(ProjectFilesGui, ARefusedTraceFileIsKeptByteForByte) {
    const auto cutTrace = [this](const QString& name) {
        const QString file = folder(name + "/Memo_Trace.rtf");
        const QByteArray whole = Slurp(file);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(whole.left(whole.size() / 2));
        f.close();
        return Slurp(file);
    };
    const auto expectKeptAndSavedAnew = [this](const QString& name, const QByteArray& cut) {
        ASSERT_EQ(prompter->questions().size(), 1) << prompter->texts().join('|').toStdString();
        EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Warning);
        const QStringList aside = AsideTraces(folder(name));
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(prompter->texts()[0].contains(aside[0])) << prompter->texts()[0].toStdString();
        EXPECT_EQ(trace().back().first, prompter->texts()[0]);
        EXPECT_EQ(trace().back().second, QColor(255, 0, 0));
        EXPECT_EQ(Slurp(aside[0]), cut);
        EXPECT_FALSE(QFileInfo::exists(folder(name + "/Memo_Trace.rtf")));

        prompter->clear();
        window->action("Save Project")->trigger();
        EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join('|').toStdString();
        EXPECT_TRUE(TraceLoads(folder(name + "/Memo_Trace.rtf")));
        EXPECT_EQ(Slurp(aside[0]), cut);
    };

    // At start-up.
    newProject("Plant");
    addSlaves(2);
    for (int i = 0; i < 200; ++i) window->bus().trace("Tx: 10 40 01 41 16", TraceColor::Blue);
    window->action("Save Project")->trigger();
    const QByteArray plantCut = cutTrace("Plant");
    ASSERT_FALSE(TraceLoads(folder("Plant/Memo_Trace.rtf")));
    start();
    EXPECT_EQ(state->ProjectSlaveList.size(), 2u);
    {
        SCOPED_TRACE("start-up");
        expectKeptAndSavedAnew("Plant", plantCut);
    }

    // Opened from another project: its lines go into a new file, not over the old one.
    newProject("B");
    addSlaves(1);
    window->action("Save Project")->trigger();
    const QByteArray bCut = cutTrace("B");
    newProject("A");
    addSlaves(3);
    window->action("Save Project")->trigger();
    prompter->clear();
    openProject(folder("B"));
    EXPECT_EQ(state->projectName, "B");
    {
        SCOPED_TRACE("open");
        expectKeptAndSavedAnew("B", bCut);
    }
}

// After a load that failed, no write reaches that folder, "Save Log" included.
TEST_F(ProjectFilesGui, SaveLogNeverWritesIntoAFolderWhoseLoadFailed) {
    newProject("Plant");
    addSlaves(2);
    window->action("Save Project")->trigger();
    QFile f(folder("Plant/ProjMeterscope.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<PROJECT><SLAVES>");
    f.close();
    const QByteArray traceBefore = Slurp(folder("Plant/Memo_Trace.rtf"));
    ASSERT_FALSE(traceBefore.isEmpty());

    start();
    ASSERT_EQ(prompter->texts().size(), 1);  // the failed load
    prompter->clear();
    window->button("Save Log")->click();
    ASSERT_EQ(prompter->questions().size(), 1);
    EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Error);
    EXPECT_TRUE(prompter->texts()[0].contains("could not be loaded")) << prompter->texts()[0].toStdString();
    EXPECT_EQ(Slurp(folder("Plant/Memo_Trace.rtf")), traceBefore);
}

TEST_F(ProjectFilesGui, AStartOnAFolderWithoutAProjectFileSetsOnlyTheScanTable) {
    QDir().mkpath(folder("Bare"));
    WriteProjectSettings(paths.settingsFile, {"Bare", paths.defaultProjectDir});
    const struct {
        const char* what;
        QByteArray scanTable;
        int enabled;  // the one enabled entry, -1 for none
    } cases[] = {
        {"no scan table", QByteArray(), -1},
        {"entry 3 enabled",
         "<LISTABAUDPAR><BAUDPAR abilitato=\"0\"/><BAUDPAR abilitato=\"0\"/>"
         "<BAUDPAR abilitato=\"1\"/></LISTABAUDPAR>",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(folder("Bare/listabaudpar.xml"));
        if (!c.scanTable.isNull()) {
            QFile f(folder("Bare/listabaudpar.xml"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.scanTable);
        }
        start();
        EXPECT_TRUE(prompter->texts().isEmpty());
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(state->scanTable[std::size_t(i)].enabled, i == c.enabled ? 1 : 0) << i;
        EXPECT_EQ(state->current, (Combination{1, 0}));
        EXPECT_TRUE(state->SlaveList.empty());
        EXPECT_TRUE(state->ProjectSlaveList.empty());
    }
}

TEST_F(ProjectFilesGui, KeysGoBesideTheProjectFilesAndABrokenKeysFileIsKept) {
    newProject("Plant");
    addSlaves(2);
    state->SlaveList[0].Secondary_Addresss = "12345678";
    lists->ShowSlaves(state->SlaveList, 1);
    window->action("Save Project")->trigger();
    const QString keysFile = folder("Plant/MeterKeys.txt");
    EXPECT_FALSE(QFileInfo::exists(keysFile)) << "no keys, no keys file";
    const QByteArray xml = Slurp(folder("Plant/ProjMeterscope.xml"));
    const QByteArray bauds = Slurp(folder("Plant/listabaudpar.xml"));

    // A key is written at once, owner-only; the project's own files stay as they were.
    auto* keys = window->feature<MeterKeysFeature>();
    ASSERT_NE(keys, nullptr);
    prompter->clear();
    ASSERT_TRUE(keys->applyKey(0, crypto::MeterKey::FromHex("2B7E151628AED2A6ABF7158809CF4F3C")));
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join('|').toStdString();
    ASSERT_TRUE(QFileInfo::exists(keysFile));
    EXPECT_EQ(QFileInfo(keysFile).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
    EXPECT_TRUE(Slurp(keysFile).contains("12345678 2B7E151628AED2A6ABF7158809CF4F3C"));
    window->action("Save Project")->trigger();
    EXPECT_EQ(Slurp(folder("Plant/ProjMeterscope.xml")), xml);
    EXPECT_EQ(Slurp(folder("Plant/listabaudpar.xml")), bauds);

    // A new project starts without keys; opening the old one brings them back.
    start();
    EXPECT_FALSE(state->keys.Empty());
    newProject("Other");
    EXPECT_TRUE(state->keys.Empty());
    window->action("Save Project")->trigger();
    keys = window->feature<MeterKeysFeature>();

    // A keys file that cannot be read: told, the project opens, the file is never written.
    QFile f(keysFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("12345678 not-a-key\n");
    f.close();
    const QByteArray broken = Slurp(keysFile);
    prompter->clear();
    openProject(folder("Plant"));
    ASSERT_EQ(prompter->texts().size(), 1) << prompter->texts().join('|').toStdString();
    EXPECT_TRUE(prompter->texts()[0].contains("MeterKeys.txt could not be loaded"))
        << prompter->texts()[0].toStdString();
    EXPECT_EQ(window->statusPanel(1)->text(), "Project Opened: Plant");
    EXPECT_EQ(state->ProjectSlaveList.size(), 2u);
    EXPECT_TRUE(state->keys.Empty());
    prompter->clear();
    window->action("Save Project")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join('|').toStdString();
    EXPECT_EQ(Slurp(keysFile), broken);
    ASSERT_TRUE(keys->applyKey(0, crypto::MeterKey::FromHex("000102030405060708090A0B0C0D0E0F")));
    ASSERT_EQ(prompter->texts().size(), 1);
    EXPECT_TRUE(prompter->texts()[0].contains("not saved over"));
    EXPECT_EQ(Slurp(keysFile), broken);
}

}  // namespace
}  // namespace ms
