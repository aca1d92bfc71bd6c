#include "TFprogress.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "TFUpdate.h"
#include "Tarm_SER.h"

namespace sf {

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
    connect(cancel, &QPushButton::clicked, this, &TFprogress::cancelJob);
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &TFprogress::followProgress);
}

void TFprogress::follow() {
    ProgressBar1->setValue(0);
    show();
    timer_->start();
}

void TFprogress::followProgress() {
    ProgressBar1->setValue(
        ProgressPercent(worker_.firstAddress(), worker_.nextAddress(), worker_.lastAddress()));
    if (worker_.idle()) {
        timer_->stop();
        close();
    }
}

void TFprogress::cancelJob() {
    worker_.stopRequest();
}

void TFprogress::closeEvent(QCloseEvent* event) {
    timer_->stop();
    worker_.closeJob();
    QDialog::closeEvent(event);
}

}  // namespace sf
