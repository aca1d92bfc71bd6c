// "Update Firmware - Serial Device": the real dialog through the menu, with a stand-in
// Serflash that records its arguments, and the real Serflash against the bootloader
// simulator.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>

#include "BootServer.h"
#include "MainWindowTest.h"
#include "update/FormBootSer.h"
#include "update/LaunchAndWait.h"
#include "update/UpdateFeature.h"

namespace {

using mstest::MainWindowTest;

class FormBootSerTest : public MainWindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        openWindow();
        QDir().mkpath(window->paths().programFolder);
        QDir().mkpath(window->paths().masterFolder);
        record = dir.filePath("arguments.txt");
        qputenv("SERFLASH_STANDIN_RECORD", record.toUtf8());
        qunsetenv("SERFLASH_STANDIN_STAY_MS");
    }
    void TearDown() override {
        qunsetenv("SERFLASH_STANDIN_RECORD");
        qunsetenv("SERFLASH_STANDIN_STAY_MS");
    }
    ms::TFBootSer& dialog() { return window->feature<ms::UpdateFeature>()->bootSer(); }
    void installStandIn() {
        const QString target = ms::ProgramBeside(window->paths().programFolder, "Serflash");
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(METERSCOPE_BIN_DIR "/serflash_standin", target));
    }
    // Opens the dialog from the menu and runs `steps` inside its modal loop.
    void withDialog(const std::function<void(ms::TFBootSer&)>& steps) {
        QTimer::singleShot(0, [&] {
            ms::TFBootSer& d = dialog();
            EXPECT_TRUE(d.isVisible());
            steps(d);
            d.close();
        });
        window->action("Update Firmware - Serial Device")->trigger();
        EXPECT_FALSE(dialog().isVisible());
    }
    static void click(ms::TFBootSer& d, const char* name) {
        d.findChild<QPushButton*>(name)->click();
    }
    QStringList recorded() const {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        lines.removeLast();
        return lines;
    }

    QString record;
    bootsim::Pty pty;  // a port that exists and is free
};

TEST_F(FormBootSerTest, ExecuteStartsSerflashWithTheArgumentList) {
    installStandIn();
    for (const auto kind : {ms::LinkKind::Com, ms::LinkKind::Udp}) {
        state.linkChoice = kind;
        QFile::remove(record);
        withDialog([&](ms::TFBootSer& d) {
            d.setPorts({QString::fromStdString(pty.path())});
            click(d, "LbButton1");
            EXPECT_TRUE(d.portTested());
            click(d, "LbButton2");
            EXPECT_FALSE(d.testPortOpen());
            EXPECT_TRUE(d.findChild<QWidget*>("SecondPage")->isVisible());
            click(d, "LbButton4");
            EXPECT_EQ(d.lastOutcome().result, ms::LaunchResult::Ended);
        });
        const QString image = kind == ms::LinkKind::Com ? "sim4091_232.sim" : "sim4091_Eth.sim";
        EXPECT_EQ(recorded(), (QStringList{QString::fromStdString(pty.path()), "FW", "FR", "NO",
                                           "NO", QDir(window->paths().masterFolder).filePath(image),
                                           QDir::rootPath()}));
    }
    EXPECT_TRUE(prompter->texts().isEmpty());
}

TEST_F(FormBootSerTest, UncheckedBoxesGiveNo) {
    installStandIn();
    withDialog([&](ms::TFBootSer& d) {
        d.setPorts({QString::fromStdString(pty.path())});
        click(d, "LbButton1");
        click(d, "LbButton2");
        d.findChild<QCheckBox*>("Firmware")->setChecked(false);
        d.findChild<QCheckBox*>("ReadFirmware")->setChecked(false);
        click(d, "LbButton4");
    });
    ASSERT_EQ(recorded().size(), 7);
    EXPECT_EQ(recorded().mid(1, 4), (QStringList{"NO", "NO", "NO", "NO"}));
}

