#include "TFUpdate.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "PosixBootPort.h"
#include "StatusLines.h"
#include "TFprogress.h"

namespace sf {
namespace {

// The string passes through UTF-8, which POSIX file names take as plain bytes.
std::filesystem::path PathOf(const QString& file) {
    return std::filesystem::path(file.toStdString());
}

}  // namespace

// The values become double before subtracting, so a `next` below `first` gives a negative result,
// not a huge unsigned one. The early return also avoids dividing by zero. Examples: 4096, 6144,
// 12288 gives 2048 * 100 / 8192 = 25; 0, 1, 8 gives 12.5, rounded to 13.
int ProgressPercent(std::uint32_t first, std::uint32_t next, std::uint32_t last) {
    if (next == first || last == first) return 0;
    const double percent =
        (static_cast<double>(next) - first) * 100.0 / (static_cast<double>(last) - first);
    return static_cast<int>(std::lround(percent));
}

TFUpdate::TFUpdate(const QStringList& arguments, Hooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks)) {
    if (!hooks_.errorBox)
        hooks_.errorBox = [this](const QString& text) {
            QMessageBox::critical(this, "Error", text);
        };
    if (!hooks_.warningBox)
        hooks_.warningBox = [this](const QString& text) {
            QMessageBox::warning(this, "Warning", text);
        };
    if (!hooks_.chooseFile)
        hooks_.chooseFile = [this](bool save, const QString& folder) {
            if (!save) return QFileDialog::getOpenFileName(this, {}, folder);
            QFileDialog dialog(this, {}, folder);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDefaultSuffix("bin");
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        };
    if (!hooks_.makePort) hooks_.makePort = [] { return std::make_unique<PosixBootPort>(); };

    setObjectName("TFUpdate");
    setWindowTitle("QS4091 Serial Update");
    programFolder_ = QCoreApplication::applicationDirPath();
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    orders_ = ParseOrders(args);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    buildAutoPanel();
    buildButtonPanel();
    layout->addWidget(Panel_Auto);
    layout->addWidget(Panel_Button);

    sequenceStart_ = new QTimer(this);
    sequenceStart_->setSingleShot(true);
    sequenceStart_->setInterval(300);
    connect(sequenceStart_, &QTimer::timeout, this, &TFUpdate::runSequence);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, &TFUpdate::followProgress);
    workerStateTimer_ = new QTimer(this);
    workerStateTimer_->setInterval(1000);
    connect(workerStateTimer_, &QTimer::timeout, this, &TFUpdate::showWorkerState);
    workerStateTimer_->start();

    if (orders_.argumentCount == 0) {
        Panel_Button->show();
        Panel_Auto->hide();
        setFixedSize(442, 237);
    } else if (orders_.anyUpdate()) {
        Panel_Button->hide();
        Panel_Auto->show();
        setFixedSize(402, 162);
        GPB->setValue(0);
        sequenceStart_->start();
    } else {
        hooks_.errorBox("Error!!! No update must do into device.");
        endRequested_ = true;
    }
}

TFUpdate::~TFUpdate() = default;

void TFUpdate::buildAutoPanel() {
    Panel_Auto = new QWidget(this);
    Panel_Auto->setObjectName("Panel_Auto");
    auto* grid = new QGridLayout(Panel_Auto);
    auto* version = new QLabel(QString("Ver. ") + kSerflashVersion, Panel_Auto);
    grid->addWidget(version, 0, 2, Qt::AlignRight | Qt::AlignTop);
    QFont bold;
    bold.setBold(true);
    const char* captions[] = {"INIT :", "FIRMWARE :", "PROJECT :"};
    const char* names[] = {"LInit", "LFirm", "LProj"};
    // Addresses of the members, so that the loop below can set LInit, LFirm and LProj themselves.
    // The order matches StatusLine.
    QLabel** labels[] = {&LInit, &LFirm, &LProj};
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(new QLabel(captions[i], Panel_Auto), i + 1, 0);
        *labels[i] = new QLabel("Waiting...", Panel_Auto);
        (*labels[i])->setObjectName(names[i]);
        (*labels[i])->setFont(bold);
        grid->addWidget(*labels[i], i + 1, 1);
    }
    GPB = new QProgressBar(Panel_Auto);
    GPB->setObjectName("GPB");
    GPB->setRange(0, 100);
    grid->addWidget(GPB, 4, 0, 1, 3);
}

