/*
 * Builds snap-in dialogs from XML definitions through a manager owned by the fixture and checks
 * the forms that come out. The checks cover the shipped dialogs against a golden dump stored as a
 * module resource, field positions for layout attributes and side buttons, text normalisation,
 * what is skipped or rejected, and OK, Apply and Cancel as driven by a script. Built optionally
 * replaces the manager's definitions before building by id, Sheet wraps a body in a one-tab
 * dialog, and Play installs a script that answers modal loops and message boxes until TearDown
 * clears it.
 */
#include "snapin/SnapinDialog.h"

#include "platform/console/runtime/System.h"
#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/FormDump.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/resources/ModuleResources.h"
#include "snapin/SnapinNodes.h"
#include "snapin/Validators.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::snapin {
namespace {

class DialogBuilder : public ::testing::Test {
protected:
    // Validators and activation functions are loaded before the manager is made, and the
    // validators are finalised again in TearDown. The expectations below, such as the Segoe UI 9
    // form font, are written for OS major version 6. ENVIRONMENT is added for the headers that
    // name that icon.
    void SetUp() override {
        InitializeValidators();
        LoadActivationFunctions();
        rt::SetOsMajorVersion(6);
        FManager = NewSnapinManager();
        FManager->Icons().Add("ENVIRONMENT");
    }
    // The global modal driver and host UI point into FScript, which is destroyed with the fixture
    // after TearDown, so both hooks are cleared here first.
    void TearDown() override {
        vcl::SetModalDriver(nullptr);
        rt::SetHostUi(nullptr);
        FinalizeValidators();
    }

    // A dialog built from the definitions document given (the shipped one when empty).
    std::unique_ptr<TSnapinDialog> Built(const std::string& id, const std::string& dialogs = {}) {
        // An empty dialogs string leaves the manager's current document in place. A non-empty one
        // replaces it, and later builds by id alone read the replacement.
        if (!dialogs.empty())
            FManager->Dialogs()->SetValue(dialogs);
        // The dialog has no owner. For an unknown id it still comes back, with no form and no
        // manager.
        auto dialog = std::make_unique<TSnapinDialog>(nullptr);
        dialog->Build(FManager.get(), id);
        return dialog;
    }
    // A property sheet with one tab holding body.
    std::unique_ptr<TSnapinDialog> Sheet(const std::string& body) {
        // The dialog and its tab are both given only an id. A control is later found by its type
        // followed by its id, so type edit with id E is editE.
        return Built("d", "<dialogs><dialog id=\"d\"><tab id=\"t\">" + body +
                              "</tab></dialog></dialogs>");
    }
    // The field named name of a built dialog.
    static vcl::TControl& Field(TSnapinDialog& dialog, const char* name) {
        return *dialog.Manager()->ControlNamed(name).Control();
    }
    // One script serves as both modal driver and host UI, so the dialog's own input and any
    // message box it raises read from the same lines in order. Each call replaces the previous
    // script.
    void Play(std::vector<std::string> lines) {
        FScript = std::make_unique<vcl::TScriptDriver>(std::move(lines));
        vcl::SetModalDriver(FScript.get());
        rt::SetHostUi(FScript.get());
    }

