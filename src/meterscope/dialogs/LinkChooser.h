#pragma once
// The link part of the connection dialog: one choice per kind of link in the kinds
// table's order, and the fields the chosen kind needs (the serial device, the QD4091's IP
// address, or a gateway's host and TCP port). A choice is the user's for the next
// "Connect" and goes into state.linkChoice at once; the fields go into state.link when
// "Connect" reads them.
#include <QWidget>
#include <string>
#include <vector>

#include "AppState.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace ms {

class LinkChooser : public QWidget {
    Q_OBJECT
public:
    LinkChooser(AppState& state, QWidget* parent = nullptr);

    // Folder of the simulator's port links, listed after the system's ports.
    void setVirtualPortFolder(const QString& folder) { virtualPortFolder_ = folder; }

    // The choice and the fields as the state holds them; the device list filled anew.
    void showState();
    // Empties the device list (the dialog is closed).
    void clearComList();

    // Each reads the fields of its kind into state.link and returns the message for what
    // cannot be used, empty when all can.
    // The IP address (written also when it is not valid), subnet mask and Ethernet port.
    std::string storeAddress();
    // The device chosen in "COM Port:"; nothing is written when none is chosen.
    std::string storeDevice();
    // The gateway's host and TCP port: checked first, written by storeGateway.
    std::string gatewayError() const;
    void storeGateway();
    // The IP address and subnet mask as numbers.
    void storeOctets();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRadioButton* radioOf(LinkKind kind) const { return radios_[static_cast<std::size_t>(kind)]; }
    void followChoice();
    void fillComList();

    AppState& state_;
    QString virtualPortFolder_;
    // One choice per kind, indexed by LinkKind (the table's order).
    std::vector<QRadioButton*> radios_;
    QGroupBox* groupSerial_ = nullptr;
    QGroupBox* groupEthernet_ = nullptr;
    QGroupBox* groupGateway_ = nullptr;
    QComboBox* comList_ = nullptr;
    QLineEdit* ip_[4] = {};
    QLineEdit* mask_[4] = {};
    QLineEdit* ethernetPort_ = nullptr;
    QLineEdit* gatewayHost_ = nullptr;
    QLineEdit* gatewayPort_ = nullptr;
};

}  // namespace ms
