// "Update Firmware - Ethernet Device": the real dialog through the menu. The address
// checks and bank.bin with a stubbed ping; the ping itself against loopback addresses
// of the test's own network namespace; the argument line through the Netflash stand-in.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "MainWindowTest.h"
#include "NetNamespaceState.h"
#include "OwnNetNamespace.h"
#include "update/FormBootUDP.h"
#include "update/LaunchAndWait.h"
#include "update/UpdateFeature.h"

namespace {

using mstest::MainWindowTest;

const char* const kNoAnswer = "Error! Device does not answer to the Ping command!";

class FormBootUDPTest : public MainWindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        openWindow();
        for (const QString& f : {window->paths().programFolder, window->paths().masterFolder,
                                 window->paths().bankFolder})
            QDir().mkpath(f);
        record = dir.filePath("netflash.txt");
        qputenv("NETFLASH_RECORD", record.toUtf8());
    }
    void TearDown() override { qunsetenv("NETFLASH_RECORD"); }

    ms::TFBootUDP& dialog() { return window->feature<ms::UpdateFeature>()->bootUDP(); }
    QLineEdit* field(const QString& name) { return dialog().findChild<QLineEdit*>(name); }
    QCheckBox* box(const char* name) { return dialog().findChild<QCheckBox*>(name); }
    void setFields(const QString& prefix, const QStringList& parts) {
        for (int i = 0; i < 4; ++i) field(prefix + QString::number(i + 1))->setText(parts[i]);
    }
    // A ping that does not go out: the device answers or not as `verdict` says.
    void stubPing(ms::PingVerdict verdict, std::string why = {}) {
        pings.clear();
        dialog().setPinger([this, verdict, why](const QString& address) {
            pings << address;
            return ms::PingOutcome{verdict, 1, why};
        });
    }
    void installNetflash() {
        const QString target = ms::ProgramBeside(window->paths().programFolder, "Netflash");
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(METERSCOPE_BIN_DIR "/Netflash", target));
    }
    // Opens the dialog from the menu and runs `steps` inside its modal loop.
    void withDialog(const std::function<void(ms::TFBootUDP&)>& steps) {
        QTimer::singleShot(0, [&] {
            ms::TFBootUDP& d = dialog();
            EXPECT_TRUE(d.isVisible());
            steps(d);
            d.close();
        });
        window->action("Update Firmware - Ethernet Device")->trigger();
        EXPECT_FALSE(dialog().isVisible());
    }
    // Real key events, each to the field that has the focus when it is typed.
    void typeKeys(const QString& keys) {
        for (QChar c : keys) QTest::keyClick(dialog().focusWidget(), c.toLatin1());
    }
    bool focused(const char* name) { return dialog().focusWidget() == field(name); }
    void execute() { dialog().findChild<QPushButton*>("LbButton4")->click(); }
    QString bankFile() const { return QDir(window->paths().bankFolder).filePath("bank.bin"); }
    QByteArray bank() const {
        QFile f(bankFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static quint32 checkSum(const QByteArray& b) {
        return quint8(b[2044]) | quint8(b[2045]) << 8 | quint8(b[2046]) << 16 |
               quint32(quint8(b[2047])) << 24;
    }
    QStringList recorded() const {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        lines.removeLast();
        return lines;
    }
    static void skipWithoutNamespace() {
        if (!mstest::netNamespaceRefused.empty())
            GTEST_SKIP() << "needs a network namespace of its own: " << mstest::netNamespaceRefused;
    }

    QString record;
    QStringList pings;
};

TEST_F(FormBootUDPTest, DefaultsAndDeviceAddressFromTheConnection) {
    state.link.ipAddress = "10.0.0.7";
    withDialog([&](ms::TFBootUDP& d) {
        EXPECT_EQ(d.windowTitle(), "Update Firmware from Ethernet (UDP)");
        for (auto [prefix, parts] : std::initializer_list<std::pair<const char*, QStringList>>{
                 {"E_Act_IP", {"10", "0", "0", "7"}},
                 {"E_Prj_IP", {"192", "168", "0", "10"}},
                 {"E_Prj_SM", {"255", "255", "255", "0"}},
                 {"E_Prj_GAT", {"192", "168", "0", "1"}}})
            for (int i = 0; i < 4; ++i) {
                QLineEdit* e = field(prefix + QString::number(i + 1));
                EXPECT_EQ(e->text(), parts[i]) << prefix << i + 1;
                EXPECT_EQ(e->maxLength(), 3);
            }
        EXPECT_EQ(box("ReadProject")->text(), "Read Project ");
        for (const char* name : {"Firmware", "ReadFirmware", "CB_Proj", "ReadProject"})
            EXPECT_TRUE(box(name)->isChecked()) << name;
        EXPECT_FALSE(box("CB_Prj_En_GAT")->isChecked());
    });
    // Neither "0.0.0.0" nor "..." nor an empty text replace what the fields hold.
    for (const char* text : {"0.0.0.0", "...", ""}) {
        state.link.ipAddress = text;
        withDialog([&](ms::TFBootUDP&) { EXPECT_EQ(field("E_Act_IP1")->text(), "10") << text; });
    }
}

TEST_F(FormBootUDPTest, ProjectBoxEnablesTheProjectFields) {
    withDialog([&](ms::TFBootUDP&) {
        QTest::mouseClick(box("CB_Proj"), Qt::LeftButton);
        EXPECT_FALSE(box("CB_Proj")->isChecked());
        EXPECT_FALSE(box("CB_Prj_En_GAT")->isEnabled());
        for (const char* prefix : {"E_Prj_IP", "E_Prj_SM", "E_Prj_GAT"})
            for (int i = 1; i <= 4; ++i)
                EXPECT_FALSE(field(prefix + QString::number(i))->isEnabled());
        EXPECT_TRUE(field("E_Act_IP1")->isEnabled());
        QTest::mouseClick(box("CB_Proj"), Qt::LeftButton);
        EXPECT_TRUE(box("CB_Prj_En_GAT")->isEnabled());
        EXPECT_TRUE(field("E_Prj_GAT4")->isEnabled());
    });
}

TEST_F(FormBootUDPTest, ClientAreaIs271By358) {
    withDialog([&](ms::TFBootUDP& d) {
        EXPECT_EQ(d.size(), QSize(271, 358));
        EXPECT_EQ(d.geometry().size(), QSize(271, 358));
        // Every field still shows its three digits.
        for (const char* prefix : {"E_Act_IP", "E_Prj_IP", "E_Prj_SM", "E_Prj_GAT"})
            for (int i = 1; i <= 4; ++i) {
                QLineEdit* e = field(prefix + QString::number(i));
                EXPECT_GE(e->width(), e->fontMetrics().horizontalAdvance("888")) << prefix << i;
                EXPECT_TRUE(d.rect().contains(e->mapTo(&d, e->rect().bottomRight()))) << prefix << i;
            }
    });
}

TEST_F(FormBootUDPTest, ProjectBoxTickedWithoutAClickActsAsAClick) {
    withDialog([&](ms::TFBootUDP&) {
        // As an assistive tool ticks it.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box("CB_Proj"));
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_FALSE(box("CB_Proj")->isChecked());
        EXPECT_FALSE(box("CB_Prj_En_GAT")->isEnabled());
        EXPECT_FALSE(field("E_Prj_IP1")->isEnabled());
        // And with the keyboard.
        box("CB_Proj")->setFocus();
        QTest::keyClick(box("CB_Proj"), Qt::Key_Space);
        EXPECT_TRUE(box("CB_Proj")->isChecked());
        EXPECT_TRUE(box("CB_Prj_En_GAT")->isEnabled());
        EXPECT_TRUE(field("E_Prj_IP1")->isEnabled());
    });
}

TEST_F(FormBootUDPTest, DotKeyMovesAlongTheFields) {
    withDialog([&](ms::TFBootUDP&) {
        for (const char* prefix : {"E_Act_IP", "E_Prj_SM", "E_Prj_GAT"})
            setFields(prefix, {"", "", "", ""});
        // The next field takes the focus with its text selected: typing replaces it.
        setFields("E_Prj_IP", {"", "168", "", ""});
        field("E_Prj_IP1")->setFocus();
        typeKeys("1.2");
        EXPECT_EQ(field("E_Prj_IP1")->text(), "1");
        EXPECT_EQ(field("E_Prj_IP2")->text(), "2");
        // Through the whole project order, the subnet mask and gateway included.
        typeKeys(".3.4.5.6.7.8.9.10.11.12");
        const QStringList expected{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
        QStringList got;
        for (const char* prefix : {"E_Prj_IP", "E_Prj_SM", "E_Prj_GAT"})
            for (int i = 1; i <= 4; ++i) got << field(prefix + QString::number(i))->text();
        EXPECT_EQ(got, expected);
        // A dot in the last field is only dropped.
        EXPECT_TRUE(focused("E_Prj_GAT4"));
        typeKeys(".");
        EXPECT_EQ(field("E_Prj_GAT4")->text(), "12");
        EXPECT_TRUE(focused("E_Prj_GAT4"));
        // The device address has its own order, and does not run on into the project.
        field("E_Act_IP1")->setFocus();
        typeKeys("127.0.0.1.");
        EXPECT_EQ((QStringList{field("E_Act_IP1")->text(), field("E_Act_IP2")->text(),
                               field("E_Act_IP3")->text(), field("E_Act_IP4")->text()}),
                  (QStringList{"127", "0", "0", "1"}));
        EXPECT_TRUE(focused("E_Act_IP4"));
        // Other characters are not filtered.
        field("E_Prj_IP1")->setFocus();
        field("E_Prj_IP1")->end(false);
        typeKeys("x");
        EXPECT_EQ(field("E_Prj_IP1")->text(), "1x");
    });
}

TEST_F(FormBootUDPTest, BankFileForEachProjectChoice) {
    struct Case {
        const char* name;
        bool project;
        bool gateway;
        QByteArray addresses;  // offsets 40 to 51
        quint32 checkSum;
    };
    const Case cases[] = {
        {"project unchecked", false, false, QByteArray::fromHex("c0a80005ffffff00ffffffff"), 4620},
        {"project, no gateway", true, false, QByteArray::fromHex("c0a8000affffff00ffffffff"), 4625},
        {"project and gateway", true, true, QByteArray::fromHex("c0a8000affffff00c0a80001"), 3966},
        // The run after a project run starts again from the reset settings.
        {"project unchecked again", false, true, QByteArray::fromHex("c0a80005ffffff00ffffffff"),
         4620},
    };
    withDialog([&](ms::TFBootUDP&) {
        stubPing(ms::PingVerdict::NotFound);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            prompter->clear();
            box("CB_Proj")->setChecked(c.project);
            box("CB_Prj_En_GAT")->setChecked(c.gateway);
            execute();
            const QByteArray b = bank();
            ASSERT_EQ(b.size(), 2048);
            EXPECT_EQ(b.mid(40, 12).toHex(), c.addresses.toHex());
            EXPECT_EQ(checkSum(b), c.checkSum);
            EXPECT_EQ(prompter->texts(), (QStringList{"Device Not Found!", kNoAnswer}));
        }
        EXPECT_EQ(pings, QStringList(4, "192.168.0.10"));
    });
}

TEST_F(FormBootUDPTest, RangeChecksInOrder) {
    struct Case {
        const char* field;
        const char* text;
        const char* message;
        bool bankWritten;
    };
    const Case cases[] = {
        {"E_Prj_IP1", "abc", "Error! IP Address 1 must to be between 0 and 255", false},
        {"E_Prj_IP3", "256", "Error! IP Address 3 must to be between 0 and 255", false},
        {"E_Prj_IP4", "", "Error! IP Address 4 must to be between 0 and 255", false},
        {"E_Prj_SM1", "-1", "Error! SubNet Mask 1 must to be between 0 and 255", false},
        {"E_Prj_SM4", "1.5", "Error! SubNet Mask 4 must to be between 0 and 255", false},
        {"E_Prj_GAT2", "999", "Error! IP Gateway 2 must to be between 0 and 255", false},
        {"E_Act_IP1", "x1", "Error! IP Address 1 of Device must to be between 0 and 255", true},
        {"E_Act_IP4", "300", "Error! IP Address 4 of Device must to be between 0 and 255", true},
    };
    installNetflash();
    withDialog([&](ms::TFBootUDP&) {
        stubPing(ms::PingVerdict::Found);
        box("CB_Prj_En_GAT")->setChecked(true);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.field);
            QFile::remove(bankFile());
            prompter->clear();
            const QString before = field(c.field)->text();
            field(c.field)->setText(c.text);
            execute();
            EXPECT_EQ(prompter->texts(), QStringList{c.message});
            EXPECT_EQ(QFile::exists(bankFile()), c.bankWritten);
            field(c.field)->setText(before);
        }
        // The first failing field is reported, an earlier group before a later one.
        prompter->clear();
        field("E_Prj_SM2")->setText("a");
        field("E_Prj_IP2")->setText("b");
        field("E_Act_IP1")->setText("c");
        execute();
        EXPECT_EQ(prompter->texts(),
                  QStringList{"Error! IP Address 2 must to be between 0 and 255"});
        // The gateway is not checked while its box is off, nor the project while "Project" is.
        field("E_Prj_IP2")->setText("168");
        field("E_Prj_SM2")->setText("255");
        field("E_Prj_GAT1")->setText("nope");
        box("CB_Prj_En_GAT")->setChecked(false);
        prompter->clear();
        execute();
        EXPECT_EQ(prompter->texts(),
                  QStringList{"Error! IP Address 1 of Device must to be between 0 and 255"});
        box("CB_Proj")->setChecked(false);
        field("E_Prj_IP1")->setText("zzz");
        field("E_Act_IP1")->setText("192");
        prompter->clear();
        execute();
        EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join(" | ").toStdString();
        EXPECT_EQ(pings.last(), "192.168.0.10");
        EXPECT_EQ(recorded().value(4), "NO");
    });
}

