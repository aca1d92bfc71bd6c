#pragma once
// A trace pane shown on its own, with a short trace of a primary read, and the lines of
// a pane as text and colour for comparing.
#include <gtest/gtest.h>

#include <QColor>
#include <QTemporaryDir>
#include <QTest>
#include <ostream>
#include <vector>

#include "trace/TracePane.h"

namespace ms {

inline const QColor kBlack(0, 0, 0), kBlue(0, 0, 255), kGreen(0, 128, 0), kRed(255, 0, 0),
    kNavy(0, 0, 128);

struct Shown {
    QString text;
    QColor color;
    bool operator==(const Shown&) const = default;
};

inline void PrintTo(const Shown& s, std::ostream* os) {
    *os << '"' << s.text.toStdString() << "\" " << s.color.name().toStdString();
}

inline std::vector<Shown> LinesOf(const TracePane& pane) {
    std::vector<Shown> out;
    for (int i = 0; i < pane.lineCount(); ++i) out.push_back({pane.lineText(i), pane.lineColor(i)});
    return out;
}

class TracePaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        pane.resize(400, 200);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }
    // A trace of a primary read after "Clear All": header, frame, answer, error, note.
    void fillReadTrace() {
        pane.clearAll();
        pane.appendLine("--Scan through Primary Address--", TraceColor::Black);
        pane.appendLine("Tx: 10 7B 05 80 16", TraceColor::Blue);
        pane.appendLine("Rx: E5", TraceColor::Green);
        pane.appendLine("Error: The device have never replied!", TraceColor::Red);
        pane.appendLine("Another REQ_UD2 required!", TraceColor::Navy);
    }
    QString tempFile(const char* name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    TracePane pane;
};

}  // namespace ms
