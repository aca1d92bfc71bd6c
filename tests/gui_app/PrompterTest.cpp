// The buttons of the message boxes, and the answer given when nobody can be asked.
#include <gtest/gtest.h>

#include "app/Prompter.h"

namespace {

TEST(Prompter, EachChoiceShowsItsButtonsOnly) {
    struct Case {
        ms::Buttons buttons;
        QMessageBox::StandardButtons shown;
        ms::Answer cautious;
    };
    const Case cases[] = {
        {ms::Buttons::Ok, QMessageBox::Ok, ms::Answer::Ok},
        {ms::Buttons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel, ms::Answer::Cancel},
        {ms::Buttons::YesNo, QMessageBox::Yes | QMessageBox::No, ms::Answer::No},
        // "Field contains invalid characters" offers the single button Retry.
        {ms::Buttons::Retry, QMessageBox::Retry, ms::Answer::Retry},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ms::StandardButtonsOf(c.buttons), c.shown) << static_cast<int>(c.buttons);
        EXPECT_EQ(ms::CautiousAnswer(c.buttons), c.cautious) << static_cast<int>(c.buttons);
    }
}

}  // namespace