    std::unique_ptr<TSnapinManager> FManager;
    std::unique_ptr<vcl::TScriptDriver> FScript;
};

// The five shipped dialogs are dumped in this order, each followed by a newline, and the whole
// text must equal the SHIPPEDDIALOGS resource. Any change to the shipped layout therefore means
// updating that resource too.
TEST_F(DialogBuilder, TheShippedDialogsMatchTheirGolden) {
    std::string dump;
    for (const char* id :
         {"SmtpGateway", "Pop3Gateway", "Imap4Gateway", "ForwardHost", "DictionaryAttack"}) {
        auto dialog = Built(id);
        ASSERT_NE(dialog->Form(), nullptr) << id;
        dump += vcl::Dump(*dialog->Form()) + "\n";
    }
    const auto golden = res::Find(res::ThisModule(), res::RT_RCDATA, "SHIPPEDDIALOGS");
    ASSERT_TRUE(golden);
    EXPECT_EQ(dump, *golden);
}

TEST_F(DialogBuilder, TheSmtpGatewaySheetAsLaidOut) {
    // The lower-case id still finds the SmtpGateway definition, whose id attribute keeps its own
    // spelling.
    auto dialog = Built("smtpgateway");
    ASSERT_NE(dialog->Form(), nullptr) << "ids without case";
    vcl::TForm& form = *dialog->Form();
    EXPECT_EQ(dialog->Element()->GetAttribute("id"), "SmtpGateway");
    EXPECT_EQ(form.Caption(), "SMTP Gateway Properties");
    EXPECT_EQ(form.ClientWidth(), 384);
    EXPECT_EQ(form.ClientHeight(), 412);
    EXPECT_EQ(form.Font().Name(), "Segoe UI");
    EXPECT_EQ(form.Font().Size(), 9);
    // The four fields stand 48 px apart from top 85 (85, 133, 181, 229), all 336 px wide. The
    // notes memo, defined with height 0, reaches the area bottom at 229 + 90 = 319.
    struct Want {
        const char* name;
        int left, top, width, height;
    } const fields[] = {
        {"editName", 10, 85, 336, 21},
        {"editAddress", 10, 133, 336, 21},
        {"editHostName", 10, 181, 336, 21},
        {"memoNotes", 10, 229, 336, 90},
    };
    for (const auto& want : fields) {
        SCOPED_TRACE(want.name);
        vcl::TControl& field = Field(*dialog, want.name);
        EXPECT_EQ(field.Left(), want.left);
        EXPECT_EQ(field.Top(), want.top);
        EXPECT_EQ(field.Width(), want.width);
        EXPECT_EQ(field.Height(), want.height);
        EXPECT_EQ(dialog->Manager()->ControlNamed(want.name).GetValue(), "") << "starts empty";
    }
    EXPECT_EQ(dialog->ControlByName("editAddress")->ValidatorNames, "listen-address");
    EXPECT_EQ(dialog->ControlByName("editHostName")->ValidatorNames, "host-name");
    // Control names are matched with case, unlike dialog ids.
    EXPECT_EQ(dialog->ControlByName("EditName"), nullptr);
}

// In a one-tab sheet, a lone edit stands at 10,10 and is 336 × 21, and a memo with no height is 89
// high. Height 0 stretches a memo to the area bottom (10 + 309 = 319), a negative height stops
// short of it (309 − 30 = 279), and an unreadable height counts as 0. A percentage width is taken
// of the 336-px default, so 50% gives 168, below a first field at 10 + 21 + 10 = 41. Size sets an
// edit's width at 14 px per unit: 10 gives 140 and the fallback 30 gives 420.
TEST_F(DialogBuilder, FieldLayoutEdgeCases) {
    struct Case {
        const char* label;
        const char* body; // inside one tab
        const char* field;
        int left, top, width, height;
    } const cases[] = {
        {"an upper-case type keeps its spelling", R"(<control type="EDIT" id="Name"/>)", "EDITName",
         10, 10, 336, 21},
        {"height 0 ends at the area bottom", R"(<control type="memo" id="M" height="0"/>)", "memoM",
         10, 10, 336, 309},
        {"height -30 ends 30 px higher", R"(<control type="memo" id="M" height="-30"/>)", "memoM",
         10, 10, 336, 279},
        {"height 40", R"(<control type="memo" id="M" height="40"/>)", "memoM", 10, 10, 336, 40},
        {"height abc counts as 0", R"(<control type="memo" id="M" height="abc"/>)", "memoM", 10, 10,
         336, 309},
        {"width 50% of 300",
         R"(<control type="edit" id="E" width="300"/><control type="edit" id="F" width="50%"/>)",
         "editF", 10, 41, 168, 21},
        {"width 150", R"(<control type="edit" id="E" width="150"/>)", "editE", 10, 10, 150, 21},
        {"width x% keeps", R"(<control type="edit" id="E" width="x%"/>)", "editE", 10, 10, 336, 21},
        {"width abc keeps", R"(<control type="edit" id="E" width="abc"/>)", "editE", 10, 10, 336,
         21},
        {"size 10 on an edit", R"(<control type="edit" id="E" size="10"/>)", "editE", 10, 10, 140,
         21},
        {"size abc counts as 30", R"(<control type="edit" id="E" size="abc"/>)", "editE", 10, 10,
         420, 21},
        {"size on a memo does nothing", R"(<control type="memo" id="M" size="10"/>)", "memoM", 10,
         10, 336, 89},
        {"a label above", R"(<control type="edit" id="E"><caption>Name</caption></control>)",
         "editE", 10, 27, 336, 21},
        {"a label on the left",
         R"(<control type="edit" id="E"><caption where="LEFT">Name</caption></control>)", "editE",
         42, 8, 304, 21},
        {"two side buttons",
         R"(<control type="edit" id="E"><button type="button" id="A"/><button type="button" id="B"/></control>)",
         "editE", 10, 10, 336 - 2 * 85, 21},
        {"a memo with a button keeps its width",
         R"(<control type="memo" id="M"><button type="button" id="A"/></control>)", "memoM", 10, 10,
         336, 89},
        {"after an unknown type", R"(<control type="slider" id="S"/><control type="edit" id="E"/>)",
         "editE", 10, 10, 336, 21},
        {"nested in an unknown type",
         R"(<control type="slider"><control type="edit" id="E"/></control>)", "editE", 10, 10, 336,
         21},
    };
    // A label above moves the field down to 27. A label on the left moves it to 42 and takes 32 px
    // off its width. Each side button takes 85 px from an edit but not from a memo. A control of
    // unknown type takes no space, and controls nested in it are still laid out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto dialog = Sheet(c.body);
        vcl::TControl& field = Field(*dialog, c.field);
        EXPECT_EQ(field.Left(), c.left);
        EXPECT_EQ(field.Top(), c.top);
        EXPECT_EQ(field.Width(), c.width);
        EXPECT_EQ(field.Height(), c.height);
    }
}

