// The custom frame dialog through its widgets and real key events, sending to the
// simulated master on a virtual clock; and the "Change Baudrate" form of TFormMainFIS.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "AttachedLink.h"
#include "../bus/TestHost.h"
#include "AppState.h"
#include "bus/Bus.h"
#include "dialogs/FormMainFIS.h"
#include "netops/FormSend.h"
#include "sim/InProcessMaster.h"

namespace {

using ms::Bytes;

// Expected when no meter answers, as for address 7 below, and also for input that holds no token
// at all, such as an empty or blank field.
const char* const kFailed = "Attention. The requested operation has failed, try again.";
// A text the field stopped at its limit (10001 bytes with up to 8 characters each).
const char* const kFieldFull =
    "The text is longer than the field takes (80008 characters), so the frame is not known whole and "
    "was not sent.";

class FormSend : public ::testing::Test {
  protected:
    FormSend() {
        sim::MeterDefinition meter;
        meter.primary = 5;
        meter.id = "00000005";
        meter.telegrams = {Bytes{0x04, 0x13, 0x10, 0x27, 0x00, 0x00}};
        model.slaves = {meter};
        attached.use(bus, ms::LinkKind::Com, &master);
        state.connected = true;
        state.current = {4, 2};
        dialog.show();
    }

    QLineEdit* edit() { return dialog.findChild<QLineEdit*>("Edit1"); }
    QPlainTextEdit* memo() { return dialog.findChild<QPlainTextEdit*>("Memo1"); }
    void click(const char* name) {
        QTest::mouseClick(dialog.findChild<QPushButton*>(name), Qt::LeftButton);
    }
    // Returns the frames that went from the PC to the master, in log order and since the last
    // clearLog(). A test that sends more than once has to clear the log first, or earlier frames
    // show up in the comparison.
    std::vector<Bytes> sent() const {
        std::vector<Bytes> out;
        for (const auto& e : master.log())
            if (e.direction == sim::Direction::FromPc) out.push_back(e.bytes);
        return out;
    }

