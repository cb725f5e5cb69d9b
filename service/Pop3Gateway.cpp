/*
 * Takes the client side of a POP3 login and then hands the session over to a forward host.
 * TPop3Session::Run reads commands and dispatches them through the kCommands table. USER stores
 * the name; PASS checks both strings, and RouteLogin then tries hosts, each through a new
 * TPop3Client whose Login connects, checks the greeting and sends USER and PASS. The accepted
 * client goes to RelayWith and the state turns Relaying, which ends the command loop; refusals are
 * counted before the client hears them.
 */
#include "service/Pop3Gateway.h"

#include "platform/text/TextCase.h"
#include "service/GatewayVersion.h"

namespace pw {
namespace {

constexpr const char* kProductName = "VeltraneGateway";
constexpr const char* kNotVeltrane = "450 peer is not running Veltrane";
constexpr const char* kCannotConnect = "-ERR cannot connect to server";
constexpr const char* kUnableToConnect = "-ERR unable to connect to server";
constexpr const char* kUnknownCommand = "-ERR unknown command";
constexpr const char* kInvalidCredentials = "-ERR invalid character in username or password";
constexpr const char* kIdleTimeout = "-ERR idle timeout, closing connection";
constexpr const char* kBlockedReply = "-ERR too many failures, closing connection";
constexpr const char* kStopping = "-ERR service shutting down, closing connection";
constexpr const char* kUnavailable = "-ERR service not available, closing connection";

// A byte below 32 (NUL, CR, LF, TAB and the rest) would end or split the command
// line at the forward host (RFC 1939 section 3: arguments are printable).
bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32)
            return true;
    }
    return false;
}

} // namespace

// --- TPop3Client

TPop3Client::TPop3Client(std::string userName, std::string password, std::string server,
                         TForwardConnector connect)
    : TForwardHostStream(std::move(server), std::move(connect)), UserName(std::move(userName)),
      Password(std::move(password)) {}

TForwardOutcome TPop3Client::Login(std::string& reply) {
    TForwardOutcome outcome = TForwardOutcome::Refused;
    try {
        ConnectHost();
        ReadCommand();
        // A greeting without the product name returns at once, before USER is sent and without a
        // QUIT.
        if (!NamesProduct(Line)) {
            reply = kNotVeltrane;
            return TForwardOutcome::Temporary;
        }
        // A greeting that is not +OK makes the attempt Temporary; a refused USER or PASS leaves
        // the outcome Refused.
        if (IsPop3Ok()) {
            SendLine("USER " + UserName);
            ReadCommand();
            if (IsPop3Ok()) {
                SendLine("PASS " + Password);
                ReadCommand();
                if (IsPop3Ok())
                    outcome = TForwardOutcome::Accepted;
            }
        } else {
            outcome = TForwardOutcome::Temporary;
        }
        reply = LineText();
    } catch (const EProtocolLogError&) {
        throw; // a log of this thread, the client's too: our failure, not the host's
    } catch (const std::exception&) {
        // Any other exception, including a failed connect or read, makes the attempt Temporary
        // with the generic reply, and no QUIT is sent.
        reply = kUnableToConnect;
        return TForwardOutcome::Temporary;
    }
    // The outcome is decided: a host that refused and then hung up or fell silent still
    // refused.
    if (outcome != TForwardOutcome::Accepted)
        SendQuit();
    return outcome;
}

void TPop3Client::SendQuit() {
    EndWithQuit([this] {
        SendLine("QUIT");
        ReadCommand();
    });
}

// --- TPop3Session

const TPop3Session::TCommand TPop3Session::kCommands[] = {
    {"USER", &TPop3Session::HandleUser},
    {"PASS", &TPop3Session::HandlePass},
    {"QUIT", &TPop3Session::HandleQuit},
    {nullptr, &TPop3Session::HandleUnknown},
};

