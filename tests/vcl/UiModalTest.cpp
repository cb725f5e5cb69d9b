/*
 * Tests the modal drivers that play a form from text commands. The script driver reads commands
 * from a list and throws DriverError on any error. The host driver, used when no modal driver is
 * set, reads from the host UI, reports errors there and goes on. Play installs one script driver
 * as both the modal driver and the host UI, and TearDown removes both so the next test starts with
 * neither.
 */
#include "platform/base/Exception.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/console/ui/StdCtrls.h"
#include "support/RecordingHostUi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::vcl {
namespace {

// A small dialog: a labelled edit, a check box, and OK (default), Cancel and a disabled
// Apply button. OK raises once when told to, as a failed apply would.
class TTestDialog : public TObject {
public:
    // The label's focus control lets commands and Render refer to the edit by the label's caption.
    TTestDialog() {
        Form = std::make_unique<TForm>(nullptr);
        Form->SetCaption("Test Dialog");
        auto* label = new TLabel(Form.get());
        label->SetParent(Form.get());
        label->SetCaption("&Name");
        Edit = new TEdit(Form.get());
        Edit->SetName("editName");
        Edit->SetParent(Form.get());
        label->SetFocusControl(Edit);
        Edit->OnChange = TNotifyEvent(this, &TTestDialog::Changed);
        Check = new TCheckBox(Form.get());
        Check->SetName("checkActive");
        Check->SetParent(Form.get());
        Check->SetCaption("&Active");
        Ok = AddButton("buttonOK", "&OK");
        Ok->Default = true;
        Ok->OnClick = TNotifyEvent(this, &TTestDialog::OkClick);
        Cancel = AddButton("buttonCancel", "&Cancel");
        Cancel->OnClick = TNotifyEvent(this, &TTestDialog::CancelClick);
        Apply = AddButton("buttonApply", "&Apply");
        Apply->SetEnabled(false);
    }

    TButton* AddButton(const char* name, const char* caption) {
        auto* button = new TButton(Form.get());
        button->SetName(name);
        button->SetParent(Form.get());
        button->SetCaption(caption);
        return button;
    }

    void Changed(TObject*) { ++ChangeCount; }
    // Every OK click decrements FailOk. While it was still positive, the click throws and leaves
    // ModalResult unset, so the form stays open; after that the click closes the form with 1.
    void OkClick(TObject*) {
        if (FailOk-- > 0)
            throw pw::Exception("Validator (ip-port) ( returned missing )");
        Form->ModalResult = 1;
    }
    void CancelClick(TObject*) {
        ++CancelCount;
        Form->ModalResult = 2;
    }

    // Owns the form, and the form owns the controls and frees them with it.
    std::unique_ptr<TForm> Form;
    TEdit* Edit;
    TCheckBox* Check;
    TButton *Ok, *Cancel, *Apply;
    int ChangeCount = 0;
    int CancelCount = 0;
    // Number of OK clicks that throw before one succeeds.
    int FailOk = 0;
};

class UiModal : public ::testing::Test {
protected:
    // Replaces any earlier script. Both drivers point into FScript, so it must live until the next
    // Play or the end of the fixture.
    void Play(std::vector<std::string> lines) {
        FScript = std::make_unique<TScriptDriver>(std::move(lines));
        SetModalDriver(FScript.get());
        rt::SetHostUi(FScript.get());
    }
    void TearDown() override {
        SetModalDriver(nullptr);
        rt::SetHostUi(nullptr);
    }