    sim::BusModel model;
    sim::VirtualClock clock;
    sim::InProcessMaster master{model, clock};
    ms::AppState state;
    mstest::TestHost host;
    ms::Bus bus{state, clock, host};
    mstest::AttachedLink attached;
    ms::TFormSend dialog{bus};
};

TEST_F(FormSend, LayoutAndCaptions) {
    QStringList labels;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains("Insert the string to send to a slave device."));
    EXPECT_TRUE(labels.contains("Frame read:"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("button1")->text(), "Send");
    EXPECT_EQ(dialog.findChild<QPushButton*>("Button4")->text(), "Copy");
    EXPECT_EQ(dialog.findChild<QPushButton*>("Button3")->text(), "Clear");
    EXPECT_EQ(dialog.findChild<QPushButton*>("Button2")->text(), "Close");
    EXPECT_TRUE(memo()->isReadOnly());
}

// Typed blanks and commas do not decide the grouping; the digits are paired anew from the left. "6
// 8,1g f" leaves 6, 8, 1, f and becomes "68 1f", while "1040F" ends in a lone F. The letter case
// stays as typed.
TEST_F(FormSend, TypingKeepsHexDigitsInPairs) {
    struct Case {
        const char* keys;
        const char* text;
    };
    const Case cases[] = {
        {"681f", "68 1f"},     {"1040F", "10 40 F"},        {" ,g", ""},
        {"6 8,1g f", "68 1f"}, {"aBcDeF09", "aB cD eF 09"},
    };
    for (const auto& c : cases) {
        edit()->clear();
        QTest::keyClicks(edit(), c.keys);
        EXPECT_EQ(edit()->text(), c.text) << c.keys;
        // Reformatting replaces the text, so the cursor has to end up behind the last character,
        // or the next key would land in the middle.
        EXPECT_EQ(edit()->cursorPosition(), edit()->text().size());
    }
    // Characters outside ASCII and the blank change nothing.
    edit()->clear();
    QTest::keyClicks(edit(), "12");
    // The last of these is a full-width zero, which Unicode counts as a digit; a check for digits
    // in general would let it through. The text is passed with the event because keyClicks() works
    // from ASCII characters.
    for (const QString& text :
         {QString::fromUtf8("é"), QString::fromUtf8("€"), QString::fromUtf8("０")})
        QTest::sendKeyEvent(QTest::Click, edit(), Qt::Key_unknown, text, Qt::NoModifier);
    EXPECT_EQ(edit()->text(), "12");
    // Backspace is taken; a lone digit then stands alone.
    QTest::keyClicks(edit(), "34");
    QTest::keyClick(edit(), Qt::Key_Backspace);
    EXPECT_EQ(edit()->text(), "12 3");
}

TEST_F(FormSend, SendShowsTheAnswerWithItsTrailingBlank) {
    QTest::keyClicks(edit(), "1040054516");
    // An M-Bus short frame: start 10, control 40, address 05, checksum 45 and stop 16. The
    // checksum is the sum of control and address, 40h + 05h = 45h. The meter acknowledges with the
    // single character E5.
    ASSERT_EQ(edit()->text(), "10 40 05 45 16");
    // Set beforehand so that the check below proves that the send resets it; otherwise it could
    // pass on the initial value.
    state.snifferFlag = true;
    click("button1");
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x10, 0x40, 0x05, 0x45, 0x16}}));
    EXPECT_EQ(memo()->toPlainText(), "E5 ");
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.trace.empty());
    EXPECT_FALSE(state.snifferFlag);
    EXPECT_FALSE(state.operationFlag);
    EXPECT_EQ(edit()->text(), "10 40 05 45 16");

    click("Button4");
    EXPECT_EQ(QApplication::clipboard()->text(), "E5 ");
    click("Button3");
    EXPECT_TRUE(memo()->toPlainText().isEmpty());

    // A failed send empties the memo first and keeps the input.
    click("button1");
    ASSERT_EQ(memo()->toPlainText(), "E5 ");
    // Address 7 with a matching checksum, 40h + 07h = 47h. The frame is well formed, so the
    // failure comes from nobody answering and not from the input.
    edit()->setText("10 40 07 47 16");
    click("button1");
    EXPECT_TRUE(memo()->toPlainText().isEmpty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, kFailed);
    EXPECT_EQ(edit()->text(), "10 40 07 47 16");
}

// setText() raises no key event, so the pairing done while typing does not run and "Send" has to
// parse the raw text. A lone digit counts as a byte, 5 as 05. With several bad tokens the message
// names the first: "zz ,, 1FF" reports zz.
TEST_F(FormSend, TextPutInWithoutAKeyIsParsedUnchanged) {
    struct Case {
        QString text;
        std::vector<Bytes> sent;
        const char* message;  // nullptr: answered
    };
    // 10002 bytes of three characters make 30006 characters, well within the field's 80008. The
    // refusal therefore comes from the frame limit of 10001 bytes and not from the field.
    QString tooLong;
    for (int i = 0; i < 10002; ++i) tooLong += "00 ";
    // A token that is not a byte refuses the whole frame; nothing is skipped.
    const Case cases[] = {
        {"10\t40 5 45 16", {{0x10, 0x40, 0x05, 0x45, 0x16}}, nullptr},
        {"10,40;05\n45 16", {{0x10, 0x40, 0x05, 0x45, 0x16}}, nullptr},
        {"123 10 40 5 45 16", {},
         "'123' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent."},
        {"", {}, kFailed},
        {"     ", {}, kFailed},
        {"zz ,, 1FF", {}, "'zz' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent."},
        {QString::fromUtf8("10 40 05 45 16 ü"), {},
         "'\xc3\xbc' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent."},
        {tooLong, {}, "The frame has more than 10001 bytes and was not sent."},
    };
    for (const auto& c : cases) {
        master.clearLog();
        host.messages.clear();
        edit()->setText(c.text);
        click("button1");
        // The label is cut to 40 characters because the longest case would flood the output.
        EXPECT_EQ(sent(), c.sent) << c.text.left(40).toStdString();
        if (c.message) {
            ASSERT_EQ(host.messages.size(), 1u);
            EXPECT_EQ(host.messages[0].text, c.message);
            // The cases before a refused one may have left "E5 " in the memo, so this also shows
            // that a refusal removes the old answer.
            EXPECT_TRUE(memo()->toPlainText().isEmpty());
        } else {
            EXPECT_TRUE(host.messages.empty());
            EXPECT_EQ(memo()->toPlainText(), "E5 ");
        }
    }
}