// The password edit gets the password character checked below, and the number edit gets none. The
// buttons are placed while the edit is still 336 − 2 × 85 = 166 wide, so Browse stands at 186 and
// Clear 85 px further on; the later width of 300 does not move them. Browse's top works out to 10
// + (−4)/2 − 2 = 6.
TEST_F(DialogBuilder, SideButtonsRadioButtonsAndPasswords) {
    auto dialog = Sheet(R"(<control type="edit" id="E" width="300" subtype="password">
        <button type="button" id="Browse"><caption>...</caption></button>
        <button type="button" id="Clear"/>
      </control>
      <control type="edit" id="N" subtype="number"/>
      <control type="radiobutton" id="R"><caption>Choose me</caption></control>)");
    auto& edit = static_cast<vcl::TEdit&>(Field(*dialog, "editE"));
    EXPECT_EQ(edit.PasswordChar, '\x95');
    EXPECT_EQ(static_cast<vcl::TEdit&>(Field(*dialog, "editN")).PasswordChar, '\0');
    auto& browse = Field(*dialog, "buttonBrowse");
    EXPECT_EQ(edit.Width(), 300);
    EXPECT_EQ(browse.Left(), 10 + 166 + 10)
        << "the buttons stand where the field ended before its width attribute";
    EXPECT_EQ(browse.Top(), 10 + (21 - 25) / 2 - 2) << "the division truncates toward zero";
    EXPECT_EQ(static_cast<vcl::TButton&>(browse).Caption(), "...");
    EXPECT_EQ(Field(*dialog, "buttonClear").Left(), 10 + 166 + 10 + 85);
    // The radio button carries its caption itself, so no sibling label is made to focus it.
    auto& radio = Field(*dialog, "radiobuttonR");
    ASSERT_NE(dynamic_cast<vcl::TRadioButton*>(&radio), nullptr);
    EXPECT_EQ(radio.CaptionText(), "Choose me");
    for (int i = 0; i < radio.Parent()->ControlCount(); ++i)
        if (auto* label = dynamic_cast<vcl::TLabel*>(radio.Parent()->Controls(i))) {
            EXPECT_NE(label->FocusControl(), &radio) << "a radio button gets no label";
        }
}

// The caption's line breaks, tab and runs of spaces become single spaces, with no blanks at the
// ends. Building must not write to the definitions: no empty caption is added, and a second build
// leaves the document text unchanged and dumps the same form.
TEST_F(DialogBuilder, TextsAreNormalisedAndLookupsAddNothing) {
    const std::string definitions = "<dialogs><dialog id=\"d\">"
                                    "<caption>\n   Two\tindented \r\n  lines  </caption>"
                                    "<tab id=\"t\"><control type=\"edit\" id=\"E\"/></tab>"
                                    "</dialog></dialogs>";
    auto dialog = Built("d", definitions);
    EXPECT_EQ(dialog->Form()->Caption(), "Two indented lines");
    EXPECT_EQ(FManager->Dialogs()->GetValue().find("<caption/>"), std::string::npos)
        << "no empty caption was added";
    const std::string before = FManager->Dialogs()->GetValue();
    auto again = std::make_unique<TSnapinDialog>(nullptr);
    again->Build(FManager.get(), "d");
    EXPECT_EQ(FManager->Dialogs()->GetValue(), before);
    EXPECT_EQ(vcl::Dump(*again->Form()), vcl::Dump(*dialog->Form()))
        << "a second build gets the same dialog";
}