    TTestDialog FDialog;
    std::unique_ptr<TScriptDriver> FScript;
};

// set reports once, type once per typed character and erase once per removed character, so ab plus
// cd is abcd and erasing 3 leaves a, with 1 + 2 + 3 changes. values prints each named field's
// value, and key enter clicks the default OK.
TEST_F(UiModal, FieldsChangeLikeAPersonTypes) {
    Play({"set editName \"ab\"", "type \"name\" \"cd\"", "erase editName 3",
          "expect value editName \"a\"", "check \"active\" 1", "expect value checkActive \"1\"",
          "values", "key enter", "expect result 1"});
    EXPECT_EQ(FDialog.Form->ShowModal(), 1);
    EXPECT_EQ(FDialog.ChangeCount, 1 + 2 + 3);
    EXPECT_EQ(FDialog.Edit->Text(), "a");
    EXPECT_EQ(FScript->Output(), (std::vector<std::string>{"editName=\"a\"", "checkActive=\"1\""}));
    EXPECT_EQ(FScript->Remaining(), 0u);
}

// A disabled button cannot be clicked and a disabled edit cannot be set, and each refusal is a
// DriverError from the script driver.
TEST_F(UiModal, AClickOnADisabledButtonIsRefused) {
    Play({"click buttonApply"});
    EXPECT_THROW(FDialog.Form->ShowModal(), DriverError);
    FDialog.Edit->SetEnabled(false);
    Play({"set editName \"x\""});
    EXPECT_THROW(FDialog.Form->ShowModal(), DriverError);
}

// The exception from OK is shown as a message box, which the script must expect and answer before
// going on. The second click then succeeds.
TEST_F(UiModal, AnExceptionFromAClickIsShownAndTheFormGoesOn) {
    FDialog.FailOk = 1;
    Play({"click \"OK\"", "expect message \"returned missing\"", "answer ok", "click buttonOK",
          "expect result 1"});
    EXPECT_EQ(FDialog.Form->ShowModal(), 1);
    EXPECT_EQ(FScript->Messages(),
              std::vector<std::string>{"Validator (ip-port) ( returned missing )"});
    EXPECT_EQ(FScript->Remaining(), 0u);
}

// A bare word that names no control is looked up as a caption, regardless of case and ignoring &.
TEST_F(UiModal, ABareWordThatNamesNoControlIsACaption) {
    // As a person types it at the prompt: the button's caption without quotes or "&".
    Play({"type name \"cd\"", "click OK", "expect result 1"});
    EXPECT_EQ(FDialog.Form->ShowModal(), 1);
    EXPECT_EQ(FDialog.Edit->Text(), "cd");
    EXPECT_EQ(FScript->Remaining(), 0u);
}

TEST_F(UiModal, AQuotedTextTakesEscapes) {
    Play({"set editName \"a\\tb \\\"c\\\" \\\\ \\q\"", "key enter"});
    EXPECT_EQ(FDialog.Form->ShowModal(), 1);
    EXPECT_EQ(FDialog.Edit->Text(), "a\tb \"c\" \\ q");
}

// Every script ends in a DriverError, including one that runs out of commands while the form is
// still open.
TEST_F(UiModal, ScriptErrorsReachTheTest) {
    const std::vector<std::vector<std::string>> kScripts = {
        {"frobnicate"},                       // unknown command
        {"set editName \"x\""},               // the end of the input, form open
        {"expect value editName \"y\""},      // a failed expectation
        {"click nosuch"},                     // no such control
        {"select editName 0"},                // no items
        {"key enter", "expect result 2"},     // the wrong result
        {"check checkActive 1", "answer ok"}, // an answer without a message box
        {"set editName \"x"},                 // a quote left open
    };
    for (const auto& script : kScripts) {
        SCOPED_TRACE(script.front());
        Play(script);
        EXPECT_THROW(FDialog.Form->ShowModal(), DriverError);
    }
}

// Enter clicks the default button only when it is enabled, and escape clicks a button marked
// Cancel. Otherwise nothing happens, and close, acting as the close box, ends the form with 2.
TEST_F(UiModal, EnterEscapeAndTheCloseBox) {
    struct {
        const char* label;
        bool cancelButton;
        bool okEnabled;
        std::vector<std::string> script;
        int want;
    } kCases[] = {
        {"enter clicks the default button", false, true, {"key enter"}, 1},
        {"escape does nothing without a cancel button", false, true, {"key escape", "close"}, 2},
        {"escape clicks the cancel button", true, true, {"key escape"}, 2},
        {"a disabled default button is not clicked", false, false, {"key enter", "close"}, 2},
    };
    for (auto& c : kCases) {
        SCOPED_TRACE(c.label);
        TTestDialog dialog;
        dialog.Cancel->Cancel = c.cancelButton;
        dialog.Ok->SetEnabled(c.okEnabled);
        Play(c.script);
        EXPECT_EQ(dialog.Form->ShowModal(), c.want);
        EXPECT_EQ(FScript->Remaining(), 0u);
    }
}

// tab takes an index or a caption matched regardless of case and &, and expect active-tab checks
// the active index.
TEST_F(UiModal, TabsAreChosenByIndexOrCaption) {
    auto* pages = new TPageControl(FDialog.Form.get());
    pages->SetParent(FDialog.Form.get());
    for (const char* caption : {"Gateway", "&Whitelist"}) {
        auto* sheet = new TTabSheet(pages);
        sheet->SetPageControl(pages);
        sheet->SetCaption(caption);
    }
    Play({"tab 1", "expect active-tab 1", "tab \"gateway\"", "expect active-tab 0",
          "expect enabled buttonApply 0", "close"});
    EXPECT_EQ(FDialog.Form->ShowModal(), 2);
}

// With no modal driver set, ShowModal falls back to the host driver, which reads from the
// installed host UI. An unknown command, or input that ends with the form still open, is reported
// through Fail once, and ShowModal returns 2 instead of throwing.
TEST_F(UiModal, TheHostDriverNeverLetsAnErrorOut) {
    // The host driver reads from the host's hook; here the script plays the host.
    Play({});
    SetModalDriver(nullptr);
    auto host = std::make_unique<TScriptDriver>(std::vector<std::string>{"frobnicate"});
    rt::SetHostUi(host.get());
    EXPECT_EQ(FDialog.Form->ShowModal(), 2);
    ASSERT_EQ(host->Failures().size(), 1u);
    EXPECT_NE(host->Failures()[0].find("unknown command: frobnicate"), std::string::npos);

    host = std::make_unique<TScriptDriver>(std::vector<std::string>{"set editName \"x\""});
    rt::SetHostUi(host.get());
    EXPECT_EQ(FDialog.Form->ShowModal(), 2);
    ASSERT_EQ(host->Failures().size(), 1u);
    EXPECT_NE(host->Failures()[0].find("ended with the form \"Test Dialog\" open"),
              std::string::npos);
    rt::SetHostUi(nullptr);
}

// The output shows the form, the error for the refused click, and then the form again with the new
// text. The mistake does not end the session, and nothing is reported through Fail.
TEST_F(UiModal, TheHostDriverShowsTheFormToAPersonAndGoesOnAfterAMistake) {
    SetModalDriver(nullptr);
    test::TRecordingHostUi person;
    person.Terminal = true;
    person.Input = {"click buttonApply", "set \"name\" \"anna\"", "key enter"};
    rt::SetHostUi(&person);
    EXPECT_EQ(FDialog.Form->ShowModal(), 1);
    rt::SetHostUi(nullptr);
    EXPECT_TRUE(person.Failures.empty());
    const std::vector<std::string> kShown = {
        "== Test Dialog ==",
        "&Name: []",
        "[ ] &Active",
        "[ &OK ]  [ &Cancel ]  ( &Apply )",
        "error: buttonApply is disabled or hidden",
        "== Test Dialog ==",
        "&Name: [anna]",
        "[ ] &Active",
        "[ &OK ]  [ &Cancel ]  ( &Apply )",
    };
    EXPECT_EQ(person.Output, kShown);
}

// A person at a terminal who types some lines, then presses Ctrl-C.
class TInterruptingPerson final : public rt::IHostUi {
public:
    std::vector<std::string> Lines, Output, Failures;

