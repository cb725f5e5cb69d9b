// A saved console (the console file): which module and snap-in a console holds, whether the snap-in
// preloads, and the bytes its IPersistStream saved. One "key value" line each under a header line;
// the bytes as lower-case hex. Unknown lines are passed over, so a newer console's file
// still opens.
#pragma once

#include "platform/console/mmc/Mmc.h"

#include <optional>
#include <string>
#include <string_view>

namespace pw::host {

struct TSavedConsole {
    std::string library; // the module's path
    com::CLSID snapin{};
    bool preload = false;
    std::string stream; // what the snap-in saved

    std::string Text() const;
    // Nothing when the header, the class or the bytes are missing or malformed.
    static std::optional<TSavedConsole> Parse(std::string_view text);

    // Raises EHostError when file holds no console file; file errors raise as they come.
    static TSavedConsole Read(const std::string& file);
    void Write(const std::string& file) const;
};

} // namespace pw::host