TEST_F(FormBootSerTest, PortChecksAndMissingSerflash) {
    withDialog([&](ms::TFBootSer& d) {
        click(d, "LbButton2");
        EXPECT_EQ(prompter->texts(), QStringList{"Select one port."});
        EXPECT_FALSE(d.findChild<QWidget*>("SecondPage")->isVisible());
        prompter->clear();

        d.setPorts({dir.filePath("no-such-port")});
        click(d, "LbButton1");
        EXPECT_FALSE(d.portTested());
        EXPECT_EQ(prompter->texts(), QStringList{"Error!! Com Port cannot be open."});
        prompter->clear();

        d.setPorts({QString::fromStdString(pty.path())});
        click(d, "LbButton1");
        EXPECT_TRUE(d.testPortOpen());
        click(d, "LbButton2");
        click(d, "LbButton4");
        EXPECT_EQ(d.lastOutcome().result, ms::LaunchResult::NotStarted);
        ASSERT_EQ(prompter->texts().size(), 1);
        EXPECT_TRUE(prompter->texts()[0].startsWith("The updater "));
    });
    // Shown again, the dialog starts on its first page without a tested port.
    withDialog([&](ms::TFBootSer& d) {
        EXPECT_FALSE(d.portTested());
        EXPECT_TRUE(d.findChild<QWidget*>("FirstPage")->isVisible());
    });
}

TEST_F(FormBootSerTest, WaitEndsAtItsBoundWhileSerflashKeepsRunning) {
    installStandIn();
    qputenv("SERFLASH_STANDIN_STAY_MS", "3000");
    const auto outcome = ms::LaunchAndWait(
        ms::ProgramBeside(window->paths().programFolder, "Serflash"), {"COM3", "FW"}, 300);
    EXPECT_EQ(outcome.result, ms::LaunchResult::StillRunning);
    EXPECT_TRUE(ms::ProcessRunning(outcome.pid));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ms::ProcessRunning(outcome.pid); }, 10000));
    EXPECT_EQ(recorded(), (QStringList{"COM3", "FW"}));
}

// The whole road: the dialog starts the real Serflash, which updates the simulated
// master; the simulator's memory then holds the image.
TEST_F(FormBootSerTest, SerflashUpdatesTheSimulatedMaster) {
    const QString serflash = ms::ProgramBeside(window->paths().programFolder, "Serflash");
    ASSERT_TRUE(QFile::copy(METERSCOPE_BIN_DIR "/Serflash", serflash));
    QByteArray image(5000, '\0');
    for (int i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 11 + 1);
    {
        QFile f(QDir(window->paths().masterFolder).filePath("sim4091_232.sim"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    QProcess sim;
    sim.start(METERSCOPE_BIN_DIR "/meterscope-bootsim",
              {"--link", dir.filePath("tty"), "--dump", dir.filePath("mem")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(dir.filePath("tty")); }, 5000));

    qint64 pid = 0;
    withDialog([&](ms::TFBootSer& d) {
        // Serflash stays open with its result: the test waits a short while only.
        d.setLauncher([&](const QString& program, const QStringList& arguments) {
            return ms::LaunchAndWait(program, arguments, 200);
        });
        d.setPorts({dir.filePath("tty")});
        click(d, "LbButton1");
        click(d, "LbButton2");
        click(d, "LbButton4");
        pid = d.lastOutcome().pid;
        EXPECT_EQ(d.lastOutcome().result, ms::LaunchResult::StillRunning);
    });
    ASSERT_GT(pid, 0);
    // The simulator dumps its memory on SIGUSR1: wait until the image is there.
    const auto written = [&] {
        QFile::remove(dir.filePath("mem.program"));
        ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(dir.filePath("mem.program")); }, 2000))
            return false;
        QFile dump(dir.filePath("mem.program"));
        return dump.open(QIODevice::ReadOnly) && dump.seek(0x4000) &&
               dump.read(image.size()) == image;
    };
    EXPECT_TRUE(QTest::qWaitFor(written, 40000));
    // The read-back follows; its file is deleted once compared.
    QTest::qWait(2000);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QDir(window->paths().masterFolder).entryList({"*.b79"}, QDir::Files).isEmpty();
        },
        20000));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
}

}  // namespace
