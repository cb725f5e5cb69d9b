/*
 * Turns HRESULT codes into message text and raises EOleSysError for failing codes. It also turns
 * the exception in flight into an HRESULT, sending its message to the host's error report, which
 * lets exports keep exceptions inside the module.
 */
#include "platform/console/comserver/OleErrors.h"

#include "platform/console/runtime/HostUi.h"

#include <cstdio>
#include <exception>

namespace pw::com {

std::string SysErrorMessage(HRESULT hr) {
    struct Text {
        HRESULT code;
        const char* text;
    };
    static constexpr Text kTexts[] = {
        {S_OK, "The operation succeeded"},
        {S_FALSE, "The operation succeeded with a negative answer"},
        {E_UNEXPECTED, "Unexpected failure"},
        {E_NOTIMPL, "Not implemented"},
        {E_NOINTERFACE, "The object does not offer that interface"},
        {E_POINTER, "Invalid pointer"},
        {E_FAIL, "Unspecified failure"},
        {E_INVALIDARG, "Invalid argument"},
        {E_OUTOFMEMORY, "Out of memory"},
        {OLE_E_ADVISENOTSUPPORTED, "Advise connections are not supported"},
        {DV_E_TYMED, "Invalid storage medium"},
        {DV_E_FORMATETC, "Invalid data format"},
        {STG_E_MEDIUMFULL, "The storage medium is full"},
        {CLASS_E_NOAGGREGATION, "The class cannot be aggregated"},
        {CLASS_E_CLASSNOTAVAILABLE, "The class is not available from this module"},
        {REGDB_E_CLASSNOTREG, "The class is not registered"},
    };
    // A code missing from the table falls through to "OLE error" and eight uppercase hex digits.
    for (const Text& t : kTexts)
        if (t.code == hr)
            return t.text;
    char text[32];
    std::snprintf(text, sizeof text, "OLE error %.8X", static_cast<uint32_t>(hr));
    return text;
}

HRESULT OleCheck(HRESULT hr) {
    if (FAILED(hr))
        throw EOleSysError(hr, SysErrorMessage(hr));
    return hr;
}

HRESULT ReportCurrentException() noexcept {
    try {
        // Rethrows the active exception to sort it by type, so this must be called inside a catch
        // handler.
        throw;
    } catch (const EOleSysError& e) {
        rt::HostUi().ReportError(e.what());
        // A code that does not fail becomes E_UNEXPECTED, so the caller always gets a failure.
        return FAILED(e.ErrorCode()) ? e.ErrorCode() : E_UNEXPECTED;
    } catch (const std::exception& e) {
        rt::HostUi().ReportError(e.what());
        return E_UNEXPECTED;
    } catch (...) {
        // An exception of unknown type is not reported, only answered with E_UNEXPECTED.
        return E_UNEXPECTED;
    }
}

} // namespace pw::com
