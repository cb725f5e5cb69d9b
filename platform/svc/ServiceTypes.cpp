/*
 * Maps service states to their names, result codes to message text, and errno values to result
 * codes. ControlRefusal decides from a SERVICE_STATUS whether a control may be sent to the
 * service. EServiceError carries a code together with a message built from ServiceErrorText, and
 * ErrnoError makes one from an errno.
 */
#include "platform/svc/ServiceTypes.h"

#include <cerrno>
#include <cstring>

namespace pw {

bool IsPendingState(std::uint32_t state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

const char* ServiceStateName(std::uint32_t state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    }
    // Any state outside the seven listed, including values read back as 0, is named "UNKNOWN".
    return "UNKNOWN";
}

std::string ServiceErrorText(std::uint32_t code) {
    struct Entry {
        std::uint32_t code;
        const char* text;
    };
    static const Entry kTexts[] = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_BAD_EXE_FORMAT, "The program is not a valid application."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DISABLED, "The service cannot be started, either because it is disabled or "
                                 "because it has no enabled devices associated with it."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed "
                                       "service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this "
                                           "time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
         "The service process could not connect to the service controller."},
        {ERROR_EXCEPTION_IN_SERVICE,
         "An exception occurred in the service when handling the control request."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ERROR_DUPLICATE_SERVICE_NAME, "The name is already in use as either a service name or a "
                                       "service display name."},
        {ERROR_INTERNAL_ERROR, "An internal error occurred."},
    };
    // A linear search; the table is small and each code appears once.
    for (const Entry& e : kTexts) {
        if (e.code == code)
            return e.text;
    }
    // A code not in the table gets a generic text, so 1234 gives "Error 1234.".
    return "Error " + std::to_string(code) + ".";
}

std::uint32_t ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    // Every errno not listed becomes ERROR_INTERNAL_ERROR. ErrnoError then adds the strerror text
    // so that the cause is not lost.
    default:
        return ERROR_INTERNAL_ERROR;
    }
}

std::uint32_t ControlRefusal(const SERVICE_STATUS& status, std::uint32_t control) {
    std::uint32_t needed = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        needed = SERVICE_ACCEPT_STOP;
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        needed = SERVICE_ACCEPT_PAUSE_CONTINUE;
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        needed = SERVICE_ACCEPT_SHUTDOWN;
        break;
    case SERVICE_CONTROL_INTERROGATE:
        break;
    default:
        // An unknown control is refused before the state is looked at, so it gets
        // ERROR_INVALID_PARAMETER even for a stopped service.
        return ERROR_INVALID_PARAMETER;
    }
    // The checks run in a fixed order. A stopped service refuses every control, interrogate
    // included. Interrogate then succeeds in any other state, pending states too. Every other
    // control is refused while a state is pending.
    if (status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (control == SERVICE_CONTROL_INTERROGATE)
        return ERROR_SUCCESS;
    if (IsPendingState(status.dwCurrentState))
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // Example: a RUNNING service whose dwControlsAccepted holds only SERVICE_ACCEPT_STOP refuses
    // SERVICE_CONTROL_PAUSE with ERROR_INVALID_SERVICE_CONTROL.
    if ((status.dwControlsAccepted & needed) == 0)
        return ERROR_INVALID_SERVICE_CONTROL;
    return ERROR_SUCCESS;
}

// With an empty context the message is only the code's text. Otherwise it reads "context: text".
EServiceError::EServiceError(std::uint32_t code, const std::string& context)
    : Exception(context.empty() ? ServiceErrorText(code) : context + ": " + ServiceErrorText(code)),
      FCode(code) {}

EServiceError ErrnoError(int err, const std::string& context) {
    std::uint32_t code = ErrorFromErrno(err);
    if (code != ERROR_INTERNAL_ERROR)
        return EServiceError(code, context);
    // Only unmapped errors carry the strerror text, which gives the message "context: <strerror
    // text>: An internal error occurred.".
    return EServiceError(code, context + ": " + std::strerror(err));
}

} // namespace pw
