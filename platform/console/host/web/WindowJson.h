// The console's window as the page draws it, read from the console model: the caption, the
// scope tree, the result list of a view with its columns, the view's verbs and its control
// bar. Pictures are named for IConsoleEndpoint::Picture: "scope/16/N" and "scope/32/N" from
// the scope image list, "result/16/N" from the view's, "bar/B/N" from control bar B's strip.
#pragma once

#include "platform/console/host/model/ConsoleModel.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pw::host::web {

// At most this many rows go to the page; the rest are counted.
inline constexpr int kMaxRowsShown = 2000;

nlohmann::json WindowJson(TConsoleModel& model, int viewNumber);

// The picture of that name as PNG; nothing for a name the window does not have.
std::optional<std::string> WindowPicture(TConsoleModel& model, int viewNumber,
                                         const std::string& name);

} // namespace pw::host::web
