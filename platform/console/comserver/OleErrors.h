// The errors of the component-object layer: EOleError for a failure with a message,
// EOleSysError when it also carries a result code, OleCheck to turn a failing result into
// one, and the texts of the result codes this layer knows. They stay inside a module: every
// operation that a console or another module calls catches them and answers with a code.
#pragma once

#include "platform/base/Exception.h"
#include "platform/console/com/ComTypes.h"

#include <string>

namespace pw::com {

class EOleError : public pw::Exception {
public:
    using pw::Exception::Exception;
};

class EOleSysError : public EOleError {
public:
    EOleSysError(HRESULT code, const std::string& message) : EOleError(message), FErrorCode(code) {}

    HRESULT ErrorCode() const { return FErrorCode; }

private:
    HRESULT FErrorCode;
};

// Our text for a result code of ComTypes.h, else "OLE error XXXXXXXX".
std::string SysErrorMessage(HRESULT hr);

// Raises EOleSysError(hr, SysErrorMessage(hr)) when hr fails; answers hr otherwise.
HRESULT OleCheck(HRESULT hr);

// For use inside a catch block only: the result code of the exception being handled (a
// failing EOleSysError code, else E_UNEXPECTED), its message given to the host's error
// report. Objects of other types than std::exception give E_UNEXPECTED silently.
HRESULT ReportCurrentException() noexcept;

} // namespace pw::com
