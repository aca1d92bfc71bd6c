#include "update/FormBootUDP.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/AppPaths.h"
#include "app/Prompter.h"
#include "bus/SteadyClock.h"

namespace ms {
namespace {

QList<QLineEdit*> AddressRow(QGridLayout* grid, int row, const char* caption, const char* name,
                             const QStringList& defaults, QWidget* parent) {
    if (caption) grid->addWidget(new QLabel(caption, parent), row, 0);
    QList<QLineEdit*> fields;
    for (int i = 0; i < 4; ++i) {
        auto* e = new QLineEdit(defaults[i], parent);
        e->setObjectName(QString("%1%2").arg(name).arg(i + 1));
        e->setMaxLength(3);
        e->setMaximumWidth(44);
        grid->addWidget(e, row, i + 1);
        fields << e;
    }
    return fields;
}

QCheckBox* Check(const char* caption, const char* name, bool checked, QWidget* parent) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setChecked(checked);
    return c;
}

// A field's number; a text that is not a decimal number counts as -1.
int FieldNumber(const QLineEdit* field) {
    bool ok = false;
    const int value = field->text().trimmed().toInt(&ok, 10);
    return ok ? value : -1;
}

}  // namespace

TFBootUDP::TFBootUDP(Prompter& prompter, const AppPaths& paths,
                     std::function<std::string()> deviceAddress, QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      paths_(paths),
      deviceAddress_(std::move(deviceAddress)),
      launcher_([](const QString& program, const QStringList& arguments) {
          return LaunchAndWait(program, arguments);
      }),
      pinger_(PingWithEvents) {
    setObjectName("TFBootUDP");
    setWindowTitle("Update Firmware from Ethernet (UDP)");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    // Narrow margins: the client area is 271 wide, and the address rows need the room.
    layout->setContentsMargins(6, 6, 6, 6);

    auto* device = new QGroupBox("Insert the actual IP Address of Device", this);
    auto* deviceGrid = new QGridLayout(device);
    E_Act_IP = AddressRow(deviceGrid, 0, nullptr, "E_Act_IP", {"192", "168", "0", "10"}, device);
    layout->addWidget(device);

    auto* options = new QGroupBox("Select the options for the Update", this);
    auto* optionsGrid = new QGridLayout(options);
    Firmware = Check("Firmware", "Firmware", true, options);
    ReadFirmware = Check("Read Firmware", "ReadFirmware", true, options);
    CB_Proj = Check("Project", "CB_Proj", true, options);
    ReadProject = Check("Read Project ", "ReadProject", true, options);
    optionsGrid->addWidget(Firmware, 0, 0);
    optionsGrid->addWidget(ReadFirmware, 0, 1);
    optionsGrid->addWidget(CB_Proj, 1, 0);
    optionsGrid->addWidget(ReadProject, 1, 1);
    layout->addWidget(options);

    auto* project = new QGroupBox(this);
    auto* projectGrid = new QGridLayout(project);
    E_Prj_IP =
        AddressRow(projectGrid, 0, "IP Address", "E_Prj_IP", {"192", "168", "0", "10"}, project);
    E_Prj_SM =
        AddressRow(projectGrid, 1, "SubNet Mask", "E_Prj_SM", {"255", "255", "255", "0"}, project);
    CB_Prj_En_GAT = Check("Gateway", "CB_Prj_En_GAT", false, project);
    projectGrid->addWidget(CB_Prj_En_GAT, 2, 0);
    E_Prj_GAT = AddressRow(projectGrid, 2, nullptr, "E_Prj_GAT", {"192", "168", "0", "1"}, project);
    layout->addWidget(project);

    auto* execute = new QPushButton("Execute update firmware", this);
    execute->setObjectName("LbButton4");
    execute->setAutoDefault(false);
    connect(execute, &QPushButton::clicked, this, &TFBootUDP::executeUpdate);
    layout->addWidget(execute);

    for (QLineEdit* e : E_Act_IP + E_Prj_IP + E_Prj_SM + E_Prj_GAT) e->installEventFilter(this);
    // Toggled, not clicked: the keyboard and assistive tools tick it without a click.
    connect(CB_Proj, &QCheckBox::toggled, this, &TFBootUDP::enableProjectFields);
    // FormCreate: the client area.
    resize(271, 358);
}

void TFBootUDP::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TFBootUDP::FormShow() {
    const QString text = QString::fromStdString(deviceAddress_ ? deviceAddress_() : std::string());
    if (!text.isEmpty() && text != "0.0.0.0" && text != "...") {
        // The parts before the first, second and third dot, and the rest.
        const QStringList parts = text.split('.');
        for (int i = 0; i < 4; ++i) {
            QString part = i < parts.size() ? parts[i] : QString();
            if (i == 3 && parts.size() > 4) part = parts.mid(3).join('.');
            E_Act_IP[i]->setText(part);
        }
    }
    enableProjectFields();
}

void TFBootUDP::enableProjectFields() {
    const bool on = CB_Proj->isChecked();
    for (QLineEdit* e : E_Prj_IP + E_Prj_SM + E_Prj_GAT) e->setEnabled(on);
    CB_Prj_En_GAT->setEnabled(on);
}

bool TFBootUDP::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->text() != ".") return QDialog::eventFilter(watched, event);
    // A dot is never typed into an address field: it moves on to the next part.
    for (const QList<QLineEdit*>& order : {E_Act_IP, E_Prj_IP + E_Prj_SM + E_Prj_GAT}) {
        const qsizetype at = order.indexOf(static_cast<QLineEdit*>(watched));
        if (at < 0) continue;
        if (at + 1 < order.size()) {
            QLineEdit* next = order[at + 1];
            if (next->isEnabled() && next->isVisible()) {
                next->setFocus(Qt::OtherFocusReason);
                next->selectAll();
            }
        }
        return true;
    }
    return true;
}

