// Socket addresses as text, and the reverse name lookup of a client address.
// IPv4 addresses, also those that reach an IPv6 socket as IPv4-mapped addresses,
// are written as dotted numbers, so address patterns meant for IPv4 apply to them.
// A busy relay asks for the same few client names all the time: CachedReverseLookup
// keeps each answer (a name or none) for a short while, so that the hosts file and the
// name service are not read for every message; a changed name shows after at most
// kReverseNameLifetime.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <sys/socket.h>

namespace pw {

// The numeric address ("10.1.2.3", "::1"); empty for a family other than IPv4/IPv6.
std::string AddressText(const sockaddr* address);
// The port of an IPv4 or IPv6 address, else 0.
std::uint16_t AddressPort(const sockaddr* address);

// The host name registered for a numeric address. Empty when the text is no numeric
// address or no name is found. May block while the resolver asks the name service.
std::optional<std::string> ReverseLookup(const std::string& address);

// How long an answer of CachedReverseLookup is given again without asking anew.
inline constexpr std::chrono::seconds kReverseNameLifetime{60};
// The most addresses whose answers are kept at once.
inline constexpr std::size_t kReverseNameCapacity = 4096;

// The answers of a lookup per address, each kept for a lifetime after it was asked. When
// full, the answers that are too old go first, and all of them when none is. Safe for
// several threads; a lookup runs without the lock, so one slow answer holds up no other
// address (two threads may then ask for the same one at once).
class TReverseNameCache {
public:
    using TLookup = std::function<std::optional<std::string>(const std::string& address)>;
    using TClock = std::chrono::steady_clock;

    TReverseNameCache(TLookup lookup, TClock::duration lifetime, std::size_t capacity);

    // The kept answer for address while it is younger than the lifetime, else the
    // lookup's (then kept from now).
    std::optional<std::string> Lookup(const std::string& address, TClock::time_point now);

private:
    struct TAnswer {
        std::optional<std::string> Name;
        TClock::time_point AskedAt;
    };

    TLookup FLookup;
    TClock::duration FLifetime;
    std::size_t FCapacity;
    std::mutex FLock;
    std::unordered_map<std::string, TAnswer> FAnswers;
};

// ReverseLookup through one cache of the process (kReverseNameLifetime,
// kReverseNameCapacity).
std::optional<std::string> CachedReverseLookup(const std::string& address);

} // namespace pw
