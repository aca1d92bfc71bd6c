// New Project dialog and the project lifecycle through the real main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "MainWindowTest.h"
#include "app/FormMain.h"
#include "app/SettingsFile.h"
#include "lists/SlaveListsView.h"
#include "project/NewProjectDialog.h"
#include "project/ProjectLifecycle.h"

namespace ms {
namespace {

// Builds on the shared main window fixture, which supplies the window, state and prompter. The
// tests work the dialog and the menu actions, then check the folders, the settings file, the state
// and the widgets.
class ProjectTest : public mstest::MainWindowTest {
protected:
    void SetUp() override {
        openWindow();
        paths = window->paths();
        lifecycle = window->feature<ProjectLifecycle>();
        ASSERT_NE(lifecycle, nullptr);
    }

    // Runs "New Project" and fills the dialog while it is shown modally.
    void newProject(const QString& name, bool pressOk = true) {
        // Queued before trigger(), which returns only when the dialog has closed, so the lambda
        // runs inside the dialog's event loop. It captures name and pressOk by value.
        QTimer::singleShot(0, [this, name, pressOk] {
            TFNewProj& dialog = lifecycle->newProjectDialog();
            auto* edit = dialog.findChild<QLineEdit*>("ENProj");
            QTest::keyClicks(edit, name);
            // LbButton1 accepts the dialog and LbButton2 cancels it.
            dialog.findChild<QPushButton*>(pressOk ? "LbButton1" : "LbButton2")->click();
            // A refused name keeps the dialog open: leave it with Cancel.
            if (dialog.isVisible()) dialog.reject();
        });
        window->action("New Project")->trigger();
    }

