#include "service/Gateway.h"

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "service/Common.h"
#include "service/DayLog.h"
#include "service/GatewayConfig.h"
#include "service/IpBlacklist.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace pw {
namespace {

// A time-out element in whole seconds as milliseconds: missing, not a number or
// negative gives defaultSeconds; 0 is none; values past what fits are cut.
int ReadTimeoutMs(TXmlElement* element, std::string_view name, int defaultSeconds) {
    int seconds = ReadConfigNumber(element, name, defaultSeconds);
    if (seconds < 0)
        seconds = defaultSeconds;
    if (seconds > INT_MAX / 1000)
        return INT_MAX / 1000 * 1000;
    return seconds * 1000;
}

// The port that SplitHostPort found in address, as a TCP port. A port past kMaxPort
// raises TError "<what> <host>:<port as written>: port out of range".
template <class TError>
std::uint16_t PortInRange(int port, const std::string& what, const std::string& host,
                          const std::string& address) {
    if (port <= kMaxPort)
        return static_cast<std::uint16_t>(port);
    throw TError(what + " " + host + ":" + address.substr(address.find(':') + 1) +
                 ": port out of range");
}

// Whether failure is the reset of the client's own connection, found by a read or a write
// of the session: the client has hung up (looked at once more without waiting), also with
// commands of its own still unanswered, and was not closed here. A client that resets its
// connection has hung up as one that closes it.
bool IsClientReset(std::exception_ptr failure, TTcpConnection& client) {
    try {
        std::rethrow_exception(failure);
    } catch (const ESocketError& e) {
        const bool reset = e.ErrorCode() == ECONNRESET || e.ErrorCode() == EPIPE;
        return reset && client.HasPeerHungUp();
    } catch (...) {
        return false;
    }
}

// Whether failure is one of the logs that cannot be written (a full or read-only data
// folder): the client is then told that the service is not available.
bool IsLogFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EProtocolLogError&) {
        return true;
    } catch (const EDayLogError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A session whose relay runs on the gateway's relays, with the client's connection taken
// from the server.
class TSessionRelay : public TRelayed {
public:
    TSessionRelay(TBaseGateway& gateway, std::unique_ptr<TTcpConnection> own,
                  std::unique_ptr<TBaseSession> session)
        : FGateway(gateway), FPeerIP(own->PeerIP()), FOwn(std::move(own)),
          FSession(std::move(session)) {}

    void RelayEnded(std::exception_ptr failure) override {
        FSession->EndRelay();
        FOwn->CloseGracefully();
        if (failure)
            FGateway.LogSessionEnd(FPeerIP, failure);
    }

private:
    TBaseGateway& FGateway;
    std::string FPeerIP;
    std::unique_ptr<TTcpConnection> FOwn; // freed after the session that reads it
    std::unique_ptr<TBaseSession> FSession;
};

} // namespace

TGatewaySettings ReadGatewaySettings(TXmlElement* element, int defaultIdleTimeoutSeconds) {
    TGatewaySettings settings;
    settings.Timeouts.ConnectMs = ReadTimeoutMs(element, "connectTimeout", 30);
    settings.Timeouts.ReplyMs = ReadTimeoutMs(element, "replyTimeout", 300);
    settings.Timeouts.IdleMs = ReadTimeoutMs(element, "idleTimeout", defaultIdleTimeoutSeconds);
    settings.Timeouts.RelayIdleMs = ReadTimeoutMs(element, "relayIdleTimeout", 0);
    TConfigLock lock(ConfigLock());
    settings.Address = element->GetChildValue("address");
    settings.HostName = element->GetChildValue("hostName");
    settings.HasBanner = element->HasChild("banner");
    if (settings.HasBanner)
        settings.Banner = element->GetChildValue("banner");
    if (TXmlElement* list = element->FindChild("forwardList")) {
        for (int i = 0; i < list->ChildCount(); ++i) {
            TXmlElement* host = list->Child(i);
            // Comments and text between the hosts are no forward hosts.
            if (host->IsElement())
                settings.ForwardList.push_back(
                    {host->GetChildValue("address"), host->AttributeIs("vrfy", "yes")});
        }
    }
    if (TXmlElement* trusted = element->FindChild("trustedClients")) {
        settings.HasTrustedClients = true;
        for (int i = 0; i < trusted->ChildCount(); ++i) {
            TXmlElement* child = trusted->Child(i);
            if (child->IsElement())
                settings.TrustedClients.push_back(child->GetValue());
        }
    }
    return settings;
}