TEST_F(FormSend, AHugePasteStaysResponsiveAndIsRefused) {
    // 1048576 digits, about thirteen times the 80008 characters the field takes.
    QApplication::clipboard()->setText(QString(1 << 20, QChar('7')));
    edit()->clear();
    QTest::keyClick(edit(), Qt::Key_V, Qt::ControlModifier);
    // The field takes what it can hold; the release reformats it into pairs.
    EXPECT_FALSE(edit()->text().isEmpty());
    EXPECT_TRUE(edit()->text().startsWith("77 77 77"));
    click("button1");
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, kFieldFull);

    // Pasted text that is no frame stays as it is (its digits are not picked out into
    // another frame) and "Send" names what is wrong.
    QApplication::clipboard()->setText(QString::fromUtf8("hello, wörld 10 40"));
    edit()->clear();
    QTest::keyClick(edit(), Qt::Key_V, Qt::ControlModifier);
    // Picking out the hex digits would give e, d, 1, 0, 4, 0, that is "ed 10 40", a frame nobody
    // entered.
    EXPECT_EQ(edit()->text(), QString::fromUtf8("hello, wörld 10 40"));
    host.messages.clear();
    click("button1");
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "'hello' is not a byte (one or two hexadecimal digits, 00 to FF): the frame was not sent.");
}

TEST_F(FormSend, APasteIsSentAsItStands) {
    // Bytes whose digits are not in pairs keep their meaning: never re-paired into others.
    struct Case {
        QString paste, shown;
    };
    // The first two texts contain the lone digit 5. Pairing their digits from the left would give
    // 10 40 54 51 6, so they must be shown unchanged. In the last two the digits already form
    // whole pairs, and tidying the separators keeps the bytes.
    const Case cases[] = {
        {"10 40 5 45 16", "10 40 5 45 16"},
        {"10\t40 5,45;16", "10\t40 5,45;16"},
        {"1040054516", "10 40 05 45 16"},
        {"10, 40, 05, 45, 16", "10 40 05 45 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paste.toStdString());
        master.clearLog();
        host.messages.clear();
        QApplication::clipboard()->setText(c.paste);
        edit()->clear();
        QTest::keyClick(edit(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit()->text(), c.shown);
        click("button1");
        EXPECT_EQ(sent(), (std::vector<Bytes>{{0x10, 0x40, 0x05, 0x45, 0x16}}));
        EXPECT_TRUE(host.messages.empty());
    }
}

TEST_F(FormSend, APasteOf10001BytesIsSentWholeWithAnySeparator) {
    // Pastes the text, presses "Send" and returns how many bytes reached the master. Log and
    // messages are reset first, so the checks after a call see that send alone. Adding up the
    // sizes keeps the count independent of how the log divides a long frame.
    const auto pasteAndSend = [&](const QString& text) {
        master.clearLog();
        host.messages.clear();
        QApplication::clipboard()->setText(text);
        edit()->clear();
        QTest::keyClick(edit(), Qt::Key_V, Qt::ControlModifier);
        click("button1");
        std::size_t bytes = 0;
        for (const Bytes& b : sent()) bytes += b.size();
        return bytes;
    };
    // The longest separator has four characters, which makes 10001 x 6 = 60006 characters. All of
    // these texts fit the field's 80008, so none may be cut.
    for (const char* separator : {" ", ", ", "; ", " ; ", ",\t", " ,  "}) {
        SCOPED_TRACE(separator);
        QString text;
        for (int i = 0; i < 10001; ++i) text += QString("00") + separator;
        EXPECT_EQ(pasteAndSend(text), 10001u);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, kFailed);  // no meter answers 00h
    }
    // More than the field takes is refused, never sent cut, even when the part that fits
    // would be fewer than 10001 bytes.
    QString wide;
    // 9000 bytes would be an allowed frame, but the blanks push the text past the field's limit.
    // What remains after the cut would look like a valid shorter frame, so the dialog has to
    // notice the cut itself.
    for (int i = 0; i < 9000; ++i) wide += "00,         ";
    EXPECT_EQ(pasteAndSend(wide), 0u);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, kFieldFull);  // the field's limit, not the frame's
    // Replacing the whole text makes it sendable again.
    edit()->selectAll();
    // Typing over the selection replaces the cut text. The send that follows shows that the
    // refusal does not stick to the field.
    QTest::keyClicks(edit(), "1040054516");
    master.clearLog();
    click("button1");
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x10, 0x40, 0x05, 0x45, 0x16}}));
    EXPECT_EQ(memo()->toPlainText(), "E5 ");
}

