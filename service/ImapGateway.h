// The IMAP4 gateway: before login a session answers only CAPABILITY, LOGIN and QUIT; a
// LOGIN is tried at the forward host that accepted the user before (route cache), else at
// each forward host of the gateway's list in document order, and once one accepts, the
// session copies bytes both ways until either side closes. LOGIN and AUTHENTICATE LOGIN
// (RFC 3501 sections 6.2.3 and 6.2.2) end in the same login; no other mechanism, no
// STARTTLS; literals in LOGIN are read up to kMaxLiteralLength bytes.
#pragma once

#include "common/XmlTools.h"
#include "platform/net/TcpConnection.h"
#include "service/Gateway.h"
#include "service/ProtocolStream.h"
#include "service/RouteTable.h"

#include <memory>
#include <string>
#include <string_view>

namespace pw {

// The greeting's version, which is not the service's own.
inline constexpr const char* kImapGreetingVersion = "VeltraneGateway/1.0.0.0";
// The closing reply to a client that stayed silent too long (RFC 3501 section 5.4).
inline constexpr const char* kImapIdleReply = "* BYE Autologout; idle for too long";
// The closing reply to the next command of a client whose refusals have made its address
// blocked.
inline constexpr const char* kImapBlockedReply = "* BYE too many failures";
inline constexpr const char* kImapStoppingReply = "* BYE service shutting down";
inline constexpr const char* kImapUnavailableReply = "* BYE service not available";

// Whether a LOGIN value can be sent between double quotes as it stands: no CR, LF or NUL,
// and every backslash and double quote part of a pair "\\" or "\"" (RFC 3501 section 4.3).
bool IsImapQuotable(std::string_view value);

// The connection to one forward host for one login attempt.
class TImapClient : public TForwardHostStream {
public:
    // userName and password as they go between the quotes of LOGIN; server "host" or
    // "host:port". Does not connect; connect opens the connection when Login runs.
    TImapClient(std::string userName, std::string password, std::string server,
                TForwardConnector connect);

    // Connects, reads the greeting and logs in: Accepted, Refused (tagged NO or BAD), or
    // Temporary for a failure that is not a refusal: unreachable, lost, a greeting without
    // the product word or not OK. Raises only EProtocolLogError (a protocol log of this
    // thread that cannot be written).
    TForwardOutcome Login();
    // Sends the tagged command "QUIT" and reads up to its tagged reply, each line within
    // kQuitReplyMs (never longer than the connection's reply time-out). Raises only
    // EProtocolLogError: a host that does not answer in time, or is gone, is closed all the
    // same.
    void SendQuit();

    std::string UserName;
    std::string Password;
};

class TImapSession : public TBaseSession {
public:
    using TBaseSession::TBaseSession;

    // Greets and serves commands until a login succeeds (the gateway relays once Run has
    // returned) or the client leaves. Raises what the client's connection raises.
    void Run() override;
    // * BYE with the reason.
    std::string ClosingReply(TSessionEnd why) const override;

    // The cached forward host first, then the forward list in document order (the cached
    // one included); the first success is cached. temporary: some host failed for a
    // temporary reason. Null when none accepted.
    std::unique_ptr<TImapClient> RouteLogin(TImapAccountTable& table, const std::string& userName,
                                            const std::string& password, bool& temporary);

    // The values of the last LOGIN as they go between quotes (a literal's bytes escaped).
    std::string UserName;
    std::string Password;

private:
    enum class TImapState { NotAuthenticated, Relaying, Closed };
    // How taking one LOGIN value ended.
    enum class TArgument { Taken, Missing, Malformed, TooLarge, TimedOut };
    // How taking one response of an AUTHENTICATE exchange ended.
    enum class TResponse { Taken, Cancelled, Invalid, TimedOut };

    std::string Greeting();
    // One command line: tag, command word, HandleCommand.
    void ServeCommandLine();
    void HandleCommand();
    void DoLogin();
    void DoAuthenticate();
    // The login of a LOGIN or an AUTHENTICATE, with values as they go between quotes:
    // routed to a forward host, replied, counted when refused, relayed when accepted.
    void LoginWith(std::string userName, std::string password);
    // Sends challenge and takes the client's base64 response as decoded bytes.
    TResponse TakeResponse(const char* challenge, std::string& value);
    void DoQuit();
    void DoLogout();
    void DoNoop();
    void DoCapability();
    void DoNotAuthenticated();
    // The next LOGIN value; after a literal the command goes on in the next line.
    TArgument TakeArgument(std::string& value);
    // Line := the line that goes on with the command after a literal's bytes; false when
    // the client stayed silent for the idle time-out.
    bool ReadContinuation();
    // Says goodbye to a client that stayed silent for the idle time-out, or to every
    // client when the service stops (the ReadEnd of the read that ended), and closes.
    void CloseIdleSession();
    // Reads past the bytes of a non-synchronizing literal that ends the last line read
    // and was not taken, and the line after them, while there are such literals.
    void SkipPendingLiterals();
    // Whether the next token of Line is a word: not missing, not a literal.
    bool HasWordNext() const;
    void Relay();

    TImapState FState = TImapState::NotAuthenticated;
    std::unique_ptr<TImapClient> FForward; // the forward host of the successful login
    bool FTemporary = false;               // of the last login attempt
    bool FAfterLiteral = false;            // the last value was a literal
    std::string FLastLine;                 // the last line read, until its literal is taken
};

// The IMAP4 gateway of a "gateways" child whose type is "imap4"; not started.
std::unique_ptr<TBaseGateway> CreateImapGateway(TXmlElement* element);

} // namespace pw