// --- TBaseGateway

TBaseGateway::TBaseGateway(TXmlElement* element, std::unique_ptr<TRouteTable> routeTable,
                           TSessionFactory sessionFactory, int defaultPort, std::string className,
                           int defaultIdleTimeoutSeconds)
    : FElement(element), FRouteTable(std::move(routeTable)),
      FSessionFactory(std::move(sessionFactory)), FDefaultPort(defaultPort),
      FName(className.empty() ? className : className.substr(1)),
      FSettings(ReadGatewaySettings(element, defaultIdleTimeoutSeconds)) {
    FServer.SetHandler([this](TTcpConnection& context) { HandleConnection(context); });
}

TBaseGateway::~TBaseGateway() {
    Stop();
}

void TBaseGateway::Start() {
    std::string host;
    int port = FDefaultPort;
    SplitHostPort(FSettings.Address, FDefaultPort, host, port);
    FServer.SetBinding(host, PortInRange<ESocketError>(port, "Cannot bind",
                                                       host.empty() ? "0.0.0.0" : host,
                                                       FSettings.Address));
    FServer.SetStopGrace(Timeouts().StopGraceMs);
    FServer.Activate();
}

void TBaseGateway::BeginStop() {
    FServer.StopAccepting();
    FRelays.Stop();
}

void TBaseGateway::Stop() {
    BeginStop();
    FServer.Deactivate();
    // Relays handed over while the sessions ended.
    FRelays.Stop();
}

void TBaseGateway::LogEvent(int level, const std::string& peerIP, const std::string& text) {
    LogFile().Write(level, FName + ": " + peerIP + " - " + text);
}

// An exception that ends a session has been handled here once it is logged and the
// connection closed: it goes no further, so that the worker goes back to the pool.
void TBaseGateway::HandleConnection(TTcpConnection& context) {
    const std::string peer = context.PeerIP();
    std::unique_ptr<TBaseSession> session;
    try {
        if (IpBlacklist().IsAllowed(peer)) {
            // A client that stops reading our replies holds the worker no longer than one
            // that stops sending commands (0: neither is bounded). The relay's own sends
            // never wait.
            context.SetWriteTimeout(Timeouts().IdleMs);
            // Made before the first line is logged, so that a client is told the service is
            // not available when no log takes a line.
            session = FSessionFactory(FElement, context, *this);
            LogEvent(0, peer, "Accepting connection");
            session->Run();
            if (session->IsRelaying()) {
                if (!session->RelayHere(Timeouts().WorkerRelayMs)) {
                    session->KeepRelayAlive();
                    HandOver(std::move(session), context);
                }
                return;
            }
        } else {
            // A rejected client gets no reply at all.
            context.CloseGracefully();
            LogEvent(0, peer, "Rejecting connection");
        }
        context.CloseGracefully();
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        if (IsClientReset(failure, context))
            failure = std::make_exception_ptr(EConnClosedGracefully());
        if (session && IsLogFailure(failure))
            session->EndSession(TSessionEnd::ServiceUnavailable);
        context.CloseGracefully();
        LogSessionEnd(peer, failure);
    }
}

void TBaseGateway::LogSessionEnd(const std::string& peerIP, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EConnClosedGracefully&) {
        LogEvent(0, peerIP, "Connection closed");
    } catch (const ESilentException&) {
    } catch (const std::exception& e) {
        LogEvent(0, peerIP, e.what());
    } catch (...) {
        throw; // not one of ours: it ends the worker
    }
}

void TBaseGateway::HandOver(std::unique_ptr<TBaseSession> session, TTcpConnection& context) {
    ++FHandingOver;
    struct TCounted {
        std::atomic<std::size_t>& Count;
        ~TCounted() { --Count; }
    } counted{FHandingOver};
    FRelays.Prepare(); // raises before anything has changed hands
    std::unique_ptr<TTcpConnection> own = FServer.Detach(context);
    if (!own) {
        session->RelayHere();
        return;
    }
    TTcpConnection& client = *own;
    TTcpConnection& forward = session->RelayedConnection();
    FRelays.Add(client, forward, Timeouts().RelayIdleMs,
                std::make_unique<TSessionRelay>(*this, std::move(own), std::move(session)));
}

