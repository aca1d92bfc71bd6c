// The trace under a long scan or sniffer run: 100,000 coloured lines written the way
// the bus writes them (append, then let window messages run) into the shown main window,
// then the same trace saved as "Memo_Trace.rtf" and loaded back.
// Then a 16 MiB trace of empty lines (the most lines a file of that size holds) is
// loaded into a fresh pane.
// Prints time and resident memory growth; targets: appends under 3 s and under 200 MB,
// save + load under 1 s, the empty-line trace's peak under 12 times its size (each
// empty line costs the pane 32 bytes against 6 in the file).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "AppState.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Prompter.h"
#include "trace/TraceFeature.h"
#include "trace/TracePane.h"

namespace {

long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

long ResidentKiB() { return StatusKiB("VmRSS:"); }

// Loads a trace of nothing but empty lines into a fresh pane; the growth of the peak
// resident size in KiB, or -1 when the load failed.
long EmptyLinesPeakKiB(const QString& path, qint64 bytes) {
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return -1;
        const QByteArray head = "{\\rtf1\\ansi{\\colortbl ;\\red0\\green0\\blue255;}\n";
        f.write(head);
        const QByteArray line = "\\par\n";
        QByteArray chunk;
        for (int i = 0; i < 4096; ++i) chunk += line;
        for (qint64 left = bytes - head.size() - 2; left > 0; left -= chunk.size())
            f.write(left >= chunk.size() ? chunk : chunk.left(static_cast<int>(left / 5 * 5)));
        f.write("}\n");
    }
    // Clear the peak so that it measures this load only (written 5 to clear_refs).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = StatusKiB("VmHWM:");
    ms::TracePane pane;
    QString error;
    if (!pane.loadRtf(path, &error)) {
        std::printf("failed: %s\n", qPrintable(error));
        return -1;
    }
    return StatusKiB("VmHWM:") - before;
}

// Bus traffic as a scan writes it: a request, a long answer, now and then an error.
std::string HexFrame(int seed, int length) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < length; ++i) {
        const int b = (seed * 31 + i * 7) & 0xFF;
        out += digits[b >> 4];
        out += digits[b & 15];
        if (i + 1 < length) out += ' ';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    constexpr int kLines = 100000;

    QTemporaryDir folder;
    ms::AppState state;
    ms::TFormMain window(state, ms::AppPaths::fromFolders(folder.filePath("program"),
                                                          folder.filePath("data")));
    window.setPrompter(std::make_unique<ms::ScriptedPrompter>());
    window.show();
    for (int i = 0; i < 10; ++i) app.processEvents();
    ms::TracePane* pane = window.feature<ms::TraceFeature>()->pane();

    std::vector<std::pair<std::string, ms::TraceColor>> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        switch (i % 5) {
            case 0: lines.emplace_back("Tx: 10 7B " + HexFrame(i, 3), ms::TraceColor::Blue); break;
            case 1: lines.emplace_back("Rx: 68 " + HexFrame(i, 40), ms::TraceColor::Green); break;
            case 2: lines.emplace_back("Error: The device have never replied!", ms::TraceColor::Red); break;
            case 3: lines.emplace_back("Another REQ_UD2 required!", ms::TraceColor::Navy); break;
            default: lines.emplace_back("--Scan through Primary Address--", ms::TraceColor::Black);
        }
    }

    app.processEvents();
    const long rssBefore = ResidentKiB();
    QElapsedTimer timer;
    timer.start();
    for (const auto& [text, color] : lines) {
        window.host().appendTrace(text, color);
        window.host().processMessages();
    }
    pane->syncView();
    app.processEvents();
    const double appendMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const long rssGrowth = ResidentKiB() - rssBefore;

    const QString path = folder.filePath("Memo_Trace.rtf");
    QString error;
    timer.restart();
    const bool saved = pane->saveRtf(path, &error);
    const double saveMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    const bool loaded = saved && pane->loadRtf(path, &error);
    const double loadMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;

    std::printf("trace append: %d lines, append + processEvents each: %.0f ms (%.1f us/line), "
                "RSS growth %.1f MB  [targets < 3000 ms, < 200 MB]\n",
                kLines, appendMs, appendMs * 1000.0 / kLines, rssGrowth / 1024.0);
    std::printf("trace file:   %.1f MB, save %.0f ms, load %.0f ms, together %.0f ms  "
                "[target < 1000 ms]\n",
                QFile(path).size() / 1e6, saveMs, loadMs, saveMs + loadMs);
    if (!loaded) {
        std::printf("failed: %s\n", qPrintable(error));
        return 1;
    }
    constexpr qint64 kEmptyTrace = 16LL << 20;
    const long emptyPeak = EmptyLinesPeakKiB(folder.filePath("Empty_Trace.rtf"), kEmptyTrace);
    std::printf("empty lines:  %.1f MB file, peak growth %.1f MB (%.1f times the file)  "
                "[target < 12 times]\n",
                kEmptyTrace / 1e6, emptyPeak / 1024.0, emptyPeak * 1024.0 / kEmptyTrace);
    const bool ok = pane->lineCount() >= kLines && appendMs < 3000 && rssGrowth < 200 * 1024 &&
                    saveMs + loadMs < 1000 && emptyPeak >= 0 &&
                    emptyPeak * 1024 < 12 * kEmptyTrace;
    std::printf("%s\n", ok ? "within targets" : "OUTSIDE TARGETS");
    return ok ? 0 : 1;
}
