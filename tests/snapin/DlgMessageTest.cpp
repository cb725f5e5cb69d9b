/*
 * Drives the snap-in's dialog helpers against a recording host UI. TSnapinTaskDialog shows each
 * message as a task dialog or a classic box depending on the OS major version and returns the
 * answered button, ApplyDialogFont picks the form font from the version and the installed fonts,
 * and SetControlEnabled recolours edit controls. The fixture routes every message request to FUi,
 * whose Answer lambda each test sets, and TearDown undoes the global settings.
 */
#include "snapin/DlgSupport.h"

#include "platform/console/runtime/System.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/console/ui/StdCtrls.h"
#include "snapin/EasyActivationContext.h"
#include "support/RecordingHostUi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::snapin {
namespace {

using vcl::TMsgDlgBtn;
using vcl::TMsgDlgType;

// Keeps only each button's label, in the order the request lists them.
std::vector<std::string> Labels(const rt::MessageRequest& request) {
    std::vector<std::string> labels;
    for (const auto& button : request.buttons)
        labels.push_back(button.first);
    return labels;
}

class DlgMessage : public ::testing::Test {
protected:
    void SetUp() override {
        rt::SetHostUi(&FUi);
        LoadActivationFunctions();
    }
    // The cases leave other versions set. A live activation context at this point would mean one
    // the dialog entered was never released.
    void TearDown() override {
        rt::SetHostUi(nullptr);
        rt::SetOsMajorVersion(6);
        EXPECT_EQ(vcl::LiveActCtxCount(), 0u);
    }

    // Every call uses the same caption, title and text and returns the dialog's result.
    int Execute(TMsgDlgType type, vcl::TMsgDlgButtons buttons) {
        TSnapinTaskDialog dialog(nullptr);
        return dialog.Execute("Gateways", "Delete Gateway?", "Are you sure?", type, buttons);
    }