void TPop3Session::Run() {
    SendLine(Greeting());
    for (;;) {
        // A failed read ends the session with the reason that ReadEnd gives, and Closed marks the
        // session as done.
        if (!ReadClientCommand()) {
            EndSession(ReadEnd());
            State = TState::Closed;
            return;
        }
        if (EndBlockedSession()) {
            State = TState::Closed;
            return;
        }
        HandleCommand();
        // HandlePass sets Relaying and HandleQuit sets Closed. Either state returns to the caller,
        // which relays in the first case.
        if (State != TState::Authorization)
            return;
        if (!IsConnected()) {
            RaiseIfClientHungUp();
            return;
        }
    }
}

std::string TPop3Session::ClosingReply(TSessionEnd why) const {
    static constexpr TClosingReplies kReplies{kIdleTimeout, kBlockedReply, kStopping, kUnavailable};
    return kReplies.For(why);
}

void TPop3Session::HandleCommand() {
    const TCommand* command = kCommands;
    // The table ends with a nullptr name whose handler is HandleUnknown, so an unmatched command
    // stops there. A new command must be placed before that entry.
    while (command->Name != nullptr && !CommandIs(command->Name))
        ++command;
    (this->*command->Handler)();
}

std::string TPop3Session::Greeting() {
    if (Settings().HasBanner)
        return Settings().Banner;
    return "+OK welcome " + Settings().HostName + " (" + kProductName + "/" + GatewayVersion() +
           ")";
}

void TPop3Session::HandleUser() {
    // A later USER replaces the stored name. An empty argument leaves the name empty, so PASS
    // still asks for a user name first.
    UserName = Argument(-1);
    if (UserName.empty()) {
        SendLine("-ERR must provide username");
        return;
    }
    SendLine("+OK");
}

void TPop3Session::HandlePass() {
    if (UserName.empty()) {
        SendLine("-ERR username first");
        return;
    }
    Password = Argument(-1);
    // A refusal is counted before it is answered, so that a client cannot escape the
    // count by hanging up at once.
    if (HasControlCharacter(UserName) || HasControlCharacter(Password)) {
        // false: a user name or password with a control character counts as a refusal that is not
        // temporary.
        CountRefusal(false);
        SendLine(kInvalidCredentials);
        return;
    }
    std::unique_ptr<TPop3Client> forward =
        RouteLogin(RouteTableAs<TPop3AccountTable>(), UserName, Password, FTemporary, FReply);
    if (!forward) {
        CountRefusal(FTemporary);
        SendLine(FReply);
        return;
    }
    // On success FReply holds the host's own reply to PASS, which reaches the client before
    // relaying starts.
    SendLine(FReply);
    RelayWith(std::move(forward));
    State = TState::Relaying;
}

void TPop3Session::HandleQuit() {
    SendLine("+OK goodbye");
    Disconnect();
    State = TState::Closed;
}

void TPop3Session::HandleUnknown() {
    SendLine(kUnknownCommand);
}

std::unique_ptr<TPop3Client> TPop3Session::RouteLogin(TPop3AccountTable& table,
                                                      const std::string& userName,
                                                      const std::string& password, bool& temporary,
                                                      std::string& reply) {
    reply.clear();
    std::unique_ptr<TPop3Client> client;
    // A cached host that now refuses sends the login through the whole list, itself
    // included: the mailbox may have moved.
    TForwardRoute route(table, userName, TCachedRoute::ThenList);
    route.Walk(Settings().ForwardList, [&](const TForwardHostEntry& host) {
        // The reply is cleared for each host, so the one kept is the last host's.
        reply.clear();
        auto attempt =
            std::make_unique<TPop3Client>(userName, password, host.Address, ForwardConnector());
        const TForwardOutcome outcome = attempt->Login(reply);
        if (outcome == TForwardOutcome::Accepted)
            client = std::move(attempt);
        return outcome;
    });
    temporary = route.AnyTemporary();
    // A reply that is not a "-ERR " line becomes kCannotConnect. That covers the "450" text of a
    // host without the product name, and the empty reply left when no host was tried. The "-ERR
    // unable to connect to server" text passes unchanged.
    if (!client && !StartsText("-ERR ", reply))
        reply = kCannotConnect;
    return client;
}

// --- The gateway

std::unique_ptr<TBaseGateway> CreatePop3Gateway(TXmlElement* element) {
    return std::make_unique<TPop3Gateway>(element, SessionFactoryOf<TPop3Session>());
}

} // namespace pw
