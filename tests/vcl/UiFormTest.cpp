/*
 * Tests that ShowModal clears ModalResult, makes every window and fires OnActivate before handing
 * the form to the modal driver, then returns what the driver left in ModalResult. Also tests that
 * Close sets the cancel result and that client size depends on the border style.
 */
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/Forms.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/console/ui/StdCtrls.h"
#include "platform/console/vcl/Dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::vcl {
namespace {

// Records what the form looks like when the driver takes over, and closes it.
class TRecordingDriver final : public IModalDriver {
public:
    // Records the form's state on entry, then sets the result, as a driver closing the form would.
    void RunForm(TForm& form) override {
        ResultAtStart = form.ModalResult;
        EditWindowAtStart = Edit && Edit->HandleAllocated();
        form.ModalResult = Result;
    }
    TEdit* Edit = nullptr;
    int Result = mrOk;
    int ResultAtStart = -1;
    bool EditWindowAtStart = false;
};

TEST(UiForm, ShowModalStartsClearedWithEveryWindowMade) {
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    TRecordingDriver driver;
    driver.Edit = new TEdit(&form);
    driver.Edit->SetParent(panel);
    int activations = 0;
    form.OnActivate = TNotifyEvent::Lambda([&](TObject* sender) {
        EXPECT_EQ(sender, &form);
        ++activations;
    });
    SetModalDriver(&driver);
    form.ModalResult = mrAbort; // left from an earlier run
    driver.Result = mrYes;
    EXPECT_EQ(form.ShowModal(), mrYes);
    SetModalDriver(nullptr);
    // The mrAbort set before the call has become mrNone by the time the driver runs, and the
    // nested edit's window already exists.
    EXPECT_EQ(driver.ResultAtStart, mrNone);
    EXPECT_TRUE(driver.EditWindowAtStart);
    EXPECT_EQ(activations, 1);
}

// Close on a form that is not shown sets mrCancel. For the same 390x440 bounds, a dialog frame
// takes 6x28, a sizeable one 16x38 and no border nothing. The client setters store exactly the
// size they are given.
TEST(UiForm, CloseAndClientSize) {
    TForm form(nullptr);
    form.Close();
    EXPECT_EQ(form.ModalResult, mrCancel);

    struct {
        TFormBorderStyle style;
        int clientWidth, clientHeight;
    } kFrames[] = {{TFormBorderStyle::bsDialog, 384, 412},
                   {TFormBorderStyle::bsSizeable, 374, 402},
                   {TFormBorderStyle::bsNone, 390, 440}};
    for (const auto& f : kFrames) {
        form.BorderStyle = f.style;
        form.SetBounds(0, 0, 390, 440);
        EXPECT_EQ(form.ClientWidth(), f.clientWidth);
        EXPECT_EQ(form.ClientHeight(), f.clientHeight);
        form.SetClientWidth(100);
        form.SetClientHeight(-10); // negative sizes are kept as given
        EXPECT_EQ(form.ClientWidth(), 100);
        EXPECT_EQ(form.ClientHeight(), -10);
    }
}

} // namespace
} // namespace pw::vcl
