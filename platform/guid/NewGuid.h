// New random GUIDs in registry form, for the ids of gateways and forward hosts and for the
// console runtime's GUID values: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex,
// 38 characters, version 4 (RFC 4122 section 4.4). The bytes come from getrandom(2).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace pw {

// A new GUID. Raises pw::Exception when no random bytes can be had, so that two ids can
// never come out equal by a silent failure.
std::string NewGuidString();

// The same, with the random bytes taken from source (a function with the signature of
// getrandom(2)); lets tests make the generator fail.
using TRandomBytesSource = ssize_t (*)(void* buffer, size_t length, unsigned int flags);
std::string NewGuidStringFrom(TRandomBytesSource source);

} // namespace pw
