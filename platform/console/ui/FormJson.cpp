/*
 * Describes a form as JSON for a host that draws it, and maps the control numbers used there back
 * to controls. NumberedControls numbers every owned control by its place in ownership order.
 * FormJson nests controls under their parents through ControlJson and Describe. FormControl,
 * FormPicture and CommandName rebuild the same list on every call, so a number holds only while
 * the form's owned components stay the same. Texts are converted from Latin-1 to UTF-8.
 */
#include "platform/console/ui/FormJson.h"

#include "platform/console/runtime/Gdi.h"
#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/FormDump.h"
#include "platform/console/ui/StdCtrls.h"
#include "platform/text/TextCase.h"
#include "platform/text/Utf8.h"

#include <map>
#include <vector>

namespace pw::vcl {

using nlohmann::json;

namespace {

// A control's index in this vector is its number. The form itself is not included, because
// ForEachOwned leaves the owner out.
std::vector<TControl*> NumberedControls(TForm& form) {
    std::vector<TControl*> controls;
    ForEachOwned(form, [&](TComponent& component) {
        if (auto* control = dynamic_cast<TControl*>(&component))
            controls.push_back(control);
    });
    return controls;
}

// Each item is converted from Latin-1 to UTF-8; an empty list gives [].
json Strings(const TStringList& list) {
    json items = json::array();
    for (int i = 0; i < list.Count(); ++i)
        items.push_back(Latin1ToUtf8(list[i]));
    return items;
}

// The class as the page knows it, and what only that class has.
void Describe(TControl& control, json& out, const std::map<const TControl*, int>& numbers) {
    // Yields -1 for any control without a number, including null. So a label without a focus
    // control gets "for": -1, and a page control without an active page gets "active": -1.
    auto number = [&](const TControl* c) {
        auto it = numbers.find(c);
        return it == numbers.end() ? -1 : it->second;
    };
    // Only the first matching cast sets the type, so the order of these tests decides it; for
    // example, radio buttons are tested before check boxes.
    if (auto* button = dynamic_cast<TButton*>(&control)) {
        out["type"] = "button";
        out["default"] = button->Default;
        out["cancel"] = button->Cancel;
    } else if (auto* label = dynamic_cast<TLabel*>(&control)) {
        out["type"] = "label";
        out["for"] = number(label->FocusControl());
        out["wrap"] = label->WordWrap;
    } else if (auto* edit = dynamic_cast<TCustomEdit*>(&control)) {
        out["type"] = "edit";
        out["password"] = edit->PasswordChar != '\0';
    } else if (dynamic_cast<TMemo*>(&control)) {
        out["type"] = "memo";
    } else if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
        out["type"] = "combo";
        // Only the csDropDown style counts as editable; a TComboBoxEx is always reported as not
        // editable.
        out["editable"] = combo->Style == TComboBoxStyle::csDropDown;
        out["items"] = Strings(combo->Items());
        out["itemIndex"] = combo->ItemIndex();
    } else if (auto* combo = dynamic_cast<TComboBoxEx*>(&control)) {
        out["type"] = "combo";
        out["editable"] = false;
        out["items"] = Strings(combo->Items());
        out["itemIndex"] = combo->ItemIndex();
    } else if (dynamic_cast<TRadioButton*>(&control)) {
        out["type"] = "radio";
    } else if (dynamic_cast<TCheckBox*>(&control)) {
        out["type"] = "check";
    } else if (auto* pages = dynamic_cast<TPageControl*>(&control)) {
        out["type"] = "pages";
        json tabs = json::array();
        for (int i = 0; i < pages->PageCount(); ++i)
            tabs.push_back(number(pages->Pages(i)));
        out["tabs"] = tabs;
        out["active"] = number(pages->ActivePage());
    } else if (dynamic_cast<TTabSheet*>(&control)) {
        out["type"] = "tab";
    } else if (auto* list = dynamic_cast<TListView*>(&control)) {
        out["type"] = "list";
        out["checkboxes"] = list->Checkboxes;
        json items = json::array();
        for (int i = 0; i < list->ItemCount(); ++i) {
            const TListItem* item = list->Items(i);
            items.push_back({{"caption", Latin1ToUtf8(item->Caption())},
                             {"checked", item->Checked()},
                             {"selected", item->Selected()}});
        }
        out["items"] = items;
    } else if (auto* tree = dynamic_cast<TTreeView*>(&control)) {
        out["type"] = "tree";
        json nodes = json::array();
        for (int i = 0; i < tree->NodeCount(); ++i)
            nodes.push_back(
                {{"text", Latin1ToUtf8(tree->Nodes(i).Text)}, {"level", tree->Nodes(i).Level}});
        out["nodes"] = nodes;
    } else if (dynamic_cast<TPanel*>(&control)) {
        out["type"] = "panel";
    } else if (auto* image = dynamic_cast<TImage*>(&control)) {
        out["type"] = "image";
        out["icon"] = Latin1ToUtf8(image->DrawnResource());
    } else {
        out["type"] = "other";
    }
}

// Writes the fields every control has, then the class-specific ones from Describe. "value" is
// present only when DisplayedValue gives one, with passwords masked. Windowed controls always get
// a "children" array, empty if need be, built recursively in Controls order; other controls get no
// such key.
json ControlJson(TControl& control, const std::map<const TControl*, int>& numbers) {
    json out;
    auto it = numbers.find(&control);
    out["n"] = it == numbers.end() ? -1 : it->second;
    out["name"] = Latin1ToUtf8(control.Name());
    out["caption"] = Latin1ToUtf8(control.CaptionText());
    out["left"] = control.Left();
    out["top"] = control.Top();
    out["width"] = control.Width();
    out["height"] = control.Height();
    out["enabled"] = control.Enabled();
    out["visible"] = control.Visible();
    if (auto value = DisplayedValue(control))
        out["value"] = Latin1ToUtf8(*value);
    Describe(control, out, numbers);
    if (auto* parent = dynamic_cast<TWinControl*>(&control)) {
        json children = json::array();
        for (int i = 0; i < parent->ControlCount(); ++i)
            children.push_back(ControlJson(*parent->Controls(i), numbers));
        out["children"] = children;
    }
    return out;
}

} // namespace

