// Serflash's window end to end: the automatic sequence against the bootloader simulator
// program over a pseudo-terminal, its status lines, and the command line's refusal.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "BootSimProcess.h"
#include "TFUpdate.h"
#include "TFprogress.h"

namespace sf {
namespace {

QByteArray Bytes(int n, int seed) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>(i * 37 + seed);
    return b;
}

class UpdateWindowTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Runs the window on `args` until its sequence ended.
    TFUpdate& run(const QStringList& args) {
        window = std::make_unique<TFUpdate>(args, hooks());
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->sequenceDone(); }, 60000));
        return *window;
    }
    TFUpdate::Hooks hooks() {
        TFUpdate::Hooks h;
        h.errorBox = [this](const QString& text) { errors << text; };
        h.warningBox = [this](const QString& text) { warnings << text; };
        h.timing.blockGiveUpMs = giveUpMs;
        return h;
    }
    QStringList lines() const {
        QStringList out;
        for (const char* name : {"LInit", "LFirm", "LProj"})
            out << window->findChild<QLabel*>(name)->text();
        return out;
    }
    QColor colour(const char* name) const {
        return window->findChild<QLabel*>(name)->palette().color(QPalette::WindowText);
    }
    QStringList readBackFiles() const { return QDir(dir.path()).entryList({"*.b79"}, QDir::Files); }

    QTemporaryDir dir;
    std::unique_ptr<TFUpdate> window;
    QStringList errors, warnings;
    int giveUpMs = 10000;
};

TEST_F(UpdateWindowTest, FirmwareWrittenAndReadBack) {
    sftest::BootSimProcess sim(dir.path(), {});
    ASSERT_TRUE(sim.started());
    const QByteArray firmware = Bytes(1000, 3);
    writeFile("sim4091_232.sim", firmware);
    run({sim.port(), "fw", "FR", "NO", "NO", path("sim4091_232.sim"), dir.path() + "/"});
    EXPECT_EQ(lines(), (QStringList{"OK", "OK", "Not Used"}));
    EXPECT_EQ(colour("LFirm"), QColor(0, 255, 0));
    EXPECT_EQ(colour("LProj"), QColor(128, 128, 128));
    EXPECT_EQ(window->worker()->blocks(), 8u);  // the read-back: eight blocks
    EXPECT_TRUE(readBackFiles().isEmpty());
    EXPECT_EQ(sim.programMemory(0x4000, 1024), firmware + QByteArray(24, '\0'));
}

TEST_F(UpdateWindowTest, ProjectOnlyWithFrIgnored) {
    sftest::BootSimProcess sim(dir.path(), {});
    ASSERT_TRUE(sim.started());
    const QByteArray bank = Bytes(300, 8);
    writeFile("bank.bin", bank);
    run({sim.port(), "NO", "FR", "PW", "PR", path("missing.sim"), dir.path() + "/"});
    EXPECT_EQ(lines(), (QStringList{"OK", "Not Used", "OK"}));
    EXPECT_TRUE(readBackFiles().isEmpty());
    EXPECT_EQ(sim.programMemory(0x24000, 300), bank);
}

