// Where the program finds its pictures and keeps what it writes: beside the program when
// run from a build, the installed data folder and the user's data folder when installed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "MainWindowTest.h"
#include "app/AppPaths.h"

namespace {

using ms::AppPaths;

struct Layout {
    const char* name;
    bool imageBesideProgram;  // <root>/prefix/bin/image
    bool installedImage;      // <root>/prefix/share/meterscope/image
    bool commonDataFolder;    // <root>/data given as the common data folder
    bool expectInstalled;
};

class InstalledLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(InstalledLayoutTest, FoldersFollowTheLayout) {
    const Layout& l = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bin = root.filePath("prefix/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    if (l.imageBesideProgram) {
        ASSERT_TRUE(QDir().mkpath(bin + "/image"));
    }
    if (l.installedImage) {
        ASSERT_TRUE(QDir().mkpath(root.filePath("prefix/share/meterscope/image")));
    }
    const QString common = l.commonDataFolder ? root.filePath("data") : QString();

    const AppPaths p = AppPaths::fromFolders(bin + "/", common);
    EXPECT_EQ(p.programFolder, bin);
    if (l.expectInstalled) {
        EXPECT_EQ(p.imageFolder, root.filePath("prefix/share/meterscope/image"));
        EXPECT_EQ(p.masterFolder, common + "/meterscope/MASTER");
        EXPECT_EQ(p.bankFolder, common + "/meterscope/BANK");
        EXPECT_EQ(p.settingsFile, common + "/meterscope/ConfiginiFile.ini");
    } else {
        EXPECT_EQ(p.imageFolder, bin + "/image");
        EXPECT_EQ(p.masterFolder, bin + "/MASTER");
        EXPECT_EQ(p.bankFolder, bin + "/BANK");
        EXPECT_EQ(p.settingsFile, bin + "/ConfiginiFile.ini");
    }
    // The project folder does not depend on the layout.
    EXPECT_EQ(p.defaultProjectDir, (common.isEmpty() ? bin : common) + "/MeterscopeDir");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InstalledLayoutTest,
    ::testing::Values(Layout{"BuildFolder", true, false, true, false},
                      Layout{"BuildFolderInsideAnInstalledTree", true, true, true, false},
                      Layout{"NoPicturesAnywhere", false, false, true, false},
                      Layout{"Installed", false, true, true, true},
                      Layout{"InstalledWithoutUserDataFolder", false, true, false, false}),
    [](const ::testing::TestParamInfo<Layout>& param) { return std::string(param.param.name); });

// Installed, the window creates its folders in the user's data folder and writes nothing
// beside the program.
class InstalledWindowTest : public mstest::MainWindowTest {};

TEST_F(InstalledWindowTest, StartWritesOnlyIntoTheUserDataFolder) {
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.filePath("usr/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("usr/share/meterscope/image")));
    const AppPaths paths = AppPaths::fromFolders(bin, dir.filePath("home/.local/share"));

    openWindow(paths);
    const QString own = dir.filePath("home/.local/share/meterscope");
    EXPECT_TRUE(QFileInfo(own + "/MASTER").isDir());
    EXPECT_TRUE(QFileInfo(own + "/BANK").isDir());
    EXPECT_TRUE(QFileInfo(dir.filePath("home/.local/share/MeterscopeDir")).isDir());
    EXPECT_TRUE(QDir(bin).isEmpty()) << "nothing is written beside an installed program";
}

}  // namespace