    // Returns each line in turn. When the lines run out, it returns nothing and reports an
    // interrupt, as Ctrl-C would.
    std::optional<std::string> ReadLine(std::string_view) override {
        FInterrupted = FNext == Lines.size();
        if (FInterrupted)
            return std::nullopt;
        return Lines[FNext++];
    }
    bool WasInterrupted() override { return FInterrupted; }
    void WriteLine(std::string_view text) override { Output.emplace_back(text); }
    bool IsTerminal() override { return true; }
    void Fail(std::string_view why) override { Failures.emplace_back(why); }
    void ReportError(std::string_view text) override { Failures.emplace_back(text); }
    // Answers every message box with its escape result.
    int ShowMessage(const rt::MessageRequest& request) override { return request.escapeResult; }
    void Beep(uint32_t) override {}
    int TrackPopupMenu(const std::vector<rt::MenuChoice>&, int, int) override { return 0; }

private:
    size_t FNext = 0;
    bool FInterrupted = false;
};

// When the lines run out, the interrupt cancels the form with 2. It clicks the Cancel button when
// one is marked, so CancelCount becomes 1, and otherwise acts as the close box. In both cases no
// failure is reported.
TEST_F(UiModal, CtrlCCancelsTheFormAsItsCancelButtonOrItsCloseBox) {
    for (bool cancelButton : {true, false}) {
        SCOPED_TRACE(cancelButton ? "a cancel button" : "no cancel button");
        TTestDialog dialog;
        dialog.Cancel->Cancel = cancelButton;
        SetModalDriver(nullptr);
        TInterruptingPerson person;
        person.Lines = {"set editName \"x\""};
        rt::SetHostUi(&person);
        EXPECT_EQ(dialog.Form->ShowModal(), 2);
        rt::SetHostUi(nullptr);
        EXPECT_EQ(dialog.CancelCount, cancelButton ? 1 : 0);
        EXPECT_TRUE(person.Failures.empty()) << person.Failures.front();
    }
}

} // namespace
} // namespace pw::vcl
