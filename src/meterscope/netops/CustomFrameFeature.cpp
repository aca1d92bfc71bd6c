/*
 * Ties the menu entry to a modal dialog that is built at first use on the main window's bus; once
 * that window has closed, a click does nothing.
 */
#include "netops/CustomFrameFeature.h"

#include <QAction>

#include "app/FormMain.h"
#include "netops/FormSend.h"

namespace ms {

CustomFrameFeature::CustomFrameFeature(TFormMain& window) : QObject(&window), window_(window) {
    if (QAction* action = window.action("Send Custom String..."))
        connect(action, &QAction::triggered, this, &CustomFrameFeature::SendCustomString1Click);
}

TFormSend& CustomFrameFeature::dialog() {
    // The window owns the dialog; the QPointer turns null should it be deleted.
    if (!dialog_) dialog_ = new TFormSend(window_.bus(), &window_);
    return *dialog_;
}

void CustomFrameFeature::SendCustomString1Click() {
    if (window_.closed()) return;
    dialog().exec();
}

}  // namespace ms
