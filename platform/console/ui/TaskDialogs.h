// Task dialogs and the classic message dialog as objects, both shown through the host's
// message-box hook. A task dialog shows its common buttons in the order OK, Yes, No, Cancel,
// Retry, Close (OK alone when none is chosen); the default button is OK when shown, else the
// first; Escape and the close box answer IDCANCEL (2); the result is the pressed button's id.
#pragma once

#include "platform/console/runtime/HostUi.h"
#include "platform/console/vcl/Classes.h"
#include "platform/console/vcl/Dialogs.h"

#include <memory>
#include <string>

namespace pw::vcl {

enum class TTaskDialogCommonButton { tcbOk, tcbYes, tcbNo, tcbCancel, tcbRetry, tcbClose };
class TTaskDialogCommonButtons {
public:
    TTaskDialogCommonButtons() = default;
    TTaskDialogCommonButtons(std::initializer_list<TTaskDialogCommonButton> buttons) {
        for (TTaskDialogCommonButton b : buttons)
            Include(b);
    }
    void Include(TTaskDialogCommonButton b) { FBits |= 1u << static_cast<unsigned>(b); }
    bool Has(TTaskDialogCommonButton b) const {
        return (FBits & (1u << static_cast<unsigned>(b))) != 0;
    }
    bool IsEmpty() const { return FBits == 0; }

private:
    uint32_t FBits = 0;
};

enum class TTaskDialogIcon { tdiNone, tdiWarning, tdiError, tdiInformation, tdiShield };

class TTaskDialog : public TComponent {
public:
    explicit TTaskDialog(TComponent* owner) : TComponent(owner) {}

    std::string Caption; // the window title
    std::string Title;   // the main instruction
    std::string Text;    // the content
    TTaskDialogCommonButtons CommonButtons{TTaskDialogCommonButton::tcbOk,
                                           TTaskDialogCommonButton::tcbCancel};
    TTaskDialogIcon MainIcon = TTaskDialogIcon::tdiInformation;
    TTaskDialogCommonButton DefaultButton = TTaskDialogCommonButton::tcbOk;
    bool AllowCancel = true;
    // The kind of message shown, passed on to the host with the icon's meaning.
    rt::MessageRequest::Type MessageType = rt::MessageRequest::Type::Information;
    int ModalResult = 0;

    // Shows the dialog; true when a button was pressed (ModalResult holds its id).
    bool Execute();
    // What Execute hands to the host.
    rt::MessageRequest Request() const;
};

// The classic message dialog before it is shown: its caption may still be changed.
class TMessageForm : public TObject {
public:
    explicit TMessageForm(rt::MessageRequest request) : FRequest(std::move(request)) {}

    const std::string& Caption() const { return FRequest.caption; }
    void SetCaption(std::string_view caption) { FRequest.caption = std::string(caption); }
    const rt::MessageRequest& Request() const { return FRequest; }
    // The modal result of the answer.
    int ShowModal() { return rt::HostUi().ShowMessage(FRequest); }

private:
    rt::MessageRequest FRequest;
};

// The message dialog that MessageDlg shows, not shown yet.
std::unique_ptr<TMessageForm> CreateMessageDialog(const std::string& text, TMsgDlgType type,
                                                  TMsgDlgButtons buttons);

} // namespace pw::vcl
