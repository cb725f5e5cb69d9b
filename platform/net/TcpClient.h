// Outgoing TCP connections: resolve a host name or address (IPv4 and IPv6) and
// connect within a time-out. Name resolution itself waits as long as the system's
// resolver does; the time-out bounds the connecting.
#pragma once

#include "platform/net/TcpConnection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace pw {

// Connects to host:port, trying each address the host resolves to in turn within one
// time-out of timeoutMs (0: none). Raises EConnectTimeout when it passes, else
// EConnectError (host unknown, refused, unreachable) with the system's error text.
std::unique_ptr<TTcpConnection> ConnectTcp(const std::string& host, std::uint16_t port,
                                           int timeoutMs);

// Two connected ends of one TCP connection over 127.0.0.1 (first: the connecting
// end, second: the accepted end), made through a listener on a free port that is
// closed again at once. For tests of code that works on connections.
std::pair<std::unique_ptr<TTcpConnection>, std::unique_ptr<TTcpConnection>> ConnectLoopbackPair();

} // namespace pw
