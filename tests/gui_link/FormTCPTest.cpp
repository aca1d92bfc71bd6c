// The connection dialog on real widgets: the grid, the options, Edit10, the link part's
// checks and the take-over on "Connect".
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <netdb.h>

#include "LinkTestSupport.h"
#include "bus/Bus.h"
#include "dialogs/FormTCP.h"
#include "dialogs/LinkChooser.h"
#include "link/QtUdpEndpoint.h"
#include "link/Connection.h"

namespace {

using linktest::RecordingHost;
using linktest::SteppingClock;

constexpr const char* kNoDevice = "/nonexistent/ttyMeterscope";

// Cell (c, r) of the grid for scan table entry k (1..24).
int columnOf(int k) { return (k - 1) / 8 + 1; }
int rowOf(int k) { return (k - 1) % 8 + 1; }

template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 300 && !pred(); ++i) QTest::qWait(10);
    return pred();
}

class FormTCPTest : public ::testing::Test {
protected:
    FormTCPTest() {
        state.scanTable[0].enabled = 1;  // as a start without a project leaves it
        dialog.setVirtualPortFolder({});
    }
    ~FormTCPTest() override { dialog.hide(); }

    template <class W>
    W* child(const char* name) {
        auto* w = dialog.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::set<int> shownTicks() {
        std::set<int> ticks;
        for (int k = 1; k <= 24; ++k)
            if (dialog.orderCell(columnOf(k), rowOf(k)) == "Y") ticks.insert(k);
        return ticks;
    }
    std::set<int> enabledEntries() const {
        std::set<int> on;
        for (int k = 1; k <= 24; ++k)
            if (state.scanTable[k - 1].enabled) on.insert(k);
        return on;
    }
    // "Connect" on the serial link with a device that cannot be opened: the take-over
    // still runs and the dialog stays open.
    void connectFailing() {
        child<QComboBox>("ComList")->setEditText(kNoDevice);
        child<QPushButton>("Button1")->click();
    }

    ms::AppState state;
    SteppingClock clock;
    RecordingHost host;
    ms::Bus bus{state, clock, host};
    ms::Connection connection{bus, ms::QtUdpEndpointMaker({QHostAddress::LocalHost, 0, 0})};
    ms::TFormTCP dialog{bus, connection};
};

TEST_F(FormTCPTest, LayoutCarriesTheFixedCaptions) {
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "M-BUS Parameters");
    EXPECT_EQ(dialog.size(), QSize(473, 515));
    auto* grid = child<QTableWidget>("orderlist");
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << grid->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"Baudrate", "Parity None", "Paruty Odd", "Parity Even"}));
    EXPECT_EQ(grid->item(0, 0)->text(), "300 bps");
    EXPECT_EQ(grid->item(7, 0)->text(), "38400 bps");
    EXPECT_EQ(child<QCheckBox>("CheckCutAfter")->text(), "Cut after            responses");
    auto* multi = child<QCheckBox>("CheckMultiTelegram");
    EXPECT_TRUE(multi->isChecked());
    EXPECT_FALSE(multi->isEnabled());
    EXPECT_FALSE(multi->isVisible());
    EXPECT_EQ(child<QLineEdit>("Edit10")->text(), "1");
    EXPECT_EQ(child<QPushButton>("Button1")->text(), "Connect");
    EXPECT_TRUE(child<QPushButton>("Button1")->isDefault());
    EXPECT_EQ(child<QComboBox>("ComList")->itemText(0), "Select Com Port");
    EXPECT_TRUE(child<QWidget>("GroupSerial")->isVisible());
    EXPECT_FALSE(child<QWidget>("GroupEthernet")->isVisible());
    EXPECT_FALSE(child<QWidget>("EditMask1")->isVisible());
    EXPECT_FALSE(child<QWidget>("EditEthernetPort")->isVisible());
}

