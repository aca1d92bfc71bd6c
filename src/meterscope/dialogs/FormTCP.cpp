#include "dialogs/FormTCP.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "bus/Codes.h"
#include "link/Connection.h"
#include "link/ListComPorts.h"
#include "link/TcpLink.h"

namespace ms {
namespace {

const QString kSelectComPort = QStringLiteral("Select Com Port");
const char* const kInvalidCutAfter = "Field contains invalid characters";
constexpr int kRowHeight = 18;
constexpr int kFlashMs = 100;

QLineEdit* octetEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(3);
    edit->setFixedWidth(36);
    edit->setText("0");
    return edit;
}

// The octets as decimal numbers joined with "." (each through ParseLenientInt).
std::string joinOctets(QLineEdit* const (&edits)[4], int (*values)[4] = nullptr) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const int value = ParseLenientInt(edits[i]->text().toStdString());
        if (values) (*values)[i] = value;
        if (i) text += '.';
        text += std::to_string(value);
    }
    return text;
}

// Puts "a.b.c.d" into the four edits; anything else leaves them "0".
void splitOctets(const std::string& text, QLineEdit* const (&edits)[4]) {
    for (auto* edit : edits) edit->setText("0");
    if (text.empty() || text == "0.0.0.0" || text == "...") return;
    const QStringList parts = QString::fromStdString(text).split('.');
    for (int i = 0; i < 4 && i < parts.size(); ++i) edits[i]->setText(parts[i]);
}

}  // namespace

