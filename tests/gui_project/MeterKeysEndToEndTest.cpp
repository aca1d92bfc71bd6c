// Encrypted meters through the real window against the simulator program: keys set and
// removed through "Set Decryption Key...", the records decoded again at once, reads with
// the key, and the keys file beside the project files (owner-only, and the only file that
// holds a key).
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <memory>

#include "AppState.h"
#include "MainWindowTest.h"
#include "SimProcess.h"
#include "app/FormMain.h"
#include "app/MenuEntries.h"
#include "app/Prompter.h"
#include "link/LinkFeature.h"
#include "lists/MeterKeysFeature.h"
#include "lists/SlaveListsView.h"
#include "monitor/MonitorFeature.h"
#include "monitor/MonitorWindow.h"
#include "netops/Monitor.h"
#include "project/NewProjectDialog.h"
#include "project/ProjectLifecycle.h"

namespace {

const char* kKeyHex = "2B7E151628AED2A6ABF7158809CF4F3C";
const char* kWrongHex = "000102030405060708090A0B0C0D0E0F";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<ms::TstrutturaDato> Records(const ms::TSlaveM_bus& slave) {
    auto records = slave.Variables;
    for (auto& r : records) {
        r.datagiorno.clear();
        r.tempo.clear();
    }
    return records;
}

using Choice = ms::TFormMeterKey::Choice;

class MeterKeysEndToEnd : public mstest::EndToEndTest {
  protected:
    void newProject(const QString& name) {
        auto* lifecycle = window->feature<ms::ProjectLifecycle>();
        QTimer::singleShot(0, window.get(), [lifecycle, name] {
            ms::TFNewProj& dialog = lifecycle->newProjectDialog();
            QTest::keyClicks(dialog.findChild<QLineEdit*>("ENProj"), name);
            dialog.findChild<QPushButton*>("LbButton1")->click();
            if (dialog.isVisible()) dialog.reject();
        });
        window->action("New Project")->trigger();
    }

    void connectTo(const QString& port) {
        QTimer::singleShot(0, window.get(), [this, port] {
            auto& dialog = window->feature<ms::LinkFeature>()->dialog();
            dialog.findChild<QComboBox*>("ComList")->setEditText(port);
            dialog.setOrderCell(1, 1, false);
            dialog.setOrderCell(3, 4, true);  // 2400 bps EVEN
            dialog.findChild<QPushButton*>("Button1")->click();
            if (dialog.isVisible()) dialog.reject();
        });
        window->action("Connect...")->trigger();
    }

    // The simulator on `bus` with its pseudo-terminal, the window with a new project
    // "Keys", connected to it.
    void startConnected(const QByteArray& bus, const QStringList& simArgs = {}) {
        const QString port = dir.path() + "/ports/bus";
        sim = std::make_unique<mstest::SimProcess>(dir.path(), bus.constData(), QStringList{"--pty-link", port} + simArgs);
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000));
        openProgramWindow();
        newProject("Keys");
        connectTo(port);
        ASSERT_TRUE(state.connected);
        prompter->clear();
    }

    int indexOf(const std::string& id) const {
        const auto& list = state.SlaveList;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].Secondary_Addresss == id) return static_cast<int>(i);
        return -1;
    }
    const ms::TSlaveM_bus& slave(const std::string& id) const {
        return state.SlaveList.at(static_cast<std::size_t>(indexOf(id)));
    }

    // "Set Decryption Key..." on the meter's row, the dialog answered with `choice`.
    void chooseKey(const std::string& id, Choice choice, const char* hex = nullptr) {
        auto* keys = window->feature<ms::MeterKeysFeature>();
        keys->setKeyAsker([choice, hex](QWidget*, const QString&, bool) {
            ms::MeterKeysFeature::KeyAnswer answer;
            answer.choice = choice;
            if (hex) answer.key = ms::crypto::MeterKey::FromHex(hex);
            return answer;
        });
        window->feature<ms::SlaveListsView>()->slaveGrid()->setCurrentCell(indexOf(id), 0);
        // As the pop-up opens on the row.
        emit window->slavePopup()->aboutToShow();
        QAction* entry = window->action(ms::MeterKeysFeature::kEntry);
        ASSERT_TRUE(entry->isEnabled());
        entry->trigger();
    }

    int decryptedRows() const {
        const QTreeWidget* grid = window->feature<ms::SlaveListsView>()->variableGrid();
        int n = 0;
        for (int i = 0; i < grid->topLevelItemCount(); ++i)
            if (grid->topLevelItem(i)->data(0, ms::VariableGrid::kDecryptedRole).toBool()) ++n;
        return n;
    }

    std::unique_ptr<mstest::SimProcess> sim;
};

