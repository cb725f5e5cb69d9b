// GUID creation and the GUID text form: braced, upper-case hexadecimal, 38 characters.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace pw::rt {

using namespace pw::com;

// A function with the signature of getrandom(2).
using TGuidRandomSource = ssize_t (*)(void* buffer, size_t length, unsigned int flags);

// A new random (version 4) GUID; E_FAIL, with *out untouched, when no random bytes come.
PW_RT_API HRESULT CoCreateGuid(GUID* out);
// The same with the random bytes taken from source (tests make it fail).
PW_RT_API HRESULT CoCreateGuidFrom(TGuidRandomSource source, GUID* out);

PW_RT_API std::string GuidToString(const GUID& guid);
// S_OK, or E_INVALIDARG for any text that is not exactly the form GuidToString writes
// (hexadecimal digits of either case).
PW_RT_API HRESULT StringToGuid(std::string_view text, GUID* out);

} // namespace pw::rt