TFormTCP::TFormTCP(Bus& bus, Connection& connection, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      bus_(bus), state_(bus.state()), connection_(connection),
      virtualPortFolder_(VirtualPortFolder()) {
    setObjectName("FormTCP");
    setWindowTitle("M-BUS Parameters");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    buildLinkPart();
    buildMbusPart();

    auto* buttons = new QHBoxLayout;
    Button1_ = new QPushButton("Connect", this);
    Button1_->setObjectName("Button1");
    Button1_->setDefault(true);
    Button2_ = new QPushButton("Close", this);
    Button2_->setObjectName("Button2");
    buttons->addStretch();
    buttons->addWidget(Button1_);
    buttons->addWidget(Button2_);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(Button1_, &QPushButton::clicked, this, &TFormTCP::Button1Click);
    connect(Button2_, &QPushButton::clicked, this, &QDialog::reject);
    resize(473, 484);
}

void TFormTCP::buildLinkPart() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(new QLabel("Select the device in your possess", this));
    // The QD4091's own sides in the first row; masters of other makers (a transparent
    // level converter, a TCP gateway in front of one) in the second.
    auto* ownRow = new QHBoxLayout;
    auto* othersRow = new QHBoxLayout;
    for (const LinkKindInfo& kind : LinkKinds()) {
        auto* radio = new QRadioButton(QString::fromUtf8(kind.caption.data(), static_cast<int>(kind.caption.size())), this);
        radio->setObjectName(QString::fromUtf8(kind.objectName.data(), static_cast<int>(kind.objectName.size())));
        radio->setAccessibleName(radio->text());
        (kind.mastersOwn ? ownRow : othersRow)->addWidget(radio);
        radios_[static_cast<std::size_t>(kind.kind)] = radio;
    }
    radios_[static_cast<std::size_t>(LinkKind::Com)]->setChecked(true);
    ownRow->addStretch();
    othersRow->addStretch();
    layout->addLayout(ownRow);
    layout->addLayout(othersRow);
    auto* note =
        new QLabel("For updating these Parameters the serial cable must be connected to the device.", this);
    note->setWordWrap(true);
    layout->addWidget(note);
    // Toggled, not clicked: the keyboard and assistive tools check a kind without a click.
    for (QRadioButton* radio : radios_) connect(radio, &QRadioButton::toggled, this, &TFormTCP::radioToggled);

    groupSerial_ = new QGroupBox("Serial connection parameters", this);
    groupSerial_->setObjectName("GroupSerial");
    auto* serialRow = new QHBoxLayout(groupSerial_);
    serialRow->addWidget(new QLabel("COM Port:", groupSerial_));
    comList_ = new QComboBox(groupSerial_);
    comList_->setObjectName("ComList");
    // Editable: a device path that no listing knows (a pseudo-terminal) can be typed.
    comList_->setEditable(true);
    comList_->setInsertPolicy(QComboBox::NoInsert);
    comList_->setMinimumContentsLength(24);
    serialRow->addWidget(comList_, 1);
    layout->addWidget(groupSerial_);

    groupEthernet_ = new QGroupBox("Ethernet parameters", this);
    groupEthernet_->setObjectName("GroupEthernet");
    auto* grid = new QGridLayout(groupEthernet_);
    auto addOctets = [&](int row, const QString& caption, QLineEdit* (&edits)[4], const char* prefix) {
        auto* label = new QLabel(caption, groupEthernet_);
        grid->addWidget(label, row, 0);
        for (int i = 0; i < 4; ++i) {
            edits[i] = octetEdit(groupEthernet_, QString("%1%2").arg(prefix).arg(i + 1));
            grid->addWidget(edits[i], row, 1 + 2 * i);
            if (i < 3) grid->addWidget(new QLabel(".", groupEthernet_), row, 2 + 2 * i);
        }
        return label;
    };
    addOctets(0, "IP Address:", ip_, "EditIp");
    // Subnet mask and Ethernet port are only kept for the project and the export.
    QLabel* maskLabel = addOctets(1, "Subnet Mask", mask_, "EditMask");
    maskLabel->hide();
    for (auto* edit : mask_) edit->hide();
    for (int col = 2; col <= 6; col += 2)
        if (auto* item = grid->itemAtPosition(1, col)) item->widget()->hide();
    auto* portLabel = new QLabel("Ethernet Port:", groupEthernet_);
    ethernetPort_ = new QLineEdit(groupEthernet_);
    ethernetPort_->setObjectName("EditEthernetPort");
    grid->addWidget(portLabel, 2, 0);
    grid->addWidget(ethernetPort_, 2, 1, 1, 3);
    portLabel->hide();
    ethernetPort_->hide();
    grid->setColumnStretch(8, 1);
    for (auto* edit : ip_) edit->installEventFilter(this);
    layout->addWidget(groupEthernet_);
    groupEthernet_->hide();

    groupGateway_ = new QGroupBox("Gateway", this);
    groupGateway_->setObjectName("GroupGateway");
    auto* gatewayRow = new QHBoxLayout(groupGateway_);
    auto* hostLabel = new QLabel("Host:", groupGateway_);
    gatewayHost_ = new QLineEdit(groupGateway_);
    gatewayHost_->setObjectName("Host");
    gatewayHost_->setAccessibleName("Host");
    gatewayHost_->setPlaceholderText("name or IP address");
    hostLabel->setBuddy(gatewayHost_);
    auto* tcpPortLabel = new QLabel("TCP Port:", groupGateway_);
    gatewayPort_ = new QLineEdit(groupGateway_);
    gatewayPort_->setObjectName("TCP Port");
    gatewayPort_->setAccessibleName("TCP Port");
    gatewayPort_->setMaxLength(5);
    gatewayPort_->setFixedWidth(60);
    tcpPortLabel->setBuddy(gatewayPort_);
    gatewayRow->addWidget(hostLabel);
    gatewayRow->addWidget(gatewayHost_, 1);
    gatewayRow->addWidget(tcpPortLabel);
    gatewayRow->addWidget(gatewayPort_);
    layout->addWidget(groupGateway_);
    groupGateway_->hide();
}