struct TakeOverCase {
    const char* name;
    std::set<int> enabledBefore;
    ms::Combination currentBefore;
    std::set<int> shown;    // ticks when the dialog opens
    std::set<int> toggled;  // cells the user clicks
    std::set<int> enabledAfter;
    ms::Combination currentAfter;
};

TEST_F(FormTCPTest, TakeOverSetsScanTableAndCurrentCombination) {
    const TakeOverCase cases[] = {
        {"first start", {1}, {1, 0}, {1}, {}, {1}, {1, 0}},
        // 9600 Even is entry 22, 2400 Odd entry 12: the lower entry wins.
        {"lowest entry wins", {1}, {1, 0}, {1}, {1, 22, 12}, {12, 22}, {4, 1}},
        {"current shown though not enabled", {}, {4, 2}, {20}, {}, {20}, {4, 2}},
        {"nothing ticked", {1}, {1, 0}, {1}, {1}, {}, {4, 2}},
        {"several entries", {3, 24}, {9, 2}, {3, 24}, {}, {3, 24}, {3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 1; k <= 24; ++k) state.scanTable[k - 1].enabled = c.enabledBefore.count(k) ? 1 : 0;
        state.current = c.currentBefore;
        host.messages.clear();
        dialog.show();
        EXPECT_EQ(shownTicks(), c.shown);
        for (int k : c.toggled)
            dialog.setOrderCell(columnOf(k), rowOf(k), dialog.orderCell(columnOf(k), rowOf(k)) == "N");
        connectFailing();
        EXPECT_EQ(host.texts(), std::vector<std::string>{"Error ! Connection failure"});
        EXPECT_EQ(enabledEntries(), c.enabledAfter);
        EXPECT_EQ(state.current, c.currentAfter);
        EXPECT_FALSE(state.connected);
        EXPECT_TRUE(dialog.isVisible());
        if (c.enabledAfter.empty()) {
            EXPECT_EQ(shownTicks(), std::set<int>{20});
        }
        dialog.hide();
    }
}

TEST_F(FormTCPTest, AnswerWindowIsLongByDefaultAndTakesEffectAtOnce) {
    dialog.show();
    auto* choice = child<QComboBox>("AnswerWindow");
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(0), "Standard (EN 13757-2)");
    EXPECT_EQ(choice->itemText(1), "Long (2 s)");
    EXPECT_EQ(choice->currentText(), "Long (2 s)");
    // Like the SND_NKE options beside it: chosen, in force, also after "Close".
    choice->setCurrentIndex(0);
    EXPECT_EQ(state.options.timing.window, ms::AnswerWindow::Standard);
    child<QPushButton>("Button2")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(state.options.timing.window, ms::AnswerWindow::Standard);
    dialog.show();
    EXPECT_EQ(choice->currentText(), "Standard (EN 13757-2)");
    connectFailing();
    EXPECT_EQ(state.options.timing.window, ms::AnswerWindow::Standard);
    dialog.hide();
    // Shown again as the state holds it (a loaded project, say).
    state.options.timing.window = ms::AnswerWindow::Long;
    dialog.show();
    EXPECT_EQ(choice->currentText(), "Long (2 s)");
    EXPECT_EQ(state.options.timing.window, ms::AnswerWindow::Long);
}

TEST_F(FormTCPTest, CutAfterIsTakenOverAndRangeChecked) {
    struct Case {
        bool ticked;
        const char* text;
        int enabled, limit;
        bool complains;
    };
    const Case cases[] = {
        {true, "1", 1, 1, false},   {true, "999", 1, 999, false}, {true, "7", 1, 7, false},
        {true, "0", 1, 0, true},    {true, "", 1, -1, true},      {false, "0", 0, 0, false},
        {false, "25", 0, 0, false},
    };
    dialog.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ticked ? "ticked '" : "not ticked '") + c.text + "'");
        auto* box = child<QCheckBox>("CheckCutAfter");
        if (box->isChecked() != c.ticked) box->click();
        EXPECT_EQ(child<QLineEdit>("Edit10")->isEnabled(), c.ticked);
        child<QLineEdit>("Edit10")->setText(c.text);
        host.messages.clear();
        connectFailing();
        EXPECT_EQ(state.options.cutAfterEnabled, c.enabled);
        EXPECT_EQ(state.options.cutAfterLimit, c.limit);
        // The port is tried first, the take-over follows.
        std::vector<std::string> expected{"Error ! Connection failure"};
        if (c.complains) expected.push_back("Field contains invalid characters");
        EXPECT_EQ(host.texts(), expected);
    }
}

