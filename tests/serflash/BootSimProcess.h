/*
 * Starts the simulator in the constructor and waits for its link, so a test checks started() first
 * and then hands port() to the code under test. Memory is read from the dump files, which are
 * written at the simulator's end; asking for memory therefore ends the process, and no device
 * traffic can follow. The destructor ends it too if no earlier step did.
 */
#pragma once
// meterscope-bootsim as a child process: the bootloader on a pseudo-terminal reachable
// as folder/tty; its memory is dumped to folder/mem.program and folder/mem.external
// when it ends.
#include <sys/prctl.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <csignal>

namespace sftest {

class BootSimProcess {
  public:
    BootSimProcess(const QString& folder, const QStringList& extra) : folder_(folder) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs in the child before the program is loaded: the kernel then sends it SIGTERM when
        // its parent goes, so a crashed test run leaves no simulator behind.
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-bootsim"),
                       QStringList{"--link", port(), "--dump", folder + "/mem"} + extra);
        // A running process is not enough, because the link appears a little later; the event loop
        // is turned until it exists.
        started_ = process_.waitForStarted(5000) &&
                   QTest::qWaitFor([&] { return QFileInfo::exists(port()); }, 5000);
    }
    ~BootSimProcess() { stop(); }
    BootSimProcess(const BootSimProcess&) = delete;
    BootSimProcess& operator=(const BootSimProcess&) = delete;

    bool started() const { return started_; }
    QString port() const { return folder_ + "/tty"; }
    // Ends the simulator; its memory is then in the dump files.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    QByteArray programMemory(quint32 address, qint64 size) {
        return memory("program", address, size);
    }
    QByteArray externalMemory(quint32 address, qint64 size) {
        return memory("external", address, size);
    }
    // Gives an empty array when the dump cannot be opened, and fewer than size bytes when it ends
    // early.
    QByteArray memory(const QString& which, quint32 address, qint64 size) {
        stop();
        QFile f(folder_ + "/mem." + which);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(address)) return {};
        return f.read(size);
    }

  private:
    QString folder_;
    QProcess process_;
    bool started_ = false;
};

}  // namespace sftest