void TFUpdate::buildButtonPanel() {
    Panel_Button = new QWidget(this);
    Panel_Button->setObjectName("Panel_Button");
    Panel_Button->setAutoFillBackground(true);
    QPalette palette = Panel_Button->palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    Panel_Button->setPalette(palette);
    auto* grid = new QGridLayout(Panel_Button);

    CB_ComPort = new QComboBox(Panel_Button);
    CB_ComPort->setObjectName("CB_ComPort");
    CB_ComPort->setEditable(true);
    for (int i = 1; i <= 10; ++i) CB_ComPort->addItem(QString("Com%1").arg(i));
    grid->addWidget(CB_ComPort, 0, 0);
    struct ButtonRow {
        const char* name;
        const char* caption;
        void (TFUpdate::*action)();
    };
    static constexpr ButtonRow kButtons[] = {
        {"Button2", "Init", &TFUpdate::initPort},
        {"Button12", "Read Protection", &TFUpdate::readProtection},
        {"Button5", "Read program memory", &TFUpdate::readProgramMemory},
        {"Button6", "Write program memory", &TFUpdate::writeProgramMemory},
        {"Button3", "Read ext mem PG", &TFUpdate::readExternalPG},
        {"Button7", "Write ext mem PG", &TFUpdate::writeExternalPG},
        {"Button8", "Read ext mem Var", &TFUpdate::readExternalVar},
        {"Button10", "Write ext mem Var", &TFUpdate::writeExternalVar},
        {"Button9", "Read ext mem Page", nullptr},
        {"Button11", "Write ext mem Page", nullptr},
        {"Button1", "Del ext memory", &TFUpdate::eraseExternalMemory},
        {"BitBtn1", "Reset", &TFUpdate::stopJob},
    };
    int row = 1;
    for (const ButtonRow& b : kButtons) {
        auto* button = new QPushButton(b.caption, Panel_Button);
        button->setObjectName(b.name);
        if (b.action) {
            connect(button, &QPushButton::clicked, this, b.action);
        } else {
            button->setEnabled(false);
        }
        button->hide();
        grid->addWidget(button, row / 2, row % 2);
        ++row;
    }
    initResult_ = new QLabel(Panel_Button);
    initResult_->setObjectName("Label1");
    workerState_ = new QLabel(Panel_Button);
    workerState_->setObjectName("Label3");
    protectionResult_ = new QLabel(Panel_Button);
    protectionResult_->setObjectName("Label9");
    CB_ComPort->hide();
    for (QLabel* l : {initResult_, workerState_, protectionResult_}) {
        grid->addWidget(l, ++row, 0);
        l->hide();
    }
}

void TFUpdate::statusChanged(const UpdateStatus& status) {
    status_ = status;
    const UpdateState states[] = {status.init, status.firmware, status.project};
    QLabel* labels[] = {LInit, LFirm, LProj};
    for (int i = 0; i < 3; ++i) {
        const StatusText s = StatusOf(static_cast<StatusLine>(i), states[i]);
        labels[i]->setText(QString::fromLatin1(s.text));
        QPalette palette = labels[i]->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgb(s.rgb));
        labels[i]->setPalette(palette);
    }
    // The panel's protection answer follows the sequence's check, as the panel's own does.
    if (status.init == UpdateState::Ok) protectionResult_->setText("OK");
    if (status.init == UpdateState::Protected) protectionResult_->setText("NO");
    QCoreApplication::processEvents();
}

void TFUpdate::progressRestarts() {
    GPB->setValue(0);
}

