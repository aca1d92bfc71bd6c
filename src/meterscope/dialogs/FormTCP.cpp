#include "dialogs/FormTCP.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "bus/Codes.h"
#include "dialogs/LinkChooser.h"
#include "dialogs/MbusOptionsBox.h"
#include "dialogs/ScanTableGrid.h"
#include "link/Connection.h"
#include "link/LinkAddress.h"

namespace ms {
namespace {

// What "Connect" makes current, and ticks in the grid, when no entry of the scan table is
// ticked.
constexpr Combination kNoneTicked{4, 2};  // 2400 EVEN

}  // namespace

TFormTCP::TFormTCP(Bus& bus, Connection& connection, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      bus_(bus), state_(bus.state()), connection_(connection) {
    setObjectName("FormTCP");
    setWindowTitle("M-BUS Parameters");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    link_ = new LinkChooser(state_, this);
    layout->addWidget(link_);

    auto* mbus = new QGroupBox("M-Bus parameters", this);
    mbus->setObjectName("GroupMbus");
    auto* mbusLayout = new QVBoxLayout(mbus);
    mbusLayout->addWidget(new QLabel("M-Bus baudrate / parity", mbus));
    orderlist_ = new ScanTableGrid(mbus);
    mbusLayout->addWidget(orderlist_);
    options_ = new MbusOptionsBox(state_, bus_.host(), mbus);
    mbusLayout->addWidget(options_);
    layout->addWidget(mbus);

    auto* buttons = new QHBoxLayout;
    button1_ = new QPushButton("Connect", this);
    button1_->setObjectName("Button1");
    button1_->setDefault(true);
    button2_ = new QPushButton("Close", this);
    button2_->setObjectName("Button2");
    buttons->addStretch();
    buttons->addWidget(button1_);
    buttons->addWidget(button2_);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(button1_, &QPushButton::clicked, this, &TFormTCP::connectOrUpdate);
    connect(button2_, &QPushButton::clicked, this, &QDialog::reject);
    resize(473, 484);
}

void TFormTCP::setVirtualPortFolder(const QString& folder) { link_->setVirtualPortFolder(folder); }

QString TFormTCP::orderCell(int c, int r) const { return orderlist_->isTicked(c, r) ? "Y" : "N"; }

void TFormTCP::setOrderCell(int c, int r, bool ticked) { orderlist_->setTicked(c, r, ticked); }

void TFormTCP::showEvent(QShowEvent* event) {
    button1_->setText(state_.connected ? "Update" : "Connect");
    link_->showState();
    orderlist_->showTable(state_.scanTable, state_.current);
    options_->showState();
    setFixedSize(473, 515);
    options_->placeEdit10();
    QDialog::showEvent(event);
}

void TFormTCP::hideEvent(QHideEvent* event) {
    link_->clearComList();
    QDialog::hideEvent(event);
}

Answer TFormTCP::message(MessageKind kind, const std::string& text, Buttons buttons) {
    return bus_.host().message(kind, text, buttons);
}

bool TFormTCP::refuse(const std::string& error) {
    if (error.empty()) return false;
    message(MessageKind::Error, error);
    return true;
}

void TFormTCP::connectOrUpdate() {
    // The pause before opening the port lets clicks run: one connect at a time.
    if (!button1_->isEnabled()) return;
    button1_->setEnabled(false);
    bool proceed = false;
    switch (InfoOf(state_.linkChoice).field) {
        case LinkField::Address: proceed = connectAddress(); break;
        case LinkField::Device: proceed = connectDevice(); break;
        case LinkField::HostPort: proceed = connectGateway(); break;
    }
    button1_->setEnabled(true);
    if (!proceed) return;
    takeOver();
    if (state_.connected) {
        bus_.InitHardware(state_.current.baud, state_.current.parity);
        accept();
    }
}

bool TFormTCP::connectAddress() {
    if (refuse(link_->storeAddress())) return false;
    LinkFailure failure;
    if (connection_.open(AddressOf(state_.linkChoice, state_.link), failure))
        state_.connected = true;
    else
        message(MessageKind::Error, "Error! " + FailureText(failure));
    return true;
}

void TFormTCP::showConnectOutcome(bool connected, const std::string& failure) {
    state_.connected = connected;
    if (connected) {
        message(MessageKind::Confirmation, "Connection Ok");
        if (statusSink_) statusSink_(true);
        button1_->setText("Update");
        bus_.host().processMessages();
    } else {
        message(MessageKind::Error, failure.empty() ? "Error ! Connection failure"
                                                    : "Error ! Connection failure: " + failure);
        if (statusSink_) statusSink_(false);
        button1_->setText("Connect");
    }
}

bool TFormTCP::connectDevice() {
    if (refuse(link_->storeDevice())) return false;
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
    if (refuse(link_->gatewayError())) return false;
    if (TakesOneRateOnly(state_.linkChoice) && orderlist_->tickedCount() > 1) {
        message(MessageKind::Error,
                "A TCP gateway runs the bus at the one baud rate and parity set on the gateway; "
                "Meterscope cannot change them. Tick only that combination, or choose "
                "\"TCP gateway (RFC 2217)\" if the gateway supports it.");
        return false;
    }
    link_->storeGateway();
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

void TFormTCP::takeOver() {
    options_->takeOver();
    link_->storeOctets();
    orderlist_->storeTable(state_.scanTable);
    if (const auto first = FirstTicked(state_.scanTable)) {
        state_.current = *first;
    } else {
        state_.current = kNoneTicked;
        orderlist_->tick(kNoneTicked);
    }
}

}  // namespace ms
