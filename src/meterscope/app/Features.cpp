// Every feature of the program, one line each, created at the end of FormCreate.
#include "app/Features.h"

#include <QAction>

#include "app/FormMain.h"
#include "dialogs/FormMainFIS.h"
#include "link/LinkFeature.h"
#include "lists/MeterKeysFeature.h"
#include "lists/SlaveListsView.h"
#include "monitor/MonitorFeature.h"
#include "netops/CustomFrameFeature.h"
#include "netops/NetOpsFeature.h"
#include "netops/SlaveCommandsFeature.h"
#include "netops/SnifferFeature.h"
#include "project/ExportFeature.h"
#include "project/ProjectLifecycle.h"
#include "project/ReadingsExportFeature.h"
#include "trace/TraceFeature.h"
#include "update/UpdateFeature.h"

namespace ms {

// Needs the finished menus, panels and wait dialog, because features look up their entries on the
// window. The order counts: addFeature records it and the window deletes the features newest
// first, so LinkFeature, added first, outlives the others.
void installFeatures(TFormMain& window) {
    window.addFeature(new LinkFeature(window));
    SlaveListsView::install(window);
    window.addFeature(new NetOpsFeature(window));
    window.addFeature(new SlaveCommandsFeature(window));
    window.addFeature(new CustomFrameFeature(window));
    window.addFeature(new SnifferFeature(window));
    window.addFeature(new MonitorFeature(window));
    window.addFeature(new ProjectLifecycle(window));
    window.addFeature(new MeterKeysFeature(window));
    window.addFeature(new ExportFeature(window));
    window.addFeature(new ReadingsExportFeature(window));
    window.addFeature(new TraceFeature(window));
    window.addFeature(new UpdateFeature(window));
    // The caption is the lookup key and must match the menu text exactly. The window is the
    // connection's context, so the handler, which captures it by reference, cannot run after the
    // window is gone.
    QObject::connect(window.action("Calculate Manufacturer ID"), &QAction::triggered, &window,
                     [&window] { TFormMainFIS::ShowManufacturerCalculator(&window); });
}

}  // namespace ms
