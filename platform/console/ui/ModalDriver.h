// Who answers modal forms: a driver performs what a person would do, one command per line,
// and returns when the form has a modal result. TScriptDriver plays a fixed script and is
// also the host's user-interface hook, so one script answers forms and message boxes in
// order (tests); THostFormDriver, the default, reads the host's input (a script file or a
// person at a terminal) and never lets an error leave the module.
//
// Commands (NAME: a component name, case-sensitive, or a "quoted caption" compared without
// case and without '&'; a label's caption names the field it labels; in a "text", \n starts
// a new line, \t is a tab, \" and \\ the characters themselves):
//   set NAME "text" | type NAME "text" | erase NAME N | check NAME 0|1 | select NAME INDEX
//   tab N | tab "Caption" | click NAME | key enter | key escape | close
//   expect value NAME "v" | expect enabled NAME 0|1 | expect active-tab N
//   dump | values | tick [n] | help          (empty lines and lines starting "#" are skipped)
// A message box that opens meanwhile reads: expect message "part of its text" (any number),
// then answer ok|cancel|yes|no|retry|abort|ignore|close (a button) or escape (Escape or the
// close box: the box's escape result), as the console host reads them.
#pragma once

#include "platform/console/runtime/HostUi.h"
#include "platform/console/ui/Forms.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pw::vcl {

// A script that does not fit the form: a refused action, an unknown command, a failed
// expectation, the end of the input while a form is open. Not a pw::Exception, so that the
// class library's handling of exceptions does not swallow it.
class DriverError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class IModalDriver {
public:
    virtual void RunForm(TForm& form) = 0;

protected:
    ~IModalDriver() = default;
};

// Installs driver (not owned; null: the host driver again).
void SetModalDriver(IModalDriver* driver);
IModalDriver& ModalDriver();

// Performs one action of a person: a pw::Exception from it is shown in an error box (the
// class library's handling of exceptions) and the form goes on; anything else propagates.
void DispatchUserAction(const std::function<void()>& action);

// Performs one command line on form; output lines go to write. Raises DriverError.
void ExecuteFormCommand(TForm& form, std::string_view line,
                        const std::function<void(const std::string&)>& write);

// The result of an answer word for a message box; raises DriverError for a button that the
// box does not show or an unknown word.
int MessageAnswer(const rt::MessageRequest& request, std::string_view answer);

class TScriptDriver final : public IModalDriver, public rt::IHostUi {
public:
    explicit TScriptDriver(std::vector<std::string> lines) : FLines(std::move(lines)) {}

    // Plays lines until the form has a modal result; a following "expect result N" checks it.
    void RunForm(TForm& form) override;

    // Reads "expect message" lines and the answer.
    int ShowMessage(const rt::MessageRequest& request) override;
    std::optional<std::string> ReadLine(std::string_view prompt) override;
    void WriteLine(std::string_view text) override { FOutput.emplace_back(text); }
    bool IsTerminal() override { return false; }
    void Fail(std::string_view why) override { FFailures.emplace_back(why); }
    void ReportError(std::string_view text) override { FFailures.emplace_back(text); }
    void Beep(uint32_t type) override {}
    int TrackPopupMenu(const std::vector<rt::MenuChoice>& items, int x, int y) override {
        return 0;
    }

    // What dump, values and help wrote; the message boxes shown ("title | text").
    const std::vector<std::string>& Output() const { return FOutput; }
    const std::vector<std::string>& Messages() const { return FMessages; }
    const std::vector<std::string>& Failures() const { return FFailures; }
    // The lines not played yet.
    size_t Remaining() const { return FLines.size() - FNext; }

private:
    std::optional<std::string> NextLine();
    std::optional<std::string> PeekLine();

    std::vector<std::string> FLines;
    size_t FNext = 0;
    std::vector<std::string> FOutput, FMessages, FFailures;
};

// Reads commands with rt::HostUi().ReadLine("form> "). At a terminal it shows the form
// (Render) when it opens and after each command, and a refused command is only reported;
// from a script, an error is handed to rt::HostUi().Fail and closes the form (result 2).
// A person's interrupt (rt::HostUi().WasInterrupted) cancels the form as its Cancel button
// does, or its close box where it has none.
class THostFormDriver final : public IModalDriver {
public:
    void RunForm(TForm& form) override;
};

} // namespace pw::vcl