TEST_F(FormTCPTest, Edit10DropsNonDigitsWithARedFlash) {
    dialog.show();
    auto* edit = child<QLineEdit>("Edit10");
    edit->setText("");
    const QColor normal = edit->palette().color(QPalette::Base);
    QTest::keyClicks(edit, "4");
    EXPECT_NE(edit->palette().color(QPalette::Base), QColor(255, 0, 0));
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(255, 0, 0));
    QTest::keyClicks(edit, "-2");
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "9.");
    EXPECT_EQ(edit->text(), "49");
    EXPECT_TRUE(eventually([&] { return edit->palette().color(QPalette::Base) == normal; }));
}

TEST_F(FormTCPTest, LeavingEdit10OutOfRangeAsksAndTakesTheFocusBack) {
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* edit = child<QLineEdit>("Edit10");
    edit->setFocus();
    edit->setText("0");
    child<QTableWidget>("orderlist")->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, ms::MessageKind::Confirmation);
    EXPECT_EQ(host.messages[0].second, "Field contains invalid characters");
    EXPECT_TRUE(edit->hasFocus());

    edit->setText("12");
    child<QTableWidget>("orderlist")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(host.messages.size(), 1u);
}

TEST_F(FormTCPTest, OptionsTakeEffectAtOnce) {
    state.options.sendAppReset = true;
    dialog.show();
    EXPECT_TRUE(child<QCheckBox>("CheckAppReset")->isChecked());
    child<QCheckBox>("CheckSndNke")->click();
    child<QCheckBox>("CheckAppReset")->click();
    EXPECT_TRUE(state.options.sendSndNke);
    EXPECT_FALSE(state.options.sendAppReset);
}

