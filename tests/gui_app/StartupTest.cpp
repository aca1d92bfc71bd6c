// Start of the program on temporary folders: folders, clip extraction, menu states,
// settings file, scan table.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <set>

#include "AppFixture.h"
#include "app/AnimateDialog.h"
#include "app/AnimationView.h"
#include "app/FormHelp.h"
#include "app/WebLinks.h"

namespace ms::test {
namespace {

using StartupTest = AppFixture;

// Starts the main window on temporary folders and checks what start-up leaves behind: files on
// disk, the contents of state_, the enabled menu entries and the questions recorded by prompter_.
// Where a test needs its own project loader, it calls create(), sets the loader and then shows the
// window, because the saved project is taken up during show(). Later tests use the running window
// to check its captions, trace output, prompter replacement and links. The read helper returns an
// empty array for a file it cannot open, so a comparison of two files needs a separate check that
// one of them is not empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(StartupTest, FirstStartOnEmptyHomeCreatesFoldersAndClipAndEnablesOnly300None) {
    TFormMain& w = start();
    const AppPaths p = paths();

    EXPECT_EQ(p.programFolder, programFolder_);
    EXPECT_EQ(p.defaultProjectDir, home_ + "/.local/share/MeterscopeDir");
    for (const QString& dir : {p.masterFolder, p.bankFolder, p.defaultProjectDir})
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();

    // The clip on disk is the built-in one, byte for byte, and the wait dialog plays it.
    EXPECT_TRUE(w.animationExtracted());
    const QByteArray onDisk = readAll(p.defaultProjectDir + "/build.avi");
    // Without this check, two failed reads would compare as equal on the next line.
    EXPECT_FALSE(onDisk.isEmpty());
    EXPECT_EQ(onDisk, readAll(kAnimationResource));
    EXPECT_EQ(w.waitDialog().Filename(), p.defaultProjectDir + "/build.avi");
    EXPECT_TRUE(w.waitDialog().form().Animate1->playsClip());
    EXPECT_EQ(w.waitDialog().Caption(), "Submitting requests");
    EXPECT_EQ(w.waitDialog().Captionlabel(), "Wait...............");
    EXPECT_EQ(TAnimatedialog::ToQColor(w.waitDialog().Color()), QColor(0xA0, 0xE0, 0xB1));

    // No project: only the first combination is enabled.
    for (std::size_t i = 0; i < state_->scanTable.size(); ++i)
        EXPECT_EQ(state_->scanTable[i].enabled != 0, i == 0) << "entry " << i + 1;
    EXPECT_EQ(state_->current, (Combination{1, 0}));
    EXPECT_EQ(state_->projectDir, p.defaultProjectDir.toStdString());
    EXPECT_TRUE(state_->projectName.empty());
    EXPECT_TRUE(state_->projectSaved);
    EXPECT_FALSE(state_->connected);

