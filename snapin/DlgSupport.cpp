/*
 * Dialog helpers shared by the console. Execute chooses between the classic message dialog and the
 * task dialog by the system's major version; the one task dialog is reused on every call and runs
 * inside a new activation context each time. ApplyDialogFont moves a form to the system dialog
 * font. SetControlEnabled pairs a control's enabled state with a background colour for edit-like
 * controls.
 */
#include "snapin/DlgSupport.h"

#include "platform/console/runtime/System.h"
#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/StdCtrls.h"
#include "platform/text/TextCase.h"
#include "snapin/EasyActivationContext.h"

namespace pw::snapin {

namespace {

using vcl::TMsgDlgBtn;
using vcl::TMsgDlgType;
using vcl::TTaskDialogCommonButton;

// Maps message-dialog buttons to the task dialog's common buttons. On the task-dialog path, any
// button missing from this table is dropped.
constexpr struct {
    TMsgDlgBtn button;
    TTaskDialogCommonButton common;
} kCommonButtons[] = {
    {TMsgDlgBtn::mbOK, TTaskDialogCommonButton::tcbOk},
    {TMsgDlgBtn::mbYes, TTaskDialogCommonButton::tcbYes},
    {TMsgDlgBtn::mbNo, TTaskDialogCommonButton::tcbNo},
    {TMsgDlgBtn::mbCancel, TTaskDialogCommonButton::tcbCancel},
    {TMsgDlgBtn::mbRetry, TTaskDialogCommonButton::tcbRetry},
};

// The task dialog's icon follows the message type where it has one.
vcl::TTaskDialogIcon IconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning:
        return vcl::TTaskDialogIcon::tdiWarning;
    case TMsgDlgType::mtError:
        return vcl::TTaskDialogIcon::tdiError;
    case TMsgDlgType::mtInformation:
    case TMsgDlgType::mtConfirmation:
    case TMsgDlgType::mtCustom:
        return vcl::TTaskDialogIcon::tdiInformation;
    }
    // Reached only for a value outside the cases above, which also gets the information icon.
    return vcl::TTaskDialogIcon::tdiInformation;
}

constexpr const char* kDialogFont = "Segoe UI";
constexpr const char* kFallbackFont = "Tahoma";

} // namespace

TSnapinTaskDialog::TSnapinTaskDialog(vcl::TComponent* owner)
    : vcl::TComponent(owner), FTaskDialog(new vcl::TTaskDialog(this)) {}

TSnapinTaskDialog::~TSnapinTaskDialog() {
    delete FTaskDialog;
}

int TSnapinTaskDialog::Execute(const std::string& caption, const std::string& title,
                               const std::string& text, TMsgDlgType messageType,
                               vcl::TMsgDlgButtons buttons) {
    if (!IsWindowsVistaOrLater()) {
        // Before version 6 the title and the text share one message body, separated by a blank
        // line.
        auto dialog = vcl::CreateMessageDialog(title + "\r\n\r\n" + text, messageType, buttons);
        dialog->SetCaption(caption);
        return dialog->ShowModal();
    }
    vcl::TTaskDialogCommonButtons common;
    for (const auto& b : kCommonButtons)
        if (buttons.Has(b.button))
            common.Include(b.common);
    FTaskDialog->Caption = caption;
    FTaskDialog->Title = title;
    FTaskDialog->Text = text;
    FTaskDialog->CommonButtons = common;
    FTaskDialog->MainIcon = IconOf(messageType);
    FTaskDialog->MessageType = vcl::MessageRequestType(messageType);
    // The activation lasts until Execute returns, so the task dialog's window is created and run
    // inside the module's context. It is deactivated when activation is destroyed.
    TEasyContextActivation activation;
    activation.SetActive(true);
    FTaskDialog->Execute();
    // The shared dialog's ModalResult is the result of the button just pressed.
    return FTaskDialog->ModalResult;
}

void ApplyDialogFont(vcl::TControl& form) {
    // A form already set in the dialog font is left alone, which is why a second call changes
    // nothing.
    if (!IsWindowsVistaOrLater() || SameText(form.Font().Name(), kDialogFont))
        return;
    int size = form.Font().Size() + 1;
    form.Font().SetName(kDialogFont);
    // The name is read back to see whether it took. If it did not, Tahoma is set and the size
    // stays as it was, so an 8-point form stays at 8 instead of going to 9.
    if (SameText(form.Font().Name(), kDialogFont))
        form.Font().SetSize(size);
    else
        form.Font().SetName(kFallbackFont);
}

bool IsWindowsVistaOrLater() {
    com::OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info; // 148
    // A failing GetVersionExA counts as a system older than version 6.
    return rt::GetVersionExA(&info) && info.dwMajorVersion >= 6;
}

void SetControlEnabled(vcl::TControl& control, bool enabled) {
    control.SetEnabled(enabled);
    // Only these kinds of control change colour; all others just take the enabled state.
    bool isEditLike = dynamic_cast<vcl::TComboBoxEx*>(&control) ||
                      dynamic_cast<vcl::TComboBox*>(&control) ||
                      dynamic_cast<vcl::TEdit*>(&control) || dynamic_cast<vcl::TMemo*>(&control) ||
                      dynamic_cast<vcl::TListView*>(&control);
    if (isEditLike)
        control.SetColor(enabled ? vcl::TColor::clWindow : vcl::TColor::clBtnFace);
}

} // namespace pw::snapin
