// The desktop's standard keys on the menu entries, and the application icon.
#include <QAction>
#include <QApplication>
#include <QMap>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "MainWindowTest.h"
#include "app/AppIcon.h"

namespace {

// The platform's Quit key; Ctrl+Q where the platform has none (the offscreen one).
QKeySequence quitKeys() {
    const QKeySequence quit(QKeySequence::Quit);
    return quit.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q) : quit;
}

using MenuShortcutsTest = mstest::MainWindowTest;

TEST_F(MenuShortcutsTest, EntriesCarryTheStandardKeysAndShowThem) {
    ms::TFormMain& w = openWindow();
    const struct {
        const char* caption;
        QKeySequence keys;
    } expected[] = {
        {"New Project", QKeySequence(QKeySequence::New)},
        {"Open Project", QKeySequence(QKeySequence::Open)},
        {"Save Project", QKeySequence(QKeySequence::Save)},
        {"Exit", quitKeys()},
        {"About...", QKeySequence(Qt::Key_F1)},
        {"Copy", QKeySequence(QKeySequence::Copy)},
    };
    for (const auto& e : expected) {
        QAction* a = w.action(e.caption);
        ASSERT_NE(a, nullptr) << e.caption;
        EXPECT_FALSE(e.keys.isEmpty()) << e.caption;
        EXPECT_EQ(a->shortcut(), e.keys) << e.caption;
        // Captions stay as they are: the key is shown beside them, not in them.
        EXPECT_EQ(a->text(), e.caption);
    }
    // The popup's Copy answers only inside the popup; the trace pane handles the key.
    EXPECT_EQ(w.action("Copy")->shortcutContext(), Qt::WidgetShortcut);

    // No key is given to two entries.
    QMap<QString, QString> owner;
    for (QAction* a : w.findChildren<QAction*>()) {
        if (a->shortcut().isEmpty()) continue;
        const QString key = a->shortcut().toString();
        EXPECT_FALSE(owner.contains(key))
            << key.toStdString() << " on " << owner.value(key).toStdString() << " and "
            << a->text().toStdString();
        owner.insert(key, a->text());
    }
}

TEST_F(MenuShortcutsTest, QuitKeyRunsExit) {
    ms::TFormMain& w = openWindow();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QSignalSpy closed(&w, &ms::TFormMain::formClosed);
    QTest::keySequence(&w, quitKeys());
    EXPECT_TRUE(closed.count() == 1 || closed.wait(2000));
    EXPECT_FALSE(w.isVisible());
}

TEST(AppIconTest, DrawnAtEverySizeAndNotBlank) {
    const QIcon icon = ms::appIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : ms::kAppIconSizes) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage image = ms::drawAppIcon(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent corners, the dial's white in the middle.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        EXPECT_GT(qGray(image.pixel(size / 2, size / 3)), 230) << size;
    }
}

}  // namespace
