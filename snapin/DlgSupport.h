// Pieces that the console's dialogs share: the message box (a task dialog from system
// version 6 on, the classic message dialog before), the system's dialog font for a form,
// the version test, and enabling a control with the colour that goes with it.
#pragma once

#include "platform/console/ui/Controls.h"
#include "platform/console/ui/TaskDialogs.h"
#include "platform/console/vcl/Dialogs.h"

#include <string>

namespace pw::snapin {

class TSnapinTaskDialog : public vcl::TComponent {
public:
    explicit TSnapinTaskDialog(vcl::TComponent* owner);
    ~TSnapinTaskDialog() override;

    vcl::TTaskDialog* TaskDialog() const { return FTaskDialog; }

    // Shows the message modally (inside the module's activation context from version 6 on)
    // and returns the modal result of the button pressed; may run more than once.
    // Buttons without a task-dialog counterpart (Abort, Ignore, All, NoToAll, YesToAll,
    // Help) are not shown from version 6 on.
    int Execute(const std::string& caption, const std::string& title, const std::string& text,
                vcl::TMsgDlgType messageType, vcl::TMsgDlgButtons buttons);

private:
    vcl::TTaskDialog* FTaskDialog;
};

// From version 6 on: "Segoe UI" one point larger, or "Tahoma" of the same size where Segoe
// UI does not take. Applying it twice changes nothing more.
void ApplyDialogFont(vcl::TControl& form);
bool IsWindowsVistaOrLater();
// Enabled := enabled; edit-like controls get the window colour, or the button face's when
// disabled.
void SetControlEnabled(vcl::TControl& control, bool enabled);

} // namespace pw::snapin
