// portdesk-host without --web: the snap-in loaded, registered and added when one is named,
// then driven by the commands of a script, of standard input or of a person at a terminal
// (line editing and history, Ctrl-C cancels a dialog or clears the line, verb states folded
// unless trace); at the end the transcript is compared with a golden file, or written as it.
#pragma once

#include <string>
#include <vector>

namespace pw::host {

struct TTerminalHostOptions {
    bool strict = false, updateGolden = false, trace = false;
    bool keepLoaded = false, interactive = false;
    std::string golden, snapin, script; // no script: standard input
    std::vector<std::string> masks;     // environment variables whose values print as $NAME
    // --sandbox: its folder, which a transcript names $SANDBOX, and what a person is told
    // about it at the start and at the end; all empty without one.
    std::string sandboxPath, sandboxIntroduction, sandboxFarewell;
};

// The exit status: the script's, 1 when the transcript differs from the golden file, 2 when
// the script cannot be read or a mask names no variable of the environment.
int RunTerminalConsole(const TTerminalHostOptions& options);

} // namespace pw::host
