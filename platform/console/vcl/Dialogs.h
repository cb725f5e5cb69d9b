// Message boxes of the class library, shown through the host's hook, and the application
// object that shows unhandled exceptions in one of them.
#pragma once

#include "platform/console/runtime/HostUi.h"
#include "platform/console/vcl/Classes.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

namespace pw::vcl {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp
};
// A set of buttons: {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}.
class TMsgDlgButtons {
public:
    TMsgDlgButtons() = default;
    TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
        for (TMsgDlgBtn b : buttons)
            Include(b);
    }
    void Include(TMsgDlgBtn b) { FBits |= 1u << static_cast<unsigned>(b); }
    bool Has(TMsgDlgBtn b) const { return (FBits & (1u << static_cast<unsigned>(b))) != 0; }

private:
    uint32_t FBits = 0;
};

// Modal results.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrAll = 8;
inline constexpr int mrNoToAll = 9;
inline constexpr int mrYesToAll = 10;

// Shows text in a classic message box captioned by its type ("Error", "Warning",
// "Information", "Confirm", "" for mtCustom) with the buttons in the class library's order;
// the modal result of the answer.
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);
// The request that MessageDlg hands to the host (for dialogs that change it before showing).
rt::MessageRequest MessageDlgRequest(const std::string& text, TMsgDlgType type,
                                     TMsgDlgButtons buttons);
// The host's kind of message for a message type.
rt::MessageRequest::Type MessageRequestType(TMsgDlgType type);

class TApplication {
public:
    // Shows the message of e in an error box with an OK button.
    void HandleException(const std::exception& e);
};

TApplication& Application();

} // namespace pw::vcl