// The number map is built once and shared by the whole recursion. The form has no number. Width
// and height are the client size, and "controls" holds only the form's direct children.
json FormJson(TForm& form) {
    std::map<const TControl*, int> numbers;
    std::vector<TControl*> controls = NumberedControls(form);
    for (size_t i = 0; i < controls.size(); ++i)
        numbers[controls[i]] = static_cast<int>(i);
    json children = json::array();
    for (int i = 0; i < form.ControlCount(); ++i)
        children.push_back(ControlJson(*form.Controls(i), numbers));
    return {{"kind", "form"},
            {"caption", Latin1ToUtf8(form.Caption())},
            {"name", Latin1ToUtf8(form.Name())},
            {"width", form.ClientWidth()},
            {"height", form.ClientHeight()},
            {"controls", children}};
}

// A negative or out-of-range number gives null; with five controls, numbers 0 to 4 are valid and 5
// gives null.
TControl* FormControl(TForm& form, int number) {
    std::vector<TControl*> controls = NumberedControls(form);
    if (number < 0 || static_cast<size_t>(number) >= controls.size())
        return nullptr;
    return controls[static_cast<size_t>(number)];
}

// Canvas makes the bitmap on first use and gives null for a size below 1, which yields nothing
// here. The second Canvas call returns the same bitmap, since the size has not changed in between.
std::optional<std::string> FormPicture(TForm& form, int number) {
    auto* image = dynamic_cast<TImage*>(FormControl(form, number));
    if (image == nullptr || image->Canvas() == nullptr)
        return std::nullopt;
    return rt::BitmapToPng(image->Canvas());
}

// The name is used only when it is one plain word (no blank, tab or quote) and exactly one
// component has it, counting the form and every numbered control. Otherwise, the caption without
// its hotkey is compared by SameText against each control's caption. The quoted full caption is
// returned only if this control is the first match; for example, "&OK" gives "\"&OK\"".
std::optional<std::string> CommandName(TForm& form, TControl& control) {
    std::vector<TControl*> controls = NumberedControls(form);
    auto count = [&](auto&& same) {
        int found = same(form) ? 1 : 0;
        for (TControl* other : controls)
            found += same(*other) ? 1 : 0;
        return found;
    };
    const std::string& name = control.Name();
    bool plainWord = !name.empty() && name.find_first_of(" \t\"") == std::string::npos;
    if (plainWord && count([&](TControl& c) { return c.Name() == name; }) == 1)
        return name;
    std::string caption = StripHotkey(control.CaptionText());
    if (caption.empty())
        return std::nullopt;
    // A quoted caption finds the first control that shows it: this one must be that one.
    for (TControl* other : controls) {
        if (!other->CaptionText().empty() && SameText(StripHotkey(other->CaptionText()), caption))
            return other == &control ? std::optional(CommandText(control.CaptionText()))
                                     : std::nullopt;
    }
    return std::nullopt;
}

// Control bytes other than LF, CR and tab are dropped before quoting, so "a", byte 0x01, "b" gives
// "\"ab\"".
std::string CommandText(std::string_view text) {
    // The command language undoes the escapes of quotes, backslashes, \n, \r and \t; other
    // control characters cannot be typed into a field.
    std::string typed;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\r' || c == '\t')
            typed += c;
    return QuotedText(typed);
}

} // namespace pw::vcl