    AppPaths paths;
    ProjectLifecycle* lifecycle = nullptr;
};

TEST_F(ProjectTest, NewProjectCreatesFolderWritesSettingsAndEnablesConnection) {
    newProject("Pump_house");

    const QString projectsDir = paths.defaultProjectDir;
    EXPECT_TRUE(QFileInfo(projectsDir + "/Pump_house").isDir());
    const ProjectSettings settings = ReadProjectSettings(paths.settingsFile);
    EXPECT_EQ(settings.name, "Pump_house");
    EXPECT_EQ(settings.dir, projectsDir);
    EXPECT_EQ(state.projectName, "Pump_house");
    // A new project counts as unsaved, although its folder and the settings entry already exist.
    EXPECT_FALSE(state.projectSaved);
    EXPECT_TRUE(window->action("Connection")->isEnabled());
    EXPECT_FALSE(window->action("Functions")->isEnabled());
    EXPECT_TRUE(window->action("Close Project")->isEnabled());
    EXPECT_TRUE(window->action("Insert Slave")->isEnabled());
    EXPECT_EQ(window->statusPanel(1)->text(), "Project Opened: Pump_house");
    EXPECT_EQ(window->statusBar()->toolTip(), projectsDir + "/Pump_house");

    window->action("Close Project")->trigger();
    EXPECT_FALSE(window->action("Connection")->isEnabled());
    EXPECT_FALSE(window->action("Close Project")->isEnabled());
    EXPECT_FALSE(window->action("Insert Slave")->isEnabled());
    // Closing puts dashes in place of the name on the panel, while the state keeps the real name.
    EXPECT_EQ(window->statusPanel(1)->text(), "Project Opened: - - - -");
    EXPECT_EQ(window->label(Label::LabelNumslave)->text(), "Num Slave: 0");
    // The identity stays for a later save.
    EXPECT_EQ(state.projectName, "Pump_house");
}

TEST_F(ProjectTest, CloseProjectBlanksBothGrids) {
    newProject("Old_bus");
    state.SlaveList.resize(3);
    // Only the last slave gets variables, so the two rows expected in the variable grid show that
    // index 2 was the one displayed.
    state.SlaveList[2].Variables.resize(2);
    auto* lists = window->feature<SlaveListsView>();
    ASSERT_NE(lists, nullptr);
    lists->ShowSlaves(state.SlaveList, 2);
    ASSERT_EQ(lists->slaveGrid()->rowCount(), 3);
    ASSERT_EQ(lists->variableGrid()->topLevelItemCount(), 2);

    newProject("New_bus");  // closes the old project first
    // An empty slave grid keeps one blank row, so the count to expect is 1 and not 0.
    EXPECT_EQ(lists->slaveGrid()->rowCount(), 1);
    for (int c = 0; c < lists->slaveGrid()->columnCount(); ++c) {
        // A blank cell may have no item at all, so a null pointer counts as empty here.
        const QTableWidgetItem* cell = lists->slaveGrid()->item(0, c);
        EXPECT_TRUE(!cell || cell->text().isEmpty()) << c;
    }
    EXPECT_EQ(lists->variableGrid()->topLevelItemCount(), 0);
    EXPECT_EQ(window->statusPanel(1)->text(), "Project Opened: New_bus");
}

TEST_F(ProjectTest, RefusedNamesKeepTheDialogOpenWithTheirMessage) {
    struct Case {
        const char* name;
        const char* message;
    };
    // The folder is made directly on disk, without a project ever being created, so the name must
    // be refused because of the folder alone.
    QDir().mkpath(paths.defaultProjectDir + "/Taken");
    // Covers a blank, a dot, an empty name, a path that leads out of the directory, and a taken
    // name. The message for the empty name has two blanks in a row because nothing stands between
    // them.
    const Case cases[] = {
        {"Pump house", "The project name Pump house not is a valid name!"},
        {"Meter.1", "The project name Meter.1 not is a valid name!"},
        {"", "The project name  not is a valid name!"},
        {"../up", "The project name ../up not is a valid name!"},
        {"Taken", "A project with this name already exists!"},
    };
    for (const Case& c : cases) {
        prompter->clear();
        newProject(c.name);
        // Comparing the whole list also makes sure that each refusal gives just one message.
        ASSERT_EQ(prompter->texts(), QStringList{c.message}) << c.name;
        EXPECT_TRUE(state.projectName.empty()) << c.name;
        EXPECT_FALSE(window->action("Connection")->isEnabled()) << c.name;
    }
}

TEST_F(ProjectTest, CancelChangesNothing) {
    newProject("Pump_house", /*pressOk=*/false);
    EXPECT_TRUE(state.projectName.empty());
    EXPECT_FALSE(QFileInfo(paths.defaultProjectDir + "/Pump_house").exists());
    // The settings must stay without a name as well, or the next start would look for a project
    // that was never created.
    EXPECT_TRUE(ReadProjectSettings(paths.settingsFile).name.isEmpty());
}

TEST_F(ProjectTest, ChosenDirectoryLosesItsTrailingSeparator) {
    QTemporaryDir other;
    TFNewProj& dialog = lifecycle->newProjectDialog();
    // The trailing slash is added on purpose: the dialog has to remove it, so that directory and
    // name are later joined by a single separator.
    dialog.setDirectoryChooser([&](QWidget*, const QString&) { return other.path() + "/"; });
    // The directory has to be chosen before OK is pressed, so newProject() does not fit here.
    // Capturing by reference works because trigger() returns only after the dialog has closed.
    QTimer::singleShot(0, [&] {
        dialog.findChild<QPushButton*>("LbButton3")->click();
        EXPECT_EQ(dialog.chosenDirectory(), other.path());
        QTest::keyClicks(dialog.findChild<QLineEdit*>("ENProj"), "Data");
        dialog.findChild<QPushButton*>("LbButton1")->click();
    });
    window->action("New Project")->trigger();
    EXPECT_TRUE(QFileInfo(other.path() + "/Data").isDir());
    // The state must hold the directory without the slash and without the project name Data, which
    // is kept separately.
    EXPECT_EQ(state.projectDir, other.path().toStdString());
}

}  // namespace
}  // namespace ms
