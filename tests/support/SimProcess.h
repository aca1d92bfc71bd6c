#pragma once
// meterscope-sim as a child process of an end-to-end test. It ends with the test, even
// when the test process dies.
#include <sys/prctl.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <csignal>

namespace mstest {

class SimProcess {
public:
    // Writes `busText` as the bus description into `folder` and starts the simulator on it
    // with the `extra` options; it logs every byte to folder/sim.log.
    SimProcess(const QString& folder, const char* busText, const QStringList& extra)
        : log_(folder + "/sim.log") {
        QFile bus(folder + "/bus.txt");
        if (bus.open(QIODevice::WriteOnly)) bus.write(busText);
        bus.close();
        start(folder + "/bus.txt", extra);
    }
    // The bus file as it is (the demo bus, whose telegrams lie beside it).
    SimProcess(const QString& folder, const QString& busFile, const QStringList& extra)
        : log_(folder + "/sim.log") {
        start(busFile, extra);
    }
    ~SimProcess() { stop(); }
    // Ends the simulator, as a pulled USB adapter ends the device.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return started_; }
    // True once the simulator's log holds a line ending in `tail` (e.g.
    // "from-pc serial A5 5A 84 03 01 87").
    bool logged(const QString& tail) const {
        return QTest::qWaitFor(
            [&] {
                QFile f(log_);
                if (!f.open(QIODevice::ReadOnly)) return false;
                for (const QByteArray& line : f.readAll().split('\n'))
                    if (QString::fromUtf8(line).trimmed().endsWith(tail)) return true;
                return false;
            },
            3000);
    }

private:
    void start(const QString& busFile, const QStringList& extra) {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start(QStringLiteral(METERSCOPE_BIN_DIR "/meterscope-sim"),
                       QStringList{"--bus", busFile, "--log", log_} + extra);
        started_ = process_.waitForStarted(5000);
    }

    QString log_;
    QProcess process_;
    bool started_ = false;
};

}  // namespace mstest
