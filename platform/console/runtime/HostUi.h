// The console host's hooks for what a person sees and answers: message boxes, popup
// menus, beeps, the input and output of modal forms. The host installs its own; the
// default records every call (for unit tests) and answers each dialog with its escape
// result and each menu with no choice.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::rt {

struct MessageRequest {
    enum class Kind { Task, Classic } kind = Kind::Task;
    std::string caption, title, text; // window caption, main instruction, content
    enum class Type { Warning, Error, Information, Confirmation, Custom } type = Type::Information;
    std::vector<std::pair<std::string, int>> buttons; // label and result, in display order
    int defaultResult = 1, escapeResult = 2;
};

struct MenuChoice {
    int command;
    std::string caption;
    bool enabled, checked, separator;
};

// A modal form that a module shows, for a host that draws forms itself: the form as JSON
// (controls numbered in the order of their creation) and one command line of the modal
// driver's language at a time, run in the module's own code.
class IModalForm {
public:
    virtual std::string Description() = 0;
    // "" when the command was performed, else why the form refused it.
    virtual std::string Execute(std::string_view command) = 0;
    virtual int ControlCount() = 0;
    // The command language's name for control n: "" when there is none that names it alone.
    virtual std::string CommandName(int control) = 0;
    // The picture of an image control, as PNG.
    virtual std::optional<std::string> Picture(int control) = 0;
    virtual bool HasResult() = 0;
    // Closes the form with the cancel result (the host is closing).
    virtual void Cancel() = 0;

protected:
    ~IModalForm() = default;
};

class IHostUi {
public:
    virtual void Beep(uint32_t type) = 0;                       // MessageBeep
    virtual int ShowMessage(const MessageRequest& request) = 0; // the result id
    virtual int TrackPopupMenu(const std::vector<MenuChoice>& items, int x, int y) = 0; // 0: none
    virtual std::optional<std::string> ReadLine(std::string_view prompt) = 0; // modal form input
    virtual void WriteLine(std::string_view text) = 0;                        // modal form output
    virtual bool IsTerminal() = 0;                       // a person reads: forms are rendered
    virtual void Fail(std::string_view why) = 0;         // a script error found inside a module
    virtual void ReportError(std::string_view text) = 0; // factory failures, no dialog
    // Runs form until it has its result; false: this host does not draw forms, and the
    // modal driver reads the form's command lines (ReadLine) instead.
    virtual bool RunModalForm(IModalForm& form) { return false; }
    // After ReadLine gave nothing: true when a person interrupted the form (Ctrl-C), which
    // cancels it, rather than the input ending.
    virtual bool WasInterrupted() { return false; }

protected:
    ~IHostUi() = default;
};

// Installs ui (not owned; null: the default again).
PW_RT_API void SetHostUi(IHostUi* ui);
PW_RT_API IHostUi& HostUi();
// The calls the default has recorded since the last take, one line each, and forgets them:
// "beep 48", "message Confirmation \"caption\" \"title\" \"text\" -> 2", "menu 3 -> 0",
// "readline \"prompt\"", "write \"text\"", "fail \"why\"", "error \"text\"".
PW_RT_API std::vector<std::string> TakeDefaultHostUiCalls();

// Sounds a beep through the hook; TRUE.
PW_RT_API com::BOOL MessageBeep(com::UINT type);

} // namespace pw::rt