TEST_F(FormBootUDPTest, UnwritableBankFileStopsTheRun) {
    withDialog([&](ms::TFBootUDP&) {
        stubPing(ms::PingVerdict::Found);
        QDir(window->paths().bankFolder).removeRecursively();
        execute();
        ASSERT_EQ(prompter->texts().size(), 1);
        EXPECT_TRUE(prompter->texts()[0].startsWith("The device project file "))
            << prompter->texts()[0].toStdString();
        EXPECT_TRUE(pings.isEmpty());
        EXPECT_TRUE(dialog().lastArguments().isEmpty());
    });
}

TEST_F(FormBootUDPTest, NoWayToPingIsNotBlamedOnTheAddress) {
    installNetflash();
    withDialog([&](ms::TFBootUDP&) {
        stubPing(ms::PingVerdict::Unavailable, "no ICMP socket, no ping program");
        execute();
        EXPECT_EQ(
            prompter->texts(),
            (QStringList{"The ping cannot be sent: no ICMP socket, no ping program", kNoAnswer}));
        EXPECT_FALSE(QFile::exists(record));
    });
}

TEST_F(FormBootUDPTest, MissingNetflashIsReported) {
    withDialog([&](ms::TFBootUDP&) {
        stubPing(ms::PingVerdict::Found);
        execute();
        ASSERT_EQ(prompter->texts().size(), 1);
        EXPECT_TRUE(prompter->texts()[0].startsWith("The updater "))
            << prompter->texts()[0].toStdString();
        EXPECT_EQ(dialog().lastOutcome().result, ms::LaunchResult::NotStarted);
    });
}

