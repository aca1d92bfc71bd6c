#pragma once
// Serflash's main window: reads its orders from the command line, runs the automatic
// update sequence on the bootloader worker and shows the result in three status lines.
// Without arguments it shows the engineering panel (its controls hidden).
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "BootPort.h"
#include "CommandLine.h"
#include "StatusLines.h"
#include "Tarm_SER.h"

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

class TFUpdate : public QDialog {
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
    int statusCode(StatusLine line) const;

    // The engineering panel's actions (the buttons call them).
    void Button2Click();   // Init
    void Button12Click();  // Read Protection
    void Button5Click();   // Read program memory
    void Button6Click();   // Write program memory
    void Button3Click();   // Read ext mem PG
    void Button7Click();   // Write ext mem PG
    void Button8Click();   // Read ext mem Var
    void Button10Click();  // Write ext mem Var
    void Button1Click();   // Del ext memory
    void BitBtn1Click();   // Reset

  signals:
    // T_Auto saw the worker idle and stopped.
    void autoStopped();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildAutoPanel();
    void buildButtonPanel();
    void setStatus(int init, int firmware, int project);
    void T_Avvio_AutoTimer();
    void T_AutoTimer();
    void Timer1Timer();
    void runSequence();
    // Starts the worker on the combo box's port and waits 1200 ms; true when open.
    bool init();
    bool protectionCheck();
    // Writes `file` into `area` and, when asked, reads it back and compares: the final
    // code of the line (2, 5, 6), while the line shows the steps.
    int updateArea(StatusLine line, AreaId area, const QString& file, bool readBack,
                   const QString& readBackFile);
    void startAuto();
    void waitAutoStopped();
    // Lets the window run for `ms` milliseconds.
    void waitMs(int ms);
    bool aborted() const { return aborted_; }
    void ensureWorker();
    bool guardedByProtection();
    void readToChosenFile(AreaId area);
    void writeChosenFile(AreaId area);
    void showProgress();

    Hooks hooks_;
    Orders orders_;
    QString programFolder_;
    std::unique_ptr<Tarm_SER> worker_;
    bool unprotected_ = false;
    int codes_[3] = {0, 0, 0};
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
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label9 = nullptr;
    QTimer* T_Avvio_Auto = nullptr;
    QTimer* T_Auto = nullptr;
    QTimer* Timer1 = nullptr;
    TFprogress* progress_ = nullptr;
};

// (next - first) * 100 / (last - first), rounded; 0 when either difference is 0.
int ProgressPercent(std::uint32_t first, std::uint32_t next, std::uint32_t last);

}  // namespace sf