TEST_F(FormTCPTest, RefusesMissingPortAndInvalidAddressWithoutTakingOver) {
    struct Case {
        bool ethernet;
        QStringList octets;
        const char* message;
    };
    const Case cases[] = {
        {false, {}, "Error! Select Com Port"},
        {true, {"0", "0", "0", "0"}, "Error! 0.0.0.0 is not valid IP Address "},
        {true, {"", "x", "", ""}, "Error! 0.0.0.0 is not valid IP Address "},
        {true, {"300", "1", "1", "1"}, "Error! 300.1.1.1 is not valid IP Address "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        dialog.show();
        (c.ethernet ? child<QRadioButton>("RadioEthernet") : child<QRadioButton>("RadioSerial"))->click();
        EXPECT_EQ(state.linkChoice, c.ethernet ? ms::LinkKind::Udp : ms::LinkKind::Com);
        for (int i = 0; i < c.octets.size(); ++i)
            child<QLineEdit>(qPrintable(QString("EditIp%1").arg(i + 1)))->setText(c.octets[i]);
        dialog.setOrderCell(3, 8, true);
        host.messages.clear();
        child<QPushButton>("Button1")->click();
        EXPECT_EQ(host.texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(host.messages[0].first, ms::MessageKind::Error);
        EXPECT_EQ(state.scanTable[23].enabled, 0);  // no take-over
        EXPECT_FALSE(state.connected);
        EXPECT_TRUE(dialog.isVisible());
        dialog.hide();
    }
}

TEST_F(FormTCPTest, OtherMastersHaveTheirOwnRadiosAndFields) {
    dialog.show();
    struct Case {
        const char* radio;
        const char* caption;
        ms::LinkKind kind;
        bool comList, gateway;
    };
    const Case cases[] = {
        {"RadioConverter", "Level converter (serial)", ms::LinkKind::Transparent, true, false},
        {"RadioTcp", "TCP gateway", ms::LinkKind::Tcp, false, true},
        {"RadioRfc2217", "TCP gateway (RFC 2217)", ms::LinkKind::Rfc2217, false, true},
        {"RadioSerial", "QD4091 Serial", ms::LinkKind::Com, true, false},
        {"RadioEthernet", "QD4091 Ethernet", ms::LinkKind::Udp, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        auto* radio = child<QRadioButton>(c.radio);
        EXPECT_EQ(radio->text(), c.caption);
        radio->click();
        EXPECT_EQ(state.linkChoice, c.kind);
        EXPECT_EQ(child<QWidget>("GroupSerial")->isVisible(), c.comList);
        EXPECT_EQ(child<QWidget>("GroupGateway")->isVisible(), c.gateway);
        EXPECT_EQ(child<QWidget>("GroupEthernet")->isVisible(), c.kind == ms::LinkKind::Udp);
    }
    // Assistive tools find the gateway's fields by name; the port defaults to 10001.
    auto* hostEdit = child<QLineEdit>("Host");
    auto* portEdit = child<QLineEdit>("TCP Port");
    EXPECT_EQ(hostEdit->accessibleName(), "Host");
    EXPECT_EQ(portEdit->accessibleName(), "TCP Port");
    EXPECT_EQ(portEdit->text(), "10001");
}

// Every kind of the table has its choice: caption, object and accessible name from the
// table, the QD4091's own sides in the first row, and the fields its LinkField needs.
TEST(LinkChooser, HasAChoicePerKindOfTheTable) {
    ms::AppState state;
    ms::LinkChooser chooser(state);
    chooser.setVirtualPortFolder({});
    chooser.show();
    const auto* firstRow = chooser.findChild<QRadioButton*>("RadioSerial");
    ASSERT_NE(firstRow, nullptr);
    std::size_t radios = 0;
    for (const ms::LinkKindInfo& kind : ms::LinkKinds()) {
        const QString name = QString::fromUtf8(kind.objectName.data(), static_cast<int>(kind.objectName.size()));
        SCOPED_TRACE(name.toStdString());
        auto* radio = chooser.findChild<QRadioButton*>(name);
        ASSERT_NE(radio, nullptr);
        ++radios;
        const QString caption = QString::fromUtf8(kind.caption.data(), static_cast<int>(kind.caption.size()));
        EXPECT_EQ(radio->text(), caption);
        EXPECT_EQ(radio->accessibleName(), caption);
        EXPECT_EQ(radio->y() == firstRow->y(), kind.mastersOwn);
        radio->click();
        EXPECT_EQ(state.linkChoice, kind.kind);
        EXPECT_EQ(chooser.findChild<QWidget*>("GroupSerial")->isVisible(), kind.field == ms::LinkField::Device);
        EXPECT_EQ(chooser.findChild<QWidget*>("GroupEthernet")->isVisible(), kind.field == ms::LinkField::Address);
        EXPECT_EQ(chooser.findChild<QWidget*>("GroupGateway")->isVisible(), kind.field == ms::LinkField::HostPort);
    }
    EXPECT_EQ(chooser.findChildren<QRadioButton*>().size(), static_cast<qsizetype>(radios));
}

// What an assistive tool (or the keyboard) does: the box changes without a click. The
// dialog must follow it as it follows a click.
void ToggleAccessibly(QWidget* box) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

TEST_F(FormTCPTest, ChoicesActivatedWithoutAClickActAsAClick) {
    dialog.show();
    const struct {
        const char* radio;
        ms::LinkKind kind;
        bool comList, gateway;
    } radios[] = {
        {"RadioConverter", ms::LinkKind::Transparent, true, false},
        {"RadioTcp", ms::LinkKind::Tcp, false, true},
        {"RadioEthernet", ms::LinkKind::Udp, false, false},
        {"RadioSerial", ms::LinkKind::Com, true, false},
    };
    for (const auto& c : radios) {
        SCOPED_TRACE(c.radio);
        ToggleAccessibly(child<QRadioButton>(c.radio));
        EXPECT_TRUE(child<QRadioButton>(c.radio)->isChecked());
        EXPECT_EQ(state.linkChoice, c.kind);
        EXPECT_EQ(child<QWidget>("GroupSerial")->isVisible(), c.comList);
        EXPECT_EQ(child<QWidget>("GroupGateway")->isVisible(), c.gateway);
        EXPECT_EQ(child<QWidget>("GroupEthernet")->isVisible(), c.kind == ms::LinkKind::Udp);
    }

    ToggleAccessibly(child<QCheckBox>("CheckSndNke"));
    EXPECT_TRUE(state.options.sendSndNke);
    ToggleAccessibly(child<QCheckBox>("CheckAppReset"));
    EXPECT_TRUE(state.options.sendAppReset);
    ToggleAccessibly(child<QCheckBox>("CheckAppReset"));
    EXPECT_FALSE(state.options.sendAppReset);
    EXPECT_TRUE(state.options.sendSndNke);
    ASSERT_TRUE(child<QCheckBox>("CheckCutAfter")->isChecked());
    ToggleAccessibly(child<QCheckBox>("CheckCutAfter"));
    EXPECT_FALSE(child<QLineEdit>("Edit10")->isEnabled());
    ToggleAccessibly(child<QCheckBox>("CheckCutAfter"));
    EXPECT_TRUE(child<QLineEdit>("Edit10")->isEnabled());

    // Shown again, the dialog puts back the options as they are, each into its own box.
    dialog.hide();
    state.options.sendSndNke = false;
    state.options.sendAppReset = true;
    dialog.show();
    EXPECT_FALSE(child<QCheckBox>("CheckSndNke")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("CheckAppReset")->isChecked());
    EXPECT_FALSE(state.options.sendSndNke);
    EXPECT_TRUE(state.options.sendAppReset);
}

TEST_F(FormTCPTest, GatewayInputIsCheckedBeforeConnecting) {
    // A port nobody listens on: bound, then closed.
    quint16 closedPort = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        closedPort = server.serverPort();
    }
    struct Case {
        const char* name;
        const char* radio;
        QString host, port;
        std::set<int> ticked;
        std::string message;
    };
    const Case cases[] = {
        {"no host", "RadioTcp", "", "10001", {20}, "Error! Type the gateway's host name or IP address"},
        {"bad port", "RadioRfc2217", "127.0.0.1", "70000", {20}, "Error! 70000 is not a valid TCP port"},
        {"raw gateway, two rates", "RadioTcp", "127.0.0.1", "10001", {12, 20},
         "A TCP gateway runs the bus at the one baud rate and parity set on the gateway; Meterscope "
         "cannot change them. Tick only that combination, or choose \"TCP gateway (RFC 2217)\" if the "
         "gateway supports it."},
        {"refused", "RadioTcp", "127.0.0.1", QString::number(closedPort), {20},
         "Error ! Connection failure: the gateway 127.0.0.1:" + std::to_string(closedPort) +
             " (Connection refused)"},
        {"refused, RFC 2217", "RadioRfc2217", "127.0.0.1", QString::number(closedPort), {12, 20},
         "Error ! Connection failure: the gateway 127.0.0.1:" + std::to_string(closedPort) +
             " (Connection refused)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.show();
        child<QRadioButton>(c.radio)->click();
        child<QLineEdit>("Host")->setText(c.host);
        child<QLineEdit>("TCP Port")->setText(c.port);
        for (int k = 1; k <= 24; ++k) dialog.setOrderCell(columnOf(k), rowOf(k), c.ticked.count(k) > 0);
        host.messages.clear();
        child<QPushButton>("Button1")->click();
        EXPECT_EQ(host.texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(state.connected);
        EXPECT_FALSE(connection.isOpen());
        dialog.hide();
    }
}

TEST_F(FormTCPTest, ASlowNameLookupDoesNotFreezeTheWindow) {
    // The system's look-up, held back until released (or 30 s): a name service that
    // does not answer.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    connection.setNameLookup([gate](const std::string&, const std::string& service, const addrinfo& hints,
                                    addrinfo** found) {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
        return ::getaddrinfo("127.0.0.1", service.c_str(), &hints, found);
    }, 600);
    dialog.show();
    child<QRadioButton>("RadioTcp")->click();
    child<QLineEdit>("Host")->setText("meters.invalid");
    child<QLineEdit>("TCP Port")->setText("10001");
    for (int k = 1; k <= 24; ++k) dialog.setOrderCell(columnOf(k), rowOf(k), k == 20);
    host.messages.clear();
    // The window's timers keep running while the name is looked up.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    child<QPushButton>("Button1")->click();
    timer.stop();
    EXPECT_GE(ticks, 5);
    EXPECT_EQ(host.texts(), std::vector<std::string>{"Error ! Connection failure: the gateway meters.invalid:10001 "
                                                     "(no answer from the name service within 1 s)"});
    EXPECT_FALSE(state.connected);
    EXPECT_FALSE(connection.isOpen());
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->cv.notify_all();
    dialog.hide();
}

TEST_F(FormTCPTest, DotMovesToTheNextOctet) {
    state.linkChoice = ms::LinkKind::Udp;
    state.link.ipAddress = "192.168.1.20";
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QLineEdit* ip[4];
    for (int i = 0; i < 4; ++i) ip[i] = child<QLineEdit>(qPrintable(QString("EditIp%1").arg(i + 1)));
    EXPECT_EQ(ip[0]->text() + ip[1]->text() + ip[2]->text() + ip[3]->text(), "192168120");
    ip[0]->setFocus();
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), '.');
        EXPECT_TRUE(ip[i + 1]->hasFocus());
    }
    QTest::keyClick(ip[3], '.');
    EXPECT_TRUE(ip[3]->hasFocus());
    EXPECT_EQ(ip[0]->text() + ip[1]->text() + ip[2]->text() + ip[3]->text(), "192168120");
}

