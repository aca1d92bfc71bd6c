/*
 * Shows the progress of a worker's job in a small dialog and offers to cancel it. A timer reads
 * the worker's addresses every 100 ms and closes the window once the worker is idle. Every way of
 * closing passes through closeEvent, which also closes the job.
 */
#include "TFprogress.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "TFUpdate.h"
#include "Tarm_SER.h"

namespace sf {

// Keeps a reference, so the worker must outlive the window's use. The timer waits for follow().
TFprogress::TFprogress(Tarm_SER& worker, QWidget* parent) : QDialog(parent), worker_(worker) {
    setObjectName("TFprogress");
    setWindowTitle("Progress");
    auto* layout = new QVBoxLayout(this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    layout->addWidget(ProgressBar1);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("BitBtn1");
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &TFprogress::BitBtn1Click);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TFprogress::Timer1Timer);
}

// Can be called again for the next job, so the bar is reset first.
void TFprogress::follow() {
    ProgressBar1->setValue(0);
    show();
    Timer1->start();
}

void TFprogress::Timer1Timer() {
    ProgressBar1->setValue(
        ProgressPercent(worker_.firstAddress(), worker_.nextAddress(), worker_.lastAddress()));
    if (worker_.idle()) {
        Timer1->stop();
        close();
    }
}

// The worker stops after the block in hand.
void TFprogress::BitBtn1Click() {
    // The window stays open until the timer finds the worker idle.
    worker_.stopRequest();
}

void TFprogress::closeEvent(QCloseEvent* event) {
    // The window is reused, so the timer would otherwise keep ticking while it is hidden.
    Timer1->stop();
    worker_.closeJob();
    QDialog::closeEvent(event);
}

}  // namespace sf
