/*
 * Serves the host's modal-form interface for a single TForm by delegating to the JSON functions
 * and the modal driver's command executor. The session holds only a reference, so the form must
 * outlive it. A result exists once ModalResult is non-zero.
 */
#include "platform/console/ui/FormSession.h"

#include "platform/console/ui/FormJson.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/console/vcl/Dialogs.h"

namespace pw::vcl {

std::string TModalFormSession::Description() {
    // The replace error handler turns invalid UTF-8 into replacement characters instead of
    // throwing during the dump.
    return FormJson(FForm).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An empty string means the command ran. Otherwise the exception's message is returned. The
// executor's text output is discarded.
std::string TModalFormSession::Execute(std::string_view command) {
    try {
        ExecuteFormCommand(FForm, command, [](const std::string&) {});
        return "";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the form refused the command";
    }
}

// Counts by probing FormControl until it returns null, which rebuilds the numbered list on every
// probe.
int TModalFormSession::ControlCount() {
    int count = 0;
    while (FormControl(FForm, count) != nullptr)
        ++count;
    return count;
}

std::string TModalFormSession::CommandName(int control) {
    TControl* found = FormControl(FForm, control);
    if (found == nullptr)
        return "";
    return vcl::CommandName(FForm, *found).value_or("");
}

std::optional<std::string> TModalFormSession::Picture(int control) {
    return FormPicture(FForm, control);
}

void TModalFormSession::Cancel() {
    FForm.ModalResult = mrCancel;
}

} // namespace pw::vcl