void TFormTCP::buildMbusPart() {
    auto* group = new QGroupBox("M-Bus parameters", this);
    group->setObjectName("GroupMbus");
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(new QLabel("M-Bus baudrate / parity", group));

    orderlist_ = new QTableWidget(8, 4, group);
    orderlist_->setObjectName("orderlist");
    orderlist_->setHorizontalHeaderLabels({"Baudrate", "Parity None", "Paruty Odd", "Parity Even"});
    orderlist_->verticalHeader()->hide();
    orderlist_->verticalHeader()->setMinimumSectionSize(kRowHeight);
    orderlist_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    orderlist_->setSelectionMode(QAbstractItemView::NoSelection);
    orderlist_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    orderlist_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    orderlist_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int widths[4] = {76, 118, 112, 104};
    for (int c = 0; c < 4; ++c) orderlist_->setColumnWidth(c, widths[c]);
    for (int r = 0; r < 8; ++r) {
        auto* baud = new QTableWidgetItem(QString::fromStdString(BaudCodeText(kBaudCodes[r])));
        baud->setFlags(Qt::ItemIsEnabled);
        orderlist_->setItem(r, 0, baud);
        for (int c = 1; c <= 3; ++c) {
            auto* cell = new QTableWidgetItem;
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            cell->setCheckState(Qt::Unchecked);
            orderlist_->setItem(r, c, cell);
        }
    }
    orderlist_->setFixedSize(76 + 118 + 112 + 104 + 2 * orderlist_->frameWidth(),
                             orderlist_->horizontalHeader()->sizeHint().height() + 8 * kRowHeight +
                                 2 * orderlist_->frameWidth());
    layout->addWidget(orderlist_);

    auto* options = new QGridLayout;
    sendSndNke_ = new QCheckBox("Send SND_NKE", group);
    sendSndNke_->setObjectName("CheckSndNke");
    sendAppReset_ = new QCheckBox("Send Application Reset", group);
    sendAppReset_->setObjectName("CheckAppReset");
    cutAfter_ = new QCheckBox("Cut after            responses", group);
    cutAfter_->setObjectName("CheckCutAfter");
    cutAfter_->setChecked(true);
    // Edit10 sits in the gap of the check box's caption.
    Edit10_ = new QLineEdit(cutAfter_);
    Edit10_->setObjectName("Edit10");
    Edit10_->setMaxLength(3);
    Edit10_->setText("1");
    Edit10_->installEventFilter(this);
    multiTelegram_ = new QCheckBox("Multi-telegram", group);
    multiTelegram_->setObjectName("CheckMultiTelegram");
    multiTelegram_->setChecked(true);
    multiTelegram_->setEnabled(false);
    multiTelegram_->hide();
    options->addWidget(sendSndNke_, 0, 0);
    options->addWidget(sendAppReset_, 1, 0);
    options->addWidget(cutAfter_, 0, 1);
    options->addWidget(multiTelegram_, 1, 1);
    layout->addLayout(options);

    // How long answers are waited for: the standard's window or the long one of old.
    auto* timing = new QHBoxLayout;
    timing->addWidget(new QLabel("Answer window:", group));
    answerWindow_ = new QComboBox(group);
    answerWindow_->setObjectName("AnswerWindow");
    answerWindow_->addItem("Standard (EN 13757-2)", static_cast<int>(AnswerWindow::Standard));
    answerWindow_->addItem("Long (2 s)", static_cast<int>(AnswerWindow::Long));
    answerWindow_->setCurrentIndex(1);
    answerWindow_->setToolTip("Standard: as fast as EN 13757-2 allows. Long: for long cables, "
                              "radio bridges or slow converters.");
    timing->addWidget(answerWindow_, 1);
    layout->addLayout(timing);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(group);

    // The two options change at once, also without "Connect", however they are ticked.
    // Each box writes only its own option: showing the dialog sets them one by one.
    connect(sendSndNke_, &QCheckBox::toggled, this, [this](bool on) { state_.options.sendSndNke = on; });
    connect(sendAppReset_, &QCheckBox::toggled, this, [this](bool on) { state_.options.sendAppReset = on; });
    // So does the answer window beside them.
    connect(answerWindow_, &QComboBox::currentIndexChanged, this, [this] {
        state_.options.timing.window = static_cast<AnswerWindow>(answerWindow_->currentData().toInt());
    });
    connect(cutAfter_, &QCheckBox::toggled, Edit10_, &QLineEdit::setEnabled);
}

