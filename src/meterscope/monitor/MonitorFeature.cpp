/*
 * Ties one monitor and its window to the main window. The constructor connects the menu entries,
 * "STOP", the disconnect signal and the closing of the main window, and skips actions and buttons
 * that are not there. A stop goes through the window's StopClick when the window exists, because
 * that also halts its round timer and redraws it. Loading replaces the watch list and log path and
 * then updates the window; saving writes them back unless the folder was marked as unreadable.
 */
#include "monitor/MonitorFeature.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include "app/FormMain.h"
#include "app/Prompter.h"
#include "link/LinkFeature.h"
#include "lists/SlaveListsView.h"
#include "monitor/MonitorWindow.h"
#include "netops/MonitorSetup.h"
#include "netops/SlaveLookup.h"

namespace ms {

MonitorFeature::MonitorFeature(TFormMain& window) : QObject(&window), main_(window), monitor_(window.bus()) {
    setObjectName("MonitorFeature");
    if (QAction* entry = window.action("Monitor..."))
        connect(entry, &QAction::triggered, this, &MonitorFeature::MonitorClick);
    if (QAction* entry = window.action("Add to Monitor"))
        connect(entry, &QAction::triggered, this, &MonitorFeature::AddToMonitorClick);
    // The window's "STOP" ends the monitor too, also while it waits between rounds.
    if (QPushButton* stop = window.button("STOP"))
        connect(stop, &QPushButton::clicked, this, [this] {
            if (window_ && monitor_.running()) window_->StopClick();
        });
    // "Disconnect" stops a running monitor first and says so.
    if (auto* link = window.feature<LinkFeature>())
        connect(link, &LinkFeature::disconnecting, this, [this] {
            if (!monitor_.running()) return;
            if (window_)
                window_->StopClick();
            else
                monitor_.stop();
            main_.prompter().ask(MessageKind::Information, kMonitorStoppedByDisconnect, Buttons::Ok);
        });
    // A lost link is opened again as it was connected, while the run waits.
    monitor_.setLinkReopener([this]() -> std::string {
        // Looked up at each call, so no pointer to the link feature is kept.
        auto* link = main_.feature<LinkFeature>();
        return link ? link->reopen() : std::string("there is no link to reopen");
    });
    connect(&window, &TFormMain::formClosed, this, [this] {
        if (!window_) return;
        window_->StopClick();
        window_->hide();
    });
}

MonitorFeature::~MonitorFeature() {
    // The window's callbacks point into the monitor: they go first.
    monitor_.onMeterRead = nullptr;
    monitor_.onRoundDone = nullptr;
    monitor_.onStateChanged = nullptr;
    monitor_.setLinkReopener(nullptr);
    monitor_.stop();
}

MonitorWindow& MonitorFeature::window() {
    if (!window_) {
        window_ = new MonitorWindow(main_, monitor_);
        window_->takeSetup(logPath_);
    }
    return *window_;
}

void MonitorFeature::MonitorClick() {
    MonitorWindow& w = window();
    w.refresh();
    w.show();
    w.raise();
    w.activateWindow();
}

void MonitorFeature::AddToMonitorClick() {
    auto* lists = main_.feature<SlaveListsView>();
    if (!lists) return;
    // The row leads to the meter through its primary cell; if any step finds nothing, the click
    // does nothing.
    const auto selected = lists->selectedRow();
    if (!selected) return;
    const auto entry = SelectedEntry::Find(main_.state(), selected->primaryCell);
    if (!entry) return;
    monitor_.addMeter(MonitorTargetOf(entry->found()));
    MonitorClick();
}

namespace {
// The absolute path, so that a relative and an absolute spelling of one folder give the same mark.
QString Key(const QString& folder) { return QFileInfo(folder).absoluteFilePath(); }
}  // namespace

QString MonitorFeature::saveSetup(const QString& folder) {
    const QString file = QDir(folder).filePath(kMonitorFileName);
    if (unreadable_.contains(Key(folder)))
        return "The monitor settings " + file + " could not be read when the project was opened, so they are "
               "not saved over.";
    // With a file already there an empty list is written too, so removing the last meter is not
    // undone at the next opening.
    if (monitor_.meters().empty() && !QFileInfo::exists(file)) return {};
    // A run's own log path replaces the loaded one; before a run the loaded path is written back
    // unchanged.
    if (!monitor_.logPath().empty()) logPath_ = QString::fromStdString(monitor_.logPath());
    const std::string error =
        SaveMonitorSetup(folder.toStdString(), SetupOf(monitor_, logPath_.toStdString()));
    return QString::fromStdString(error);
}

void MonitorFeature::loadSetup(const QString& folder) {
    MonitorSetup setup;
    bool found = false;
    const std::string error = LoadMonitorSetup(folder.toStdString(), setup, found);
    if (!error.empty()) {
        // The list watched so far and a run in progress are left alone; the mark holds until this
        // folder loads without an error.
        unreadable_.insert(Key(folder));
        main_.host().appendTrace(error, TraceColor::Red);
        main_.prompter().ask(MessageKind::Error, QString::fromStdString(error), Buttons::Ok);
        return;
    }
    unreadable_.remove(Key(folder));
    if (!found) return;
    if (window_) window_->StopClick();
    monitor_.stop();
    // Only after the stop, so that no run goes on over a list being replaced.
    ApplySetup(monitor_, setup);
    logPath_ = QString::fromStdString(setup.logPath);
    if (window_) {
        // Before refresh, since the plots still hold indices into the old list.
        window_->takeSetup(logPath_);
        window_->refresh();
    }
}

}  // namespace ms
