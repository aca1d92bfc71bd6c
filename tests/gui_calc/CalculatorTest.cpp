// The manufacturer ID calculator through its widgets.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "dialogs/FormMainFIS.h"

namespace ms {
namespace {

// Operates the manufacturer ID calculator as a user would, with simulated keys and mouse clicks on
// widgets found by their object names. Each test gets a new dialog, already shown by the
// constructor. Text is entered key by key so that a box can refuse characters as they arrive, and
// the old content is selected and deleted first because the boxes open with start values. A result
// is read only after its button was clicked.
class Calculator : public ::testing::Test {
protected:
    Calculator() : dialog(TFormMainFIS::Mode::ManufacturerCalculator) { dialog.show(); }

    // findChild returns null for an unknown name, so the names used in the tests must match those
    // in the dialog.
    QLineEdit* edit(const char* name) { return dialog.findChild<QLineEdit*>(name); }
    void type(const char* name, const QString& text) {
        QLineEdit* e = edit(name);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    void click(const char* name) {
        QTest::mouseClick(dialog.findChild<QPushButton*>(name), Qt::LeftButton);
    }

    TFormMainFIS dialog;
};

TEST_F(Calculator, OpensWithItsCaptionSizeAndStartValues) {
    EXPECT_EQ(dialog.windowTitle(), "Calculate Manufacturing or  Manufacturer ID");
    EXPECT_EQ(dialog.size(), QSize(344, 202));
    EXPECT_EQ(edit("EditManufacturer")->text(), "BQT");
    EXPECT_EQ(edit("EditManufacturerIdResult")->text(), "$A34");
    EXPECT_EQ(edit("EditManufacturerId")->text(), "A34");
    EXPECT_EQ(edit("EditManufacturerResult")->text(), "BQT");
    EXPECT_EQ(edit("EditManufacturer")->maxLength(), 3);
    // Four hexadecimal digits are enough for three letters: ZZZ gives 26 * 1024 + 26 * 32 + 26 =
    // 27482, which is 6B5A.
    EXPECT_EQ(edit("EditManufacturerId")->maxLength(), 4);
    EXPECT_EQ(dialog.findChild<QPushButton*>("ButtonClose")->text(), "Close");
    EXPECT_EQ(dialog.findChild<QLabel*>("LabelManufacturer")->text(), "Manufacturer >>");
    EXPECT_EQ(dialog.findChild<QLabel*>("LabelManufacturerId")->text(), "Manufacturer ID >>");
}

TEST_F(Calculator, LettersToNumber) {
    struct Case { const char* typed; const char* box; const char* result; };
    // M-Bus packs each letter into five bits, with A as 1. BQT is 2 * 1024 + 17 * 32 + 20 = 2612,
    // or A34 in hexadecimal. With fewer than three letters the result is 0 and the box keeps its
    // lower case.
    const Case cases[] = {
        {"bqt", "BQT", "$A34"},
        {"aaa", "AAA", "$421"},
        {"KaM", "KAM", "$2C2D"},
        {"ab", "ab", "0"},
        {"", "", "0"},
        {"abcd", "ABC", "$443"},  // the box takes three characters only
    };
    for (const auto& c : cases) {
        type("EditManufacturer", c.typed);
        click("ButtonCalcId");
        EXPECT_EQ(edit("EditManufacturer")->text(), c.box) << c.typed;
        EXPECT_EQ(edit("EditManufacturerIdResult")->text(), c.result) << c.typed;
    }
}

TEST_F(Calculator, NumberToLetters) {
    struct Case { const char* typed; const char* result; };
    // The way back splits the number into groups of five bits: 421 in hexadecimal is 1, 1, 1 and
    // so AAA. Zero holds no letters and shows question marks, while input that is no number shows
    // dashes.
    const Case cases[] = {
        {"421", "AAA"}, {"a34", "BQT"}, {"0", "???"}, {"", "--"}, {"-", "--"},
        {"xyz", "--"},  // refused by the box: it stays empty
    };
    for (const auto& c : cases) {
        type("EditManufacturerId", c.typed);
        click("ButtonCalcManufacturer");
        EXPECT_EQ(edit("EditManufacturerResult")->text(), c.result) << c.typed;
    }
    type("EditManufacturerId", "421");
    click("ButtonCalcManufacturer");
    EXPECT_EQ(edit("EditManufacturerId")->text(), "421");
}

TEST_F(Calculator, CloseEndsTheDialog) {
    // The dialog is a member of the fixture, so it still exists after closing and can be asked
    // whether it is visible.
    click("ButtonClose");
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace ms
