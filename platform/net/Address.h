// Socket addresses as text, and the reverse name lookup of a client address.
// IPv4 addresses, also those that reach an IPv6 socket as IPv4-mapped addresses,
// are written as dotted numbers, so address patterns meant for IPv4 apply to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/socket.h>

namespace pw {

// The numeric address ("10.1.2.3", "::1"); empty for a family other than IPv4/IPv6.
std::string AddressText(const sockaddr* address);
// The port of an IPv4 or IPv6 address, else 0.
std::uint16_t AddressPort(const sockaddr* address);

// The host name registered for a numeric address. Empty when the text is no numeric
// address or no name is found. May block while the resolver asks the name service.
std::optional<std::string> ReverseLookup(const std::string& address);

} // namespace pw
