/*
 * Tests the ui control layer: component name rules, when change and click events fire, how a memo
 * splits its lines, radio groups by parent, combo box index rules, font inheritance, default sizes
 * and frame metrics, creating controls from a type name, and small run-time library helpers. Each
 * test builds controls owned by a form or a local object and checks them through the public
 * setters and getters.
 */
#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/Forms.h"
#include "platform/console/ui/StdCtrls.h"
#include "platform/console/ui/SysUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::vcl {
namespace {

// Counts the notifications of one event.
struct TCounter : TObject {
    // Number of times the bound event has fired.
    int count = 0;
    void Count(TObject*) { ++count; }
    // Binds Count to this object, so the counter must outlive every control that holds the event.
    TNotifyEvent Event() { return TNotifyEvent(this, &TCounter::Count); }
};

// A name must be an identifier (a letter or underscore first, no spaces) and unique among the
// owner's components regardless of case. FindComponent also matches regardless of case.
TEST(UiControls, NamesAreIdentifiersUniqueWithoutCase) {
    TForm form(nullptr);
    auto* edit = new TEdit(&form);
    edit->SetName("editName");
    auto* other = new TEdit(&form);
    EXPECT_THROW(other->SetName("EDITNAME"), EComponentError);
    EXPECT_THROW(other->SetName("1edit"), EComponentError);
    EXPECT_THROW(other->SetName("edit name"), EComponentError);
    EXPECT_NO_THROW(other->SetName("_edit2"));
    EXPECT_EQ(form.FindComponent("EditName"), edit);
}

// OnChange stays silent until the window exists. After AllocateHandles every SetText reports, even
// one that writes the same text again.
TEST(UiControls, EditReportsEveryWriteOnceItsWindowExists) {
    TForm form(nullptr);
    auto* edit = new TEdit(&form);
    edit->SetParent(&form);
    TCounter changes;
    edit->OnChange = changes.Event();
    edit->SetText("before the window");
    EXPECT_EQ(changes.count, 0);
    AllocateHandles(form);
    edit->SetText("a");
    edit->SetText("a"); // the same text again
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(edit->Text(), "a");
}

// Each Add and each SetText on Lines is one notification. Text puts CR LF after every line, and
// SetText splits on CR LF, a lone LF or a lone CR. A final line break adds no empty line, so an
// empty text gives no lines and a single CR LF gives one empty line.
TEST(UiControls, MemoReportsOncePerMutationAndKeepsItsText) {
    TMemo memo(nullptr);
    memo.HandleNeeded();
    TCounter changes;
    memo.OnChange = changes.Event();
    memo.Lines().Add("a");
    memo.Lines().Add("b");
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(memo.Lines().Text(), "a\r\nb\r\n");
    memo.Lines().SetText("x\r\ny");
    EXPECT_EQ(changes.count, 3);

    struct {
        const char* text;
        std::vector<std::string> lines;
    } kSplits[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"", {}},
        {"\r\n", {""}},
    };
    for (const auto& split : kSplits) {
        SCOPED_TRACE(split.text);
        memo.Lines().SetText(split.text);
        EXPECT_EQ(memo.Lines().ToVector(), split.lines);
    }
}

// OnClick fires on every change of Checked, including changes made by code with no window, but not
// when the value written equals the current one (false at first).
TEST(UiControls, CheckBoxClicksOnlyOnAChangeOfState) {
    TCheckBox check(nullptr);
    TCounter clicks;
    check.OnClick = clicks.Event();
    check.SetChecked(false);
    EXPECT_EQ(clicks.count, 0);
    check.SetChecked(true); // by code, no window yet
    check.SetChecked(true);
    EXPECT_EQ(clicks.count, 1);
    check.SetChecked(false);
    EXPECT_EQ(clicks.count, 2);
}

// Radio buttons with the same parent form one group, so checking b unchecks a, while the panel's
// button belongs to another group. The handler of a sees both of its changes.
TEST(UiControls, RadioButtonsOfOneParentFormAGroup) {
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    auto make = [&](TWinControl* parent) {
        auto* radio = new TRadioButton(&form);
        radio->SetParent(parent);
        return radio;
    };
    TRadioButton* a = make(&form);
    TRadioButton* b = make(&form);
    TRadioButton* elsewhere = make(panel);
    TCounter clicksOfA;
    a->OnClick = clicksOfA.Event();
    elsewhere->SetChecked(true);
    a->SetChecked(true);
    b->SetChecked(true);
    EXPECT_FALSE(a->Checked());
    EXPECT_TRUE(b->Checked());
    EXPECT_TRUE(elsewhere->Checked()) << "another parent is another group";
    EXPECT_EQ(clicksOfA.count, 2) << "checked, then unchecked by its sibling";
}

// An index outside 0..Count-1 leaves ItemIndex at -1, and setting Text to an item's string selects
// that item. Only UserSelect reports a change. In the drop-down list style, clearing the index
// also empties Text.
TEST(UiControls, ComboBoxIndexAndText) {
    TComboBox combo(nullptr);
    combo.Items().Add("one");
    combo.Items().Add("two");
    TCounter changes;
    combo.OnChange = changes.Event();
    combo.SetItemIndex(1);
    EXPECT_EQ(combo.Text(), "two");
    combo.SetItemIndex(2);
    EXPECT_EQ(combo.ItemIndex(), -1);
    combo.SetItemIndex(-5);
    EXPECT_EQ(combo.ItemIndex(), -1);
    combo.SetText("one");
    EXPECT_EQ(combo.ItemIndex(), 0);
    EXPECT_EQ(changes.count, 0) << "writes by code are not reported";
    combo.UserSelect(1);
    EXPECT_EQ(changes.count, 1);

    combo.Style = TComboBoxStyle::csDropDownList;
    combo.SetItemIndex(-1);
    EXPECT_EQ(combo.Text(), "");
}

