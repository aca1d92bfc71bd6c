/*
 * Drives a serial update worker from a dialog, either through an automatic sequence ordered by the
 * arguments or through single jobs from a button panel. The sequence opens the port, checks the
 * protection, then writes and optionally reads back the firmware and the project, in that order.
 * It runs as straight code in the window's thread: its waits are nested event loops, so timers,
 * painting and closing go on meanwhile. Closing sets aborted_ and ends the loops, so code that
 * continues after a wait has to check that flag before it goes on.
 */
#include "TFUpdate.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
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
#include "UpdateFiles.h"

namespace sf {
namespace {

// The string passes through UTF-8, which POSIX file names take as plain bytes.
std::filesystem::path PathOf(const QString& file) {
    return std::filesystem::path(file.toStdString());
}

// The longest wait for a protection answer: the block answer's own time-out plus the
// time of the request.
constexpr int kProtectionWaitMarginMs = 200;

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

// Fills the hooks the caller left empty, parses the arguments, builds both panels and picks one of
// three modes: the button panel without arguments, the automatic panel when an update is ordered,
// or an error box and endRequested_ when arguments name no update.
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
            // Saving uses a dialog object so that a name typed without a suffix gets ".bin".
            // Cancelling gives an empty string, which the callers take as "do nothing".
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

    T_Avvio_Auto = new QTimer(this);
    // Single shot: the sequence runs once, started from the event loop after the constructor has
    // returned, because its waits need a running window.
    T_Avvio_Auto->setSingleShot(true);
    T_Avvio_Auto->setInterval(300);
    connect(T_Avvio_Auto, &QTimer::timeout, this, &TFUpdate::T_Avvio_AutoTimer);
    T_Auto = new QTimer(this);
    // Only created here; startAuto starts it for each write or read of the sequence.
    T_Auto->setInterval(100);
    connect(T_Auto, &QTimer::timeout, this, &TFUpdate::T_AutoTimer);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TFUpdate::Timer1Timer);
    Timer1->start();

    if (orders_.argumentCount == 0) {
        Panel_Button->show();
        Panel_Auto->hide();
        setFixedSize(442, 237);
    } else if (orders_.anyUpdate()) {
        Panel_Button->hide();
        Panel_Auto->show();
        setFixedSize(402, 162);
        GPB->setValue(0);
        T_Avvio_Auto->start();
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
    // Without this a child widget does not paint its own palette background, and the yellow would
    // not show.
    Panel_Button->setAutoFillBackground(true);
    QPalette palette = Panel_Button->palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    Panel_Button->setPalette(palette);
    auto* grid = new QGridLayout(Panel_Button);

    CB_ComPort = new QComboBox(Panel_Button);
    CB_ComPort->setObjectName("CB_ComPort");
    // Editable because runSequence puts the ordered port in with setCurrentText, which on a fixed
    // list would only select an existing entry.
    CB_ComPort->setEditable(true);
    for (int i = 1; i <= 10; ++i) CB_ComPort->addItem(QString("Com%1").arg(i));
    grid->addWidget(CB_ComPort, 0, 0);
    struct ButtonRow {
        const char* name;
        const char* caption;
        void (TFUpdate::*action)();
    };
    // A row without an action becomes a disabled button.
    static constexpr ButtonRow kButtons[] = {
        {"Button2", "Init", &TFUpdate::Button2Click},
        {"Button12", "Read Protection", &TFUpdate::Button12Click},
        {"Button5", "Read program memory", &TFUpdate::Button5Click},
        {"Button6", "Write program memory", &TFUpdate::Button6Click},
        {"Button3", "Read ext mem PG", &TFUpdate::Button3Click},
        {"Button7", "Write ext mem PG", &TFUpdate::Button7Click},
        {"Button8", "Read ext mem Var", &TFUpdate::Button8Click},
        {"Button10", "Write ext mem Var", &TFUpdate::Button10Click},
        {"Button9", "Read ext mem Page", nullptr},
        {"Button11", "Write ext mem Page", nullptr},
        {"Button1", "Del ext memory", &TFUpdate::Button1Click},
        {"BitBtn1", "Reset", &TFUpdate::BitBtn1Click},
    };
    // Starts at 1 because the combo box has cell (0, 0). Two buttons share a grid row: 1 goes to
    // (0, 1), 2 to (1, 0), 3 to (1, 1).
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
    Label1 = new QLabel(Panel_Button);
    Label1->setObjectName("Label1");
    Label3 = new QLabel(Panel_Button);
    Label3->setObjectName("Label3");
    Label9 = new QLabel(Panel_Button);
    Label9->setObjectName("Label9");
    CB_ComPort->hide();
    for (QLabel* l : {Label1, Label3, Label9}) {
        grid->addWidget(l, ++row, 0);
        l->hide();
    }
}

int TFUpdate::statusCode(StatusLine line) const {
    return codes_[static_cast<int>(line)];
}

// Stores the three codes and repaints the labels at once. A code the line lacks clears its text.
// The call to processEvents can also deliver a close, so aborted_ may be set when this returns.
void TFUpdate::setStatus(int init, int firmware, int project) {
    const int codes[] = {init, firmware, project};
    QLabel* labels[] = {LInit, LFirm, LProj};
    for (int i = 0; i < 3; ++i) {
        codes_[i] = codes[i];
        const StatusText s = StatusOf(static_cast<StatusLine>(i), codes[i]);
        labels[i]->setText(s.text ? QString::fromLatin1(s.text) : QString());
        QPalette palette = labels[i]->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgb(s.rgb));
        labels[i]->setPalette(palette);
    }
    QCoreApplication::processEvents();
}