// --- TBaseSession

TBaseSession::TBaseSession(TXmlElement* element, TTcpConnection& context, TBaseGateway& gateway)
    : TProtocolStream(&context), Element(element), Gateway(&gateway), Context(&context),
      PeerIP(context.PeerIP()) {}

void TBaseSession::LogEvent(int level, const std::string& text) {
    Gateway->LogEvent(level, PeerIP, text);
}

void TBaseSession::CountRefusal(bool temporary) {
    if (temporary)
        return;
    TIpBlacklist& blacklist = IpBlacklist();
    // One hold of the (re-entrant) lock: the count and the whitelist of one moment. While
    // a refusal counts for no time at all (no settings applied), the test made at its very
    // tick would turn away what the next tick admits: that blocks no session.
    TObjectLock lock(blacklist);
    blacklist.RecordFailure(PeerIP);
    if (blacklist.CacheFor() > 0 && !blacklist.IsAllowed(PeerIP) &&
        !blacklist.IsWhitelisted(PeerIP))
        FBlocked = true;
}

bool TBaseSession::EndBlockedSession(TProtocolStream& stream) {
    if (!FBlocked)
        return false;
    EndSession(TSessionEnd::Blocked, stream);
    return true;
}

bool TBaseSession::ReadClientCommand(TProtocolStream& stream, bool endsAtStop) {
    const TStopSignal* stop = Context->StopSignal();
    if (endsAtStop && stop != nullptr && stop->IsNotified()) {
        FReadEnd = TSessionEnd::ServiceStopping;
        return false;
    }
    stream.SetReadTimeout(Gateway->Timeouts().IdleMs);
    struct TEndsAtStop {
        TTcpConnection& Connection;
        ~TEndsAtStop() { Connection.SetEndsAtStopNotice(false); }
    } endsAtStopNotice{*Context};
    Context->SetEndsAtStopNotice(endsAtStop);
    try {
        stream.ReadCommand();
    } catch (const ESocketTimeout&) {
        FReadEnd = TSessionEnd::IdleTimeout;
        return false;
    } catch (const EStopNotice&) {
        FReadEnd = TSessionEnd::ServiceStopping;
        return false;
    }
    return true;
}

void TBaseSession::RaiseIfClientHungUp() {
    if (!Context->IsClosedHere() && !Context->IsOpen())
        throw EConnClosedGracefully();
}

const char* TClosingReplies::For(TSessionEnd why) const {
    switch (why) {
    case TSessionEnd::IdleTimeout:
        return IdleTimeout;
    case TSessionEnd::Blocked:
        return Blocked;
    case TSessionEnd::ServiceStopping:
        return ServiceStopping;
    case TSessionEnd::ServiceUnavailable:
        break;
    }
    return ServiceUnavailable;
}

std::string TBaseSession::ClosingReply(TSessionEnd) const {
    return {};
}

void TBaseSession::EndSession(TSessionEnd why, TProtocolStream& stream) {
    switch (why) {
    case TSessionEnd::IdleTimeout:
        EndWith(ClosingReply(why), kIdleTimeoutText, stream, /*linger=*/false);
        return;
    case TSessionEnd::Blocked:
        EndWith(ClosingReply(why), kBlockedText, stream, /*linger=*/false);
        return;
    case TSessionEnd::ServiceStopping:
        // Like every end by the stop, without a day-log line.
        EndWith(ClosingReply(why), nullptr, stream, /*linger=*/true);
        return;
    case TSessionEnd::ServiceUnavailable:
        // Neither a protocol log nor the day log can take a line.
        if (Context->IsClosedHere())
            return;
        try {
            const std::string reply = ClosingReply(why);
            if (!reply.empty())
                Context->WriteLine(reply);
        } catch (const ESocketError&) {
        }
        Context->CloseAfterPeer(kClosingReplyLingerMs);
        return;
    }
}

