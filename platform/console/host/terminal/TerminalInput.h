// The command lines of a person at a terminal: the prompt, line editing and a history of the
// session's lines (libedit: the arrow keys, Ctrl-R searches back) when standard input is a
// terminal, plain lines otherwise; the console's timers fire in real time while it waits.
// Ctrl-C interrupts the line being typed (Next gives nothing, Interrupted says so); Ctrl-D
// on an empty line, the end of the input, SIGTERM and SIGHUP end the input. The terminal
// speaks UTF-8 (the locale's character type is set to it where it is another).
#pragma once

#include "platform/console/host/terminal/ScriptRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pw::host {

// SIGTERM and SIGHUP end the input; so does SIGINT unless interruptible (a person's Ctrl-C
// then interrupts the line instead).
void CatchSignals(bool interruptible);
// A signal asked the input to end.
bool StopRequested();
// Tests: called in every wait for input after the signals' flags were looked at, right
// before the wait (a signal raised there is one that comes in between); empty: none.
void SetBeforeWaitHook(std::function<void()> hook);

// The longest line the kernel's terminal takes in its line mode (the rest of a longer line is
// dropped); a line of this length was cut.
inline constexpr size_t kTerminalLineLimit = 4095;

class TTerminalInput final : public TInput {
public:
    // Fires the due timers and prints what changed; true when it printed.
    using TIdle = std::function<bool()>;

    TTerminalInput();
    ~TTerminalInput() override;
    TTerminalInput(const TTerminalInput&) = delete;
    TTerminalInput& operator=(const TTerminalInput&) = delete;

    void SetIdle(TIdle idle) { FIdle = std::move(idle); }
    std::optional<std::string> Next(std::string_view prompt) override;
    bool IsInteractive() const override { return true; }
    bool Interrupted() const override { return FInterrupted; }
    // Writes a line of output; the prompt and the line being typed make room for it and are
    // shown again once the output is done.
    void WriteLine(const std::string& text);

private:
    struct TEditor;

    bool WaitForInput();
    int ReadCharacter(wchar_t* out);
    std::optional<std::string> NextEdited();
    std::optional<std::string> NextPlain();
    void ShowPrompt();
    void Idle();

    TIdle FIdle;
    std::unique_ptr<TEditor> FEditor; // null: plain lines
    std::string FPrompt;
    std::string FBuffer;       // plain lines: what was read past the last line
    std::string FPending;      // edited lines: a byte read ahead of the next character
    bool FPromptShown = false; // the prompt waits on the terminal's last line
    bool FInterrupted = false;
    bool FEnd = false;
};

} // namespace pw::host