TEST(MeterKeyDialog, MasksTheKeyAndShowsOnlyWhetherOneIsSet) {
    for (bool keySet : {false, true}) {
        ms::TFormMeterKey dialog("11110002", keySet);
        EXPECT_EQ(dialog.stateLabel()->text(), keySet ? "A key is set for this meter."
                                                      : "No key is set for this meter.");
        EXPECT_EQ(dialog.keyEdit()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog.keyEdit()->text(), "");
        EXPECT_EQ(dialog.removeButton()->isEnabled(), keySet);
        EXPECT_FALSE(dialog.setButton()->isEnabled());
        QTest::keyClicks(dialog.keyEdit(), "2B7E151628AED2A6ABF7158809CF4F3Z");  // Z refused
        EXPECT_FALSE(dialog.setButton()->isEnabled());
        QTest::keyClicks(dialog.keyEdit(), "C");
        ASSERT_TRUE(dialog.setButton()->isEnabled());
        dialog.setButton()->click();
        EXPECT_EQ(dialog.choice(), Choice::Set);
        EXPECT_EQ(dialog.keyEdit()->text(), "") << "the typed key does not stay in the edit";
        const auto key = dialog.takeKey();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->bytes(), ms::crypto::MeterKey::FromHex(kKeyHex)->bytes());
        EXPECT_FALSE(dialog.takeKey());
    }
    ms::TFormMeterKey dialog("11110002", true);
    dialog.removeButton()->click();
    EXPECT_EQ(dialog.choice(), Choice::Remove);
    EXPECT_FALSE(dialog.takeKey());
}

TEST_F(MeterKeysEndToEnd, EncryptedMetersShowTheirRecordsOnlyWithTheirKey) {
    const QString telegram = METERSCOPE_SOURCE_DIR "/sim/demo/telegrams/kamstrup_multical_601.hex";
    ASSERT_TRUE(QFileInfo::exists(telegram));
    const QByteArray bus = QString(
        "[slave]\ntelegram = %1\nprimary = 1\nid = 11110001\n"
        "[slave]\ntelegram = %1\nprimary = 2\nid = 11110002\nsecurity = 5\nkey = %2\n"
        "[slave]\ntelegram = %1\nprimary = 3\nid = 11110003\nsecurity = 7\nkey = %2\n")
                               .arg(telegram, kKeyHex)
                               .toUtf8();
    ASSERT_NO_FATAL_FAILURE(startConnected(bus));
    window->action("Scan by Secondary Address")->trigger();
    ASSERT_EQ(state.SlaveList.size(), 3u);
    const auto plain = Records(slave("11110001"));
    ASSERT_FALSE(plain.empty());

    // Without a key: the header and the reason, no records, one red line each.
    for (const char* id : {"11110002", "11110003"}) {
        EXPECT_TRUE(slave(id).Variables.empty()) << id;
        EXPECT_EQ(slave(id).securityText, "encrypted, no key for this meter");
        EXPECT_EQ(slave(id).Medium, slave("11110001").Medium);
        const auto* item = window->feature<ms::SlaveListsView>()->slaveGrid()->item(indexOf(id), 0);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->toolTip(), "encrypted, no key for this meter");
    }
    int red = 0;
    for (const auto& [text, color] : traceLines())
        if (text.contains("encrypted, no key for this meter")) {
            EXPECT_EQ(color, QColor(Qt::red));
            ++red;
        }
    EXPECT_GE(red, 2);
    EXPECT_EQ(decryptedRows(), 0);

    // The key set through the pop-up: the kept telegram is decoded again at once.
    chooseKey("11110002", Choice::Set, kKeyHex);
    EXPECT_TRUE(Records(slave("11110002")) == plain) << "records of 11110002";
    EXPECT_EQ(slave("11110002").securityText, "decrypted (security mode 5)");
    EXPECT_EQ(decryptedRows(), static_cast<int>(plain.size()));

    chooseKey("11110003", Choice::Set, kWrongHex);
    EXPECT_TRUE(slave("11110003").Variables.empty());
    EXPECT_EQ(slave("11110003").securityText, "MAC check failed");
    chooseKey("11110003", Choice::Set, kKeyHex);
    EXPECT_TRUE(Records(slave("11110003")) == plain) << "records of 11110003";

    // A read with the key (mode 7: a new message counter) shows the records again.
    window->feature<ms::SlaveListsView>()->slaveGrid()->setCurrentCell(indexOf("11110003"), 0);
    window->action("Read Slave by Primary Address")->trigger();
    EXPECT_TRUE(Records(slave("11110003")) == plain) << "records of 11110003";
    EXPECT_TRUE(slave("11110003").decrypted);

    // Removed again: back to the reason.
    chooseKey("11110002", Choice::Remove);
    EXPECT_TRUE(slave("11110002").Variables.empty());
    EXPECT_EQ(slave("11110002").securityText, "encrypted, no key for this meter");
    chooseKey("11110002", Choice::Set, kKeyHex);

    prompter->clear();
    window->action("Save Project")->trigger();
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join('|').toStdString();
    const QString folder = QString::fromStdString(state.projectDir) + "/Keys";
    const QString keysFile = folder + "/MeterKeys.txt";
    ASSERT_TRUE(QFileInfo::exists(keysFile));
    EXPECT_EQ(QFileInfo(keysFile).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
    const QByteArray keys = ReadAll(keysFile);
    EXPECT_TRUE(keys.contains("11110002")) << keys.constData();
    EXPECT_TRUE(keys.toUpper().contains(kKeyHex));
    EXPECT_FALSE(keys.toUpper().contains(kWrongHex));
    ASSERT_TRUE(QFileInfo::exists(folder + "/ProjMeterscope.xml"));
    int others = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path == keysFile) continue;
        ++others;
        const QByteArray content = ReadAll(path).toUpper();
        EXPECT_FALSE(content.contains(kKeyHex)) << path.toStdString();
        EXPECT_FALSE(content.contains(QByteArray(kKeyHex).left(16))) << path.toStdString();
    }
    EXPECT_GE(others, 2);

    // The next start loads the keys with the project.
    window->action("Exit")->trigger();
    window.reset();
    ms::AppState again;
    auto next = std::make_unique<ms::TFormMain>(
        again, ms::AppPaths::fromProgramFolder(dir.path() + "/program/"));
    next->setPrompter(std::make_unique<ms::ScriptedPrompter>());
    next->show();
    EXPECT_EQ(again.projectName, "Keys");
    EXPECT_FALSE(again.keys.Empty());
    EXPECT_TRUE(again.keys.Find({0x11110003, 0, 0, 0}));
}