QString TFormTCP::orderCell(int c, int r) const {
    const auto* item = orderlist_->item(r - 1, c);
    return item && item->checkState() == Qt::Checked ? "Y" : "N";
}

void TFormTCP::setOrderCell(int c, int r, bool ticked) {
    if (auto* item = orderlist_->item(r - 1, c)) item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void TFormTCP::showEvent(QShowEvent* event) {
    FormShowLink();
    FormShowMbus();
    setFixedSize(473, 515);
    // Place Edit10 where the blanks of the caption begin.
    QStyleOptionButton option;
    option.initFrom(cutAfter_);
    const QRect text = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, cutAfter_);
    const QFontMetrics metrics(cutAfter_->font());
    const int gap = metrics.horizontalAdvance("            ");
    Edit10_->setGeometry(text.left() + metrics.horizontalAdvance("Cut after "), 0, gap - 2 * metrics.horizontalAdvance(' '),
                         cutAfter_->height());
    QDialog::showEvent(event);
}

void TFormTCP::hideEvent(QHideEvent* event) {
    comList_->clear();
    QDialog::hideEvent(event);
}

void TFormTCP::FormShowLink() {
    Button1_->setText(state_.connected ? "Update" : "Connect");
    radios_[static_cast<std::size_t>(state_.linkChoice)]->setChecked(true);
    RadioSwitch();
    gatewayHost_->setText(QString::fromStdString(state_.link.gatewayHost));
    gatewayPort_->setText(QString::number(state_.link.gatewayPort));
    ethernetPort_->setText(QString::number(state_.link.ethernetPort));
    fillComList();
    splitOctets(state_.link.ipAddress, ip_);
    splitOctets(state_.link.subnetMask, mask_);
}

void TFormTCP::fillComList() {
    comList_->clear();
    comList_->addItem(kSelectComPort);
    comList_->addItems(ListComPorts(virtualPortFolder_));
    comList_->setCurrentIndex(0);
    const auto& link = state_.link;
    if (!link.comPortName.empty()) {
        // The device by its full name; a typed path that no listing knows is added.
        const QString name = QString::fromStdString(link.comPortName);
        int index = comList_->findText(name);
        if (index < 0) {
            comList_->addItem(name);
            index = comList_->count() - 1;
        }
        comList_->setCurrentIndex(index);
        return;
    }
    if (link.comPort == 0) return;
    for (int i = 1; i < comList_->count(); ++i) {
        if (ParseLenientInt(comList_->itemText(i).toStdString()) == link.comPort) {
            comList_->setCurrentIndex(i);
            return;
        }
    }
}

void TFormTCP::radioToggled(bool checked) {
    // The box that was unchecked reports too; the one checked decides.
    if (checked) RadioSwitch();
}

void TFormTCP::RadioSwitch() {
    // The choice is the user's for the next "Connect": an open link keeps its own kind.
    for (const LinkKindInfo& kind : LinkKinds())
        if (radios_[static_cast<std::size_t>(kind.kind)]->isChecked()) state_.linkChoice = kind.kind;
    const LinkField field = InfoOf(state_.linkChoice).field;
    groupSerial_->setVisible(field == LinkField::Device);
    groupEthernet_->setVisible(field == LinkField::Address);
    groupGateway_->setVisible(field == LinkField::HostPort);
}

void TFormTCP::FormShowMbus() {
    for (int r = 1; r <= 8; ++r)
        for (int c = 1; c <= 3; ++c) setOrderCell(c, r, false);
    for (int k = 1; k <= 24; ++k)
        if (state_.scanTable[k - 1].enabled == 1) setOrderCell((k - 1) / 8 + 1, (k - 1) % 8 + 1, true);
    // The current combination shows ticked whether or not its entry is enabled.
    for (int r = 1; r <= 8; ++r)
        if (kBaudCodes[r - 1] == state_.current.baud && state_.current.parity <= 2)
            setOrderCell(state_.current.parity + 1, r, true);
    sendSndNke_->setChecked(state_.options.sendSndNke);
    sendAppReset_->setChecked(state_.options.sendAppReset);
    answerWindow_->setCurrentIndex(
        answerWindow_->findData(static_cast<int>(state_.options.timing.window)));
}