TEST_F(FormSend, SendIsRefusedWhileAnotherBusOperationRuns) {
    edit()->setText("10 40 05 45 16");
    click("button1");
    ASSERT_EQ(memo()->toPlainText(), "E5 ");
    master.clearLog();
    // Holds the bus as a running operation until the end of the test. It has to come after the
    // first send, which needs a free bus to put an answer in the memo.
    ms::OperationScope other(bus);
    state.snifferFlag = true;
    click("button1");
    EXPECT_TRUE(memo()->toPlainText().isEmpty());  // no answer of an earlier send is left
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(state.snifferFlag);
    ASSERT_EQ(host.messages.size(), 1u);
    // Compares the beginning of the message; rfind() with position 0 matches at the start or not
    // at all.
    EXPECT_EQ(host.messages[0].text.rfind("Another bus operation is running", 0), 0u);
}

// Needs no fixture, since this form is built without a bus. The captions are compared exactly,
// including "600bps" without a blank.
TEST(FormMainFISBaudrate, EntriesAndCodes) {
    ms::TFormMainFIS dialog(ms::TFormMainFIS::Mode::ChangeBaudrate);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Change Baudrate");
    EXPECT_EQ(dialog.size(), QSize(344, 202));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.findChild<QLabel*>("LabelBaudRate")->text(), "New Baud Rate:");
    auto* combo = dialog.findChild<QComboBox*>("ComboBox2");
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    EXPECT_EQ(entries, (QStringList{"300 bps", "600bps", "1200 bps", "2400 bps", "4800 bps",
                                    "9600 bps", "19200 bps", "38400 bps"}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(dialog.newBaudCode(), 1);
    // The codes follow the list position but skip 7: "9600 bps" at index 5 gives 6, and "19200
    // bps" at index 6 gives 8. Computing the code as index + 1 would be wrong for the last two
    // entries.
    const std::uint8_t codes[] = {1, 2, 3, 4, 5, 6, 8, 9};
    for (int i = 0; i < 8; ++i) {
        combo->setCurrentIndex(i);
        EXPECT_EQ(dialog.newBaudCode(), codes[i]);
    }
    EXPECT_EQ(dialog.findChild<QPushButton*>("ButtonOk")->text(), "OK");
    EXPECT_EQ(dialog.findChild<QPushButton*>("ButtonCancel")->text(), "Cancel");
}

}  // namespace
