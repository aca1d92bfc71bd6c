#pragma once
// Serflash's main window: reads its orders from the command line, runs the automatic
// update sequence on the bootloader worker and shows what it reports in three status
// lines. Without arguments it shows the engineering panel (its controls hidden).
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "BootPort.h"
#include "CommandLine.h"
#include "Tarm_SER.h"
#include "UpdateSequence.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace sf {

// The version the window shows ("Ver. 1.000") and --version prints.
inline constexpr const char* kSerflashVersion = "1.000";

class TFprogress;

class TFUpdate : public QDialog, private UpdateHost {
    Q_OBJECT
  public:
    // Boxes and file choices go through these, so that tests can answer them.
    struct Hooks {
        std::function<void(const QString&)> errorBox;
        std::function<void(const QString&)> warningBox;
        // save: a file to write (default extension ".bin"); empty when cancelled.
        std::function<QString(bool save, const QString& folder)> chooseFile;
        // The port for the worker.
        std::function<std::unique_ptr<BootPort>()> makePort;
        Tarm_SER::Timing timing;
    };

    // `arguments`: the command line without the program name.
    explicit TFUpdate(const QStringList& arguments, Hooks hooks = {}, QWidget* parent = nullptr);
    ~TFUpdate() override;

    // True when the orders named no update: the error box was shown, the program ends.
    bool endRequested() const { return endRequested_; }
    // True once the automatic sequence has ended.
    bool sequenceDone() const { return sequenceDone_; }
    const Orders& orders() const { return orders_; }
    Tarm_SER* worker() const { return worker_.get(); }
    // What the status lines show.
    const UpdateStatus& status() const { return status_; }

    // The engineering panel's actions (its buttons call them).
    void initPort();
    void readProtection();
    void readProgramMemory();
    void writeProgramMemory();
    void readExternalPG();
    void writeExternalPG();
    void readExternalVar();
    void writeExternalVar();
    void eraseExternalMemory();
    // "Reset": the worker stops the job in hand.
    void stopJob();

  signals:
    // The progress timer saw the worker idle and stopped.
    void autoStopped();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildAutoPanel();
    void buildButtonPanel();
    // UpdateHost: the sequence's waits keep the window alive.
    void statusChanged(const UpdateStatus& status) override;
    void progressRestarts() override;
    void wait(int ms) override;
    void followJob() override;
    bool aborted() const override { return aborted_; }

    // 300 ms after the window came up: the automatic sequence.
    void runSequence();
    // Every 100 ms while a job of the sequence runs: its progress, until the worker is idle.
    void followProgress();
    // Every second: job, blocks and error flag of the worker on the hidden panel.
    void showWorkerState();
    // The protection answer on the panel; true when the device may be written.
    bool protectionCheck();
    void ensureWorker();
    bool guardedByProtection();
    void readToChosenFile(AreaId area);
    void writeChosenFile(AreaId area);
    void showProgress();

    Hooks hooks_;
    Orders orders_;
    QString programFolder_;
    std::unique_ptr<Tarm_SER> worker_;
    UpdateStatus status_;
    bool endRequested_ = false;
    bool sequenceDone_ = false;
    bool aborted_ = false;

    QWidget* Panel_Auto = nullptr;
    QWidget* Panel_Button = nullptr;
    QLabel* LInit = nullptr;
    QLabel* LFirm = nullptr;
    QLabel* LProj = nullptr;
    QProgressBar* GPB = nullptr;
    QComboBox* CB_ComPort = nullptr;
    QLabel* initResult_ = nullptr;        // "Label1"
    QLabel* workerState_ = nullptr;       // "Label3"
    QLabel* protectionResult_ = nullptr;  // "Label9"
    QTimer* sequenceStart_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QTimer* workerStateTimer_ = nullptr;
    TFprogress* progress_ = nullptr;
};

// (next - first) * 100 / (last - first), rounded; 0 when either difference is 0.
int ProgressPercent(std::uint32_t first, std::uint32_t next, std::uint32_t last);

}  // namespace sf
