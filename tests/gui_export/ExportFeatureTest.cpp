// "Export Configuration Document" through the real main window and its menu entry.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "MainWindowTest.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "project/ConfigExport.h"
#include "project/ExportFeature.h"
#include "project/NewProjectDialog.h"

namespace ms {
namespace {

// Exports through the main window's menu entry and compares the file with what
// ConfigurationDocument returns for the same state and type. Two dialogs lie on the way: the type
// dialog is answered by a timer set before the entry is triggered, and the save dialog is replaced
// by a chooser that records what it was offered and returns the answer member. An empty answer
// counts as Cancel. The slave helper ends the secondary address with the last digit of the primary
// one, so slave 7 gets 12345677, which the warning text is later searched for.
TSlaveM_bus Slave(std::uint16_t primary, std::uint8_t baud, std::uint8_t parity) {
    TSlaveM_bus s;
    s.Primary_Addresss = primary;
    s.Secondary_Addresss = "1234567" + std::to_string(primary % 10);
    s.BaudRate = baud;
    s.parity = parity;
    TstrutturaDato r;
    r.dimension = 4;
    r.Description = "Energy";
    s.Variables = {r};
    return s;
}

class ExportTest : public mstest::MainWindowTest {
  protected:
    void SetUp() override {
        // The window has to be open first, since the feature is fetched from it.
        openWindow();
        feature = window->feature<ExportFeature>();
        ASSERT_NE(feature, nullptr);
        projectFolder = dir.filePath("projects/Plant");
        QDir().mkpath(projectFolder);
        state.projectDir = dir.filePath("projects").toStdString();
        state.projectName = "Plant";
        state.SlaveList = {Slave(1, 4, 2), Slave(2, 6, 1)};
        // The entry is enabled by hand because trigger() does nothing on a disabled action.
        window->action("Export Configuration Document")->setEnabled(true);
        // The chooser reads the answer when it is called, so a test can change it between exports
        // without setting a new chooser.
        feature->setSaveChooser([this](QWidget*, const QString& folder, const QString& name) {
            offered.emplace_back(folder, name);
            return answer;
        });
    }

    // Runs the menu entry; the type dialog gets `type` (or Cancel when negative) and
    // reports the type it offered.
    void exportWith(int type, int* offeredType = nullptr) {
        typeDialogShown = false;
        // The type dialog holds up trigger() until it is closed, so its answer must be scheduled
        // beforehand; the timer then fires while the dialog is open. That also keeps the caller's
        // offeredType valid, as the timer has run before this method returns.
        QTimer::singleShot(0, feature, [this, type, offeredType] {
            TFNewProj& dialog = feature->typeDialog();
            typeDialogShown = dialog.isVisible();
            auto* combo = dialog.findChild<QComboBox*>("ComboBox1");
            // Read before the selection changes, so it reports what the dialog proposed from the
            // previous export.
            if (offeredType) *offeredType = combo->currentIndex();
            if (type < 0) {
                dialog.findChild<QPushButton*>("LbButton2")->click();
                return;
            }
            combo->setCurrentIndex(type);
            dialog.findChild<QPushButton*>("LbButton1")->click();
        });
        window->action("Export Configuration Document")->trigger();
    }

    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ExportFeature* feature = nullptr;
    QString projectFolder;
    QString answer;
    std::vector<std::pair<QString, QString>> offered;
    bool typeDialogShown = false;
};

TEST_F(ExportTest, WritesTheChosenTypesDocumentAndRemembersTypeAndFolder) {
    answer = dir.filePath("config");
    // The name "config" has no extension, so the document is expected in config.xml.
    exportWith(4);
    ASSERT_TRUE(typeDialogShown);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], std::make_pair(projectFolder, QString("M_Bus.xml")));
    EXPECT_EQ(read(dir.filePath("config.xml")),
              QByteArray::fromStdString(ConfigurationDocument(state, 4)));
    EXPECT_TRUE(read(dir.filePath("config.xml")).startsWith("<M-Bus_Network><Group "));
    EXPECT_EQ(feature->gatewayType(), 4);
    EXPECT_TRUE(prompter->texts().isEmpty());
    EXPECT_FALSE(state.operationFlag);

    // The next export offers the same type and folder, also for another project; a name
    // holding ".xml" is kept as typed.
    QDir().mkpath(dir.filePath("projects/Other"));
    state.projectName = "Other";
    answer = dir.filePath("plain.xml.txt");
    int offeredType = -1;
    exportWith(0, &offeredType);
    EXPECT_EQ(offeredType, 4);
    ASSERT_EQ(offered.size(), 2u);
    // The project is now Other, yet the folder offered is still the first project's, since the
    // earlier export is remembered.
    EXPECT_EQ(offered[1].first, projectFolder);
    EXPECT_EQ(read(answer), QByteArray::fromStdString(ConfigurationDocument(state, 0)));
    EXPECT_EQ(feature->gatewayType(), 0);
}