TEST_F(UpdateWindowTest, FailuresOnTheStatusLines) {
    struct Case {
        const char* name;
        QStringList simOptions;
        bool firmwarePresent;
        QString port;  // empty: the simulator's
        QStringList expected;
    };
    const Case cases[] = {
        {"protected device", {"--protected"}, true, {}, {"PROTECTION", "PROTECTION", "PROTECTION"}},
        {"device not found",
         {},
         true,
         "/nonexistent/tty",
         {"Device Not Found", "Waiting...", "Waiting..."}},
        {"protection answer missing",
         {"--fault", "silent,1"},
         true,
         {},
         {"PROTECTION", "PROTECTION", "PROTECTION"}},
        {"firmware file missing", {}, false, {}, {"OK", "File Firmware not found", "Waiting..."}},
        {"read-back differs",
         {"--fault", "forget,1,3"},
         true,
         {},
         {"OK", "Error After Read", "Waiting..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        sftest::BootSimProcess sim(caseDir.path(), c.simOptions);
        ASSERT_TRUE(sim.started());
        QFile::remove(path("fw.sim"));
        if (c.firmwarePresent) writeFile("fw.sim", Bytes(600, 1));
        writeFile("bank.bin", Bytes(128, 2));
        run({c.port.isEmpty() ? sim.port() : c.port, "FW", "FR", "PW", "PR", path("fw.sim"),
             dir.path() + "/"});
        EXPECT_EQ(lines(), c.expected);
        EXPECT_EQ(colour("LInit") == QColor(255, 0, 0), c.expected[0] != "OK");
        EXPECT_TRUE(readBackFiles().isEmpty());
        window.reset();
    }
}

TEST_F(UpdateWindowTest, BlockThatKeepsFailingShowsError) {
    giveUpMs = 1500;
    sftest::BootSimProcess sim(dir.path(), {"--fault", "refuse,0,2"});
    ASSERT_TRUE(sim.started());
    writeFile("fw.sim", Bytes(1000, 4));
    writeFile("bank.bin", Bytes(128, 2));
    run({sim.port(), "FW", "FR", "PW", "NO", path("fw.sim"), dir.path() + "/"});
    EXPECT_EQ(lines(), (QStringList{"OK", "Error", "Waiting..."}));
    EXPECT_EQ(colour("LFirm"), QColor(255, 0, 0));
    EXPECT_TRUE(window->worker()->failed());
}

// A protection answer that needs more than 50 ms is waited for.
TEST_F(UpdateWindowTest, SlowDeviceIsNotTakenForProtected) {
    sftest::BootSimProcess sim(dir.path(), {"--read-ms", "150"});
    ASSERT_TRUE(sim.started());
    writeFile("bank.bin", Bytes(128, 5));
    run({sim.port(), "NO", "NO", "PW", "NO", path("fw.sim"), dir.path() + "/"});
    EXPECT_EQ(lines(), (QStringList{"OK", "Not Used", "OK"}));
}

TEST_F(UpdateWindowTest, FileLargerThanTheFirmwareAreaIsRefused) {
    sftest::BootSimProcess sim(dir.path(), {});
    ASSERT_TRUE(sim.started());
    writeFile("fw.sim", Bytes(131072 + 1, 4));
    run({sim.port(), "FW", "FR", "NO", "NO", path("fw.sim"), dir.path() + "/"});
    EXPECT_EQ(lines(), (QStringList{"OK", "Error", "Not Used"}));
    EXPECT_EQ(sim.programMemory(0x24000, 4), QByteArray(4, '\xFF'));
}

TEST_F(UpdateWindowTest, NoUpdateOrderedEndsWithTheErrorBox) {
    TFUpdate w({"COM1", "NO", "NO", "NO", "NO", "a.sim", "C:\\"}, hooks());
    EXPECT_TRUE(w.endRequested());
    EXPECT_EQ(errors, QStringList{"Error!!! No update must do into device."});

    TFUpdate engineering({}, hooks());
    EXPECT_FALSE(engineering.endRequested());
    engineering.show();
    EXPECT_TRUE(engineering.findChild<QWidget*>("Panel_Button")->isVisible());
    EXPECT_FALSE(engineering.findChild<QWidget*>("Panel_Auto")->isVisible());
    EXPECT_FALSE(engineering.findChild<QPushButton*>("Button2")->isVisible());
    EXPECT_EQ(engineering.size(), QSize(442, 237));
    EXPECT_EQ(engineering.windowTitle(), "QS4091 Serial Update");
}

// The engineering panel, its controls made reachable by calling their handlers.
TEST_F(UpdateWindowTest, EngineeringPanelWritesReadsAndErases) {
    sftest::BootSimProcess sim(dir.path(), {"--baud", "0"});
    ASSERT_TRUE(sim.started());
    QString chosen;
    auto h = hooks();
    h.chooseFile = [&](bool, const QString&) { return chosen; };
    TFUpdate w({}, h);
    w.show();
    w.findChild<QComboBox*>("CB_ComPort")->setCurrentText(dir.path() + "/nothing");
    w.initPort();
    EXPECT_EQ(w.findChild<QLabel*>("Label1")->text(), "Error in init");

    TFUpdate panel({}, h);
    panel.show();
    panel.findChild<QComboBox*>("CB_ComPort")->setCurrentText(sim.port());
    panel.initPort();
    EXPECT_EQ(panel.findChild<QLabel*>("Label1")->text(), "Initialized");
    panel.readProtection();
    EXPECT_EQ(panel.findChild<QLabel*>("Label9")->text(), "OK");

    const QByteArray pg = Bytes(1000, 6);
    writeFile("pg.bin", pg);
    chosen = path("pg.bin");
    panel.writeExternalPG();
    auto* progress = panel.findChild<TFprogress*>("TFprogress");
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !progress->isVisible(); }, 10000));
    EXPECT_FALSE(panel.worker()->jobFileOpen());

    chosen = path("pg-back.bin");
    panel.readExternalPG();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !progress->isVisible(); }, 20000));
    QFile back(chosen);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.size(), 65536);
    EXPECT_EQ(back.read(1000), pg);
    EXPECT_EQ(back.read(24), QByteArray(24, '\0'));
    back.close();

    // "Cancel" stops the job after the block in hand.
    chosen = path("firmware-back.bin");
    panel.readProgramMemory();
    progress->findChild<QPushButton*>("BitBtn1")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !progress->isVisible(); }, 5000));
    EXPECT_LT(QFileInfo(chosen).size(), 131072);

    panel.eraseExternalMemory();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.worker()->idle(); }, 5000));
    EXPECT_FALSE(panel.worker()->errorFlag());
    EXPECT_EQ(sim.externalMemory(0, 4), QByteArray(4, '\xFF'));
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(UpdateWindowTest, EngineeringPanelOnAProtectedDevice) {
    sftest::BootSimProcess sim(dir.path(), {"--protected"});
    ASSERT_TRUE(sim.started());
    bool asked = false;
    auto h = hooks();
    h.chooseFile = [&](bool, const QString&) {
        asked = true;
        return path("x.bin");
    };
    TFUpdate panel({}, h);
    panel.findChild<QComboBox*>("CB_ComPort")->setCurrentText(sim.port());
    panel.initPort();
    panel.writeProgramMemory();
    panel.eraseExternalMemory();
    EXPECT_EQ(warnings, (QStringList{"Protection", "Protection"}));
    EXPECT_EQ(panel.findChild<QLabel*>("Label9")->text(), "NO");
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace sf
