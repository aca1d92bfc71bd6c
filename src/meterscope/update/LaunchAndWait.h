#pragma once
// Starts an updater program with an argument list (no shell) and waits for its end for
// at most a bound, while the calling window keeps painting. The program is started
// detached: when the wait ends first, it keeps running.
#include <QString>
#include <QStringList>

namespace ms {

enum class LaunchResult { Ended, StillRunning, NotStarted };

struct LaunchOutcome {
    LaunchResult result = LaunchResult::NotStarted;
    qint64 pid = 0;
    QString error;  // why the program did not start
};

inline constexpr int kLaunchWaitMs = 149999;

LaunchOutcome LaunchAndWait(const QString& program, const QStringList& arguments,
                            int boundMs = kLaunchWaitMs);

// True while the process `pid` runs (a zombie counts as ended).
bool ProcessRunning(qint64 pid);

// The program file of an updater beside Meterscope: the folder, the name and the
// platform's executable suffix.
QString ProgramBeside(const QString& programFolder, const QString& name);

}  // namespace ms