Answer TFormTCP::message(MessageKind kind, const std::string& text, Buttons buttons) {
    return bus_.host().message(kind, text, buttons);
}

void TFormTCP::Button1Click() {
    // The pause before opening the port lets clicks run: one connect at a time.
    if (!Button1_->isEnabled()) return;
    Button1_->setEnabled(false);
    bool proceed = false;
    switch (InfoOf(state_.linkChoice).field) {
        case LinkField::Address: proceed = connectAddress(); break;
        case LinkField::Device: proceed = connectDevice(); break;
        case LinkField::HostPort: proceed = connectGateway(); break;
    }
    Button1_->setEnabled(true);
    if (!proceed) return;
    TakeOver();
    if (state_.connected) {
        bus_.InitHardware(state_.current.baud, state_.current.parity);
        accept();
    }
}

bool TFormTCP::connectAddress() {
    auto& link = state_.link;
    int octets[4] = {};
    link.ipAddress = joinOctets(ip_, &octets);
    link.subnetMask = joinOctets(mask_);
    link.ethernetPort = ParseLenientInt(ethernetPort_->text().toStdString());
    if (link.ipAddress == "0.0.0.0" || !ParseIpv4(link.ipAddress)) {
        message(MessageKind::Error, "Error! " + link.ipAddress + " is not valid IP Address ");
        return false;
    }
    LinkFailure failure;
    if (connection_.open(AddressOf(state_.linkChoice, link), failure))
        state_.connected = true;
    else
        message(MessageKind::Error, "Error! " + FailureText(failure));
    return true;
}

QString TFormTCP::chosenComPort() {
    const QString name = comList_->currentText().trimmed();
    // Device names count, not the number in them: /dev/ttyS0 is a port too.
    if (name.isEmpty() || name == kSelectComPort) {
        message(MessageKind::Error, "Error! Select Com Port");
        return {};
    }
    state_.link.comPort = ParseLenientInt(name.toStdString());
    state_.link.comPortName = name.toStdString();
    return name;
}

void TFormTCP::showConnectOutcome(bool connected, const std::string& failure) {
    state_.connected = connected;
    if (connected) {
        message(MessageKind::Confirmation, "Connection Ok");
        if (statusSink_) statusSink_(true);
        Button1_->setText("Update");
        bus_.host().processMessages();
    } else {
        message(MessageKind::Error, failure.empty() ? "Error ! Connection failure"
                                                    : "Error ! Connection failure: " + failure);
        if (statusSink_) statusSink_(false);
        Button1_->setText("Connect");
    }
}

bool TFormTCP::connectDevice() {
    const QString name = chosenComPort();
    if (name.isEmpty()) return false;
    connection_.close();
    // The QD4091 gets its time before its port is opened again.
    const LinkKindInfo& kind = InfoOf(state_.linkChoice);
    bus_.pause(kind.mastersOwn ? 500 : 100);
    // The dialog (or the program) was closed during the pause: nothing to open for.
    if (!isVisible()) return false;
    LinkFailure failure;
    const bool opened = connection_.open(AddressOf(kind.kind, state_.link), failure);
    // The QD4091's message is the plain one; a converter's names the device and why.
    showConnectOutcome(opened, opened || kind.mastersOwn ? std::string() : failure.where + " (" + failure.reason + ")");
    return true;
}

