// The one path of all three protocols to a forward host: the stream on a connection of
// its own that a connector opens, the test of the greeting for the product word, the
// outcome of one attempt at a host, and the walk that asks the route cache's host first
// and then the gateway's forward list in document order, caching the host that accepted.
// Each protocol keeps its own dialogue and texts; only the way to a host is shared.
#pragma once

#include "platform/net/TcpConnection.h"
#include "service/ProtocolStream.h"
#include "service/RouteTable.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// How one attempt at a forward host ended: it took the recipient or login, it refused it
// (counts against the client), or it failed for now (unreachable, lost, not ours, busy).
enum class TForwardOutcome { Accepted, Refused, Temporary };

// One entry of a gateway's forward list.
struct TForwardHostEntry {
    std::string Address; // "host" or "host:port" as configured
    bool Verify = false; // SMTP: check each recipient with VRFY there first
};
using TForwardList = std::vector<TForwardHostEntry>;

// Whether a forward host's greeting names the product, without case.
bool NamesProduct(std::string_view greeting);

// The most a forward host's reply to a QUIT of the gateway's own is waited for (never
// longer than the gateway's reply time-out): the connection closes after it, answered or
// not, so that a host that stays silent does not hold the session.
inline constexpr int kQuitReplyMs = 2000;

// The wait for a reply to QUIT under the reply time-out replyMs (0: none): kQuitReplyMs,
// or replyMs when that is shorter.
int QuitReplyWaitMs(int replyMs);

// Opens the connection to a forward host "host" or "host:port"; raises ESocketError.
using TForwardConnector = std::function<std::unique_ptr<TTcpConnection>(const std::string& server)>;

// A protocol stream on its own connection to one forward host.
class TForwardHostStream : public TProtocolStream {
public:
    // Does not connect; ConnectHost opens the connection through connect.
    TForwardHostStream(std::string server, TForwardConnector connect);
    // Closes the connection without a word, then the protocol log.
    ~TForwardHostStream() override;

    // Writes the thread's protocol logs (FlushThreadLogs), then opens the connection to
    // Server; the stream works on it from then on. Raises what the connector raises and
    // EProtocolLogError.
    void ConnectHost();
    // Ends the dialogue: runs quit (the protocol's QUIT and the read of its reply) with the
    // connection's write and reply waits bounded by QuitReplyWaitMs; a QUIT unanswered or
    // lost is dropped, the connection closes after. Raises only EProtocolLogError.
    void EndWithQuit(const std::function<void()>& quit);

    std::string Server;                     // as configured, "host" or "host:port"
    std::unique_ptr<TTcpConnection> Client; // the connection once ConnectHost has opened it

private:
    TForwardConnector FConnect;
};

// Which hosts a walk asks after the route cache's host has not accepted.
enum class TCachedRoute {
    Alone,    // none: the cached host's answer is final (SMTP recipients)
    ThenList, // the whole forward list, the cached host included (POP3, IMAP4 logins)
};

// One search for the forward host of a key (recipient or user name).
class TForwardRoute {
public:
    using TAttempt = std::function<TForwardOutcome(const TForwardHostEntry& host)>;

    TForwardRoute(TRouteTable& table, std::string key, TCachedRoute cached);

    // Tries the cached host, then (as the policy says) each host of list in order until
    // one accepts or an attempt settles; a host of the list that accepted is cached.
    // The outcome of the last attempt; Refused when no host was tried.
    TForwardOutcome Walk(const TForwardList& list, const TAttempt& attempt);
    // Called by an attempt at a host of the list: this host is the key's host whatever it
    // answers next, so it is cached now and the walk ends after this attempt.
    void Settle();
    // Whether some attempt of the walk failed for a temporary reason.
    bool AnyTemporary() const { return FAnyTemporary; }

private:
    TForwardOutcome Try(const TForwardHostEntry& host, const TAttempt& attempt);

    TRouteTable& FTable;
    std::string FKey;
    TCachedRoute FCached;
    const TForwardHostEntry* FCurrent = nullptr; // the list entry being tried
    bool FSettled = false;
    bool FAnyTemporary = false;
};

} // namespace pw
