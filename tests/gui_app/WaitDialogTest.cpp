// The wait dialog: which files it plays, its show and hide sequence, its button.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/AnimateDialog.h"
#include "app/AnimationView.h"

namespace ms::test {
namespace {

// Drives the wait dialog through its setters and its show and hide calls, and reads the effect
// from the form behind it. A file is either accepted, which keeps its name and sets the animation
// to None, or refused, which empties the name and falls back to CopyFiles. The clips are copies of
// the built-in one; an old target is removed first because QFile::copy does not overwrite. Each
// owner widget is declared before its dialog and so is destroyed after it.
void copyBuiltInClip(const QString& to) {
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(kAnimationResource, to));
}

TEST(WaitDialogTest, StartsWithItsOwnDefaults) {
    QWidget owner;
    TAnimatedialog d(&owner);
    EXPECT_EQ(d.Caption(), "");
    EXPECT_EQ(d.Captionlabel(), QString(80, '-'));
    EXPECT_EQ(d.form().Label1->text(), QString(80, '-'));
    EXPECT_EQ(d.commonAvi(), TAnimatedialog::CommonAvi::CopyFiles);
    EXPECT_EQ(TAnimatedialog::ToQColor(d.Color()), QColor(0x03, 0x4E, 0xA5));
    EXPECT_EQ(d.BorderIcons(), 0);
    EXPECT_EQ(d.CaptionButton(), "click");
    EXPECT_FALSE(d.VisibleButton());
}

TEST(WaitDialogTest, PlaysOnlyReadableAviFilesElseTheCopyAnimation) {
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    copyBuiltInClip(dir + "/clip.avi");
    copyBuiltInClip(dir + "/CLIP2.AVI");
    // The same bytes as the accepted clips under another extension, so the refusal comes from the
    // name alone. The broken file below is the reverse: a fitting name without a playable clip.
    copyBuiltInClip(dir + "/clip.bin");
    QFile broken(dir + "/broken.avi");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("RIFF\x10\0\0\0AVI junk junk");
    broken.close();

    const struct {
        QString file;
        bool plays;
    } cases[] = {
        {dir + "/clip.avi", true},
        {dir + "/CLIP2.AVI", true},
        {dir + "/clip.bin", false},
        {dir + "/missing.avi", false},
        {dir + "/broken.avi", false},
        {dir, false},
        {QString(), false},
    };
    QWidget owner;
    TAnimatedialog d(&owner);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // From a playing clip, a refusal has to drop the old file and not merely ignore the new
        // one.
        d.setFilename(dir + "/clip.avi");  // start from a playing clip each time
        d.setFilename(c.file);
        EXPECT_EQ(d.Filename(), c.plays ? c.file : QString());
        EXPECT_EQ(d.commonAvi(), c.plays ? TAnimatedialog::CommonAvi::None
                                         : TAnimatedialog::CommonAvi::CopyFiles);
        EXPECT_EQ(d.form().Animate1->playsClip(), c.plays);
    }
}

TEST(WaitDialogTest, ShowAndHideRunTheirEventsAndTheAnimation) {
    QWidget owner;
    TAnimatedialog d(&owner);
    QStringList events;
    d.OnFormShow = [&] { events << "show"; };
    d.OnFormClose = [&] { events << "close"; };
    d.OnButtonClick = [&] { events << "click"; };

    d.ShowDialog();
    EXPECT_TRUE(d.form().isVisible());
    EXPECT_FALSE(d.form().isModal());
    EXPECT_TRUE(d.form().Animate1->isRunning());
    // Stepping by hand gives a known frame without waiting for a timer.
    d.form().Animate1->advance();
    EXPECT_EQ(d.form().Animate1->frameIndex(), 1);
    // Hidden button: its click goes nowhere.
    d.form().Button1->click();
    d.HideDialog();
    EXPECT_FALSE(d.form().isVisible());
    EXPECT_FALSE(d.form().Animate1->isRunning());

    // The height is taken while the button is hidden, so the difference below is the room the
    // button adds.
    const int shortHeight = d.form().height();
    d.setVisibleButton(true);
    EXPECT_EQ(d.form().height() - shortHeight,
              TFormanimate::kHeightWithButton - TFormanimate::kHeightWithoutButton);
    d.ShowDialog();
    d.form().Button1->click();
    d.HideDialog();
    // Two clicks were made but one is listed: the first fell while the button was hidden.
    EXPECT_EQ(events, QStringList({"show", "close", "show", "click", "close"}));

    // A failing event handler does not escape.
    d.OnFormShow = [] { throw std::runtime_error("handler failed"); };
    // The exception has to end inside ShowDialog, and the dialog must still accept being hidden
    // afterwards.
    EXPECT_NO_THROW(d.ShowDialog());
    d.HideDialog();
}

}  // namespace
}  // namespace ms::test
