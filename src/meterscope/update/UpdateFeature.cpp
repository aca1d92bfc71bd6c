#include "update/UpdateFeature.h"

#include <QAction>

#include "app/FormMain.h"
#include "update/FormBootSer.h"
#include "update/FormBootUDP.h"

namespace ms {

UpdateFeature::UpdateFeature(TFormMain& window)
    : QObject(&window),
      bootSer_(new TFBootSer(
          window.prompter(), window.paths(), [&window] { return window.state().linkChoice; },
          &window)),
      bootUDP_(new TFBootUDP(
          window.prompter(), window.paths(), [&window] { return window.state().link.ipAddress; },
          &window)) {
    setObjectName("UpdateFeature");
    connect(window.action("Update Firmware - Serial Device"), &QAction::triggered, this,
            &UpdateFeature::Update2Click);
    connect(window.action("Update Firmware - Ethernet Device"), &QAction::triggered, this,
            &UpdateFeature::UpdateEthClick);
}

void UpdateFeature::Update2Click() {
    bootSer_->exec();
}

void UpdateFeature::UpdateEthClick() {
    bootUDP_->exec();
}

}  // namespace ms
