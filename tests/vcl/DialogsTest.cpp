/*
 * Tests that MessageDlg becomes a classic message request to the installed host user interface
 * hook. The caption comes from the dialog type, the buttons appear in a fixed order with their
 * results, and the request carries a default and an escape result. The hook's answer comes back as
 * the dialog's result. Application().HandleException goes through the same path.
 */
#include "platform/console/vcl/Dialogs.h"

#include "platform/console/runtime/HostUi.h"
#include "support/RecordingHostUi.h"

#include <gtest/gtest.h>

namespace pw::vcl {
namespace {

class VclMessageDlg : public ::testing::Test {
protected:
    // Every dialog in these tests goes to the recording hook, and the hook is unset again after
    // each test, so nothing reaches ui once it is destroyed.
    void SetUp() override { rt::SetHostUi(&ui); }
    void TearDown() override { rt::SetHostUi(nullptr); }
    test::TRecordingHostUi ui;
};

using B = TMsgDlgBtn;
using Buttons = std::vector<std::pair<std::string, int>>;

TEST_F(VclMessageDlg, ButtonsDefaultAndEscape) {
    struct Case {
        const char* label;
        TMsgDlgType type;
        std::vector<B> buttons;
        const char* caption;
        rt::MessageRequest::Type wantType;
        Buttons want;
        int defaultResult, escapeResult;
    };
    using T = rt::MessageRequest::Type;
    // Buttons come out in this fixed order with these results, whatever order they were asked for
    // in; Help has result 0. The escape result need not be that of a listed button: with Retry and
    // Ignore alone it is 2, the result of Cancel.
    const Case cases[] = {
        {"ok", TMsgDlgType::mtError, {B::mbOK}, "Error", T::Error, {{"OK", 1}}, 1, 1},
        {"yes no in the library's order",
         TMsgDlgType::mtConfirmation,
         {B::mbNo, B::mbYes},
         "Confirm",
         T::Confirmation,
         {{"Yes", 6}, {"No", 7}},
         6,
         7},
        {"all of them",
         TMsgDlgType::mtWarning,
         {B::mbHelp, B::mbYesToAll, B::mbNoToAll, B::mbAll, B::mbIgnore, B::mbRetry, B::mbAbort,
          B::mbCancel, B::mbOK, B::mbNo, B::mbYes},
         "Warning",
         T::Warning,
         {{"Yes", 6},
          {"No", 7},
          {"OK", 1},
          {"Cancel", 2},
          {"Abort", 3},
          {"Retry", 4},
          {"Ignore", 5},
          {"All", 8},
          {"No to All", 9},
          {"Yes to All", 10},
          {"Help", 0}},
         1,
         2},
        {"retry first",
         TMsgDlgType::mtInformation,
         {B::mbRetry, B::mbIgnore},
         "Information",
         T::Information,
         {{"Retry", 4}, {"Ignore", 5}},
         4,
         2},
        {"custom", TMsgDlgType::mtCustom, {B::mbCancel}, "", T::Custom, {{"Cancel", 2}}, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // No button has the answer 42, so the check below shows that MessageDlg returns the hook's
        // answer unchanged.
        ui.Answer = [](const rt::MessageRequest&) { return 42; };
        TMsgDlgButtons list;
        for (B b : k.buttons)
            list.Include(b);
        const std::size_t before = ui.Requests.size();
        EXPECT_EQ(MessageDlg("text", k.type, list, 0), 42);
        ASSERT_EQ(ui.Requests.size(), before + 1);
        const rt::MessageRequest& last = ui.Requests.back();
        EXPECT_EQ(last.kind, rt::MessageRequest::Kind::Classic);
        EXPECT_EQ(last.caption, k.caption);
        EXPECT_EQ(last.text, "text");
        EXPECT_EQ(last.type, k.wantType);
        EXPECT_EQ(last.buttons, k.want);
        EXPECT_EQ(last.defaultResult, k.defaultResult);
        EXPECT_EQ(last.escapeResult, k.escapeResult);
    }
}

TEST_F(VclMessageDlg, HandleExceptionShowsTheMessage) {
    // The exception is shown as an error box with its message as text and a single OK button.
    Application().HandleException(Exception("Key not found"));
    ASSERT_EQ(ui.Requests.size(), 1u);
    const rt::MessageRequest& last = ui.Requests.back();
    EXPECT_EQ(last.text, "Key not found");
    EXPECT_EQ(last.caption, "Error");
    EXPECT_EQ(last.buttons, (Buttons{{"OK", 1}}));
}

} // namespace
} // namespace pw::vcl
