// Closing the window while a bus operation waits: the operation's loop sees the cleared
// flags and unwinds, and nothing it uses is freed under it.
#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "AppFixture.h"
#include "app/AnimateDialog.h"

namespace ms::test {
namespace {

using CloseTest = AppFixture;

// Stands where a link feature stands: owned by the window, used by the waiting loop.
class LinkStandIn : public QObject {
public:
    int polls = 0;
};

struct WaitOutcome {
    bool endedByFlag = false;
    bool linkAliveEveryPoll = true;
    bool windowAliveAfter = false;
};

// A wait like the bus's: flag test, let messages run, 10 ms pause. The bound only keeps
// a broken close from hanging the test.
WaitOutcome waitLikeTheBus(TFormMain& w, QPointer<LinkStandIn> link) {
    QPointer<TFormMain> window(&w);
    WaitOutcome out;
    w.state().operationFlag = true;
    w.host().showWaitDialog();
    for (int i = 0; i < 1000; ++i) {
        if (!w.state().operationFlag) {
            out.endedByFlag = true;
            break;
        }
        w.host().processMessages();
        if (link) ++link->polls;
        else out.linkAliveEveryPoll = false;
        w.clock().sleepMs(10);
    }
    w.host().hideWaitDialog();
    out.windowAliveAfter = !window.isNull();
    return out;
}

TEST_F(CloseTest, CloseArrivingDuringAWaitEndsTheWaitBeforeAnythingIsFreed) {
    const struct {
        const char* name;
        std::function<void(TFormMain&)> close;
    } ways[] = {
        {"close box", [](TFormMain& w) { w.close(); }},
        {"File > Exit", [](TFormMain& w) { w.action("Exit")->trigger(); }},
        {"Exit button", [](TFormMain& w) { w.button("Exit")->click(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TFormMain& w = start();
        auto* link = new LinkStandIn;
        w.addFeature(link);
        QPointer<LinkStandIn> watched(link);
        QStringList sequence;
        w.setProjectCloser([&] {
            sequence << QString("project closed, operation %1")
                            .arg(state_->operationFlag ? "running" : "told to stop");
        });
        QObject::connect(&w, &TFormMain::formClosed, [&] { sequence << "closed"; });
        QTimer::singleShot(30, &w, [&w, &way] { way.close(w); });

        const WaitOutcome out = waitLikeTheBus(w, watched);

        EXPECT_TRUE(out.endedByFlag);
        EXPECT_TRUE(out.linkAliveEveryPoll);
        EXPECT_TRUE(out.windowAliveAfter);
        EXPECT_FALSE(watched.isNull());
        EXPECT_EQ(sequence, QStringList({"project closed, operation told to stop", "closed"}));
        EXPECT_TRUE(w.closed());
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.waitDialog().form().isVisible());
        EXPECT_FALSE(state_->snifferFlag);

        // An operation still unwinding after the close asks nobody.
        prompter_->clear();
        EXPECT_EQ(w.host().message(MessageKind::Error, "No answer", Buttons::Ok), Answer::Ok);
        EXPECT_TRUE(prompter_->questions().empty());

        // The links go with the window, once nothing runs.
        window_.reset();
        EXPECT_TRUE(watched.isNull());
    }
}

// The program's own end: the message loop runs, an operation waits inside it, the close
// box is used; the loop returns once the operation unwound, as in main().
TEST_F(CloseTest, MessageLoopEndsAfterACloseDuringAWait) {
    TFormMain& w = start();
    QObject::connect(&w, &TFormMain::formClosed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    WaitOutcome out;
    bool waitReturned = false;
    bool safetyUsed = false;
    QTimer::singleShot(0, &w, [&] {
        QTimer::singleShot(30, &w, [&w] { w.close(); });
        out = waitLikeTheBus(w, nullptr);
        waitReturned = true;
    });
    // Only there so that a broken end cannot hang the test run.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        safetyUsed = true;
        QCoreApplication::quit();
    });
    safety.start(20000);
    QCoreApplication::exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
    EXPECT_FALSE(safetyUsed);
    EXPECT_TRUE(waitReturned);
    EXPECT_TRUE(out.endedByFlag);
    EXPECT_TRUE(w.closed());
}

// Without a project feature the window asks the save question itself.
TEST_F(CloseTest, SaveQuestionOnlyForUnsavedProject) {
    for (bool saved : {true, false}) {
        TFormMain& w = start();
        w.setProjectCloser({});
        state_->projectSaved = saved;
        prompter_->clear();
        w.close();
        EXPECT_EQ(prompter_->texts().contains("Do you want to save project?"), !saved);
    }
}

TEST_F(CloseTest, SecondCloseDuringTheFirstRunsTheCloseOnce) {
    TFormMain& w = start();
    int closings = 0;
    w.setProjectCloser([&] { ++closings; });
    QTimer::singleShot(0, &w, [&w] { w.close(); });
    w.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(closings, 1);
}

}  // namespace
}  // namespace ms::test
