// The service manager's published numbers (service states, control codes, accepted-control
// flags, start types and the error numbers its operations fail with), the status record that
// the manager and a service exchange, and EServiceError, the failure that carries one of the
// error numbers. Shared by the console side and the service side.
#pragma once

#include "platform/base/Exception.h"

#include <cstdint>
#include <string>

namespace pw {

constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;

// Service states.
constexpr std::uint32_t SERVICE_STOPPED = 1;
constexpr std::uint32_t SERVICE_START_PENDING = 2;
constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
constexpr std::uint32_t SERVICE_RUNNING = 4;
constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr std::uint32_t SERVICE_PAUSED = 7;

// Control requests.
constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Flags of dwControlsAccepted.
constexpr std::uint32_t SERVICE_ACCEPT_STOP = 1;
constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// Start types a service may be installed with.
constexpr std::uint32_t SERVICE_AUTO_START = 2;
constexpr std::uint32_t SERVICE_DEMAND_START = 3;
constexpr std::uint32_t SERVICE_DISABLED = 4;

// Error numbers.
constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_DISK_FULL = 112;
constexpr std::uint32_t ERROR_INVALID_NAME = 123;
constexpr std::uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr std::uint32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr std::uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr std::uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr std::uint32_t ERROR_SERVICE_DISABLED = 1058;
constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr std::uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr std::uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr std::uint32_t ERROR_EXCEPTION_IN_SERVICE = 1064;
constexpr std::uint32_t ERROR_PROCESS_ABORTED = 1067;
constexpr std::uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr std::uint32_t ERROR_SERVICE_EXISTS = 1073;
constexpr std::uint32_t ERROR_DUPLICATE_SERVICE_NAME = 1078;
constexpr std::uint32_t ERROR_INTERNAL_ERROR = 1359;

// The status of a service as it reported it last. dwProcessId is the service's process,
// 0 when none runs (the platform keeps it in its extended status record).
struct SERVICE_STATUS {
    std::uint32_t dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t dwCurrentState = SERVICE_STOPPED;
    std::uint32_t dwControlsAccepted = 0;
    std::uint32_t dwWin32ExitCode = 0;
    std::uint32_t dwServiceSpecificExitCode = 0;
    std::uint32_t dwCheckPoint = 0;
    std::uint32_t dwWaitHint = 0;
    std::uint32_t dwProcessId = 0;
};

// True for the four pending states.
bool IsPendingState(std::uint32_t state);

// "STOPPED", "START_PENDING", ...; "UNKNOWN" for any other number.
const char* ServiceStateName(std::uint32_t state);

// The platform's text for an error number ("The specified service does not exist as an
// installed service."); "Error N." for a number without one.
std::string ServiceErrorText(std::uint32_t code);

// The error number that stands for a system errno value.
std::uint32_t ErrorFromErrno(int err);

// Why a control cannot be delivered to a service in this status (ERROR_SERVICE_NOT_ACTIVE,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ERROR_INVALID_SERVICE_CONTROL, ERROR_INVALID_PARAMETER),
// or ERROR_SUCCESS when it can.
std::uint32_t ControlRefusal(const SERVICE_STATUS& status, std::uint32_t control);

// A failed service-manager operation: an error number and a message that names what failed.
class EServiceError : public Exception {
public:
    // The message is "<context>: <text of code>", or the text alone for an empty context.
    EServiceError(std::uint32_t code, const std::string& context);
    std::uint32_t Code() const { return FCode; }

private:
    std::uint32_t FCode;
};

// The failure for a system errno value: its error number, and the system's own text as part of
// the context where that number is only ERROR_INTERNAL_ERROR.
EServiceError ErrnoError(int err, const std::string& context);

} // namespace pw