// The sniffer and the monitor on encrypted meters: a plain meter and one each in security
// modes 5 and 7 with the same records, the keys set through "Set Decryption Key...".
class EncryptedMetersAtWork : public MeterKeysEndToEnd {
  protected:
    struct Encrypted {
        std::string id;
        int primary;
        int mode;
    };
    const std::vector<Encrypted> encrypted = {{"11110002", 2, 5}, {"11110003", 3, 7}};

    void start(const QStringList& simArgs) {
        QByteArray bus;
        for (int i = 1; i <= 3; ++i) {
            bus += QString("[slave]\nprimary = %1\nid = 1111000%1\nbaud = 2400\nparity = even\n"
                           "reaction = 11 bits + 40 ms\ntelegram = 04 13 10 27 00 00 02 5A 2C 01\n")
                       .arg(i)
                       .toUtf8();
            if (i > 1) bus += QString("security = %1\nkey = %2\n").arg(i == 2 ? 5 : 7).arg(kKeyHex).toUtf8();
        }
        startConnected(bus, simArgs);
    }

    // One run of the sniffer, "STOP" once every encrypted meter's data answer was heard
    // twice (or after 20 s).
    void sniff() {
        const QRegularExpression answer("^Rx: 68 (\\w\\w) \\1 68 [01]8 0([23]) ");
        const int from = static_cast<int>(traceLines().size());
        QTimer stopper;
        int ticks = 0;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            std::map<QString, int> heard;
            for (const auto& [text, color] : traceLines(from))
                if (const auto m = answer.match(text); m.hasMatch()) ++heard[m.captured(2)];
            if ((heard["2"] >= 2 && heard["3"] >= 2) || ++ticks > 2000) {
                stopper.stop();
                window->button("STOP")->click();
            }
        });
        stopper.start(10);
        window->action("SNIFFER Mode")->trigger();
        EXPECT_LE(ticks, 2000) << "the encrypted meters were not heard";
        EXPECT_FALSE(state.snifferFlag);
    }
};