void TBaseSession::EndWith(const std::string& closingReply, const char* dayLogText,
                           TProtocolStream& stream, bool linger) {
    try {
        if (!closingReply.empty())
            stream.SendLine(closingReply);
    } catch (const ESocketError&) {
        // The client may have gone already; the end is logged all the same.
    }
    if (!linger) {
        if (dayLogText != nullptr)
            LogEvent(0, dayLogText);
        stream.Disconnect();
        return;
    }
    // The protocol log has the reply: it goes before the wait for the client.
    stream.FlushLog();
    Context->CloseAfterPeer(kClosingReplyLingerMs);
    if (dayLogText != nullptr)
        LogEvent(0, dayLogText);
}

void TBaseSession::RelayWith(std::unique_ptr<TForwardHostStream> forward) {
    // Small writes go out at once from the first relayed byte. Keep-alive probes start only
    // after minutes of silence, so a relay that ends on its worker (a login and a logout)
    // does without them; one that lives on gets them when it leaves the worker.
    PrepareRelay(*Context, *forward->Client,
                 /*keepAlive=*/Gateway->Timeouts().WorkerRelayMs < 0);
    // Nothing of the relayed bytes goes to a protocol log: both logs are written and closed
    // now, so that a relayed session holds its two sockets only.
    CloseLog();
    forward->CloseLog();
    FRelayed = std::move(forward);
}

bool TBaseSession::RelayHere(int forMs) {
    bool over = false;
    try {
        over = RelayOnThisThreadFor(*Context, *FRelayed->Client, Gateway->Timeouts().RelayIdleMs,
                                    forMs);
    } catch (...) {
        EndRelay();
        throw;
    }
    if (over)
        EndRelay();
    return over;
}

void TBaseSession::KeepRelayAlive() {
    PrepareRelay(*Context, *FRelayed->Client);
}

void TBaseSession::EndRelay() {
    Disconnect();
    FRelayed.reset();
}

TForwardConnector TBaseSession::ForwardConnector() {
    return [this](const std::string& address) { return ConnectForwardHost(address); };
}

std::unique_ptr<TTcpConnection> TBaseSession::ConnectForwardHost(const std::string& address) {
    std::string host;
    int port = Gateway->DefaultPort();
    SplitHostPort(address, Gateway->DefaultPort(), host, port);
    const TStopSignal& stop = Gateway->Server().StopSignal();
    if (stop.IsForced())
        throw EConnectError("Cannot connect to " + address + ": the service is stopping");
    std::unique_ptr<TTcpConnection> connection =
        ConnectTcp(host, PortInRange<EConnectError>(port, "Cannot connect to", host, address),
                   Gateway->Timeouts().ConnectMs);
    connection->SetReadTimeout(Gateway->Timeouts().ReplyMs);
    // Its waits end when the stop of the gateway is forced, as the client's do.
    connection->SetStopSignal(&stop);
    return connection;
}

// --- The three gateways

// Every session sends small writes at once (SMTP replies and the final dot; the relay of
// POP3 and IMAP4): the connections have no-delay from the start, passed on by the
// listening socket.
TSmtpGateway::TSmtpGateway(TXmlElement* element, TSessionFactory sessionFactory)
    : TBaseGateway(element, std::make_unique<TSmtpRecipientTable>(element),
                   std::move(sessionFactory), kDefaultPort, "TSmtpGateway",
                   kDefaultIdleTimeoutSeconds) {
    Server().SetNoDelay(true);
}

TPop3Gateway::TPop3Gateway(TXmlElement* element, TSessionFactory sessionFactory)
    : TBaseGateway(element, std::make_unique<TPop3AccountTable>(element), std::move(sessionFactory),
                   kDefaultPort, "TPop3Gateway", kDefaultIdleTimeoutSeconds) {
    Server().SetNoDelay(true);
}

TImapGateway::TImapGateway(TXmlElement* element, TSessionFactory sessionFactory)
    : TBaseGateway(element, std::make_unique<TImapAccountTable>(element), std::move(sessionFactory),
                   kDefaultPort, "TImapGateway", kDefaultIdleTimeoutSeconds) {
    Server().SetNoDelay(true);
}

} // namespace pw
