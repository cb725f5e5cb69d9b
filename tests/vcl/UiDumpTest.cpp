/*
 * Tests the two text views of a form. Dump writes one line per control in ownership order with its
 * position, size and the properties that are set. Render shows the form as a person would read it,
 * with only the active tab's controls. The fixture builds one logon dialog that both views read.
 */
#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/FormDump.h"
#include "platform/console/ui/StdCtrls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pw::vcl {
namespace {

// Creates a T owned by owner, names it, places it in parent at left and top. An empty name leaves
// the control unnamed, and Dump then leaves the name out.
template <typename T>
T* Make(TComponent* owner, TWinControl* parent, const char* name, int left, int top) {
    auto* control = new T(owner);
    control->SetName(name);
    control->SetParent(parent);
    control->SetLeft(left);
    control->SetTop(top);
    return control;
}

class UiDump : public ::testing::Test {
protected:
    // Controls without explicit bounds keep their defaults: the page control is 289x193, and each
    // sheet sits at (4,24) with 281x165 inside it.
    UiDump() {
        FForm.SetCaption("Logon");
        FForm.BorderStyle = TFormBorderStyle::bsDialog;
        FForm.SetBounds(0, 0, 300, 200);
        auto* pages = Make<TPageControl>(&FForm, &FForm, "pages", 10, 10);
        for (const char* caption : {"Account", "More"}) {
            auto* sheet = new TTabSheet(pages);
            sheet->SetPageControl(pages);
            sheet->SetCaption(caption);
        }
        pages->SetActivePage(pages->Pages(0));
        TTabSheet* sheet = pages->Pages(0);
        auto* image = Make<TImage>(sheet, sheet, "", 10, 10);
        image->SetBounds(10, 10, 48, 48);
        image->SetDrawnResource("ICON_SERVER_48");
        auto* label = Make<TLabel>(sheet, sheet, "", 68, 10);
        // The quotes in this caption show escaped in Dump and plain in Render.
        label->SetCaption("&User \"x\"");
        auto* user = Make<TEdit>(sheet, sheet, "editUser", 68, 25);
        user->SetText("anna");
        // Render labels the focus control's value with this caption; an edit without a label is
        // shown under its name.
        label->SetFocusControl(user);
        auto* password = Make<TEdit>(sheet, sheet, "editPassword", 68, 50);
        // Dump and Render both show one * for each character of the text instead of the text
        // itself.
        password->PasswordChar = '*';
        password->SetText("s3cret");
        auto* notes = Make<TMemo>(sheet, sheet, "memoNotes", 68, 75);
        notes->Lines().Add("one");
        notes->Lines().Add("two");
        notes->SetEnabled(false);
        auto* ok = Make<TButton>(&FForm, &FForm, "buttonOK", 130, 165);
        ok->SetCaption("&OK");
        ok->Default = true;
        auto* apply = Make<TButton>(&FForm, &FForm, "buttonApply", 210, 165);
        apply->SetCaption("&Apply");
        apply->SetEnabled(false);
    }

    TForm FForm{nullptr};
};

// Indentation follows the parent chain. active marks the active sheet, default marks the default
// button, and enabled=0 marks a disabled control.
TEST_F(UiDump, OneLinePerControlInOwnershipOrder) {
    EXPECT_EQ(Dump(FForm),
              "TForm (0,0) 300x200 caption=\"Logon\"\n"
              "  TPageControl pages (10,10) 289x193\n"
              "    TTabSheet (4,24) 281x165 caption=\"Account\" active\n"
              "      TImage (10,10) 48x48 icon=ICON_SERVER_48\n"
              "      TLabel (68,10) 48x13 caption=\"&User \\\"x\\\"\"\n"
              "      TEdit editUser (68,25) 121x21 value=\"anna\"\n"
              "      TEdit editPassword (68,50) 121x21 value=\"******\"\n"
              "      TMemo memoNotes (68,75) 185x89 value=\"one\\r\\ntwo\\r\\n\" enabled=0\n"
              "    TTabSheet (4,24) 281x165 caption=\"More\"\n"
              "  TButton buttonOK (130,165) 75x25 caption=\"&OK\" default\n"
              "  TButton buttonApply (210,165) 75x25 caption=\"&Apply\" enabled=0\n");
}

// Only the active sheet's controls are listed, and the active tab is in brackets. Each memo line
// is followed by two spaces. An enabled button is in square brackets and a disabled one in
// parentheses.
TEST_F(UiDump, RenderShowsTheActiveTabForAPerson) {
    EXPECT_EQ(Render(FForm), "== Logon ==\n"
                             "Tabs: [Account]  More \n"
                             "<ICON_SERVER_48>\n"
                             "&User \"x\": [anna]\n"
                             "editPassword: [******]\n"
                             "memoNotes: [one  two  ] (disabled)\n"
                             "[ &OK ]  ( &Apply )\n");
}

} // namespace
} // namespace pw::vcl
