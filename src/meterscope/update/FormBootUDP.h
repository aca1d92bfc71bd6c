#pragma once
// "Update Firmware from Ethernet (UDP)": checks the addresses typed by the user, writes
// the device project file bank.bin, pings the device and starts Netflash beside the
// program with the orders for the update.
#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>
#include <string>

#include "update/BankFile.h"
#include "update/DevicePing.h"
#include "update/LaunchAndWait.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace ms {

class Prompter;
struct AppPaths;

class TFBootUDP : public QDialog {
    Q_OBJECT
  public:
    using Launcher =
        std::function<LaunchOutcome(const QString& program, const QStringList& arguments)>;
    // Pings the device at the dotted address; the window keeps painting meanwhile.
    using Pinger = std::function<PingOutcome(const QString& address)>;

    TFBootUDP(Prompter& prompter, const AppPaths& paths, std::function<std::string()> deviceAddress,
              QWidget* parent = nullptr);

    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    void setPinger(Pinger pinger) { pinger_ = std::move(pinger); }

    // The device project settings of the last run (reset at its start).
    const DeviceProjectSettings& projectSettings() const { return settings_; }
    const QStringList& lastArguments() const { return lastArguments_; }
    const LaunchOutcome& lastOutcome() const { return lastOutcome_; }
    QString NetflashProgram() const;
    // The arguments for the current fields and choices.
    QStringList UpdateArguments() const;

    // The project's address fields are open only while "Project" is ticked.
    void enableProjectFields();
    // "Execute update firmware": checks the fields, writes bank.bin, pings the device and
    // starts Netflash.
    void executeUpdate();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void FormShow();
    bool ReadParts(const QList<QLineEdit*>& fields, const QString& errorFormat, Ipv4Parts& parts);
    QString DeviceAddressText() const;
    void error(const QString& text);
    bool run();

    Prompter& prompter_;
    const AppPaths& paths_;
    std::function<std::string()> deviceAddress_;
    Launcher launcher_;
    Pinger pinger_;
    DeviceProjectSettings settings_;
    bool busy_ = false;
    QStringList lastArguments_;
    LaunchOutcome lastOutcome_;

    QList<QLineEdit*> E_Act_IP;   // E_Act_IP1..4
    QList<QLineEdit*> E_Prj_IP;   // E_Prj_IP1..4
    QList<QLineEdit*> E_Prj_SM;   // E_Prj_SM1..4
    QList<QLineEdit*> E_Prj_GAT;  // E_Prj_GAT1..4
    QCheckBox* Firmware = nullptr;
    QCheckBox* ReadFirmware = nullptr;
    QCheckBox* CB_Proj = nullptr;
    QCheckBox* ReadProject = nullptr;
    QCheckBox* CB_Prj_En_GAT = nullptr;
};

// The ping of the running program: our own ICMP echo, the steady clock, and the
// window's events in the waits.
PingOutcome PingWithEvents(const QString& address);

}  // namespace ms
