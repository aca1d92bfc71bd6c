#include "update/UpdateFeature.h"

#include <QAction>

#include "app/FormMain.h"
#include "update/FormBootSer.h"

namespace ms {

UpdateFeature::UpdateFeature(TFormMain& window)
    : QObject(&window),
      bootSer_(new TFBootSer(
          window.prompter(), window.paths(), [&window] { return window.state().linkKind; },
          &window)) {
    setObjectName("UpdateFeature");
    connect(window.action("Update Firmware - Serial Device"), &QAction::triggered, this,
            &UpdateFeature::Update2Click);
}

void UpdateFeature::Update2Click() {
    bootSer_->exec();
}

}  // namespace ms