// End to end: our own ICMP echo to a loopback address, then the stand-in.
TEST_F(FormBootUDPTest, AnsweringDeviceStartsNetflashWithTheArgumentLine) {
    skipWithoutNamespace();
    installNetflash();
    withDialog([&](ms::TFBootUDP&) {
        setFields("E_Act_IP", {"127", "0", "0", "010"});
        box("ReadFirmware")->setChecked(false);
        box("ReadProject")->setChecked(false);
        execute();
        EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join(" | ").toStdString();
        EXPECT_EQ(dialog().lastOutcome().result, ms::LaunchResult::Ended);
        const QString program = window->paths().programFolder;
        EXPECT_EQ(recorded(),
                  (QStringList{"127.0.0.010", "2007", "FW", "NO", "PW", "NO",
                               QDir::toNativeSeparators(program + "/MASTER/sim4091-Eth.sim"),
                               QDir::toNativeSeparators(program + "/BANK/bank.bin")}));
        EXPECT_EQ(recorded(), dialog().lastArguments());
    });
}

TEST_F(FormBootUDPTest, SilentDeviceIsNotUpdatedAndTheWindowKeepsPainting) {
    skipWithoutNamespace();
    installNetflash();
    ASSERT_TRUE(mstest::DropEchoRequests());
    int ticks = 0;
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] { ++ticks; });
    withDialog([&](ms::TFBootUDP&) {
        setFields("E_Act_IP", {"127", "0", "0", "1"});
        painter.start(100);
        execute();
        painter.stop();
        EXPECT_EQ(prompter->texts(), (QStringList{"Device Not Found!", kNoAnswer}));
        EXPECT_EQ(prompter->questions()[0].kind, ms::MessageKind::Warning);
        EXPECT_FALSE(QFile::exists(record));
        EXPECT_GT(ticks, 5);
    });
    mstest::WriteProcFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "0");
}

TEST_F(FormBootUDPTest, UnreachableAddressAsksToCheckIt) {
    skipWithoutNamespace();
    withDialog([&](ms::TFBootUDP&) {
        // The namespace has no route but loopback: the request cannot be sent.
        setFields("E_Act_IP", {"10", "1", "2", "3"});
        execute();
        EXPECT_EQ(prompter->texts(), (QStringList{"Error!!! Check the Ip Address", kNoAnswer}));
    });
}

}  // namespace
