// Gateways: one configured listener each, owning its TCP server (listener thread and
// pool of workers) and its route cache; every accepted client is admitted or rejected
// through the blacklist and served by one session of the gateway's protocol on its own
// worker. TBaseSession is the base of those sessions. The time-outs that keep a silent
// peer from holding a worker are read from the gateway's element when it is made.
#pragma once

#include "common/XmlTools.h"
#include "platform/base/Exception.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/TcpServer.h"
#include "service/ForwardHost.h"
#include "service/ProtocolStream.h"
#include "service/Relay.h"
#include "service/RouteTable.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pw {

class TBaseGateway;
class TBaseSession;

// Makes the session of one accepted connection; a gateway's sessions are all made by
// one factory, which takes the place of a class reference.
using TSessionFactory = std::function<std::unique_ptr<TBaseSession>(
    TXmlElement* element, TTcpConnection& context, TBaseGateway& gateway)>;

// The factory of a session class with the constructor of TBaseSession.
template <class TSession>
TSessionFactory SessionFactoryOf() {
    return [](TXmlElement* element, TTcpConnection& context, TBaseGateway& gateway) {
        return std::make_unique<TSession>(element, context, gateway);
    };
}

// RFC 5321 section 4.5.3.2.6: a server may take 10 minutes to answer the final dot.
inline constexpr int kMinFinalReplyMs = 600000;

// How long a stop lets the sessions end by themselves: a session between commands ends at
// once with its protocol's closing reply, a message whose dots have gone out waits this
// long for its forward hosts' replies, so that its client has the final reply and does not
// send the message again. Then every connection still open is closed. The whole stop of
// the service takes little more than this (scripts/portwarden.service allows for it).
inline constexpr int kStopGraceMs = 20000;
// How long a session ended by the stop, or because its logs cannot be written, waits for its
// client to close after the closing reply, so that the reply is not lost to a reset when
// the client had sent more.
inline constexpr int kClosingReplyLingerMs = 1000;

// Time-outs of a gateway in milliseconds; 0: none. Read from the optional elements
// connectTimeout, replyTimeout, idleTimeout and relayIdleTimeout (whole seconds).
struct TGatewayTimeouts {
    // The wait for a forward host's reply to the final dot of a message: the reply
    // time-out, but at least MinFinalReplyMs (0 stays none). A shorter wait would end
    // the session without a final reply, and the client would send again a message that
    // hosts have taken already.
    int FinalReplyMs() const { return ReplyMs == 0 ? 0 : std::max(ReplyMs, MinFinalReplyMs); }

    int ConnectMs = 30000; // connecting to a forward host
    int ReplyMs = 300000;  // waiting for a forward host's reply line
    int IdleMs = 0;        // waiting for the client's next command (per protocol)
    int RelayIdleMs = 0;   // the two-way relay without a byte moving
    // How long a relay runs on the worker that logged its client in before it goes to the
    // gateway's relays (not configured): a session that ends at once (a login followed by a
    // logout) then costs no hand-over, one that lives on frees its worker after this.
    int WorkerRelayMs = 5;
    // The least wait for the reply to a final dot (not configured; tests shorten it).
    int MinFinalReplyMs = kMinFinalReplyMs;
    // How long a stop lets the sessions end by themselves (not configured).
    int StopGraceMs = kStopGraceMs;
};

// What a gateway's sessions read of its element, taken once when the gateway is made (the
// service reads config.xml once, at start), so that sessions read it without a lock.
struct TGatewaySettings {
    std::string Address;  // "address": "ip:port" to listen on
    std::string HostName; // "hostName"
    bool HasBanner = false;
    std::string Banner;       // "banner", when HasBanner (even empty)
    TForwardList ForwardList; // the element children of "forwardList", in document order
    bool HasTrustedClients = false;
    std::vector<std::string> TrustedClients; // the texts of the children of "trustedClients"
    TGatewayTimeouts Timeouts;
};

// The settings of a gateway's element; defaultIdleTimeoutSeconds: its protocol's.
TGatewaySettings ReadGatewaySettings(TXmlElement* element, int defaultIdleTimeoutSeconds);

// The day-log text of a session that ended because its client stayed silent.
inline constexpr const char* kIdleTimeoutText = "Idle timeout";
// The day-log text of a session that ended because its client's address became blocked.
inline constexpr const char* kBlockedText = "Too many failures, closing connection";

// Why a session ends with its protocol's closing reply (TBaseSession::EndSession).
enum class TSessionEnd {
    IdleTimeout,        // the client stayed silent past the idle time-out
    Blocked,            // the client's refusals have made its address blocked
    ServiceStopping,    // the service stops
    ServiceUnavailable, // the logs cannot be written: nothing more is logged
};

