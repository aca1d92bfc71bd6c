// Every feature of the program, one line each, created at the end of FormCreate.
#include "app/Features.h"

#include "app/FormMain.h"
#include "link/LinkFeature.h"
#include "lists/SlaveListsView.h"
#include "netops/NetOpsFeature.h"
#include "project/ProjectLifecycle.h"
#include "trace/TraceFeature.h"

namespace ms {

void installFeatures(TFormMain& window) {
    window.addFeature(new LinkFeature(window));
    SlaveListsView::install(window);
    window.addFeature(new NetOpsFeature(window));
    window.addFeature(new ProjectLifecycle(window));
    window.addFeature(new TraceFeature(window));
}

}  // namespace ms