// Waits in a nested event loop that a closing window ends early. Once aborted_ is set it returns
// at once, so an abandoned sequence unwinds without further delays.
void TFUpdate::waitMs(int ms) {
    if (aborted_) return;
    QEventLoop loop;
    // The loop is the timer's context: if the loop ends early and is destroyed, the pending shot
    // is dropped with it.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void TFUpdate::startAuto() {
    T_Auto->start();
}

void TFUpdate::waitAutoStopped() {
    // With T_Auto stopped the signal has already been sent, or no job was started; waiting for it
    // would not end.
    if (!T_Auto->isActive() || aborted_) return;
    QEventLoop loop;
    connect(this, &TFUpdate::autoStopped, &loop, &QEventLoop::quit);
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

// Moves the bar first and tests for idle afterwards, so the last position of a job is still shown.
// The timer stops before the signal, so waitAutoStopped finds it inactive from then on.
void TFUpdate::T_AutoTimer() {
    if (!worker_) return;
    GPB->setValue(
        ProgressPercent(worker_->firstAddress(), worker_->nextAddress(), worker_->lastAddress()));
    if (worker_->idle()) {
        T_Auto->stop();
        emit autoStopped();
    }
}

void TFUpdate::Timer1Timer() {
    // This timer runs from the constructor on, while the worker appears only with the first action
    // that needs it.
    if (!worker_) return;
    Label3->setText(QString("%1  %2  %3")
                        .arg(static_cast<int>(worker_->job()))
                        .arg(worker_->blocks())
                        .arg(worker_->errorFlag() ? 1 : 0));
}

// Creates the worker on first use; later calls keep the same one, to which the progress window
// holds a reference.
void TFUpdate::ensureWorker() {
    if (!worker_) worker_ = std::make_unique<Tarm_SER>(hooks_.makePort(), hooks_.timing);
}

bool TFUpdate::init() {
    ensureWorker();
    worker_->start(CB_ComPort->currentText().toStdString());
    waitMs(1200);
    // A close cuts the wait short, so false can also mean "not open yet"; runSequence checks
    // aborted_ before showing an error.
    return worker_->portOpen() == 1;
}

// Polls in steps of 10 ms until the worker is idle, the bound has passed or the window closes.
// With a blockAnswerMs of 1000 the bound would be 1200, or 120 steps. A worker still busy after
// that counts as protected.
bool TFUpdate::protectionCheck() {
    ensureWorker();
    if (worker_->startProtectionQuery() == kStarted) {
        // The query ends by itself within the block answer's time-out.
        const int bound = hooks_.timing.blockAnswerMs + kProtectionWaitMarginMs;
        for (int waited = 0; !worker_->idle() && waited < bound && !aborted_; waited += 10)
            waitMs(10);
    }
    unprotected_ = worker_->idle() && IsUnprotected(worker_->protectionWord());
    Label9->setText(unprotected_ ? "OK" : "NO");
    return unprotected_;
}

void TFUpdate::T_Avvio_AutoTimer() {
    T_Avvio_Auto->stop();
    runSequence();
    // Set however the sequence ended, with success, error or abort.
    sequenceDone_ = true;
}

int TFUpdate::updateArea(StatusLine line, AreaId area, const QString& file, bool readBack,
                         const QString& readBackFile) {
    // Changes one line and passes the other two on with their present codes.
    auto show = [&](int code) {
        int c[3] = {codes_[0], codes_[1], codes_[2]};
        c[static_cast<int>(line)] = code;
        setStatus(c[0], c[1], c[2]);
    };
    // The value startWrite leaves here is passed on to startRead, so the read-back uses the size
    // of the write.
    std::uint32_t size = 0;
    const int started = worker_->startWrite(area, PathOf(file), &size);
    if (started == kStarted) {
        show(3);
        startAuto();
    } else {
        show(5);
    }
    // Returns at once when the write did not start; the pause after it keeps the last step visible
    // in either case.
    waitAutoStopped();
    waitMs(500);
    if (aborted_) return 5;
    // A write that could not start or gave up leaves the area unknown: reading it back
    // would only hide the cause behind "Error After Read".
    if (started != kStarted || worker_->failed()) return 5;
    if (!readBack) return 2;

    GPB->setValue(0);
    const int read = worker_->startRead(area, size, PathOf(readBackFile));
    if (read == kStarted) {
        show(4);
        startAuto();
    } else {
        return 5;
    }
    waitAutoStopped();
    if (aborted_) return 5;
    // A failed read is an ordinary error (5); 6 is kept for a complete read that differs from the
    // file. The partial copy is removed, and the error_code form keeps a failed removal from
    // throwing.
    if (worker_->failed()) {
        worker_->closeJob();
        std::error_code ec;
        std::filesystem::remove(PathOf(readBackFile), ec);
        return 5;
    }
    return SameAsWritten(PathOf(file), PathOf(readBackFile)) ? 2 : 6;
}

// Carries one code per area through the steps: 0 not ordered, 1 waiting, then the result from
// updateArea or 7 for a missing file. Each stage starts only if the one before it allows it, and
// an abort returns without touching the labels again.
void TFUpdate::runSequence() {
    int firm = orders_.writeFirmware ? 1 : 0;
    int proj = orders_.writeProject ? 1 : 0;
    setStatus(0, firm, proj);
    CB_ComPort->setCurrentText(QString::fromStdString(orders_.port));
    if (!init()) {
        if (!aborted_) setStatus(2, firm, proj);
        return;
    }
    if (!protectionCheck()) {
        // Three different numbers, but each is "PROTECTION" in the table of its own line.
        if (!aborted_) setStatus(3, 8, 9);
        return;
    }
    // Init turns to OK only here, after both the port and the protection check have passed.
    setStatus(1, firm, proj);
    waitMs(500);
    if (aborted_) return;

    if (orders_.writeFirmware) {
        const QString file = QString::fromStdString(orders_.firmwareFile);
        if (!QFileInfo(file).isFile()) {
            firm = 7;
        } else {
            // The name of the read-back file is made from the time before the write starts.
            const std::string digits = TimeStampDigits(NowLocal());
            const QString readBack =
                QString::fromStdString(FirmwareReadBackFile(PathOf(file), digits).string());
            firm = updateArea(StatusLine::Firmware, AreaId::Firmware, file, orders_.readFirmware,
                              readBack);
        }
        if (aborted_) return;
        setStatus(1, firm, proj);
    }
    waitMs(500);
    // Any firmware result but "not ordered" or "OK" ends the sequence before the project. With a
    // missing firmware file firm is 7, and an ordered project stays at "Waiting...".
    if (firm != 0 && firm != 2) {
        waitMs(500);
        if (!aborted_) worker_->stopRequest();
        return;
    }

    if (orders_.writeProject) {
        GPB->setValue(0);
        const QString file = QString::fromStdString(orders_.projectFile());
        if (!QFileInfo(file).isFile()) {
            proj = 7;
        } else {
            const std::string digits = TimeStampDigits(NowLocal());
            const QString readBack =
                QString::fromStdString(ProjectReadBackFile(orders_.projectDir, digits).string());
            proj = updateArea(StatusLine::Project, AreaId::Project, file, orders_.readProject,
                              readBack);
        }
        if (aborted_) return;
        setStatus(1, firm, proj);
    }
    if (proj == 2 || proj == 7) {
        waitMs(500);
        if (!aborted_) worker_->stopRequest();
    }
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

void TFUpdate::Button2Click() {
    Label1->setText(init() ? "Initialized" : "Error in init");
}

// True means blocked, the reverse of protectionCheck. The check also creates the worker, so
// callers may use worker_ after it.
bool TFUpdate::guardedByProtection() {
    if (protectionCheck()) return false;
    hooks_.warningBox("Protection");
    return true;
}

void TFUpdate::Button12Click() {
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

void TFUpdate::Button5Click() {
    readToChosenFile(AreaId::Firmware);
}
void TFUpdate::Button6Click() {
    writeChosenFile(AreaId::Firmware);
}
void TFUpdate::Button3Click() {
    readToChosenFile(AreaId::ExternalPG);
}
void TFUpdate::Button7Click() {
    writeChosenFile(AreaId::ExternalPG);
}
void TFUpdate::Button8Click() {
    readToChosenFile(AreaId::ExternalVar);
}
void TFUpdate::Button10Click() {
    writeChosenFile(AreaId::ExternalVar);
}

void TFUpdate::Button1Click() {
    if (guardedByProtection()) return;
    worker_->startErase();
}

void TFUpdate::BitBtn1Click() {
    // Before the first action there is no worker to stop.
    if (worker_) worker_->stopRequest();
}

}  // namespace sf
