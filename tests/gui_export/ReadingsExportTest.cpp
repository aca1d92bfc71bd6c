// "Export Readings..." through the real main window: the File menu entry, the save dialog
// seam, the CSV written and the error message.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>

#include "MainWindowTest.h"
#include "app/FormMain.h"
#include "decode/Decode.h"
#include "project/ReadingsExportFeature.h"
#include "SampleSlaves.h"

namespace ms {
namespace {

using mstest::WaterMeter;

// Exports the readings through the File menu of the real main window and compares the CSV file
// with the expected text. The save dialog is replaced by a chooser that records the folder and
// name offered and returns the answer member, where an empty string means Cancel. The entry is
// switched on or off when the File menu is about to show, so a test must fill the slave lists,
// open the menu and only then trigger the entry.
class ReadingsExportTest : public mstest::MainWindowTest {
  protected:
    void SetUp() override {
        openWindow();
        feature = window->feature<ReadingsExportFeature>();
        ASSERT_NE(feature, nullptr);
        projectFolder = dir.filePath("projects/Plant");
        QDir().mkpath(projectFolder);
        state.projectDir = dir.filePath("projects").toStdString();
        state.projectName = "Plant";
        feature->setSaveChooser([this](QWidget*, const QString& folder, const QString& name) {
            offered.emplace_back(folder, name);
            return answer;
        });
    }

    QMenu* fileMenu() const { return window->action("File")->menu(); }
    // Emitting the signal has the same effect on the entry as opening the menu, without a popup on
    // screen.
    void openFileMenu() { emit fileMenu()->aboutToShow(); }

    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ReadingsExportFeature* feature = nullptr;
    QString projectFolder;
    QString answer;
    std::vector<std::pair<QString, QString>> offered;
};

TEST_F(ReadingsExportTest, EntrySitsAfterTheConfigurationExportAndNeedsASlave) {
    const QList<QAction*> entries = fileMenu()->actions();
    const auto at = entries.indexOf(window->action("Export Configuration Document"));
    // The index is -1 when the action is not in the menu. Both checks stop the test before the
    // next entry is read out of range.
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, entries.size());
    EXPECT_EQ(entries[at + 1], feature->entry());
    EXPECT_EQ(feature->entry()->text(), "Export Readings...");

    openFileMenu();
    EXPECT_FALSE(feature->entry()->isEnabled());
    // The project's own slave list is enough to enable the entry, just as SlaveList is in the
    // tests below. Emptying it and opening the menu again must disable the entry.
    state.ProjectSlaveList = {WaterMeter()};
    openFileMenu();
    EXPECT_TRUE(feature->entry()->isEnabled());
    state.ProjectSlaveList.clear();
    openFileMenu();
    EXPECT_FALSE(feature->entry()->isEnabled());
}

TEST_F(ReadingsExportTest, WritesTheCsvOfTheSlaveListToTheChosenFile) {
    state.SlaveList = {WaterMeter()};
    // Without this the entry would still be disabled and trigger() would do nothing.
    openFileMenu();
    answer = dir.filePath("readings");
    feature->entry()->trigger();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], std::make_pair(projectFolder, QString("Readings.csv")));
    // The extension is added to the typed name "readings". The meter has two variables, and each
    // gives one row that repeats the slave's address, number, manufacturer and medium. Rows end
    // with CR LF, and the fabrication number leaves its unit column empty.
    EXPECT_EQ(read(dir.filePath("readings.csv")).toStdString(),
              std::string("primary address,identification number,manufacturer,medium,storage "
                          "number,tariff,subunit,function,quantity,value,unit,date and time of "
                          "reading\r\n"
                          "1,182007,GWF,Water,0,0,0,Instantaneous value,Fabrication no ($78),"
                          "182007,,14/12/26 17:00:00\r\n"
                          "1,182007,GWF,Water,0,0,0,Instantaneous value,Volume m3,269,m³,"
                          "14/12/26 17:00:00\r\n"));
    EXPECT_TRUE(prompter->texts().isEmpty());
    // Writing the readings changes nothing of the project.
    EXPECT_EQ(state.SlaveList[0].Variables[1].Description, "");
}

TEST_F(ReadingsExportTest, CancelWritesNothingAndAFailedWriteSaysWhy) {
    state.SlaveList = {WaterMeter()};
    openFileMenu();
    answer.clear();
    feature->entry()->trigger();
    EXPECT_EQ(offered.size(), 1u);
    // Searching for any CSV file in the folder also catches one written under the proposed name.
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.csv"}).isEmpty());
    EXPECT_TRUE(prompter->texts().isEmpty());

    // The parent folders do not exist and are not expected to be created, so the write fails.
    answer = dir.filePath("no/such/folder/readings.csv");
    feature->entry()->trigger();
    ASSERT_EQ(prompter->questions().size(), 1u);
    EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Error);
    // Only the presence of a text is required; its wording is left open here.
    EXPECT_FALSE(prompter->questions()[0].text.isEmpty());
}

}  // namespace
}  // namespace ms
