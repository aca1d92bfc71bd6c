#pragma once
// The real main window with every feature installed, on temporary folders, answering
// through a scripted prompter.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "dialogs/FormTCP.h"
#include "link/LinkFeature.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace mstest {

using TraceLine = std::pair<QString, QColor>;

class MainWindowTest : public ::testing::Test {
protected:
    // Shows the window; what the start asked is cleared from the prompter.
    ms::TFormMain& openWindow(const ms::AppPaths& paths) {
        window = std::make_unique<ms::TFormMain>(state, paths);
        auto scripted = std::make_unique<ms::ScriptedPrompter>();
        prompter = scripted.get();
        window->setPrompter(std::move(scripted));
        window->show();
        prompter->clear();
        return *window;
    }
    // Program and common data folders inside dir.
    ms::TFormMain& openWindow() {
        return openWindow(
            ms::AppPaths::fromFolders(dir.filePath("program"), dir.filePath("data")));
    }

    // The trace pane's lines from line `from` on, with their colours.
    std::vector<TraceLine> traceLines(int from = 0) const {
        std::vector<TraceLine> lines;
        const ms::TracePane* pane = window->feature<ms::TraceFeature>()->pane();
        for (int i = from; i < pane->lineCount(); ++i)
            lines.emplace_back(pane->lineText(i), pane->lineColor(i));
        return lines;
    }

    QTemporaryDir dir;
    ms::AppState state;
    std::unique_ptr<ms::TFormMain> window;
    ms::ScriptedPrompter* prompter = nullptr;
};

// The same as the program runs it: HOME in dir/home (so the common data folder is
// there too), the program folder dir/program, and dir/ports for serial device links.
class EndToEndTest : public MainWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo::exists(METERSCOPE_BIN_DIR "/meterscope-sim"))
            << "build the target meterscope-sim first";
        ASSERT_TRUE(dir.isValid());
        oldHome_ = qgetenv("HOME");
        oldData_ = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", (dir.path() + "/home").toUtf8());
        qputenv("XDG_DATA_HOME", (dir.path() + "/home/.local/share").toUtf8());
        QDir().mkpath(dir.path() + "/program");
        QDir().mkpath(dir.path() + "/ports");
    }
    void TearDown() override {
        window.reset();
        qputenv("HOME", oldHome_);
        if (oldData_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldData_);
    }

    ms::TFormMain& openProgramWindow() {
        return openWindow(ms::AppPaths::fromProgramFolder(dir.path() + "/program/"));
    }

    // "Connect..." with the dialog filled in by `fill` while it runs modally; the dialog's
    // "Connect" is pressed after it, and a dialog still open (a failed connect) is closed.
    void connectThroughDialog(const std::function<void(ms::TFormTCP&)>& fill) {
        QTimer::singleShot(0, window.get(), [&] {
            auto& dialog = window->feature<ms::LinkFeature>()->dialog();
            fill(dialog);
            dialog.findChild<QPushButton*>("Button1")->click();
            if (dialog.isVisible()) dialog.reject();
        });
        window->action("Connect...")->trigger();
    }

private:
    QByteArray oldHome_, oldData_;
};

}  // namespace mstest