// Records what the chosen file held when the user was told something.
class FileWatchingPrompter : public ScriptedPrompter {
  public:
    std::function<void()> onAsk;
    Answer ask(MessageKind kind, const QString& text, Buttons buttons) override {
        // The hook runs before the question is recorded and answered, so it sees the file exactly
        // as it is when the user is told.
        if (onAsk) onAsk();
        return ScriptedPrompter::ask(kind, text, buttons);
    }
};

TEST_F(ExportTest, SlavesWithoutACombinationAreNamedBeforeTheDocumentIsWritten) {
    // The slave goes between two valid ones, so its empty entry at the end of the document shows
    // that it was moved and not left in list order.
    state.SlaveList.insert(state.SlaveList.begin() + 1, Slave(7, 0, 2));  // no baud rate
    answer = dir.filePath("left.xml");
    QFile old(answer);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    auto watching = std::make_unique<FileWatchingPrompter>();
    FileWatchingPrompter* told = watching.get();
    QByteArray heldWhenTold;
    told->onAsk = [&] { heldWhenTold = read(answer); };
    window->setPrompter(std::move(watching));
    // The window has a new prompter, so the fixture's pointer to the former one must not be used
    // any more.
    prompter = nullptr;

    exportWith(4);
    ASSERT_EQ(told->questions().size(), 1u);
    EXPECT_EQ(told->questions()[0].kind, MessageKind::Warning);
    EXPECT_EQ(told->questions()[0].text, QString::fromStdString(LeftOutNotice(state)));
    EXPECT_TRUE(told->questions()[0].text.contains(
        "Primary address 7, identification number 12345677: unknown baud rate (code 0), EVEN"))
        << told->questions()[0].text.toStdString();
    // The old content is still there at the time of the warning, which proves that the warning
    // comes before the write.
    EXPECT_EQ(heldWhenTold, "old");
    const QByteArray written = read(answer);
    EXPECT_EQ(written, QByteArray::fromStdString(ConfigurationDocument(state, 4)));
    // Its place is an empty entry in a group of its own at the end, not at 300 bps.
    EXPECT_TRUE(written.endsWith(
        "<Group Baudrate=\"0\" Parity=\"0\"><Nodo Node_Enable=\"1\" ID=\"0\" "
        "Secondary_address=\"\" ID_Primary=\"0\" ID_Secondary=\"\" Descrizione=\"\" "
        "Send_SND_NKE=\"0\" Reset_App=\"0\"/></Group></M-Bus_Network>"
        "<!--QS4091_VERSION = 4.007-->"))
        << written.toStdString();
}

TEST_F(ExportTest, CancelEmptyListAndUnwritableFileWriteNothing) {
    answer = dir.filePath("out.xml");
    // Cancel in the type dialog ends the export early: the save dialog is not reached and the
    // remembered type stays 0.
    exportWith(-1);
    EXPECT_TRUE(typeDialogShown);
    EXPECT_TRUE(offered.empty()) << "no save dialog after Cancel";
    EXPECT_EQ(feature->gatewayType(), 0);

    answer.clear();  // Cancel in the save dialog
    exportWith(2);
    EXPECT_EQ(offered.size(), 1u);
    EXPECT_FALSE(QFile::exists(dir.filePath("out.xml")));
    EXPECT_TRUE(prompter->texts().isEmpty());

    // The parent folder does not exist, so the file cannot be opened for writing, and the message
    // has to name it.
    answer = dir.filePath("missing/out.xml");
    exportWith(2);
    ASSERT_EQ(prompter->questions().size(), 1u);
    EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Error);
    EXPECT_TRUE(prompter->texts()[0].contains("out.xml")) << prompter->texts()[0].toStdString();
    EXPECT_FALSE(QFile::exists(answer));

    // The earlier error is dropped so that the first question below is the one about the empty
    // list.
    prompter->clear();
    state.SlaveList.clear();
    // Triggered directly, because an empty list opens no type dialog and a scheduled answer would
    // have nothing to press. The count of 2 comes from the two exports before it.
    window->action("Export Configuration Document")->trigger();  // no dialog to answer
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(prompter->texts(),
              QStringList{"Attention! Do not save a project without a list of slaves"});
    EXPECT_EQ(prompter->questions()[0].kind, MessageKind::Warning);
}

}  // namespace
}  // namespace ms
