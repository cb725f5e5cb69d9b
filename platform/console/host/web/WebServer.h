// The console's web server: the page, its state (a long poll), its actions, its pictures,
// and nothing else. It controls a service as root, so it serves only the holder of the
// token printed with the address. The token is in the address's fragment (/#token=...), which
// the browser never sends to a server; the page keeps it for its tab and sends it in an
// X-Console-Token header with every request but those of its own files, which hold nothing
// secret. No cookie carries it: a browser sends a host's cookies to all of its ports. Host
// and Origin must name the server itself, by any port (no DNS rebinding, no other site's
// page; a tunnel from another port). A request has bounds before any check: its header's
// lines, bytes and time, then its body's declared length and time, and an action's nesting;
// a connection carries one request (the body of one refused unread is never taken for
// another). Connections are served by one thread that never waits: a long poll waits
// without a thread of its own, actions and pictures go to a few workers.
#pragma once

#include "platform/console/host/web/ConsoleEndpoint.h"
#include "platform/console/host/web/OwnHosts.h"
#include "platform/console/host/web/RequestParser.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace pw::host::web {

// One file of the page, served without the token at its path ("/" for the page itself).
struct TWebFile {
    std::string path;
    std::string type; // its Content-Type
    std::string text;
};
using TWebPage = std::vector<TWebFile>;

struct TWebServerOptions {
    std::string address = "127.0.0.1"; // a loopback one (or "localhost"): both of them
    int port = 0;                      // 0: a free one
    std::string token;                 // empty: a new random one
};

inline constexpr auto kLongPollTime = std::chrono::seconds(20);
// The whole header's time, from the connection's start; the body's, from the header's end.
inline constexpr auto kHeaderTime = std::chrono::seconds(5);
inline constexpr auto kBodyTime = std::chrono::seconds(10);
// Arrays and objects in an action's body, one in another (an action needs three).
inline constexpr size_t kMaxJsonDepth = 8;
// Connections at once; past it, the one longest in the drain after its answer is closed,
// else the one that has waited longest for its header (or, when none is in either, the new
// one).
inline constexpr size_t kMaxConnections = 512;

class TWebServer {
public:
    TWebServer(IConsoleEndpoint& console, TWebPage page, TWebServerOptions options);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Binds and serves on threads of its own; raises std::runtime_error when it cannot bind.
    // On a loopback address it listens on both, 127.0.0.1 and [::1], on one port: a browser
    // given "localhost" may try either, and no other local user may take the other one.
    void Start();
    // Ends the server's threads (actions and pictures asked of the console are finished
    // first).
    void Stop();

    int Port() const { return FPort; }
    const std::string& Token() const { return FToken; }
    // http://ADDRESS:PORT/#token=... (127.0.0.1 for any loopback address)
    std::string Url() const;

private:
    class TImpl;
    class TSession;

    IConsoleEndpoint& FConsole;
    TWebPage FPage;
    TWebServerOptions FOptions;
    std::string FToken;
    int FPort = 0;
    TOwnHosts FOwnHosts; // the names Host and Origin may give, with any port
    std::unique_ptr<TImpl> FImpl;
};

// 128 random bits as 32 hexadecimal digits, from the system's random source.
std::string NewToken();

// The embedded page of the program.
TWebPage EmbeddedPage();

} // namespace pw::host::web