// A font name that is not installed is ignored, and a known name matched regardless of case takes
// the installed spelling. A label follows its parent's font until its own font is changed, which
// clears ParentFont.
TEST(UiControls, FontsThatAreNotInstalledDoNotTake) {
    TForm form(nullptr);
    auto* label = new TLabel(&form);
    label->SetParent(&form);
    EXPECT_EQ(form.Font().Name(), "MS Sans Serif");
    EXPECT_EQ(form.Font().Size(), 8);
    form.Font().SetName("No Such Font");
    EXPECT_EQ(form.Font().Name(), "MS Sans Serif");
    form.Font().SetName("segoe ui");
    EXPECT_EQ(form.Font().Name(), "Segoe UI");
    form.Font().SetSize(9);
    EXPECT_EQ(label->Font().Size(), 9) << "a child follows its parent's font";
    label->Font().SetSize(12);
    EXPECT_FALSE(label->ParentFont());
    form.Font().SetSize(10);
    EXPECT_EQ(label->Font().Size(), 12);
}

// A dialog frame takes 6 from the width and 28 from the height, so 390x440 gives 384x412, and
// SetClientHeight(300) adds 28 back for 328. A tab sheet in a 364x357 page control is 356x329, 8
// and 28 less. A label's size follows its caption without the & and the font size: 13 high at size
// 8 and 15 at size 9.
TEST(UiControls, MetricsOfTheLayer) {
    TForm form(nullptr);
    form.BorderStyle = TFormBorderStyle::bsDialog;
    form.SetBounds(0, 0, 390, 440);
    EXPECT_EQ(form.ClientWidth(), 384);
    EXPECT_EQ(form.ClientHeight(), 412);
    form.SetClientHeight(300);
    EXPECT_EQ(form.Height(), 328);

    auto* pages = new TPageControl(&form);
    pages->SetParent(&form);
    pages->SetBounds(10, 10, 364, 357);
    auto* sheet = new TTabSheet(pages);
    sheet->SetPageControl(pages);
    EXPECT_EQ(sheet->ClientWidth(), 356);
    EXPECT_EQ(sheet->ClientHeight(), 329);
    // Adding a sheet does not make it the active page.
    EXPECT_EQ(pages->ActivePage(), nullptr);

    auto* label = new TLabel(sheet);
    label->SetParent(sheet);
    label->SetCaption("&Name");
    EXPECT_EQ(label->Width(), 24);
    EXPECT_EQ(label->Height(), 13);
    form.Font().SetSize(9);
    label->SetCaption("Name");
    EXPECT_EQ(label->Height(), 15);

    // The width and height each control kind gets when it is created by an owner and given no
    // bounds.
    struct {
        TControl* control;
        int width, height;
    } kDefaults[] = {
        {new TEdit(&form), 121, 21},         {new TComboBox(&form), 145, 21},
        {new TMemo(&form), 185, 89},         {new TCheckBox(&form), 97, 17},
        {new TRadioButton(&form), 113, 17},  {new TButton(&form), 75, 25},
        {new TImage(&form), 105, 105},       {new TPanel(&form), 185, 41},
        {new TPageControl(&form), 289, 193},
    };
    for (const auto& d : kDefaults) {
        SCOPED_TRACE(d.control->ClassName());
        EXPECT_EQ(d.control->Width(), d.width);
        EXPECT_EQ(d.control->Height(), d.height);
    }
}

// CreateControlByClass matches the type name regardless of case and takes aliases such as dropdown
// for a combo box. An unknown type gives null, which the table marks with an empty class name, and
// a created control is owned by the given form.
TEST(UiControls, VirtualConstructorByTypeName) {
    TForm form(nullptr);
    struct {
        const char* type;
        const char* className; // "" for none
    } kTypes[] = {{"edit", "TEdit"},
                  {"MEMO", "TMemo"},
                  {"dropdown", "TComboBox"},
                  {"CheckBox", "TCheckBox"},
                  {"radiobutton", "TRadioButton"},
                  {"listview", ""}};
    for (const auto& t : kTypes) {
        SCOPED_TRACE(t.type);
        TControl* control = CreateControlByClass(t.type, &form);
        EXPECT_EQ(control ? control->ClassName() : "", t.className);
        if (control) {
            EXPECT_EQ(control->Owner(), &form);
        }
    }
}

// StrToIntDef accepts an optional sign followed by decimal digits only, with no spaces or hex
// prefix. It returns the default for any other text or for a value outside the 32-bit int range.
// RoundHalfEven sends a half to the even neighbour, so 2.5 and -2.5 go to 2 and -2 while 3.5 goes
// to 4.
TEST(UiControls, RunTimeLibraryHelpers) {
    struct {
        const char* text;
        int want;
    } kNumbers[] = {{"42", 42},
                    {"-30", -30},
                    {"+7", 7},
                    {" 1", -1},
                    {"1 ", -1},
                    {"0x10", -1},
                    {"", -1},
                    {"-", -1},
                    {"2147483647", 2147483647},
                    {"2147483648", -1},
                    {"-2147483648", -2147483647 - 1}};
    for (const auto& n : kNumbers) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(StrToIntDef(n.text, -1), n.want);
    }
    EXPECT_EQ(RoundHalfEven(99.33), 99);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    EXPECT_EQ(IntToStr(-5), "-5");
}

} // namespace
} // namespace pw::vcl
