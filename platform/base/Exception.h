// The one exception type of the system: a failure that carries a message.
// Callers that need to tell failures apart derive from it (ESocketError, ...).
#pragma once

#include <stdexcept>
#include <string>

namespace pw {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

} // namespace pw