    // With no connection and no open project, the entries that depend on them are off, while those
    // for creating or opening a project stay available.
    for (const char* off : {"Connection", "Functions", "Save Project", "Close Project",
                            "Export Configuration Document", "Send Custom String..."})
        EXPECT_FALSE(w.action(off)->isEnabled()) << off;
    for (QAction* a : w.slavePopup()->actions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (const char* on : {"File", "Tool", "Help", "New Project", "Open Project", "Exit",
                           "Calculate Manufacturer ID", "About..."})
        EXPECT_TRUE(w.action(on)->isEnabled()) << on;

    // This has to stop the test on failure, since the lines below read the first question without
    // checking that it exists.
    ASSERT_EQ(prompter_->questions().size(), 1u);
    EXPECT_EQ(prompter_->questions()[0].kind, MessageKind::Information);
    EXPECT_EQ(prompter_->questions()[0].text,
              "Was created a new folder " + p.defaultProjectDir + " as default Project Directory");

    // A second start finds everything in place and says nothing.
    start();
    EXPECT_TRUE(prompter_->questions().empty());
}

TEST_F(StartupTest, WindowCarriesItsCaptionsLabelsAndStatusTexts) {
    TFormMain& w = start();
    EXPECT_EQ(w.windowTitle(), "Korvex - QS4091  Analyzer & Scanner M-Bus");
    EXPECT_EQ(w.objectName(), "FormMain");
    EXPECT_EQ(w.label(Label::LabelNumslave)->text(), "Num. Slave: 0");
    EXPECT_EQ(w.label(Label::slavefound)->text(), "--");
    EXPECT_EQ(w.label(Label::Labelscan2)->text(), "-");
    EXPECT_EQ(w.statusPanel(0)->text(), "Connection State: Disconnected");
    EXPECT_EQ(w.statusPanel(1)->text(), "Project Opened: - - - -");
    // The status text follows this call alone; no real connection is needed to see the panel
    // change.
    w.setConnectionStatus(true);
    EXPECT_EQ(w.statusPanel(0)->text(), "Connection State: Connected");
    for (const char* b : {"STOP", "Save Log", "Clear Log", "Exit"}) ASSERT_NE(w.button(b), nullptr) << b;

    // Every entry with its separators, in menu order.
    auto captions = [](QMenu* m) {
        // Separators are written as "-", so one list comparison covers the captions, their order
        // and their grouping. For the trace popup a pattern that wants another first character
        // takes these marks out again.
        QStringList out;
        for (QAction* a : m->actions()) out << (a->isSeparator() ? "-" : a->text());
        return out;
    };
    auto menu = [&](const char* name) { return w.action(name)->menu(); };
    EXPECT_EQ(captions(menu("File")),
              QStringList({"New Project", "Open Project", "-", "Save Project", "Close Project", "-",
                           "Export Configuration Document", "Export Readings...", "-", "Exit"}));
    EXPECT_EQ(captions(menu("Functions")),
              QStringList({"Scan by Primary Address", "-", "Scan by Secondary Address", "-",
                           "SNIFFER Mode", "-", "Monitor..."}));
    EXPECT_EQ(captions(menu("Tool")),
              QStringList({"Calculate Manufacturer ID", "Send Custom String...", "-",
                           "Update Firmware - Serial Device", "Update Firmware - Ethernet Device"}));
    // The trace pane may group its popup entries; the entries themselves are fixed.
    EXPECT_EQ(captions(w.tracePopup()).filter(QRegularExpression("^[^-]")),
              QStringList({"Copy", "Delete", "Select All", "Clear All"}));
    EXPECT_EQ(w.slavePopup()->objectName(), "PopupSlave");
    EXPECT_EQ(w.slavePopup()->actions().size(), 14);
    // Looking up each caption must lead back to the very same action, which shows that no other
    // menu entry with an equal caption is found in its place.
    for (QAction* a : w.slavePopup()->actions()) EXPECT_EQ(w.action(a->text()), a);
}

TEST_F(StartupTest, ScanTableHoldsTheTwentyFourDistinctCombinations) {
    start();
    std::set<std::pair<int, int>> seen;
    // The table runs through eight baud codes for one parity before it moves on to the next
    // parity. Index 18 gives 18 % 8 = 2 and 18 / 8 = 2, so entry 19 holds the third baud code with
    // parity 2.
    for (std::size_t i = 0; i < state_->scanTable.size(); ++i) {
        const ScanEntry& e = state_->scanTable[i];
        EXPECT_EQ(e.baud, kBaudCodes[i % 8]) << "entry " << i + 1;
        EXPECT_EQ(e.parity, i / 8) << "entry " << i + 1;
        seen.insert({e.baud, e.parity});
    }
    // The set drops repeated pairs, so a size of 24 means that no combination occurs twice.
    EXPECT_EQ(seen.size(), 24u);
    EXPECT_EQ(state_->scanTable[18].baud, 3);  // entry 19: 1200 bps, EVEN
    EXPECT_EQ(state_->scanTable[18].parity, 2);
}

// Settings that do not name an existing project folder load nothing.
TEST_F(StartupTest, SettingsWithoutAnExistingProjectLoadNothing) {
    // This folder is never created, so the settings name a complete project whose place on disk is
    // missing.
    const QString gone = tmp_.path() + "/gone";
    const struct {
        const char* name;
        QByteArray ini;
    } cases[] = {
        {"no file", QByteArray()},
        {"dir missing on disk", "[Project]\nname=Plant\ndir=" + gone.toUtf8() + "\n"},
        {"name empty", "[Project]\nname=\ndir=" + tmp_.path().toUtf8() + "\n"},
        {"keys in another section", "[Other]\nname=Plant\ndir=" + tmp_.path().toUtf8() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings left by the previous round would otherwise be read again.
        QFile::remove(paths().settingsFile);
        // A null array stands for no settings file at all; an empty but non-null text would still
        // be written as a file.
        if (!c.ini.isNull()) writeSettings(c.ini);
        bool loaderCalled = false;
        TFormMain& w = create();
        // The assignment records the call and also returns true, so a loader called against
        // expectation would report success. It has to be set before show(), which is where the
        // settings are acted on.
        w.setProjectLoader([&] { return loaderCalled = true; });
        w.show();
        EXPECT_FALSE(loaderCalled);
        EXPECT_TRUE(state_->projectName.empty());
        EXPECT_EQ(state_->projectDir, paths().defaultProjectDir.toStdString());
        EXPECT_EQ(state_->scanTable[0].enabled, 1);
    }
}

TEST_F(StartupTest, SettingsNamingAnExistingProjectHandItToTheLoader) {
    const QString dir = tmp_.path() + "/projects";
    // The settings keep the parent folder and the project name apart. The project itself lies in
    // the subfolder of that name, so this is the folder that must exist for the loader to be
    // called.
    QDir().mkpath(dir + "/Plant");
    writeSettings("[Project]\r\nName=Plant\r\nDIR=" + dir.toUtf8() + "\r\n");
    // Both outcomes of the loader are run on the same settings, since the paths in state_ must be
    // the same either way and only the first scan entry differs.
    for (bool loads : {true, false}) {
        SCOPED_TRACE(loads ? "loaded" : "load failed");
        std::string fileSeen;
        TFormMain& w = create();
        w.setProjectLoader([&] {
            // Taking the value inside the loader shows that projectFile is already set when the
            // loader runs, not just after start-up has ended.
            fileSeen = state_->projectFile;
            return loads;
        });
        w.show();
        EXPECT_EQ(fileSeen, (dir + "/Plant/ProjMeterscope.xml").toStdString());
        EXPECT_EQ(state_->scanTableFile, (dir + "/Plant/listabaudpar.xml").toStdString());
        EXPECT_EQ(state_->projectDir, dir.toStdString());
        // A project that did not load leaves the scans the first combination.
        EXPECT_EQ(state_->scanTable[0].enabled != 0, !loads);
    }
}

TEST_F(StartupTest, ClipThatCannotBeWrittenFallsBackToTheBuiltInAnimationSilently) {
    // A plain file where the default project directory should be: nothing can go there.
    QDir().mkpath(home_ + "/.local/share");
    QFile blocker(paths().defaultProjectDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // The empty file now holds the name of the folder, so neither the folder nor a clip inside it
    // can be created.
    blocker.close();

    TFormMain& w = start();
    EXPECT_FALSE(w.animationExtracted());
    // An empty file name and the CopyFiles animation belong together: the dialog still has
    // something to show although no clip was extracted.
    EXPECT_TRUE(w.waitDialog().Filename().isEmpty());
    EXPECT_EQ(w.waitDialog().commonAvi(), TAnimatedialog::CommonAvi::CopyFiles);
    EXPECT_FALSE(w.waitDialog().form().Animate1->playsClip());
    // Neither a notice about a new folder nor an error about the clip may appear, as the user
    // loses nothing but the look of the animation.
    EXPECT_TRUE(prompter_->questions().empty());
}

TEST_F(StartupTest, HostFeedsLabelsAndHandsEarlyTraceLinesToThePane) {
    TFormMain& w = start();
    // Empty sinks put the host in the state before the trace pane exists, where lines have to be
    // kept until somebody takes them.
    w.host().setTraceSink({}, {});
    w.host().appendTrace("-- early --", TraceColor::Black);
    w.host().appendTrace("10 40 05 45 16", TraceColor::Blue);
    std::vector<std::pair<QString, TraceColor>> lines;
    int clears = 0;
    // Setting the sink hands over the kept lines at once and in their old order, so both are
    // present before anything new is appended.
    w.host().setTraceSink([&](const QString& t, TraceColor c) { lines.emplace_back(t, c); },
                          [&] { ++clears; });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::make_pair(QString("10 40 05 45 16"), TraceColor::Blue));
    w.host().clearTrace();
    EXPECT_EQ(clears, 1);

    w.host().setLabel(Label::Labelscan2, "300 / NONE / 5");
    EXPECT_EQ(w.label(Label::Labelscan2)->text(), "300 / NONE / 5");
    // The answer must be queued before the question is put, because message() returns the reply
    // directly.
    prompter_->queue(Answer::Yes);
    EXPECT_EQ(w.host().message(MessageKind::Confirmation, "Sure?", Buttons::YesNo), Answer::Yes);

    // Features keep the prompter by reference: replacing it reaches them too.
    Prompter& kept = w.prompter();
    auto next = std::make_unique<ScriptedPrompter>();
    // The raw pointer is taken before the move: afterwards the window owns the prompter and next
    // is empty.
    ScriptedPrompter* nextRaw = next.get();
    w.setPrompter(std::move(next));
    nextRaw->queue(Answer::Ok);
    // The reference was obtained before the replacement, yet the question reaches the new prompter
    // and takes the answer queued there.
    EXPECT_EQ(kept.ask(MessageKind::Warning, "Again", Buttons::OkCancel), Answer::Ok);
    EXPECT_EQ(nextRaw->texts(), QStringList({"Again"}));
}

TEST_F(StartupTest, AboutBoxLinksOpenTheirPages) {
    TFormMain& w = start();
    TFormhelp& about = w.aboutBox();
    EXPECT_EQ(about.windowTitle(), "About...");
    QList<QUrl> opened;
    // The opener is replaced before any link is activated, so the addresses are collected here
    // instead of being handed to a browser.
    about.setUrlOpener([&](const QUrl& url) { opened << url; });
    EXPECT_EQ(about.softwareLink()->toolTip(), "Download the last version of QS4091 software");
    EXPECT_EQ(about.manualLink()->toolTip(), "Open the last web manual");
    for (QLabel* link : {about.softwareLink(), about.manualLink(), about.homeLink()}) {
        // The label's own link, as a click on it hands it over.
        const QString html = link->text();
        // The address is the text between the first two double quotes: from points one past the
        // first quote, and the length reaches up to the next one.
        const int from = html.indexOf('"') + 1;
        emit link->linkActivated(html.mid(from, html.indexOf('"', from) - from));
    }
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0].toString(), weblinks::kSoftwareDownload);
    EXPECT_EQ(opened[1].toString(), weblinks::kManual);
    EXPECT_EQ(opened[2].toString(), weblinks::kHomePage);
}

}  // namespace
}  // namespace ms::test