TEST_F(FormTCPTest, ComListSelectsTheStoredPortAndIsClearedOnClose) {
    state.link.comPortName = "/tmp/meterscope-typed-port";
    dialog.show();
    auto* list = child<QComboBox>("ComList");
    EXPECT_EQ(list->currentText(), "/tmp/meterscope-typed-port");
    dialog.hide();
    EXPECT_EQ(list->count(), 0);

    state.link.comPortName.clear();
    state.link.comPort = 0;
    dialog.show();
    EXPECT_EQ(list->currentText(), "Select Com Port");
}

}  // namespace

namespace {

TEST(FormTCPUdp, BusyLocalPortIsReportedAndKeepsTheConnectedFlag) {
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress("127.0.0.1"), 0, QAbstractSocket::DontShareAddress));
    ms::AppState state;
    state.linkChoice = ms::LinkKind::Udp;
    state.link.ipAddress = "127.0.0.2";
    SteppingClock clock;
    RecordingHost host;
    ms::Bus bus{state, clock, host};
    ms::Connection connection{bus, ms::QtUdpEndpointMaker({QHostAddress("127.0.0.1"), holder.localPort(), 0})};
    ms::TFormTCP dialog{bus, connection};
    for (bool connectedBefore : {false, true}) {
        state.connected = connectedBefore;
        host.messages.clear();
        dialog.show();
        dialog.findChild<QPushButton*>("Button1")->click();
        ASSERT_FALSE(host.messages.empty());
        EXPECT_EQ(host.messages[0].first, ms::MessageKind::Error);
        EXPECT_EQ(host.messages[0].second.rfind("Error! UDP port ", 0), 0u) << host.messages[0].second;
        EXPECT_EQ(state.connected, connectedBefore);
        dialog.hide();
    }
}

}  // namespace
