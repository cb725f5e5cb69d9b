// portdesk-host --web: the snap-in loaded, registered and added as for a script, its root
// selected and expanded, then served to a browser until stop() says so; at the end the
// snap-in is closed and checked for leaks as the close command does.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pw::host::web {

struct TListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

// "HOST", "HOST:PORT", "[V6]:PORT" or ":PORT"; nothing for another text.
std::optional<TListenAddress> ParseListenAddress(const std::string& text);

struct TWebHostOptions {
    TListenAddress address;
    std::string snapin; // the module
    bool trace = false; // the model's lines to standard error
};

// The exit status: 0, or 1 when the snap-in failed to start or leaked at its close.
int RunWebConsole(const TWebHostOptions& options, const std::function<bool()>& stop);

} // namespace pw::host::web