TEST_F(EncryptedMetersAtWork, TheSnifferShowsTheRecordsOnlyWithTheMetersKey) {
    ASSERT_NO_FATAL_FAILURE(start({"--listen", "150"}));
    for (const bool withKeys : {false, true}) {
        SCOPED_TRACE(withKeys ? "keys set" : "no keys");
        const int from = static_cast<int>(traceLines().size());
        sniff();
        ASSERT_GE(indexOf("11110001"), 0);
        const auto plain = Records(slave("11110001"));
        ASSERT_EQ(plain.size(), 2u);
        int red = 0;
        for (const auto& [text, color] : traceLines(from))
            red += text.contains("encrypted, no key for this meter") && color == QColor(Qt::red);
        EXPECT_EQ(red > 0, !withKeys);
        for (const Encrypted& meter : encrypted) {
            SCOPED_TRACE(meter.id);
            int heard = 0;
            for (const ms::TSlaveM_bus& s : state.SlaveList) {
                if (s.Secondary_Addresss != meter.id) continue;
                ++heard;
                if (withKeys) {
                    EXPECT_TRUE(Records(s) == plain);
                    EXPECT_EQ(s.securityText, "decrypted (security mode " + std::to_string(meter.mode) + ")");
                } else {
                    EXPECT_TRUE(s.Variables.empty());
                    EXPECT_EQ(s.securityText, "encrypted, no key for this meter");
                }
            }
            EXPECT_GE(heard, 2);
            const auto* item = window->feature<ms::SlaveListsView>()->slaveGrid()->item(indexOf(meter.id), 0);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->toolTip().toStdString(), slave(meter.id).securityText);
        }
        // The keys for the next run, set on the meters heard.
        if (!withKeys)
            for (const Encrypted& meter : encrypted) chooseKey(meter.id, Choice::Set, kKeyHex);
    }
    EXPECT_TRUE(prompter->texts().isEmpty()) << prompter->texts().join('|').toStdString();
}

TEST_F(EncryptedMetersAtWork, TheMonitorReadsAnEncryptedMeterWithItsKey) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    // The encrypted meters listed as a scan finds them.
    auto* lists = window->feature<ms::SlaveListsView>();
    for (const Encrypted& meter : encrypted) {
        ms::TSlaveM_bus& s = state.SlaveList.emplace_back();
        s.Primary_Addresss = static_cast<std::uint16_t>(meter.primary);
        s.Secondary_Addresss = meter.id;
        s.BaudRate = 4;
        s.parity = 2;
    }
    lists->ShowSlaves(state.SlaveList, static_cast<int>(state.SlaveList.size()) - 1);
    for (const QString& caption : ms::kSlaveCommandEntries) window->action(caption)->setEnabled(true);
    // The mode 5 meter with its key, the mode 7 meter without: both monitored.
    chooseKey("11110002", Choice::Set, kKeyHex);
    for (const Encrypted& meter : encrypted) {
        lists->slaveGrid()->setCurrentCell(indexOf(meter.id), 0);
        window->action("Add to Monitor")->trigger();
    }
    auto* feature = window->feature<ms::MonitorFeature>();
    ms::MonitorWindow& monitorWindow = feature->window();
    const ms::Monitor& monitor = feature->monitor();
    ASSERT_EQ(monitor.meters().size(), 2u);
    monitorWindow.intervalBox()->setValue(1);
    monitorWindow.setLogChooser([this](QWidget*) { return dir.filePath("log.csv"); });
    auto button = [&](const char* name) { return monitorWindow.findChild<QPushButton*>(name); };
    const QAbstractItemModel* records = monitorWindow.recordsTable()->model();
    const QAbstractItemModel* meters = monitorWindow.metersTable()->model();
    auto cell = [](const QAbstractItemModel* m, int row, int column, int role = Qt::DisplayRole) {
        return m->index(row, column).data(role).toString();
    };
    for (const bool secondKey : {false, true}) {
        SCOPED_TRACE(secondKey ? "both keys" : "the mode 5 meter's key");
        button("MonitorStart")->click();
        const auto& mode5 = monitor.meters()[0];
        const auto& mode7 = monitor.meters()[1];
        const std::uint64_t reads7 = mode7.reads, failures7 = mode7.failures;
        ASSERT_TRUE(QTest::qWaitFor([&] { return mode5.reads >= 2 && mode7.reads >= reads7 + 2; }, 20000));
        button("MonitorStop")->click();
        EXPECT_EQ(mode5.failures, 0u);
        EXPECT_EQ(mode7.failures - failures7, secondKey ? 0u : mode7.reads - reads7);
        // Each meter's records, read and decrypted: 10 m³ and 30.0 °C.
        ASSERT_EQ(records->rowCount(), secondKey ? 4 : 2);
        for (int row = 0; row < records->rowCount(); ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(cell(records, row, 1).toStdString(), encrypted[static_cast<std::size_t>(row / 2)].id);
            EXPECT_EQ(cell(records, row, 5), row % 2 ? "°C" : "m³");
            EXPECT_DOUBLE_EQ(cell(records, row, 4).toDouble(), row % 2 ? 30.0 : 10.0);
        }
        if (!secondKey) {
            EXPECT_EQ(cell(meters, 1, 5, Qt::ToolTipRole), "Last read failed: encrypted, no key for this meter");
            chooseKey("11110003", Choice::Set, kKeyHex);
        }
    }
}

}  // namespace
