#include "update/FormBootSer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppPaths.h"
#include "app/Prompter.h"
#include "link/ListComPorts.h"

namespace ms {
namespace {

constexpr const char* kSteps[] = {
    "1 - Turn OFF the Device",
    "2 - Insert the Boot Jumper (see the manual)",
    "3 - Select the  COM port and press the connect button",
    "4 - Turn ON the Device",
    "5 - Check the BOOT led. It must blink quickly",
};

QPushButton* Button(const char* caption, const char* name, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QCheckBox* Check(const char* caption, const char* name, bool checked, QWidget* parent) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setChecked(checked);
    return c;
}

}  // namespace

TFBootSer::TFBootSer(Prompter& prompter, const AppPaths& paths, std::function<LinkKind()> linkKind,
                     QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      paths_(paths),
      linkKind_(std::move(linkKind)),
      launcher_([](const QString& program, const QStringList& arguments) {
          return LaunchAndWait(program, arguments);
      }) {
    setObjectName("TFBootSer");
    setWindowTitle("Update Firmware from Serial (RS232)");
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    firstPage_ = new QWidget(this);
    firstPage_->setObjectName("FirstPage");
    auto* first = new QVBoxLayout(firstPage_);
    auto* title = new QLabel("Follow this step to update the QD4091 from RS232:", firstPage_);
    first->addWidget(title);
    for (const char* text : kSteps) {
        auto* step = new QLabel(text, firstPage_);
        steps_ << step;
        first->addWidget(step);
        if (text == kSteps[2]) {
            auto* row = new QHBoxLayout;
            CB_Com = new QComboBox(firstPage_);
            CB_Com->setObjectName("CB_Com");
            CB_Com->setEditable(true);
            row->addWidget(CB_Com, 1);
            auto* connectButton = Button("Connect", "LbButton1", firstPage_);
            connect(connectButton, &QPushButton::clicked, this, &TFBootSer::testPort);
            row->addWidget(connectButton);
            first->addLayout(row);
        }
    }
    steps_.prepend(title);
    auto* buttons = new QHBoxLayout;
    auto* cancel = Button("Cancel", "LbButton3", firstPage_);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* next = Button("Next", "LbButton2", firstPage_);
    connect(next, &QPushButton::clicked, this, &TFBootSer::showOptions);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(next);
    first->addLayout(buttons);
    layout->addWidget(firstPage_);

    secondPage_ = new QWidget(this);
    secondPage_->setObjectName("SecondPage");
    auto* second = new QVBoxLayout(secondPage_);
    second->addWidget(new QLabel("Update Device Options", secondPage_));
    Firmware = Check("Firmware", "Firmware", true, secondPage_);
    ReadFirmware = Check("Read Firmware when finish", "ReadFirmware", true, secondPage_);
    Project = Check("Project", "Project", false, secondPage_);
    ReadProject = Check("Read Project when finish", "ReadProject", false, secondPage_);
    Project->hide();
    ReadProject->hide();
    for (QCheckBox* c : {Firmware, ReadFirmware, Project, ReadProject}) second->addWidget(c);
    auto* unused = new QGroupBox(secondPage_);
    auto* unusedLayout = new QVBoxLayout(unused);
    unusedLayout->addWidget(new QCheckBox("Parameter", unused));
    unusedLayout->addWidget(new QCheckBox("List PGN", unused));
    unused->setEnabled(false);
    unused->hide();
    second->addWidget(unused);
    auto* execute = Button("Execute update firmware", "LbButton4", secondPage_);
    connect(execute, &QPushButton::clicked, this, &TFBootSer::executeUpdate);
    second->addWidget(execute);
    layout->addWidget(secondPage_);

    setPorts(ListComPorts(VirtualPortFolder()));
}

void TFBootSer::setPorts(const QStringList& ports) {
    CB_Com->clear();
    CB_Com->addItems(ports);
    CB_Com->setCurrentIndex(ports.isEmpty() ? -1 : 0);
}

void TFBootSer::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TFBootSer::FormShow() {
    secondPage_->hide();
    firstPage_->show();
    for (QLabel* l : steps_) l->show();
    portTested_ = false;
}

void TFBootSer::testPort() {
    portTested_ = false;
    if (testPort_.isOpen()) {
        testPort_.close();
        QEventLoop loop;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    testPort_.setPortName(CB_Com->currentText());
    testPort_.setBaudRate(QSerialPort::Baud115200);
    testPort_.setDataBits(QSerialPort::Data8);
    testPort_.setParity(QSerialPort::NoParity);
    testPort_.setStopBits(QSerialPort::OneStop);
    testPort_.setFlowControl(QSerialPort::NoFlowControl);
    if (CB_Com->currentText().isEmpty() || !testPort_.open(QIODevice::ReadWrite)) {
        prompter_.ask(MessageKind::Error, "Error!! Com Port cannot be open.", Buttons::Ok);
        return;
    }
    // A pseudo-terminal has no DTR line; a real port takes it.
    testPort_.setDataTerminalReady(true);
    portTested_ = true;
}

void TFBootSer::showOptions() {
    if (!portTested_) {
        prompter_.ask(MessageKind::Error, "Select one port.", Buttons::Ok);
        return;
    }
    for (QLabel* l : steps_) l->hide();
    firstPage_->hide();
    secondPage_->show();
    // Serflash opens the port itself.
    testPort_.close();
}

QString TFBootSer::SerflashProgram() const {
    return ProgramBeside(paths_.programFolder, "Serflash");
}

QStringList TFBootSer::UpdateArguments() const {
    const QString image = linkKind_() == LinkKind::Udp ? "sim4091_Eth.sim" : "sim4091_232.sim";
    return {CB_Com->currentText(), Firmware->isChecked() ? "FW" : "NO",
            ReadFirmware->isChecked() ? "FR" : "NO", Project->isChecked() ? "PW" : "NO",
            ReadProject->isChecked() ? "PR" : "NO",
            QDir::toNativeSeparators(QDir(paths_.masterFolder).filePath(image)),
            // The project directory: the root folder, with its separator.
            QDir::toNativeSeparators(QDir::rootPath())};
}

void TFBootSer::executeUpdate() {
    if (waiting_) return;
    lastArguments_ = UpdateArguments();
    const QString program = SerflashProgram();
    waiting_ = true;
    setEnabled(false);
    lastOutcome_ = launcher_(program, lastArguments_);
    setEnabled(true);
    waiting_ = false;
    if (lastOutcome_.result == LaunchResult::NotStarted)
        prompter_.ask(MessageKind::Error,
                      "The updater " + QDir::toNativeSeparators(program) +
                          " cannot be started: " + lastOutcome_.error,
                      Buttons::Ok);
}

void TFBootSer::FormClose() {
    testPort_.close();
}

void TFBootSer::closeEvent(QCloseEvent* event) {
    if (waiting_) {
        event->ignore();
        return;
    }
    FormClose();
    QDialog::closeEvent(event);
}

void TFBootSer::reject() {
    if (waiting_) return;
    FormClose();
    QDialog::reject();
}

}  // namespace ms
