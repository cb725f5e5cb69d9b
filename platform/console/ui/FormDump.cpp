/*
 * Turns a form into text in two ways: Dump writes one line per control for golden tests, and
 * Render writes what a person at a terminal reads. Both walk ForEachOwned's ownership order, so
 * lines follow the builder's order rather than z-order. Dump indents each line by the control's
 * parent depth. Render skips controls that are not shown and gathers the buttons into one final
 * line. ControlValue and DisplayedValue supply the field values for both, and for the JSON
 * description as well.
 */
#include "platform/console/ui/FormDump.h"

#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/StdCtrls.h"

#include <algorithm>
#include <cstdio>
#include <typeinfo>

namespace pw::vcl {

namespace {

// Counts the parents between the control and the form, leaving out the form itself. A control
// placed directly on the form gives 0, and one on a panel on the form gives 1. If the chain ends
// in null before reaching the form, every parent is counted.
int ParentLevel(const TControl& control, const TForm& form) {
    int level = 0;
    for (const TControl* c = control.Parent(); c && c != &form; c = c->Parent())
        ++level;
    return level;
}

// For example, {0, 2} gives "0,2" and an empty list gives "".
std::string Joined(const std::vector<int>& indexes) {
    std::string text;
    for (int index : indexes)
        text += (text.empty() ? "" : ",") + std::to_string(index);
    return text;
}

bool IsDefaultButton(const TControl& control) {
    auto* button = dynamic_cast<const TButton*>(&control);
    return button && button->Default;
}

// A tab sheet that has no page control is never reported as active.
bool IsActivePage(const TControl& control) {
    auto* sheet = dynamic_cast<const TTabSheet*>(&control);
    return sheet && sheet->PageControl() && sheet->PageControl()->ActivePage() == sheet;
}

// Shown to a person: not on an inactive tab sheet and not hidden.
bool IsShown(const TControl& control) {
    // Walks from the control up through every parent. A hidden level, or a tab sheet that is not
    // its page control's active page, hides everything below it.
    for (const TControl* c = &control; c; c = c->Parent()) {
        if (!c->Visible())
            return false;
        auto* sheet = dynamic_cast<const TTabSheet*>(c);
        if (sheet && !IsActivePage(*sheet))
            return false;
    }
    return true;
}

// Each CR and each LF becomes its own space, so "a\r\nb" gives "a  b" with two spaces.
std::string OneLine(std::string_view text) {
    std::string line;
    for (char c : text)
        line += (c == '\r' || c == '\n') ? ' ' : c;
    return line;
}

} // namespace

// The first matching cast decides the result, in the order tested here. Any TButtonControl gives
// its Checked state as "1" or "0". For a list view, checked items are counted when Checkboxes is
// set and selected items otherwise. For example, items 0 and 2 marked give "0,2".
std::optional<std::string> ControlValue(const TControl& control) {
    if (auto* edit = dynamic_cast<const TCustomEdit*>(&control))
        return edit->Text();
    if (auto* memo = dynamic_cast<const TMemo*>(&control))
        return memo->Lines().Text();
    if (auto* combo = dynamic_cast<const TComboBox*>(&control))
        return combo->Text();
    if (auto* combo = dynamic_cast<const TComboBoxEx*>(&control))
        return combo->Text();
    if (auto* check = dynamic_cast<const TButtonControl*>(&control))
        return std::string(check->Checked() ? "1" : "0");
    if (auto* list = dynamic_cast<const TListView*>(&control)) {
        std::vector<int> marked;
        for (int i = 0; i < list->ItemCount(); ++i) {
            const TListItem* item = list->Items(i);
            if (list->Checkboxes ? item->Checked() : item->Selected())
                marked.push_back(i);
        }
        return Joined(marked);
    }
    return std::nullopt;
}

// Masking keeps the byte length, so "abc" is shown as "***". A control without a value stays
// without one.
std::optional<std::string> DisplayedValue(const TControl& control) {
    auto value = ControlValue(control);
    auto* edit = dynamic_cast<const TCustomEdit*>(&control);
    if (value && edit && edit->PasswordChar != '\0')
        return std::string(value->size(), '*');
    return value;
}

// Control bytes other than the named escapes become \xNN; for example, byte 0x01 becomes "\x01".
// Bytes from 0x20 up, including those above 0x7F, are copied unchanged.
std::string QuotedText(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(c));
                quoted += buffer;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

// The form comes first at level 0, then each owned control at its parent depth plus 1. Owned
// components that are not controls are skipped. Flags are written only for states that differ from
// the default (disabled, hidden, default button, active page, drawn icon).
std::string Dump(TForm& form) {
    std::string text;
    auto line = [&](TControl& control, int level) {
        std::string name = control.ClassName();
        if (!control.Name().empty())
            name += " " + control.Name();
        text += std::string(2 * static_cast<size_t>(level), ' ') + name + " (" +
                std::to_string(control.Left()) + "," + std::to_string(control.Top()) + ") " +
                std::to_string(control.Width()) + "x" + std::to_string(control.Height());
        if (!control.CaptionText().empty())
            text += " caption=" + QuotedText(control.CaptionText());
        if (auto value = DisplayedValue(control))
            text += " value=" + QuotedText(*value);
        if (!control.Enabled())
            text += " enabled=0";
        if (!control.Visible())
            text += " visible=0";
        if (IsDefaultButton(control))
            text += " default";
        if (IsActivePage(control))
            text += " active";
        // An icon is written only once a resource name has been set on the image.
        if (auto* image = dynamic_cast<TImage*>(&control); image && !image->DrawnResource().empty())
            text += " icon=" + image->DrawnResource();
        text += "\n";
    };
    line(form, 0);
    ForEachOwned(form, [&](TComponent& component) {
        if (auto* control = dynamic_cast<TControl*>(&component))
            line(*control, ParentLevel(*control, form) + 1);
    });
    return text;
}

// The first pass collects every label's focus control. Those controls are then printed once, under
// their label, and not a second time under their own name.
std::string Render(TForm& form) {
    std::string text = "== " + form.Caption() + " ==\n";
    std::string buttons;
    std::vector<const TControl*> labelled;
    ForEachOwned(form, [&](TComponent& component) {
        if (auto* label = dynamic_cast<TLabel*>(&component); label && label->FocusControl())
            labelled.push_back(label->FocusControl());
    });
    auto field = [&](const std::string& caption, const TControl& control) {
        auto value = DisplayedValue(control);
        std::string shown = value ? OneLine(*value) : "";
        // A field gets " (disabled)" when IsReachable fails, meaning the control or any parent is
        // disabled or hidden.
        text += caption + ": [" + shown + "]" + (control.IsReachable() ? "" : " (disabled)") + "\n";
    };
    ForEachOwned(form, [&](TComponent& component) {
        auto* control = dynamic_cast<TControl*>(&component);
        if (!control)
            return;
        // Page controls are handled before the IsShown test and print only the tab line. Their
        // sheets' own controls are filtered by IsShown afterwards.
        if (auto* pages = dynamic_cast<TPageControl*>(control)) {
            std::string tabs;
            for (int i = 0; i < pages->PageCount(); ++i) {
                const std::string& caption = pages->Pages(i)->Caption();
                // The active tab is bracketed and the others are padded, so tabs "General"
                // (active) and "Advanced" give "Tabs: [General]  Advanced ".
                tabs += pages->Pages(i) == pages->ActivePage() ? " [" + caption + "]"
                                                               : "  " + caption + " ";
            }
            text += "Tabs:" + tabs + "\n";
            return;
        }
        if (!IsShown(*control))
            return;
        // Buttons are kept back for the last line. Enabled ones go in square brackets and the
        // others in parentheses; captions keep their '&'.
        if (auto* button = dynamic_cast<TButton*>(control)) {
            buttons += (buttons.empty() ? "" : "  ") + (button->IsReachable()
                                                            ? "[ " + button->Caption() + " ]"
                                                            : "( " + button->Caption() + " )");
            return;
        }
        if (auto* label = dynamic_cast<TLabel*>(control)) {
            std::string caption = OneLine(label->Caption());
            if (!label->FocusControl()) {
                text += caption + "\n";
                return;
            }
            // The field appears where the label stands in ownership order. Whether it appears
            // depends on the label's own IsShown result.
            field(caption, *label->FocusControl());
            return;
        }
        if (auto* check = dynamic_cast<TButtonControl*>(control)) {
            bool isRadio = dynamic_cast<TRadioButton*>(control) != nullptr;
            std::string mark = check->Checked() ? "x" : " ";
            text += (isRadio ? "(" + mark + ") " : "[" + mark + "] ") + check->Caption() + "\n";
            return;
        }
        if (auto* image = dynamic_cast<TImage*>(control)) {
            if (!image->DrawnResource().empty())
                text += "<" + image->DrawnResource() + ">\n";
            return;
        }
        // Remaining controls that have a value and no label are named by their Name. Controls
        // without a value, such as panels and tab sheets, print nothing.
        bool hasLabel = std::find(labelled.begin(), labelled.end(), control) != labelled.end();
        if (!hasLabel && ControlValue(*control))
            field(control->Name(), *control);
    });
    if (!buttons.empty())
        text += buttons + "\n";
    return text;
}

} // namespace pw::vcl
