#pragma once
// The connection dialog "M-BUS Parameters": the link chooser (a choice per kind of link
// and the fields it needs), the scan table grid and the M-Bus options. "Connect" /
// "Update" opens the chosen link through the connection, takes the M-Bus part over into
// the process-wide settings and sets the bus to the current combination through the link.
#include <QDialog>
#include <functional>

#include "bus/Bus.h"

class QPushButton;

namespace ms {

class Connection;
class LinkChooser;
class MbusOptionsBox;
class ScanTableGrid;

class TFormTCP : public QDialog {
    Q_OBJECT
public:
    // The link chosen is opened through connection (which hands it to the bus).
    TFormTCP(Bus& bus, Connection& connection, QWidget* parent = nullptr);

    // Status bar panel 0 of the main window (connected or not).
    void setStatusSink(std::function<void(bool connected)> sink) { statusSink_ = std::move(sink); }
    // Folder of the simulator's port links, listed after the system's ports.
    void setVirtualPortFolder(const QString& folder);

    // Cell (c, r) of orderlist: c = 1..3 parity NONE/ODD/EVEN, r = 1..8 baud-rate row.
    // "Y" when ticked, "N" when not.
    QString orderCell(int c, int r) const;
    void setOrderCell(int c, int r, bool ticked);

    // "Connect" / "Update".
    void connectOrUpdate();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The QD4091's Ethernet side at the address typed in.
    bool connectAddress();
    // The QD4091's serial side or a level converter on the port chosen in "COM Port:".
    bool connectDevice();
    // A TCP gateway, raw or with RFC 2217, at the host and port typed in.
    bool connectGateway();
    // Shows the outcome of opening a serial port or a gateway as the serial kind does.
    void showConnectOutcome(bool connected, const std::string& failure = {});
    // The options, the IP numbers and the scan table into the state; the current
    // combination from the scan table.
    void takeOver();
    // Shows the error text when there is one; true when there is.
    bool refuse(const std::string& error);
    Answer message(MessageKind kind, const std::string& text, Buttons buttons = Buttons::Ok);

    Bus& bus_;
    AppState& state_;
    Connection& connection_;
    std::function<void(bool)> statusSink_;

    LinkChooser* link_ = nullptr;
    ScanTableGrid* orderlist_ = nullptr;
    MbusOptionsBox* options_ = nullptr;
    QPushButton* button1_ = nullptr;
    QPushButton* button2_ = nullptr;
};

}  // namespace ms