    test::TRecordingHostUi FUi;
};

// Results are the usual dialog ids: 1 for OK, 2 for Cancel and for Escape, 3 for Abort, 6 for Yes.
// Versions 6 and 7 show a task dialog, which drops buttons it cannot show and falls back to its
// own OK. Version 5 shows a classic box with no title and with the title and text joined by a
// blank line.
TEST_F(DlgMessage, MessageBoxesByVersion) {
    using Kind = rt::MessageRequest::Kind;
    using Type = rt::MessageRequest::Type;
    struct {
        const char* label;
        unsigned major;
        TMsgDlgType type;
        vcl::TMsgDlgButtons buttons;
        const char* answer;
        int want;
        Kind kind;
        Type shownType;
        std::vector<std::string> labels;
    } kCases[] = {
        {"warning, OK",
         6,
         TMsgDlgType::mtWarning,
         {TMsgDlgBtn::mbOK},
         "ok",
         1,
         Kind::Task,
         Type::Warning,
         {"OK"}},
        {"warning, Escape",
         6,
         TMsgDlgType::mtWarning,
         {TMsgDlgBtn::mbOK},
         "escape",
         2,
         Kind::Task,
         Type::Warning,
         {"OK"}},
        {"confirmation, Yes",
         6,
         TMsgDlgType::mtConfirmation,
         {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbCancel},
         "yes",
         6,
         Kind::Task,
         Type::Confirmation,
         {"Yes", "Cancel"}},
        {"confirmation, Cancel",
         6,
         TMsgDlgType::mtConfirmation,
         {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbCancel},
         "cancel",
         2,
         Kind::Task,
         Type::Confirmation,
         {"Yes", "Cancel"}},
        {"no task-dialog buttons: its own OK",
         6,
         TMsgDlgType::mtError,
         {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbIgnore, TMsgDlgBtn::mbAll, TMsgDlgBtn::mbNoToAll,
          TMsgDlgBtn::mbYesToAll, TMsgDlgBtn::mbHelp},
         "ok",
         1,
         Kind::Task,
         Type::Error,
         {"OK"}},
        {"version 7 counts as 6 and later",
         7,
         TMsgDlgType::mtInformation,
         {TMsgDlgBtn::mbOK},
         "ok",
         1,
         Kind::Task,
         Type::Information,
         {"OK"}},
        {"version 5: classic, Yes",
         5,
         TMsgDlgType::mtConfirmation,
         {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbCancel},
         "yes",
         6,
         Kind::Classic,
         Type::Confirmation,
         {"Yes", "Cancel"}},
        {"version 5: classic, Abort",
         5,
         TMsgDlgType::mtWarning,
         {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbIgnore},
         "abort",
         3,
         Kind::Classic,
         Type::Warning,
         {"Abort", "Ignore"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        rt::SetOsMajorVersion(c.major);
        // Requests are cleared for each case, so index 0 is this case's only request.
        FUi.Requests.clear();
        FUi.Answer = [&](const rt::MessageRequest& r) { return vcl::MessageAnswer(r, c.answer); };
        EXPECT_EQ(Execute(c.type, c.buttons), c.want);
        ASSERT_EQ(FUi.Requests.size(), 1u);
        const rt::MessageRequest& shown = FUi.Requests[0];
        EXPECT_EQ(shown.kind, c.kind);
        EXPECT_EQ(shown.type, c.shownType);
        EXPECT_EQ(Labels(shown), c.labels);
        EXPECT_EQ(shown.caption, "Gateways");
        if (c.kind == Kind::Task) {
            EXPECT_EQ(shown.title, "Delete Gateway?");
            EXPECT_EQ(shown.text, "Are you sure?");
        } else {
            EXPECT_EQ(shown.title, "");
            EXPECT_EQ(shown.text, "Delete Gateway?\r\n\r\nAre you sure?");
        }
    }
}

TEST_F(DlgMessage, TaskDialogRunsInsideTheModuleContext) {
    bool activeDuringTheDialog = false;
    // The answer runs while the dialog is up, so a current activation context seen here was
    // entered for the dialog. GetCurrentActCtx adds a reference, which is released at once, and no
    // context is current once Execute returns.
    FUi.Answer = [&](const rt::MessageRequest&) {
        vcl::HANDLE current = nullptr;
        vcl::SystemActCtxApi().GetCurrentActCtx(&current);
        activeDuringTheDialog = current != nullptr;
        vcl::SystemActCtxApi().ReleaseActCtx(current);
        return 1;
    };
    EXPECT_EQ(Execute(TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}), 1);
    EXPECT_TRUE(activeDuringTheDialog);
    vcl::HANDLE after = nullptr;
    vcl::SystemActCtxApi().GetCurrentActCtx(&after);
    EXPECT_EQ(after, nullptr);
}

// Version 6 turns MS Sans Serif 8 into Segoe UI 9, and turns a font already named Segoe UI, in any
// case, into that spelling at its own size. Version 5 changes nothing. Without Segoe UI installed,
// Tahoma is used at the old size. Applying twice must not raise 9 to 10.
TEST_F(DlgMessage, DialogFontByVersion) {
    struct {
        const char* label;
        unsigned major;
        const char* name;
        int size;
        bool segoeInstalled;
        const char* wantName;
        int wantSize;
    } kCases[] = {
        {"version 6", 6, "MS Sans Serif", 8, true, "Segoe UI", 9},
        {"already Segoe UI", 6, "segoe ui", 10, true, "Segoe UI", 10},
        {"version 5", 5, "MS Sans Serif", 8, true, "MS Sans Serif", 8},
        {"Segoe UI not installed", 6, "MS Sans Serif", 8, false, "Tahoma", 8},
    };
    // The installed-font list is global, so it is saved here, reset for each case and restored at
    // the end.
    std::vector<std::string> installed = vcl::InstalledFonts();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        rt::SetOsMajorVersion(c.major);
        vcl::InstalledFonts() = installed;
        vcl::TForm form(nullptr);
        form.Font().SetName(c.name);
        form.Font().SetSize(c.size);
        // The font list is changed after the form's font is set but before ApplyDialogFont reads
        // it.
        if (!c.segoeInstalled)
            vcl::InstalledFonts() = {"Tahoma", "MS Sans Serif"};
        ApplyDialogFont(form);
        ApplyDialogFont(form); // twice is once
        EXPECT_EQ(form.Font().Name(), c.wantName);
        EXPECT_EQ(form.Font().Size(), c.wantSize);
    }
    vcl::InstalledFonts() = installed;
}

// Disabling an edit paints it clBtnFace and enabling it paints it clWindow. A check box changes
// only its enabled state.
TEST_F(DlgMessage, EnablingColoursEditLikeControls) {
    vcl::TForm form(nullptr);
    auto* edit = new vcl::TEdit(&form);
    SetControlEnabled(*edit, false);
    EXPECT_FALSE(edit->Enabled());
    EXPECT_EQ(edit->Color(), vcl::TColor::clBtnFace);
    SetControlEnabled(*edit, true);
    EXPECT_TRUE(edit->Enabled());
    EXPECT_EQ(edit->Color(), vcl::TColor::clWindow);

    auto* check = new vcl::TCheckBox(&form);
    vcl::TColor before = check->Color();
    SetControlEnabled(*check, false);
    EXPECT_FALSE(check->Enabled());
    EXPECT_EQ(check->Color(), before);
}

} // namespace
} // namespace pw::snapin
