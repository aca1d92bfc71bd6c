#include "dialogs/LinkChooser.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "link/LinkAddress.h"
#include "link/ListComPorts.h"

namespace ms {
namespace {

const QString kSelectComPort = QStringLiteral("Select Com Port");

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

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

LinkChooser::LinkChooser(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), virtualPortFolder_(VirtualPortFolder()) {
    setObjectName("LinkChooser");
    setAccessibleName("Link");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Select the device in your possess", this));
    // The QD4091's own sides in the first row; masters of other makers (a transparent
    // level converter, a TCP gateway in front of one) in the second.
    auto* ownRow = new QHBoxLayout;
    auto* othersRow = new QHBoxLayout;
    radios_.resize(LinkKinds().size());
    for (const LinkKindInfo& kind : LinkKinds()) {
        auto* radio = new QRadioButton(fromView(kind.caption), this);
        radio->setObjectName(fromView(kind.objectName));
        radio->setAccessibleName(radio->text());
        (kind.mastersOwn ? ownRow : othersRow)->addWidget(radio);
        radios_[static_cast<std::size_t>(kind.kind)] = radio;
    }
    radioOf(LinkKind::Com)->setChecked(true);
    ownRow->addStretch();
    othersRow->addStretch();
    layout->addLayout(ownRow);
    layout->addLayout(othersRow);
    auto* note =
        new QLabel("For updating these Parameters the serial cable must be connected to the device.", this);
    note->setWordWrap(true);
    layout->addWidget(note);
    // Toggled, not clicked: the keyboard and assistive tools check a kind without a click.
    // The box that was unchecked reports too; the one checked decides.
    for (QRadioButton* radio : radios_)
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) followChoice();
        });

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

void LinkChooser::showState() {
    radioOf(state_.linkChoice)->setChecked(true);
    followChoice();
    gatewayHost_->setText(QString::fromStdString(state_.link.gatewayHost));
    gatewayPort_->setText(QString::number(state_.link.gatewayPort));
    ethernetPort_->setText(QString::number(state_.link.ethernetPort));
    fillComList();
    splitOctets(state_.link.ipAddress, ip_);
    splitOctets(state_.link.subnetMask, mask_);
}

void LinkChooser::clearComList() { comList_->clear(); }

void LinkChooser::fillComList() {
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

void LinkChooser::followChoice() {
    // The choice is the user's for the next "Connect": an open link keeps its own kind.
    for (const LinkKindInfo& kind : LinkKinds())
        if (radioOf(kind.kind)->isChecked()) state_.linkChoice = kind.kind;
    const LinkField field = InfoOf(state_.linkChoice).field;
    groupSerial_->setVisible(field == LinkField::Device);
    groupEthernet_->setVisible(field == LinkField::Address);
    groupGateway_->setVisible(field == LinkField::HostPort);
}

std::string LinkChooser::storeAddress() {
    auto& link = state_.link;
    link.ipAddress = joinOctets(ip_);
    link.subnetMask = joinOctets(mask_);
    link.ethernetPort = ParseLenientInt(ethernetPort_->text().toStdString());
    if (link.ipAddress == "0.0.0.0" || !ParseIpv4(link.ipAddress))
        return "Error! " + link.ipAddress + " is not valid IP Address ";
    return {};
}

std::string LinkChooser::storeDevice() {
    const QString name = comList_->currentText().trimmed();
    // Device names count, not the number in them: /dev/ttyS0 is a port too.
    if (name.isEmpty() || name == kSelectComPort) return "Error! Select Com Port";
    state_.link.comPort = ParseLenientInt(name.toStdString());
    state_.link.comPortName = name.toStdString();
    return {};
}

std::string LinkChooser::gatewayError() const {
    if (gatewayHost_->text().trimmed().isEmpty()) return "Error! Type the gateway's host name or IP address";
    bool portOk = false;
    const int port = gatewayPort_->text().trimmed().toInt(&portOk, 10);
    if (!portOk || port < 1 || port > 65535)
        return "Error! " + gatewayPort_->text().toStdString() + " is not a valid TCP port";
    return {};
}

void LinkChooser::storeGateway() {
    state_.link.gatewayHost = gatewayHost_->text().trimmed().toStdString();
    state_.link.gatewayPort = gatewayPort_->text().trimmed().toInt(nullptr, 10);
}

void LinkChooser::storeOctets() {
    joinOctets(ip_, &state_.link.ip);
    joinOctets(mask_, &state_.link.mask);
}

bool LinkChooser::eventFilter(QObject* watched, QEvent* event) {
    // "." in an octet moves on to the next one (and is not typed).
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->text() == ".") {
        for (int i = 0; i < 4; ++i) {
            if (watched != ip_[i]) continue;
            if (i < 3) ip_[i + 1]->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ms
