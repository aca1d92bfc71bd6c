#pragma once
// The progress window of jobs started from the engineering panel.
#include <QDialog>

class QProgressBar;
class QTimer;

namespace sf {

class Tarm_SER;

class TFprogress : public QDialog {
    Q_OBJECT
  public:
    TFprogress(Tarm_SER& worker, QWidget* parent = nullptr);
    // Shows the window and starts following the worker's job.
    void follow();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Every 100 ms: the job's progress; the window closes once the worker is idle.
    void followProgress();
    // "Cancel": the worker stops after the block in hand.
    void cancelJob();

    Tarm_SER& worker_;
    QProgressBar* ProgressBar1;
    QTimer* timer_;
};

}  // namespace sf
