// GUID creation and the GUID text form: braced, upper-case hexadecimal, 38 characters.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace pw::rt {

// A function with the signature of getrandom(2).
using TGuidRandomSource = ssize_t (*)(void* buffer, size_t length, unsigned int flags);

// A new random (version 4) GUID; E_FAIL, with *out untouched, when no random bytes come.
PW_RT_API com::HRESULT CoCreateGuid(com::GUID* out);
// The same with the random bytes taken from source (tests make it fail).
PW_RT_API com::HRESULT CoCreateGuidFrom(TGuidRandomSource source, com::GUID* out);

PW_RT_API std::string GuidToString(const com::GUID& guid);
// S_OK, or E_INVALIDARG for any text that is not exactly the form GuidToString writes
// (hexadecimal digits of either case).
PW_RT_API com::HRESULT StringToGuid(std::string_view text, com::GUID* out);

} // namespace pw::rt