class TBaseGateway {
public:
    // element: the gateway's element of "gateways" (borrowed, not null). className: the
    // gateway's class name with its leading "T" ("TSmtpGateway"). Nothing listens yet.
    TBaseGateway(TXmlElement* element, std::unique_ptr<TRouteTable> routeTable,
                 TSessionFactory sessionFactory, int defaultPort, std::string className,
                 int defaultIdleTimeoutSeconds);
    // Stops the server (its connections are disconnected and every worker is waited
    // for), then frees the route cache.
    virtual ~TBaseGateway();
    TBaseGateway(const TBaseGateway&) = delete;
    TBaseGateway& operator=(const TBaseGateway&) = delete;

    // Listens on the "address" of the element ("ip:port"; without a port or with one
    // that is no number, DefaultPort; an empty ip: every interface). Raises ESocketError
    // when the address cannot be bound, also for a port past 65535 ("Cannot bind
    // 127.0.0.1:99999: port out of range").
    void Start();
    // Stops listening, ends the relayed sessions and tells the others to end (TTcpServer::
    // StopAccepting); the stop grace counts from now. Stop then waits for them.
    void BeginStop();
    // BeginStop, then waits for every session's end within the stop grace, closes the
    // connections still open after it and waits for every worker and every relay's end.
    void Stop();

    // One day-log line "<Name>: <peerIP> - <text>"; raises when it cannot be written.
    void LogEvent(int level, const std::string& peerIP, const std::string& text);
    // The server's handler for one accepted connection: blacklist test, session, close (a
    // session ended by the client's reset counts as ended by its close);
    // a session that has logged in relays on for WorkerRelayMs and, unless its relay has
    // ended by then, is handed to the gateway's relays instead.
    void HandleConnection(TTcpConnection& context);
    // The day-log line of a session that ended with failure: "Connection closed" for the
    // client's close, nothing for the other silent ends, else the failure's message.
    void LogSessionEnd(const std::string& peerIP, std::exception_ptr failure);

    TTcpServer& Server() { return FServer; }
    // Connections being served, relayed ones included.
    std::size_t ConnectionCount() const {
        return FServer.ConnectionCount() + FHandingOver.load() + FRelays.Count();
    }
    TXmlElement* Element() const { return FElement; }
    TRouteTable& RouteTable() { return *FRouteTable; }
    int DefaultPort() const { return FDefaultPort; }
    // The class name without its first letter, "SmtpGateway".
    const std::string& Name() const { return FName; }
    const TGatewaySettings& Settings() const { return FSettings; }
    const TGatewayTimeouts& Timeouts() const { return FSettings.Timeouts; }
    // Replaces the time-outs read from the element; only before Start.
    void SetTimeouts(const TGatewayTimeouts& timeouts) { FSettings.Timeouts = timeouts; }

private:
    // Gives the session's relay to FRelays and the connection with it; the worker is free
    // then. A connection the server does not know is relayed on this thread.
    void HandOver(std::unique_ptr<TBaseSession> session, TTcpConnection& context);

    TTcpServer FServer;
    TRelayHub FRelays;
    std::atomic<std::size_t> FHandingOver{0};
    TXmlElement* FElement;
    std::unique_ptr<TRouteTable> FRouteTable;
    TSessionFactory FSessionFactory;
    int FDefaultPort;
    std::string FName;
    TGatewaySettings FSettings;
};

class TBaseSession : public TProtocolStream {
public:
    // The stream on the accepted connection; PeerIP is taken from it now.
    TBaseSession(TXmlElement* element, TTcpConnection& context, TBaseGateway& gateway);

    // Serves the client until the dialogue ends; raises what ends it otherwise.
    virtual void Run() = 0;

    // The gateway's route cache.
    TRouteTable& RouteTable() { return Gateway->RouteTable(); }
    // The gateway's route cache as its protocol's class; raises pw::Exception when it is
    // of another class.
    template <class TTable>
    TTable& RouteTableAs() {
        auto* table = dynamic_cast<TTable*>(&RouteTable());
        if (table == nullptr)
            throw Exception("The route cache of " + Gateway->Name() + " is not of its protocol.");
        return *table;
    }
    // The gateway's settings.
    const TGatewaySettings& Settings() const { return Gateway->Settings(); }
    // The gateway's LogEvent with PeerIP.
    void LogEvent(int level, const std::string& text);
    // A refusal that was not temporary counts one failure against PeerIP. When that makes
    // PeerIP one that the blacklist turns away at the door (and it is not whitelisted), the
    // session is blocked: it answers the client's next command with EndBlockedSession.
    void CountRefusal(bool temporary);