bool TFormTCP::connectGateway() {
    const std::string host = gatewayHost_->text().trimmed().toStdString();
    bool portOk = false;
    const int port = gatewayPort_->text().trimmed().toInt(&portOk, 10);
    if (host.empty()) {
        message(MessageKind::Error, "Error! Type the gateway's host name or IP address");
        return false;
    }
    if (!portOk || port < 1 || port > 65535) {
        message(MessageKind::Error, "Error! " + gatewayPort_->text().toStdString() + " is not a valid TCP port");
        return false;
    }
    if (TakesOneRateOnly(state_.linkChoice)) {
        int ticked = 0;
        for (int r = 1; r <= 8; ++r)
            for (int c = 1; c <= 3; ++c) ticked += orderCell(c, r) == "Y" ? 1 : 0;
        if (ticked > 1) {
            message(MessageKind::Error,
                    "A TCP gateway runs the bus at the one baud rate and parity set on the gateway; "
                    "Meterscope cannot change them. Tick only that combination, or choose "
                    "\"TCP gateway (RFC 2217)\" if the gateway supports it.");
            return false;
        }
    }
    state_.link.gatewayHost = host;
    state_.link.gatewayPort = port;
    connection_.close();
    if (!isVisible()) return false;
    // The name look-up and the connect run with the window's events going on (the look-up
    // on a worker thread, with a time-out); "Connect" stays disabled meanwhile.
    LinkFailure failure;
    const bool opened = connection_.open(AddressOf(state_.linkChoice, state_.link), failure,
                                         [this] { bus_.host().processMessages(); });
    // The dialog was closed while it waited: the connection is not taken.
    if (!isVisible()) {
        connection_.close();
        return false;
    }
    showConnectOutcome(opened, opened ? std::string() : failure.where + " (" + failure.reason + ")");
    return true;
}

int TFormTCP::cutAfterLimit() const {
    bool ok = false;
    const int value = Edit10_->text().toInt(&ok, 10);
    return ok ? value : -1;
}

void TFormTCP::checkCutAfter() {
    const int limit = cutAfterLimit();
    if (limit >= 1 && limit <= 999) return;
    checkingCutAfter_ = true;
    message(MessageKind::Confirmation, kInvalidCutAfter, Buttons::Retry);
    if (Edit10_->isEnabled() && Edit10_->isVisible()) Edit10_->setFocus();
    checkingCutAfter_ = false;
}

void TFormTCP::TakeOver() {
    auto& options = state_.options;
    if (cutAfter_->isChecked()) {
        options.cutAfterEnabled = 1;
        // Kept as typed (-1 when not a number): outside 1..999 it never cuts a read.
        options.cutAfterLimit = cutAfterLimit();
        checkCutAfter();
    } else {
        options.cutAfterEnabled = 0;
        options.cutAfterLimit = 0;
    }
    joinOctets(ip_, &state_.link.ip);
    joinOctets(mask_, &state_.link.mask);
    options.timing.window = static_cast<AnswerWindow>(answerWindow_->currentData().toInt());

    bool any = false;
    for (int k = 1; k <= 24; ++k) {
        auto& entry = state_.scanTable[k - 1];
        entry.enabled = orderCell((k - 1) / 8 + 1, (k - 1) % 8 + 1) == "Y" ? 1 : 0;
        if (entry.enabled && !any) {
            state_.current = {entry.baud, entry.parity};
            any = true;
        }
    }
    if (!any) {
        state_.current = {4, 2};
        setOrderCell(3, 4, true);
    }
}

void TFormTCP::flashEdit10() {
    QPalette red = Edit10_->palette();
    red.setColor(QPalette::Base, QColor(255, 0, 0));
    Edit10_->setPalette(red);
    QTimer::singleShot(kFlashMs, Edit10_, [edit = Edit10_] { edit->setPalette(QPalette()); });
}

bool TFormTCP::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (watched == Edit10_ && !text.isEmpty()) {
            const QChar ch = text.front();
            // Digits and Backspace pass; control keys (Enter, Tab, Escape) keep their
            // meaning; every other character is dropped with a red flash.
            if ((ch >= '0' && ch <= '9') || ch == '\b' || ch.unicode() < 0x20 || ch.unicode() == 0x7f) return false;
            flashEdit10();
            return true;
        }
        if (text == ".") {
            for (int i = 0; i < 4; ++i) {
                if (watched != ip_[i]) continue;
                if (i < 3) ip_[i + 1]->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
    } else if (event->type() == QEvent::FocusOut && watched == Edit10_ && !checkingCutAfter_) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Leaving the field inside the dialog, not the dialog losing the focus.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) checkCutAfter();
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace ms
