// The POP3 gateway: greets the client, takes USER and PASS itself, logs in with them at
// the forward host that accepts them (the route cache's first, else the forward list in
// document order) and from then on copies bytes both ways until either side closes.
// A session owns the forward-host connection of its successful login until the relay
// ends; every failed attempt's connection is closed before the next host is tried.
#pragma once

#include "common/XmlTools.h"
#include "platform/net/TcpConnection.h"
#include "service/Gateway.h"
#include "service/ProtocolStream.h"
#include "service/RouteTable.h"

#include <functional>
#include <memory>
#include <string>

namespace pw {

// The connection to one forward host for one login attempt.
class TPop3Client : public TForwardHostStream {
public:
    // Does not connect; connect opens the connection when Login runs.
    TPop3Client(std::string userName, std::string password, std::string server,
                TForwardConnector connect);

    // Connects, reads the greeting and sends USER and PASS: Accepted when both were
    // accepted, Refused when USER or PASS was refused, Temporary for every other failure.
    // reply: the last line read, trimmed, or "450 peer is not running Veltrane" for a
    // greeting without the product word, or "-ERR unable to connect to server" when the
    // connection failed. Raises only EProtocolLogError (a protocol log of this thread
    // that cannot be written).
    TForwardOutcome Login(std::string& reply);
    // Sends "QUIT" and reads one line within kQuitReplyMs (never longer than the
    // connection's reply time-out). Raises only EProtocolLogError: a host that does not
    // answer in time, or is gone, is closed all the same.
    void SendQuit();

    std::string UserName;
    std::string Password;
};

class TPop3Session : public TBaseSession {
public:
    // Authorization until a login succeeds (RFC 1939 section 4), Relaying from then on
    // (the gateway relays once Run has returned), Closed after QUIT or an idle client;
    // the command loop ends at either.
    enum class TState { Authorization, Relaying, Closed };

    using TBaseSession::TBaseSession;

    // Greets, serves commands until QUIT, a login or the client's close; raises what the
    // client's connection raises.
    void Run() override;
    // -ERR with the reason.
    std::string ClosingReply(TSessionEnd why) const override;
    // Handles the command in Line.
    void HandleCommand();

    // Login through the route cache and then the forward list; the client that logged in
    // or none. reply: the text for the client, always a "-ERR " line when none did (each
    // attempt starts with an empty reply, so it is the last host's); temporary: some host
    // tried failed for a temporary reason. A new route is cached.
    std::unique_ptr<TPop3Client> RouteLogin(TPop3AccountTable& table, const std::string& userName,
                                            const std::string& password, bool& temporary,
                                            std::string& reply);

    std::string UserName;
    std::string Password;
    TState State = TState::Authorization;

private:
    struct TCommand {
        const char* Name;
        void (TPop3Session::*Handler)();
    };
    static const TCommand kCommands[];

    std::string Greeting();
    void HandleUser();
    void HandlePass();
    void HandleQuit();
    void HandleUnknown();

    bool FTemporary = false; // of the last login attempt
    std::string FReply;      // of the last login attempt
};

// The gateway of a "pop3" element of "gateways", not yet started.
std::unique_ptr<TBaseGateway> CreatePop3Gateway(TXmlElement* element);

} // namespace pw