void TFBootUDP::error(const QString& text) {
    prompter_.ask(MessageKind::Error, text, Buttons::Ok);
}

bool TFBootUDP::ReadParts(const QList<QLineEdit*>& fields, const QString& errorFormat,
                          Ipv4Parts& parts) {
    for (int i = 0; i < 4; ++i) {
        const int value = FieldNumber(fields[i]);
        if (value < 0 || value > 255) {
            error(errorFormat.arg(i + 1));
            return false;
        }
        parts[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
    return true;
}

QString TFBootUDP::DeviceAddressText() const {
    QStringList parts;
    for (const QLineEdit* e : E_Act_IP) parts << e->text();
    return parts.join('.');
}

QString TFBootUDP::NetflashProgram() const {
    return ProgramBeside(paths_.programFolder, "Netflash");
}

QStringList TFBootUDP::UpdateArguments() const {
    // The device address as typed: a part written 010 stays 010.
    return {DeviceAddressText(),
            "2007",
            Firmware->isChecked() ? "FW" : "NO",
            ReadFirmware->isChecked() ? "FR" : "NO",
            CB_Proj->isChecked() ? "PW" : "NO",
            ReadProject->isChecked() ? "PR" : "NO",
            QDir::toNativeSeparators(QDir(paths_.masterFolder).filePath("sim4091-Eth.sim")),
            QDir::toNativeSeparators(QDir(paths_.bankFolder).filePath(kBankFileName))};
}

bool TFBootUDP::run() {
    settings_ = DeviceProjectSettings{};
    if (CB_Proj->isChecked()) {
        if (!ReadParts(E_Prj_IP, "Error! IP Address %1 must to be between 0 and 255", settings_.ip))
            return false;
        if (!ReadParts(E_Prj_SM, "Error! SubNet Mask %1 must to be between 0 and 255",
                       settings_.subnetMask))
            return false;
        if (CB_Prj_En_GAT->isChecked() &&
            !ReadParts(E_Prj_GAT, "Error! IP Gateway %1 must to be between 0 and 255",
                       settings_.gateway))
            return false;
    }

    const QString bankFile = QDir(paths_.bankFolder).filePath(kBankFileName);
    const std::string written =
        WriteBankFile(QDir(paths_.bankFolder).filesystemAbsolutePath(), settings_);
    if (!written.empty()) {
        // Netflash would send a stale or missing project file.
        error("The device project file " + QDir::toNativeSeparators(bankFile) +
              " cannot be written: " + QString::fromStdString(written));
        return false;
    }

    Ipv4Parts device{};
    if (!ReadParts(E_Act_IP, "Error! IP Address %1 of Device must to be between 0 and 255", device))
        return false;

    // The checked numbers are pinged: 010 is the part 10, never an octal 8.
    const QString address =
        QString("%1.%2.%3.%4").arg(device[0]).arg(device[1]).arg(device[2]).arg(device[3]);
    const PingOutcome ping = pinger_(address);
    if (ping.verdict != PingVerdict::Found) {
        if (ping.verdict == PingVerdict::SendError)
            error("Error!!! Check the Ip Address");
        else if (ping.verdict == PingVerdict::Unavailable)
            // Not the address's fault: say what is missing on this machine.
            error("The ping cannot be sent: " + QString::fromStdString(ping.error));
        else
            prompter_.ask(MessageKind::Warning, "Device Not Found!", Buttons::Ok);
        error("Error! Device does not answer to the Ping command!");
        return false;
    }

    lastArguments_ = UpdateArguments();
    const QString program = NetflashProgram();
    setEnabled(false);
    lastOutcome_ = launcher_(program, lastArguments_);
    setEnabled(true);
    if (lastOutcome_.result == LaunchResult::NotStarted)
        error("The updater " + QDir::toNativeSeparators(program) +
              " cannot be started: " + lastOutcome_.error);
    return true;
}

void TFBootUDP::executeUpdate() {
    if (busy_) return;
    busy_ = true;
    run();
    busy_ = false;
}

void TFBootUDP::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFBootUDP::reject() {
    if (!busy_) QDialog::reject();
}

PingOutcome PingWithEvents(const QString& address) {
    IcmpEcho echo;
    echo.setIdle([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    SteadyClock clock;
    const std::string host = address.toStdString();
    return PingDevice([&] { return echo.echo(host, kPingPassMs); }, clock,
                      [&](int ms) {
                          QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                          QThread::msleep(static_cast<unsigned long>(ms));
                      });
}

}  // namespace ms