    // Reads the client's next command line into the Line of stream (this session, or a
    // stream of its own on the same connection), waiting at most the gateway's idle
    // time-out. False when it passed, or when the service stops (before the line, or while
    // it is waited for; endsAtStop false: a line of a message, which the stop does not
    // cut): the session then ends with EndSession(ReadEnd()). Raises what ReadCommand
    // raises otherwise.
    bool ReadClientCommand() { return ReadClientCommand(*this); }
    // Raises EConnClosedGracefully when the client's connection is no longer open and was
    // not closed here: the client has hung up, also when the connected test (not a read)
    // found it gone, and the session ends with the line of a client that closes.
    void RaiseIfClientHungUp();
    bool ReadClientCommand(TProtocolStream& stream, bool endsAtStop = true);
    // Why the last ReadClientCommand returned false.
    TSessionEnd ReadEnd() const { return FReadEnd; }
    // The protocol's closing reply when the session ends for why (SMTP's 421, POP3's -ERR,
    // IMAP4's * BYE); empty: none is sent.
    virtual std::string ClosingReply(TSessionEnd why) const;
    // Ends the session: sends ClosingReply(why) through stream (a failure to send it is
    // ignored: the client may be gone), writes the day-log line of why (kIdleTimeoutText,
    // kBlockedText; none for the stop, which logs nothing, or when the logs cannot be written) and
    // closes the connection.
    void EndSession(TSessionEnd why) { EndSession(why, *this); }
    void EndSession(TSessionEnd why, TProtocolStream& stream);
    // When the session is blocked (CountRefusal), ends it in place of answering the command
    // just read: EndSession(TSessionEnd::Blocked, stream); true then.
    bool EndBlockedSession() { return EndBlockedSession(*this); }
    bool EndBlockedSession(TProtocolStream& stream);

    // Connects to a forward host "host" or "host:port" (the gateway's DefaultPort when
    // there is none) within the gateway's connect time-out; the connection's reads wait
    // at most its reply time-out. Raises EConnectError (EConnectTimeout after the
    // time-out; for a port past 65535 without trying), which counts as a temporary failure.
    std::unique_ptr<TTcpConnection> ConnectForwardHost(const std::string& address);
    // ConnectForwardHost as the connector of a forward-host stream.
    TForwardConnector ForwardConnector();

    // Ends the dialogue: the session's and forward's protocol logs are written and closed,
    // and from now on bytes are relayed between the client and forward (which the session
    // owns until the relay is over), once Run has returned. Raises EProtocolLogError.
    void RelayWith(std::unique_ptr<TForwardHostStream> forward);
    bool IsRelaying() const { return FRelayed != nullptr; }
    // The forward host's connection of the relay.
    TTcpConnection& RelayedConnection() { return *FRelayed->Client; }
    // Relays on the calling thread until the relay is over, or for its first forMs only
    // (>= 0): true when it is over (EndRelay has run then), false when forMs has passed with
    // nothing on its way. Raises what ends the relay otherwise, after EndRelay.
    bool RelayHere(int forMs = -1);
    // Switches on TCP keep-alive on both sides of the relay, so that a peer that vanishes
    // while the relay is idle is noticed; before the relay leaves its worker.
    void KeepRelayAlive();
    // After the relay: closes the client's connection and frees the forward host's.
    void EndRelay();

    TXmlElement* Element;    // the gateway's element; borrowed
    TBaseGateway* Gateway;   // the gateway that accepted the connection; borrowed
    TTcpConnection* Context; // the accepted connection (also IOHandler); borrowed
    std::string PeerIP;      // the client's address, dotted for IPv4

private:
    // Sends closingReply (unless empty) through stream, writes the day-log line dayLogText
    // (unless null) and closes the connection (linger: after the client's close, within
    // kClosingReplyLingerMs).
    void EndWith(const std::string& closingReply, const char* dayLogText, TProtocolStream& stream,
                 bool linger);

    std::unique_ptr<TForwardHostStream> FRelayed; // the forward host of the relay
    TSessionEnd FReadEnd = TSessionEnd::IdleTimeout;
    bool FBlocked = false;
};

// The three gateways: default port, idle time-out and route cache of each protocol.
class TSmtpGateway : public TBaseGateway {
public:
    static constexpr int kDefaultPort = 25;
    static constexpr int kDefaultIdleTimeoutSeconds = 300; // RFC 5321 section 4.5.3.2.7
    TSmtpGateway(TXmlElement* element, TSessionFactory sessionFactory);
};

class TPop3Gateway : public TBaseGateway {
public:
    static constexpr int kDefaultPort = 110;
    static constexpr int kDefaultIdleTimeoutSeconds = 600; // RFC 1939 section 3
    TPop3Gateway(TXmlElement* element, TSessionFactory sessionFactory);
};

class TImapGateway : public TBaseGateway {
public:
    static constexpr int kDefaultPort = 143;
    static constexpr int kDefaultIdleTimeoutSeconds = 1800; // RFC 3501 section 5.4
    TImapGateway(TXmlElement* element, TSessionFactory sessionFactory);
};

} // namespace pw
