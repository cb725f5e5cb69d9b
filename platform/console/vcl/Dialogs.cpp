/*
 * Turns a message type and a button set into a classic message-box request and hands it to the
 * host's ShowMessage, whose answer is returned as a modal result. A fixed table gives each button
 * its label and result, and a switch gives each type the host's kind and a caption. The
 * application object sends exceptions through the same path as an error box with one OK button.
 */
#include "platform/console/vcl/Dialogs.h"

#include "platform/console/runtime/HostUi.h"

namespace pw::vcl {

namespace {

// One button of the box: its member of the set, its label and the modal result the host reports
// when it is pressed.
struct TButtonInfo {
    TMsgDlgBtn button;
    const char* label;
    int result; // the help button closes nothing: 0
};

// The table's order is the order of the buttons in the request, whatever order the set was written
// in: {mbNo, mbYes} yields Yes, then No.
constexpr TButtonInfo kButtons[] = {
    {TMsgDlgBtn::mbYes, "Yes", mrYes},
    {TMsgDlgBtn::mbNo, "No", mrNo},
    {TMsgDlgBtn::mbOK, "OK", mrOk},
    {TMsgDlgBtn::mbCancel, "Cancel", mrCancel},
    {TMsgDlgBtn::mbAbort, "Abort", mrAbort},
    {TMsgDlgBtn::mbRetry, "Retry", mrRetry},
    {TMsgDlgBtn::mbIgnore, "Ignore", mrIgnore},
    {TMsgDlgBtn::mbAll, "All", mrAll},
    {TMsgDlgBtn::mbNoToAll, "No to All", mrNoToAll},
    {TMsgDlgBtn::mbYesToAll, "Yes to All", mrYesToAll},
    {TMsgDlgBtn::mbHelp, "Help", mrNone},
};

struct TTypeInfo {
    rt::MessageRequest::Type type;
    const char* caption;
};

// mtCustom gets the custom kind and an empty caption.
TTypeInfo TypeInfo(TMsgDlgType type) {
    using T = rt::MessageRequest::Type;
    switch (type) {
    case TMsgDlgType::mtWarning:
        return {T::Warning, "Warning"};
    case TMsgDlgType::mtError:
        return {T::Error, "Error"};
    case TMsgDlgType::mtInformation:
        return {T::Information, "Information"};
    case TMsgDlgType::mtConfirmation:
        return {T::Confirmation, "Confirm"};
    case TMsgDlgType::mtCustom:
        return {T::Custom, ""};
    }
    // Reached only by a value outside the enum, which falls back to a custom box without caption.
    return {T::Custom, ""};
}

} // namespace

rt::MessageRequest::Type MessageRequestType(TMsgDlgType type) {
    return TypeInfo(type).type;
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
    return rt::HostUi().ShowMessage(MessageDlgRequest(text, type, buttons));
}

rt::MessageRequest MessageDlgRequest(const std::string& text, TMsgDlgType type,
                                     TMsgDlgButtons buttons) {
    auto has = [&](TMsgDlgBtn b) { return buttons.Has(b); };
    rt::MessageRequest request;
    request.kind = rt::MessageRequest::Kind::Classic;
    TTypeInfo info = TypeInfo(type);
    request.type = info.type;
    request.caption = info.caption;
    request.text = text;
    for (const TButtonInfo& b : kButtons)
        if (has(b.button))
            request.buttons.emplace_back(b.label, b.result);
    // The default answer prefers OK, then Yes, then the first listed button; for {mbNo, mbCancel}
    // that is No (mrNo), first in table order. With no buttons, defaultResult keeps the request's
    // own value.
    if (has(TMsgDlgBtn::mbOK))
        request.defaultResult = mrOk;
    else if (has(TMsgDlgBtn::mbYes))
        request.defaultResult = mrYes;
    else if (!request.buttons.empty())
        request.defaultResult = request.buttons.front().second;
    // The Escape answer prefers Cancel, then No, then OK; a set like {mbAbort, mbRetry} leaves
    // escapeResult as the request set it.
    if (has(TMsgDlgBtn::mbCancel))
        request.escapeResult = mrCancel;
    else if (has(TMsgDlgBtn::mbNo))
        request.escapeResult = mrNo;
    else if (has(TMsgDlgBtn::mbOK))
        request.escapeResult = mrOk;
    return request;
}

void TApplication::HandleException(const std::exception& e) {
    MessageDlg(e.what(), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
}

// A function-local static: one application object per module, made on the first call.
TApplication& Application() {
    static TApplication application;
    return application;
}

} // namespace pw::vcl
