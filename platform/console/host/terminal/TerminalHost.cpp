/*
 * RunTerminalConsole picks where the commands come from (a script file, standard input read as a
 * plain stream, or a line-editing terminal) and builds an output that writes through the terminal
 * when there is one, else straight to stdout. It hands both to a TScriptRunner. When a snap-in is
 * named, its load, register and add-snapin lines run first, echoed like script lines. Afterwards
 * the lines the output kept are joined into a transcript. That transcript either replaces the
 * golden file or is compared with it, and GoldenDifference reports the first line that differs.
 */
#include "platform/console/host/terminal/TerminalHost.h"

#include "platform/console/host/terminal/ScriptRunner.h"
#include "platform/console/host/terminal/TerminalInput.h"
#include "platform/files/FileIO.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace pw::host {
namespace {

// Plain lines from a script or piped input. It stops at the end of the stream or once a signal
// asked the input to end, and it drops a trailing CR so that CRLF scripts give the same lines.
class TStreamInput final : public TInput {
public:
    explicit TStreamInput(std::istream& in) : FIn(in) {}
    std::optional<std::string> Next(std::string_view) override {
        std::string line;
        if (StopRequested() || !std::getline(FIn, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    bool IsInteractive() const override { return false; }

private:
    std::istream& FIn;
};

// The first differing lines of two transcripts; empty when they are the same.
std::string GoldenDifference(const std::vector<std::string>& actual, const std::string& golden) {
    std::vector<std::string> expected;
    std::istringstream in(golden);
    for (std::string line; std::getline(in, line);)
        expected.push_back(line);
    size_t count = std::max(actual.size(), expected.size());
    for (size_t i = 0; i < count; ++i) {
        const std::string* a = i < actual.size() ? &actual[i] : nullptr;
        const std::string* e = i < expected.size() ? &expected[i] : nullptr;
        if (a && e && *a == *e)
            continue;
        std::string text = "golden mismatch at line " + std::to_string(i + 1) + ":\n";
        text += "  expected: " + (e ? *e : std::string("(end of file)")) + "\n";
        text += "  actual:   " + (a ? *a : std::string("(end of output)")) + "\n";
        return text;
    }
    return "";
}

} // namespace

int RunTerminalConsole(const TTerminalHostOptions& options) {
    std::ifstream scriptFile;
    // With --interactive but a script named, this is still true, yet the input is the script's
    // stream: no echo, no masks.
    bool interactive = options.interactive || (options.script.empty() && ::isatty(STDIN_FILENO));
    std::unique_ptr<TInput> input;
    TTerminalInput* terminal = nullptr;
    // Ctrl-C only interrupts a line when a person types at the terminal; everywhere else it ends
    // the input, like SIGTERM.
    CatchSignals(interactive && options.script.empty());
    if (!options.script.empty()) {
        scriptFile.open(options.script);
        if (!scriptFile) {
            std::cerr << "portdesk-host: cannot read " << options.script << "\n";
            return 2;
        }
    }
    if (interactive && options.script.empty()) {
        auto owned = std::make_unique<TTerminalInput>();
        terminal = owned.get();
        input = std::move(owned);
    } else {
        input = std::make_unique<TStreamInput>(options.script.empty() ? std::cin : scriptFile);
    }

    // Writing through the terminal lets the prompt and the half-typed line make room for output.
    // Otherwise each line is flushed at once so that it interleaves with stderr.
    THostOutput output([terminal](const std::string& line) {
        if (terminal) {
            terminal->WriteLine(line);
            return;
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    TRunOptions runOptions;
    runOptions.strict = options.strict;
    runOptions.keepLoaded = options.keepLoaded;
    // A person reads real paths; a transcript stays machine-independent.
    runOptions.echo = !interactive;
    runOptions.mask = !interactive;
    // A person sees what changed; --trace, and every script, get every line.
    runOptions.foldVerbStates = terminal && !options.trace;
    // Masks apply only to transcripts; a person at the terminal sees the real paths.
    if (!options.sandboxPath.empty() && runOptions.mask)
        output.SetMask("$SANDBOX", options.sandboxPath);
    for (const std::string& name : options.masks) {
        // A --mask naming an unset or empty variable fails with status 2 even when masking is off.
        const char* text = std::getenv(name.c_str());
        if (text == nullptr || *text == '\0') {
            std::cerr << "portdesk-host: --mask " << name << ": the environment has no " << name
                      << "\n";
            return 2;
        }
        if (runOptions.mask)
            output.SetMask("$" + name, text);
    }
    int status = 0;
    {
        TScriptRunner runner(output, *input, runOptions);
        if (terminal) {
            // While the terminal waits for a key, it fires the runner's due timers through this
            // callback.
            terminal->SetIdle([&runner] { return runner.Idle(); });
            std::cout << "portdesk-host: our management console. Type help for the commands, "
                         "Ctrl-D to close and exit.\n";
            std::cout << options.sandboxIntroduction;
        }
        if (options.trace)
            runner.Model().SetTrace(true);
        // The module's folder prints as $SNAPINDIR from the first line on, the echoed load
        // line included, so that a transcript names no build folder.
        if (!options.snapin.empty() && runOptions.mask)
            output.SetMask(
                "$SNAPINDIR",
                std::filesystem::absolute(options.snapin).lexically_normal().parent_path());
        // The three setup lines stop at the first that fails; Run then reads the rest from the
        // input either way.
        if (!options.snapin.empty())
            for (const std::string& line :
                 {"load " + options.snapin, std::string("register"), std::string("add-snapin")}) {
                if (runOptions.echo)
                    output.Line("> " + line);
                if (!runner.RunLine(line))
                    break;
            }
        status = runner.Run();
    }
    if (terminal)
        std::cout << options.sandboxFarewell;
    if (!options.golden.empty()) {
        std::string transcript;
        for (const std::string& line : output.Lines())
            transcript += line + "\n";
        if (options.updateGolden) {
            pw::WriteFileAtomic(options.golden, transcript);
        } else {
            std::string golden =
                pw::FileExists(options.golden) ? pw::ReadWholeFile(options.golden) : std::string();
            std::string difference = GoldenDifference(output.Lines(), golden);
            if (!difference.empty()) {
                std::cerr << difference;
                // A golden mismatch overrides the script's own status.
                status = 1;
            }
        }
    }
    return status;
}

} // namespace pw::host
