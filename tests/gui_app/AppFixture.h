#pragma once
// A main window started on temporary folders: the program folder and the home folder
// (HOME, XDG_DATA_HOME) are empty at first, and every message goes to a ScriptedPrompter.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"

namespace ms::test {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        home_ = tmp_.path() + "/home";
        QDir().mkpath(home_);
        oldHome_ = qgetenv("HOME");
        oldData_ = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home_.toUtf8());
        qputenv("XDG_DATA_HOME", (home_ + "/.local/share").toUtf8());
        programFolder_ = tmp_.path() + "/program";
        QDir().mkpath(programFolder_);
    }

    void TearDown() override {
        window_.reset();
        qputenv("HOME", oldHome_);
        if (oldData_.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", oldData_);
    }

    AppPaths paths() const { return AppPaths::fromProgramFolder(programFolder_ + "/"); }

    // Creates the window (FormCreate) without showing it.
    TFormMain& create() {
        window_.reset();
        state_ = std::make_unique<AppState>();
        window_ = std::make_unique<TFormMain>(*state_, paths());
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        window_->setPrompter(std::move(prompter));
        return *window_;
    }

    // Creates and shows the window (FormCreate, FormShow).
    TFormMain& start() {
        TFormMain& w = create();
        w.show();
        return w;
    }

    void writeSettings(const QByteArray& text) {
        QFile f(paths().settingsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir tmp_;
    QString home_;
    QString programFolder_;
    QByteArray oldHome_;
    QByteArray oldData_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<TFormMain> window_;
    ScriptedPrompter* prompter_ = nullptr;
};

}  // namespace ms::test