TEST_F(DialogBuilder, WhatIsNotBuilt) {
    auto unknown = Built("NoSuchDialog");
    EXPECT_EQ(unknown->Form(), nullptr);
    EXPECT_EQ(unknown->Manager(), nullptr);
    EXPECT_EQ(unknown->ControlByName("editName"), nullptr);

    auto sheet = Built("d", R"(<dialogs><dialog id="d">
      <control type="edit" id="Direct"/><header icon="environment"/>
      <tab id="t"><control type="edit" id="InTab"/></tab></dialog></dialogs>)");
    EXPECT_EQ(sheet->ControlByName("editDirect"), nullptr) << "a sheet lays out only its tabs";
    EXPECT_NE(sheet->ControlByName("editInTab"), nullptr);

    auto popup = Built("p", R"(<dialogs><dialog id="p" type="POPUP">
      <tab id="t"><control type="edit" id="InTab"/></tab>
      <header icon="environment"><caption>Header</caption></header>
      <control type="edit" id="Direct"/></dialog></dialogs>)");
    EXPECT_EQ(popup->ControlByName("editInTab"), nullptr) << "a popup reads no tabs";
    // In a popup, the header shifts the direct field 58 px right and 58 px down, and the form's
    // client height ends 10 + 54 px below that field's bottom.
    vcl::TControl& direct = Field(*popup, "editDirect");
    EXPECT_EQ(direct.Left(), 10 + 58) << "indented to the header text";
    EXPECT_EQ(direct.Top(), 10 + 58);
    EXPECT_EQ(popup->Form()->ClientHeight(), direct.Top() + direct.Height() + 10 + 54);
    EXPECT_EQ(popup->Form()->Color(), vcl::TColor::clWindow);

    // A control id with a space, and two controls with the same id, each make the build throw
    // EComponentError.
    for (const char* body : {R"(<control type="edit" id="a b"/>)",
                             R"(<control type="edit" id="X"/><control type="edit" id="X"/>)"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(Sheet(body), vcl::EComponentError);
    }
}

// The first run shows that Enter on an unchanged sheet closes it without applying. After a change,
// the unknown validator name makes OK show a message naming it, and the sheet stays open with
// Apply enabled until Cancel. Once the validator list is emptied, a change and Enter apply once. A
// popup closes on Enter after a change without running OnApply.
TEST_F(DialogBuilder, FrameButtons) {
    auto dialog = Sheet(R"(<control type="edit" id="E" validators="nosuchvalidator"/>)");
    int applies = 0;
    dialog->Manager()->OnApply = vcl::TNotifyEvent::Lambda([&](vcl::TObject*) { ++applies; });

    Play({"key enter", "expect result 1"});
    EXPECT_EQ(dialog->Form()->ShowModal(), 1);
    EXPECT_EQ(applies, 0) << "OK on an unchanged sheet closes at once";

    Play({"set editE \"x\"", "click \"OK\"", "expect message \"nosuchvalidator\"", "answer ok",
          "expect enabled \"Apply\" 1", "click \"Cancel\"", "expect result 2"});
    EXPECT_EQ(dialog->Form()->ShowModal(), 2);
    EXPECT_EQ(applies, 0) << "the bad validator kept the dialog open, then Cancel";
    EXPECT_EQ(FScript->Remaining(), 0u);

    dialog->ControlByName("editE")->ValidatorNames = "";
    Play({"set editE \"y\"", "key enter", "expect result 1"});
    EXPECT_EQ(dialog->Form()->ShowModal(), 1);
    EXPECT_EQ(applies, 1) << "OK after a change applies first";

    auto popup = Built("p", R"(<dialogs><dialog id="p" type="popup">
      <control type="edit" id="E" validators="nosuchvalidator"/></dialog></dialogs>)");
    popup->Manager()->OnApply = vcl::TNotifyEvent::Lambda([&](vcl::TObject*) { ++applies; });
    Play({"set editE \"x\"", "key enter", "expect result 1"});
    EXPECT_EQ(popup->Form()->ShowModal(), 1);
    EXPECT_EQ(applies, 1) << "a popup's OK neither validates nor applies";
}

} // namespace
} // namespace pw::snapin
