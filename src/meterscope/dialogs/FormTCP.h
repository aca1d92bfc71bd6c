#pragma once
// The connection dialog "M-BUS Parameters": the link to the master hardware (serial
// port or Ethernet), the scan table grid and the M-Bus options. "Connect" / "Update"
// opens the link, takes the M-Bus part over into the process-wide settings and
// initialises the hardware to the current combination.
#include <QDialog>
#include <array>
#include <functional>

#include "bus/Bus.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace ms {

class Connection;

class TFormTCP : public QDialog {
    Q_OBJECT
public:
    // The link chosen is opened through connection (which hands it to the bus).
    TFormTCP(Bus& bus, Connection& connection, QWidget* parent = nullptr);

    // Status bar panel 0 of the main window (connected or not).
    void setStatusSink(std::function<void(bool connected)> sink) { statusSink_ = std::move(sink); }
    // Folder of the simulator's port links, listed after the system's ports.
    void setVirtualPortFolder(const QString& folder) { virtualPortFolder_ = folder; }

    // Cell (c, r) of orderlist: c = 1..3 parity NONE/ODD/EVEN, r = 1..8 baud-rate row.
    // "Y" when ticked, "N" when not.
    QString orderCell(int c, int r) const;
    void setOrderCell(int c, int r, bool ticked);

    // "Connect" / "Update".
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLinkPart();
    void buildMbusPart();
    void FormShowLink();
    void FormShowMbus();
    void radioToggled(bool checked);
    void RadioSwitch();
    void fillComList();
    // The QD4091's Ethernet side at the address typed in.
    bool connectAddress();
    // The QD4091's serial side or a level converter on the port chosen in "COM Port:".
    bool connectDevice();
    // A TCP gateway, raw or with RFC 2217, at the host and port typed in.
    bool connectGateway();
    // The serial port chosen, or empty after telling the user to choose one.
    QString chosenComPort();
    // Shows the outcome of opening a serial port or a gateway as the serial kind does.
    void showConnectOutcome(bool connected, const std::string& failure = {});
    void TakeOver();
    void flashEdit10();
    // Edit10 as a decimal number, -1 when it is not one.
    int cutAfterLimit() const;
    // Shows the range message and puts the focus back when the limit is outside 1..999.
    void checkCutAfter();
    Answer message(MessageKind kind, const std::string& text, Buttons buttons = Buttons::Ok);

    Bus& bus_;
    AppState& state_;
    Connection& connection_;
    std::function<void(bool)> statusSink_;
    QString virtualPortFolder_;

    // One choice per kind of link, in the kinds table's order.
    std::array<QRadioButton*, 5> radios_{};
    QGroupBox* groupGateway_ = nullptr;
    QLineEdit* gatewayHost_ = nullptr;
    QLineEdit* gatewayPort_ = nullptr;
    QGroupBox* groupSerial_ = nullptr;
    QGroupBox* groupEthernet_ = nullptr;
    QComboBox* comList_ = nullptr;
    QLineEdit* ip_[4] = {};
    QLineEdit* mask_[4] = {};
    QLineEdit* ethernetPort_ = nullptr;

    QTableWidget* orderlist_ = nullptr;
    QCheckBox* sendSndNke_ = nullptr;
    QCheckBox* sendAppReset_ = nullptr;
    QCheckBox* cutAfter_ = nullptr;
    QLineEdit* Edit10_ = nullptr;
    QCheckBox* multiTelegram_ = nullptr;
    QComboBox* answerWindow_ = nullptr;  // "Standard (EN 13757-2)" / "Long (2 s)"
    QPushButton* Button1_ = nullptr;
    QPushButton* Button2_ = nullptr;
    bool checkingCutAfter_ = false;
};

}  // namespace ms
