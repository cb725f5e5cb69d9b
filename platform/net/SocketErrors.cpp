/*
 * Joins a caller's description with the system's message for an error number.
 */
#include "platform/net/SocketErrors.h"

#include <system_error>

namespace pw {

std::string SystemErrorText(const std::string& what, int errorCode) {
    return what + ": " + std::system_category().message(errorCode);
}

} // namespace pw
