#pragma once
// The main window: menus, the slave / trace / variable areas, the status bar, the start
// and end of the program. Features (QObjects created in Features.cpp) fill the holders
// and connect to the actions.
#include <QHash>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/Prompter.h"
#include "app/QtHost.h"
#include "bus/SteadyClock.h"
#include "bus/Bus.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;

namespace ms {

class TAnimatedialog;
class TFormhelp;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    TFormMain(AppState& state, const AppPaths& paths, QWidget* parent = nullptr);
    ~TFormMain() override;

    AppState& state() { return state_; }
    const AppPaths& paths() const { return paths_; }
    Bus& bus() { return bus_; }
    QtHost& host() { return host_; }
    Clock& clock() { return clock_; }

    // The window's prompter. The reference stays valid for the window's life: it
    // forwards to whatever setPrompter installed last.
    Prompter& prompter() { return prompter_; }
    void setPrompter(std::unique_ptr<Prompter> prompter);

    // Every menu, menu entry and popup entry by its caption (also its objectName).
    QAction* action(const QString& caption) const;
    QMenu* slavePopup() const { return slavePopup_; }   // "PopupSlave"
    QMenu* tracePopup() const { return tracePopup_; }   // "PopupMenu1"

    QWidget* slaveGridHolder() const { return slaveGridHolder_; }
    QWidget* variableGridHolder() const { return variableGridHolder_; }
    QWidget* traceHolder() const { return traceHolder_; }
    QSplitter* splitter() const { return splitter_; }

    QLabel* label(Label which) const;
    // "STOP", "Save Log", "Clear Log", "Exit".
    QPushButton* button(const QString& caption) const;
    // The sniffer's gap selector ComboBox1 (hidden except while the sniffer runs).
    QComboBox* gapSelector() const { return ComboBox1_; }
    // Status bar panels: 0 connection state, 1 project.
    QLabel* statusPanel(int index) const;
    void setConnectionStatus(bool connected);
    void setProjectStatus(const QString& projectName);

    TAnimatedialog& waitDialog() { return *waitDialog_; }
    TFormhelp& aboutBox() { return *aboutBox_; }

    // Features: QObjects owned by the window, destroyed before the bus.
    void addFeature(QObject* feature);
    template <class F>
    F* feature() const {
        for (QObject* f : features_)
            if (auto* p = dynamic_cast<F*>(f)) return p;
        return nullptr;
    }

    // Project loading at start, when the settings name an existing project folder.
    // Returns false when the load failed (and changed nothing). Without a load that ran
    // (no loader installed, no usable settings, or a failed load) the first scan table
    // entry is enabled; a folder without a project file sets the scan table only.
    using ProjectLoader = std::function<bool()>;
    void setProjectLoader(ProjectLoader loader) { projectLoader_ = std::move(loader); }
    // The project-closing step run when the window closes (asks about unsaved changes).
    // It returns false when the user keeps the project open (a save that failed), and the
    // window then stays open. Without one installed, the window only asks the save question.
    using ProjectCloser = std::function<bool()>;
    void setProjectCloser(ProjectCloser closer) { projectCloser_ = std::move(closer); }
    template <class F>
        requires std::is_void_v<std::invoke_result_t<F&>>
    void setProjectCloser(F closer) {
        projectCloser_ = [closer]() mutable {
            closer();
            return true;
        };
    }

    // Results of the start sequence.
    bool animationExtracted() const { return animationExtracted_; }
    QString animationFile() const { return paths_.defaultProjectDir + "/build.avi"; }
    QChar decimalSeparator() const { return decimalSeparator_; }
    // True once FormClose ran: the window is gone, nobody is asked anything any more.
    bool closed() const { return closed_; }

signals:
    // End of FormShow: features finish their part of the start (grid focus, columns).
    void formShown();
    // FormClose is done: link features close their ports now. The objects themselves
    // are destroyed with the window, after the event loop returned.
    void formClosed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormClose();
    void buildMenus();
    void buildPanels();
    void buildStatusBar();
    QAction* addEntry(QMenu* menu, const QString& caption);
    void Exit1Click();
    void About1Click();
    void btnstopClick();
    bool closeProject();

    AppState& state_;
    AppPaths paths_;
    SteadyClock clock_;
    QtHost host_;
    Bus bus_;
    ForwardingPrompter prompter_;
    QHash<QString, QAction*> actions_;
    QHash<QString, QPushButton*> buttons_;
    std::vector<QObject*> features_;
    ProjectLoader projectLoader_;
    ProjectCloser projectCloser_;

    QMenu* slavePopup_ = nullptr;
    QMenu* tracePopup_ = nullptr;
    QWidget* slaveGridHolder_ = nullptr;
    QWidget* variableGridHolder_ = nullptr;
    QWidget* traceHolder_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QLabel* LabelNumslave_ = nullptr;
    QLabel* slavefound_ = nullptr;
    QLabel* Labelscan2_ = nullptr;
    QComboBox* ComboBox1_ = nullptr;
    QLabel* statusPanels_[2] = {nullptr, nullptr};
    TAnimatedialog* waitDialog_ = nullptr;
    TFormhelp* aboutBox_ = nullptr;

    bool animationExtracted_ = false;
    bool defaultDirCreated_ = false;
    bool shownOnce_ = false;
    bool closing_ = false;
    bool closed_ = false;
    QChar decimalSeparator_;
};

}  // namespace ms
