/*
 * Starts a program detached, then polls its process id from a nested event loop until the process
 * is gone or the time bound has passed. LaunchAndWait leaves the result at NotStarted on its early
 * returns and otherwise takes it from ProcessRunning.
 */
#include "update/LaunchAndWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <signal.h>

#include <cerrno>
#endif

namespace ms {

bool ProcessRunning(qint64 pid) {
#ifdef Q_OS_UNIX
    // For kill, 0 and negative ids address process groups, not one process.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // An ended process nobody reaped yet is a zombie: it runs no more.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The name in parentheses may itself contain ')', so the last one counts: in "42 (a) b) Z"
        // it is at 8 and the state at 10.
        const int close = text.lastIndexOf(')');
        if (close >= 0 && close + 2 < text.size() && text[close + 2] == 'Z') return false;
    }
    return true;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

QString ProgramBeside(const QString& programFolder, const QString& name) {
#ifdef Q_OS_WIN
    const QString suffix = ".exe";
#else
    const QString suffix;
#endif
    return QDir(programFolder).filePath(name + suffix);
}

LaunchOutcome LaunchAndWait(const QString& program, const QStringList& arguments, int boundMs) {
    LaunchOutcome outcome;
    if (!QFileInfo(program).isFile()) {
        outcome.error = "the file does not exist";
        return outcome;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    if (!process.startDetached(&outcome.pid)) {
        outcome.error = process.errorString();
        return outcome;
    }
    // Checked every 10 ms; the window's events run in between, user input to other
    // windows is blocked by the caller's modality.
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!ProcessRunning(outcome.pid) || elapsed.elapsed() > boundMs) loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Asked afresh, so a program that ended right at the bound still counts as Ended.
    outcome.result = ProcessRunning(outcome.pid) ? LaunchResult::StillRunning : LaunchResult::Ended;
    return outcome;
}

}  // namespace ms
