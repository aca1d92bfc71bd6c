// Icon pictures: the default icons of the VIF classes from the program's image folder,
// a picture chosen by double-click on "Icon " and its size limit.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QSplitter>

#include "ListsFixture.h"

namespace ms::test {
namespace {

const QStringList kPictureNames = {
    "energy.bmp",   "volume.bmp",   "mass.bmp",           "time.bmp",   "optime.bmp",
    "power.bmp",    "temperature.bmp", "tempdiff.bmp",    "extTempbmp.bmp", "pressure.bmp",
    "timer.bmp",    "pwd.bmp",      "error.bmp",          "retry.bmp",  "electric.bmp",
    "reservate.bmp", "limittemperature.bmp"};

QString BuiltImageFolder() { return QStringLiteral(METERSCOPE_BIN_DIR "/image"); }

// A valid picture of the given height, padded to exactly `bytes` bytes.
QString WritePicture(const QString& path, int height, qint64 bytes) {
    QImage image(16, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(path, "BMP"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::Append));
    EXPECT_LE(f.size(), bytes);
    f.write(QByteArray(static_cast<int>(bytes - f.size()), '\0'));
    return path;
}

QPixmap IconOf(QTreeWidgetItem* item) { return item->data(kVarIcon, Qt::DecorationRole).value<QPixmap>(); }

class IconTest : public ListsTest {
protected:
    void SetUp() override {
        showProject({DecodeHexFrame(kGwfFrame)});
        view->variables().setPictureChooser([this](QWidget*, const QString& folder) {
            chooserFolders << folder;
            return chosen;
        });
        state.projectSaved = true;
    }
    void doubleClickIcon(QTreeWidgetItem* item) {
        emit vars()->itemDoubleClicked(item, kVarIcon);
    }
    QString chosen;
    QStringList chooserFolders;
};

TEST(IconPictures, EveryNamedPictureIsBuiltAndLoads) {
    for (const QString& name : kPictureNames) {
        QImage image(BuiltImageFolder() + "/" + name);
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_LE(image.height(), 32) << name.toStdString();
    }
}

TEST_F(IconTest, ChosenPictureUnderTheLimitIsShownAndStored) {
    chosen = WritePicture(programDir.filePath("tall.bmp"), 40, 65535);
    QTreeWidgetItem* node = view->variables().row(4);
    doubleClickIcon(node);

    EXPECT_EQ(chooserFolders, QStringList{programDir.path()});
    EXPECT_TRUE(prompter.texts().isEmpty());
    EXPECT_EQ(IconOf(node).height(), 40);
    EXPECT_GE(vars()->visualItemRect(node).height(), 40) << "the row grows to the picture";
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[1].icon, chosen.toStdString());
    EXPECT_FALSE(state.projectSaved);
}

TEST_F(IconTest, PictureOfSixtyFourKilobytesIsRefused) {
    chosen = WritePicture(programDir.filePath("big.bmp"), 8, 65536);
    QTreeWidgetItem* node = view->variables().row(4);
    doubleClickIcon(node);

    ASSERT_EQ(prompter.texts(), QStringList{"Attention! The image must be under 64Kbyte!"});
    EXPECT_EQ(prompter.questions()[0].kind, MessageKind::Error);
    EXPECT_EQ(prompter.questions()[0].buttons, Buttons::Ok);
    EXPECT_TRUE(IconOf(node).isNull());
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[1].icon, "");
    EXPECT_TRUE(state.projectSaved);
}

TEST_F(IconTest, CancelOtherCellsAndByteRowsChangeNothing) {
    chosen = WritePicture(programDir.filePath("ok.bmp"), 8, 1000);
    emit vars()->itemDoubleClicked(view->variables().row(4), kVarData);
    doubleClickIcon(view->variables().row(6));
    EXPECT_TRUE(chooserFolders.isEmpty());

    chosen.clear();  // the user cancels the dialog
    doubleClickIcon(view->variables().row(4));
    EXPECT_EQ(chooserFolders.size(), 1);
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[1].icon, "");
    EXPECT_TRUE(state.projectSaved);
}

TEST_F(IconTest, UnreadablePictureLeavesTheCellEmptyWithoutMessage) {
    chosen = programDir.filePath("notes.bmp");
    QFile f(chosen);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    doubleClickIcon(view->variables().row(4));
    EXPECT_TRUE(prompter.texts().isEmpty());
    EXPECT_TRUE(IconOf(view->variables().row(4)).isNull());
}

TEST_F(ListsTest, DefaultIconsComeFromTheImageFolderBesideTheProgram) {
    ASSERT_TRUE(QDir(programDir.path()).mkdir("image"));
    ASSERT_TRUE(QFile::copy(BuiltImageFolder() + "/volume.bmp", programDir.filePath("image/volume.bmp")));

    TSlaveM_bus slave = DecodeHexFrame(kGwfFrame);
    TstrutturaDato ownIcon = Record(0x04);
    ownIcon.icon = programDir.filePath("missing.bmp").toStdString();
    slave.Variables.push_back(ownIcon);                 // record 3: its own (missing) picture
    slave.Variables.push_back(Record(0x05));            // record 4: energy.bmp is not there
    showProject({slave});

    const QString volume = programDir.filePath("image/volume.bmp");
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[1].icon, volume.toStdString());
    EXPECT_FALSE(IconOf(view->variables().row(4)).isNull());
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[2].icon, ownIcon.icon) << "own icon kept";
    EXPECT_TRUE(IconOf(view->variables().row(7)).isNull());
    EXPECT_EQ(state.ProjectSlaveList[0].Variables[3].icon, "");
    EXPECT_TRUE(IconOf(view->variables().row(10)).isNull());
    EXPECT_TRUE(IconOf(view->variables().row(1)).isNull()) << "fabrication number has no icon";

    // A second rebuild loads the stored path itself.
    view->ShowSlaves(state.ProjectSlaveList, 0);
    EXPECT_FALSE(IconOf(view->variables().row(4)).isNull());
}

TEST(UpperPanelRule, LowHeightsBecome272) {
    const std::pair<int, int> cases[] = {{100, 272}, {271, 272}, {299, 272}, {300, 300}, {450, 450}};
    for (auto [dragged, expected] : cases) {
        QSplitter splitter(Qt::Vertical);
        splitter.addWidget(new QWidget);
        splitter.addWidget(new QWidget);
        splitter.resize(200, 900);
        splitter.show();
        splitter.setSizes({dragged, 900 - dragged - splitter.handleWidth()});
        ApplyUpperPanelRule(splitter);
        EXPECT_EQ(splitter.sizes()[0], expected) << dragged;
    }
}

}  // namespace
}  // namespace ms::test
