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
    void Timer1Timer();
    void BitBtn1Click();

    Tarm_SER& worker_;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;
};

}  // namespace sf
