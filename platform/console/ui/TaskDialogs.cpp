/*
 * Turns a task dialog's properties into a host message request, shows it through the host UI hook,
 * and stores the answer in ModalResult. CreateMessageDialog wraps a prepared message request in a
 * form object whose caption can still be changed before ShowModal.
 */
#include "platform/console/ui/TaskDialogs.h"

namespace pw::vcl {

namespace {

struct TCommonButtonInfo {
    TTaskDialogCommonButton button;
    const char* label;
    int id;
};

// Buttons appear in the request in the order of these rows. Every enum value has a row, so a
// non-empty button set gives at least one button for front() below.
constexpr TCommonButtonInfo kCommonButtons[] = {
    {TTaskDialogCommonButton::tcbOk, "OK", mrOk},
    {TTaskDialogCommonButton::tcbYes, "Yes", mrYes},
    {TTaskDialogCommonButton::tcbNo, "No", mrNo},
    {TTaskDialogCommonButton::tcbCancel, "Cancel", mrCancel},
    {TTaskDialogCommonButton::tcbRetry, "Retry", mrRetry},
    {TTaskDialogCommonButton::tcbClose, "Close", 8}, // IDCLOSE
};

} // namespace

rt::MessageRequest TTaskDialog::Request() const {
    rt::MessageRequest request;
    request.kind = rt::MessageRequest::Kind::Task;
    request.caption = Caption;
    request.title = Title;
    request.text = Text;
    request.type = MessageType;
    TTaskDialogCommonButtons shown = CommonButtons;
    if (shown.IsEmpty())
        shown.Include(TTaskDialogCommonButton::tcbOk);
    for (const TCommonButtonInfo& b : kCommonButtons)
        if (shown.Has(b.button))
            request.buttons.emplace_back(b.label, b.id);
    // The first listed button is the fallback when DefaultButton is not among those shown. For
    // example, DefaultButton tcbOk with only Yes and No shown makes Yes the default.
    request.defaultResult = request.buttons.front().second;
    for (const TCommonButtonInfo& b : kCommonButtons)
        if (b.button == DefaultButton && shown.Has(b.button))
            request.defaultResult = b.id;
    // Without AllowCancel, Escape gives the same answer as the default button.
    request.escapeResult = AllowCancel ? mrCancel : request.defaultResult;
    return request;
}

bool TTaskDialog::Execute() {
    ModalResult = rt::HostUi().ShowMessage(Request());
    return ModalResult != mrNone;
}

std::unique_ptr<TMessageForm> CreateMessageDialog(const std::string& text, TMsgDlgType type,
                                                  TMsgDlgButtons buttons) {
    return std::make_unique<TMessageForm>(MessageDlgRequest(text, type, buttons));
}

} // namespace pw::vcl