void TFUpdate::wait(int ms) {
    if (aborted_) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void TFUpdate::followJob() {
    progressTimer_->start();
    if (aborted_) return;
    QEventLoop loop;
    connect(this, &TFUpdate::autoStopped, &loop, &QEventLoop::quit);
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void TFUpdate::followProgress() {
    if (!worker_) return;
    GPB->setValue(
        ProgressPercent(worker_->firstAddress(), worker_->nextAddress(), worker_->lastAddress()));
    if (worker_->idle()) {
        progressTimer_->stop();
        emit autoStopped();
    }
}

void TFUpdate::showWorkerState() {
    if (!worker_) return;
    workerState_->setText(QString("%1  %2  %3")
                              .arg(static_cast<int>(worker_->job()))
                              .arg(worker_->blocks())
                              .arg(worker_->errorFlag() ? 1 : 0));
}

// Creates the worker on first use; later calls keep the same one, to which the progress window
// holds a reference.
void TFUpdate::ensureWorker() {
    if (!worker_) worker_ = std::make_unique<Tarm_SER>(hooks_.makePort(), hooks_.timing);
}

bool TFUpdate::protectionCheck() {
    ensureWorker();
    const bool writable = DeviceWritable(*worker_, *this);
    protectionResult_->setText(writable ? "OK" : "NO");
    return writable;
}

void TFUpdate::runSequence() {
    sequenceStart_->stop();
    CB_ComPort->setCurrentText(QString::fromStdString(orders_.port));
    ensureWorker();
    UpdateSequence(orders_, *worker_, *this).run();
    sequenceDone_ = true;
}

void TFUpdate::closeEvent(QCloseEvent* event) {
    // A sequence in one of its waits unwinds; the worker ends with the window.
    aborted_ = true;
    // Ends waitAutoStopped even though T_Auto still runs. The flag is set first, so the woken code
    // sees the abort.
    emit autoStopped();
    QDialog::closeEvent(event);
}

// ---- engineering panel ----

void TFUpdate::initPort() {
    ensureWorker();
    const bool open = OpenDevicePort(*worker_, CB_ComPort->currentText().toStdString(), *this);
    initResult_->setText(open ? "Initialized" : "Error in init");
}

// True means blocked, the reverse of protectionCheck. The check also creates the worker, so
// callers may use worker_ after it.
bool TFUpdate::guardedByProtection() {
    if (protectionCheck()) return false;
    hooks_.warningBox("Protection");
    return true;
}

void TFUpdate::readProtection() {
    protectionCheck();
}

void TFUpdate::showProgress() {
    // One progress window serves every job; the worker must exist before the first call.
    if (!progress_) progress_ = new TFprogress(*worker_, this);
    progress_->follow();
}

void TFUpdate::readToChosenFile(AreaId area) {
    if (guardedByProtection()) return;
    const QString file = hooks_.chooseFile(true, programFolder_);
    if (file.isEmpty()) return;
    // The size is 0 because no write went before to supply one. A job that does not start opens no
    // progress window.
    if (worker_->startRead(area, 0, PathOf(file)) == kStarted) showProgress();
}

void TFUpdate::writeChosenFile(AreaId area) {
    if (guardedByProtection()) return;
    const QString file = hooks_.chooseFile(false, programFolder_);
    if (file.isEmpty()) return;
    if (worker_->startWrite(area, PathOf(file)) == kStarted) showProgress();
}

void TFUpdate::readProgramMemory() {
    readToChosenFile(AreaId::Firmware);
}
void TFUpdate::writeProgramMemory() {
    writeChosenFile(AreaId::Firmware);
}
void TFUpdate::readExternalPG() {
    readToChosenFile(AreaId::ExternalPG);
}
void TFUpdate::writeExternalPG() {
    writeChosenFile(AreaId::ExternalPG);
}
void TFUpdate::readExternalVar() {
    readToChosenFile(AreaId::ExternalVar);
}
void TFUpdate::writeExternalVar() {
    writeChosenFile(AreaId::ExternalVar);
}

void TFUpdate::eraseExternalMemory() {
    if (guardedByProtection()) return;
    worker_->startErase();
}

void TFUpdate::stopJob() {
    if (worker_) worker_->stopRequest();
}

}  // namespace sf
