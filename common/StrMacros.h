// Expansion of macros written as "$(" name ")" in the console's node texts and paths.
// One pass from left to right: replaced values are never scanned again, and an
// unterminated macro leaves the rest of the text as it is.
#pragma once

#include <functional>
#include <string>

namespace pw {

// Called once per macro with its name; value comes in as the name and is set to the
// text that replaces the macro. source is the whole text as it was passed in.
using TMacroResolver =
    std::function<void(const std::string& name, std::string& value, const std::string& source)>;

// Replaces every "$(name)" of s (the name may hold balanced parentheses) by what the
// resolver gives; without a resolver a macro becomes its bare name.
void ExpandMacros(std::string& s, const TMacroResolver& resolver);

} // namespace pw
