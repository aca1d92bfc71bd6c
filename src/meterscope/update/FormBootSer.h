#pragma once
// "Update Firmware from Serial (RS232)": leads the user into the master's bootloader,
// tests the chosen port, and starts Serflash with the orders for the update.
#include <QDialog>
#include <QSerialPort>
#include <QStringList>
#include <functional>

#include "link/LinkKinds.h"
#include "update/LaunchAndWait.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace ms {

class Prompter;
struct AppPaths;

class TFBootSer : public QDialog {
    Q_OBJECT
  public:
    using Launcher =
        std::function<LaunchOutcome(const QString& program, const QStringList& arguments)>;

    TFBootSer(Prompter& prompter, const AppPaths& paths, std::function<LinkKind()> linkKind,
              QWidget* parent = nullptr);

    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    // The port names offered (a typed path is accepted too).
    void setPorts(const QStringList& ports);
    bool portTested() const { return portTested_; }
    bool testPortOpen() const { return testPort_.isOpen(); }
    // The argument list of the last "Execute update firmware" and its outcome.
    const QStringList& lastArguments() const { return lastArguments_; }
    const LaunchOutcome& lastOutcome() const { return lastOutcome_; }
    // The arguments for the current choices.
    QStringList UpdateArguments() const;
    QString SerflashProgram() const;

    // "Connect": opens the chosen port to see that it can be opened.
    void testPort();
    // "Next": from the steps to the update options, once the port was tested.
    void showOptions();
    // "Execute update firmware": starts Serflash and waits for it.
    void executeUpdate();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void FormShow();
    void FormClose();

    Prompter& prompter_;
    const AppPaths& paths_;
    std::function<LinkKind()> linkKind_;
    Launcher launcher_;
    QSerialPort testPort_;
    bool portTested_ = false;
    bool waiting_ = false;
    QStringList lastArguments_;
    LaunchOutcome lastOutcome_;

    QWidget* firstPage_ = nullptr;
    QWidget* secondPage_ = nullptr;
    QList<QLabel*> steps_;
    QComboBox* CB_Com = nullptr;
    QCheckBox* Firmware = nullptr;
    QCheckBox* ReadFirmware = nullptr;
    QCheckBox* Project = nullptr;
    QCheckBox* ReadProject = nullptr;
};

}  // namespace ms
