// Forms as JSON, for a host that draws them itself (a browser): every control with its
// class, name, caption, value, state and the bounds the dialog builder gave it, children
// inside their parents, texts in UTF-8. Controls are numbered in ownership order (the
// builder's order, and so the Tab order).
#pragma once

#include "platform/console/ui/Forms.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pw::vcl {

nlohmann::json FormJson(TForm& form);

// The control with that number; null when there is none.
TControl* FormControl(TForm& form, int number);

// The picture of an image control, as PNG; nothing for another control.
std::optional<std::string> FormPicture(TForm& form, int number);

// How the form's command language names the control: its name when that is unique on the
// form, else its caption in quotes; nothing when neither names it alone.
std::optional<std::string> CommandName(TForm& form, TControl& control);

// text in double quotes as the form's command language reads it.
std::string CommandText(std::string_view text);

} // namespace pw::vcl
