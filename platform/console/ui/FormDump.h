// Forms as text: a deterministic dump for golden tests (one line per control in ownership
// order, indented two spaces per parent level) and a rendering for a person at a terminal.
#pragma once

#include "platform/console/ui/Forms.h"

#include <optional>
#include <string>

namespace pw::vcl {

// The value a person sees in a field: an edit's text, a memo's lines (each ending CR LF),
// a combo box's text, "1"/"0" for a check box or radio button, the checked (with check
// boxes) or selected items of a list view as "0,2"; nothing for other controls.
std::optional<std::string> ControlValue(const TControl& control);
// The same, with a password edit's characters shown as '*'.
std::optional<std::string> DisplayedValue(const TControl& control);

// A text in double quotes with C escapes for quotes, backslashes and control characters.
std::string QuotedText(std::string_view text);

// "TClass Name (left,top) WxH" then caption="…", value="…", enabled=0, default, active,
// icon=… as they apply.
std::string Dump(TForm& form);
// The caption, the tabs with the active one in brackets, the texts, each labelled field
// as "Label: [value]", check boxes as "[x] Caption", then the buttons: "[ &OK ]" when
// enabled, "( &Apply )" when not. Only the active tab's controls are shown.
std::string Render(TForm& form);

} // namespace pw::vcl
