#include "service/ImapGateway.h"

#include "platform/base/Exception.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/MailSyntax.h"

#include <cstddef>
#include <utility>

namespace pw {
namespace {

// RFC 3501 section 7.5: the server invites the bytes of a synchronizing literal.
constexpr const char* kContinueLiteral = "+ Ready for literal data";
// The SASL LOGIN mechanism's challenges: "Username:" and "Password:" in base64.
constexpr const char* kUserNameChallenge = "+ VXNlcm5hbWU6";
constexpr const char* kPasswordChallenge = "+ UGFzc3dvcmQ6";
// RFC 3501 section 6.2.2: a response of "*" cancels the exchange.
constexpr std::string_view kCancelResponse = "*";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

enum class TLiteral { None, Malformed, TooLarge, Synchronizing, NonSynchronizing };

// Whether text (one leading blank removed) is a literal marker "{n}" or "{n+}" (RFC 7888)
// that ends the line; count is its byte count when it is one within the limit.
TLiteral ParseLiteral(std::string_view text, std::size_t& count) {
    if (text.empty() || text[0] != '{')
        return TLiteral::None;
    if (text.back() != '}')
        return TLiteral::Malformed;
    std::string_view digits = text.substr(1, text.size() - 2);
    const bool synchronizing = digits.empty() || digits.back() != '+';
    if (!synchronizing)
        digits.remove_suffix(1);
    if (digits.empty())
        return TLiteral::Malformed;
    count = 0;
    for (char c : digits) {
        if (!IsDigit(c))
            return TLiteral::Malformed;
        count = count * 10 + static_cast<std::size_t>(c - '0');
        if (count > kMaxLiteralLength)
            return TLiteral::TooLarge;
    }
    return synchronizing ? TLiteral::Synchronizing : TLiteral::NonSynchronizing;
}

// A literal's bytes in the form they take between double quotes.
std::string QuotedForm(std::string_view bytes) {
    std::string quoted;
    quoted.reserve(bytes.size());
    for (char c : bytes) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

std::string_view WithoutLeadingBlank(std::string_view s) {
    if (!s.empty() && s[0] == ' ')
        s.remove_prefix(1);
    return s;
}

} // namespace

bool IsImapQuotable(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n' || c == '\0' || c == '"')
            return false;
        if (c == '\\') {
            if (i + 1 == value.size() || (value[i + 1] != '\\' && value[i + 1] != '"'))
                return false;
            ++i;
        }
    }
    return true;
}

// --- TImapClient

TImapClient::TImapClient(std::string userName, std::string password, std::string server,
                         TForwardConnector connect)
    : TForwardHostStream(std::move(server), std::move(connect)), UserName(std::move(userName)),
      Password(std::move(password)) {}

TForwardOutcome TImapClient::Login() {
    TForwardOutcome outcome = TForwardOutcome::Temporary;
    try {
        ConnectHost();
        ReadCommand();
        if (!NamesProduct(Line))
            return TForwardOutcome::Temporary;
        if (IsImapOk()) {
            SendTaggedCommand("LOGIN \"" + UserName + "\" \"" + Password + "\"");
            ReadTaggedReply();
            // Only the line with our tag answers LOGIN; a host that closed after an
            // untagged OK has neither logged us in nor refused: it is lost.
            if (StartsText(TagText() + " ", Line))
                outcome = IsImapOk() ? TForwardOutcome::Accepted : TForwardOutcome::Refused;
        }
    } catch (const EProtocolLogError&) {
        throw; // a log of this thread, the client's too: our failure, not the host's
    } catch (const std::exception&) {
        return TForwardOutcome::Temporary;
    }
    // The outcome is decided: a host that refused and then hung up or fell silent still
    // refused.
    if (outcome != TForwardOutcome::Accepted)
        SendQuit();
    return outcome;
}

void TImapClient::SendQuit() {
    EndWithQuit([this] {
        SendTaggedCommand("QUIT");
        ReadTaggedReply();
    });
}

// --- TImapSession

void TImapSession::Run() {
    SendLine(Greeting());
    for (;;) {
        switch (FState) {
        case TImapState::NotAuthenticated:
            if (IsConnected()) {
                ServeCommandLine();
            } else {
                RaiseIfClientHungUp();
                FState = TImapState::Closed;
            }
            break;
        case TImapState::Relaying:
            Relay();
            break;
        case TImapState::Closed:
            return;
        }
    }
}

std::string TImapSession::Greeting() {
    if (Settings().HasBanner)
        return Settings().Banner;
    return "* OK welcome " + Settings().HostName + " (" + kImapGreetingVersion + ")";
}

bool TImapSession::HasWordNext() const {
    std::string_view rest = WithoutLeadingBlank(Line);
    return !rest.empty() && rest[0] != ' ' && rest[0] != '{';
}

void TImapSession::ServeCommandLine() {
    if (!ReadClientCommand()) {
        CloseIdleSession();
        return;
    }
    if (EndBlockedSession()) {
        FState = TImapState::Closed;
        return;
    }
    FLastLine = Line;
    // The tag and the command word both come from this line: a line that lacks one is
    // answered, and the next line is a new command.
    ClientTag.clear();
    if (HasWordNext())
        ReadTag();
    if (ClientTag.empty()) {
        SendLine("* BAD Tag and command expected");
    } else if (!HasWordNext() || NextToken().empty()) {
        // A word alone after an AUTHENTICATE may be its response: never echoed as a tag.
        if (PeerMaySendSaslResponse())
            SendLine("* BAD Command expected");
        else
            SendTaggedReply("BAD Command expected");
    } else {
        HandleCommand();
    }
    SkipPendingLiterals();
    Line.clear();
}

std::string TImapSession::ClosingReply(TSessionEnd why) const {
    static constexpr TClosingReplies kReplies{kImapIdleReply, kImapBlockedReply, kImapStoppingReply,
                                              kImapUnavailableReply};
    return kReplies.For(why);
}

void TImapSession::CloseIdleSession() {
    EndSession(ReadEnd());
    FState = TImapState::Closed;
}

void TImapSession::SkipPendingLiterals() {
    // RFC 7888 section 4: a non-synchronizing literal's bytes follow its line at once, so
    // a command not taken whole still owns them: they are read past, never taken as
    // commands (or echoed as tags).
    std::size_t count = 0;
    while (FState == TImapState::NotAuthenticated) {
        const std::size_t open = FLastLine.rfind('{');
        if (open == std::string::npos || ParseLiteral(std::string_view(FLastLine).substr(open),
                                                      count) != TLiteral::NonSynchronizing)
            return;
        Line = "{" + std::to_string(count) + "}";
        bool read = true;
        try {
            NextToken();
        } catch (const ESocketTimeout&) {
            read = false;
        }
        if (!read || !ReadContinuation()) {
            CloseIdleSession();
        }
    }
}

void TImapSession::HandleCommand() {
    struct TCommand {
        std::string_view Name; // empty: any other command
        void (TImapSession::*Handler)();
    };
    static constexpr TCommand kCommands[] = {
        {"LOGIN", &TImapSession::DoLogin},
        {"AUTHENTICATE", &TImapSession::DoAuthenticate},
        {"QUIT", &TImapSession::DoQuit},
        {"CAPABILITY", &TImapSession::DoCapability},
        // RFC 3501 section 6.1: valid in every state.
        {"LOGOUT", &TImapSession::DoLogout},
        {"NOOP", &TImapSession::DoNoop},
        {"", &TImapSession::DoNotAuthenticated},
    };
    for (const TCommand& command : kCommands) {
        if (command.Name.empty() || TokenIs(command.Name)) {
            (this->*command.Handler)();
            return;
        }
    }
}

void TImapSession::DoQuit() {
    SendTaggedReply("OK QUIT goodbye");
    Disconnect();
    FState = TImapState::Closed;
}

void TImapSession::DoLogout() {
    SendLine("* BYE logging out");
    SendTaggedReply("OK LOGOUT completed");
    Disconnect();
    FState = TImapState::Closed;
}

void TImapSession::DoNoop() {
    SendTaggedReply("OK NOOP completed");
}

void TImapSession::DoCapability() {
    SendLine("* CAPABILITY IMAP4rev1 AUTH=LOGIN");
    SendTaggedReply("OK CAPABILITY completed");
}

void TImapSession::DoNotAuthenticated() {
    SendTaggedReply("NO please authenticate first");
}

TImapSession::TArgument TImapSession::TakeArgument(std::string& value) {
    value.clear();
    if (Line.empty()) {
        if (!FAfterLiteral)
            return TArgument::Missing;
        if (!ReadContinuation())
            return TArgument::TimedOut;
    }
    const std::string_view rest = WithoutLeadingBlank(Line);
    if (rest.empty())
        return TArgument::Missing;
    if (rest[0] == ' ')
        return TArgument::Malformed;
    if (rest[0] == '"') {
        const std::size_t close = QuotedStringEnd(rest);
        if (close == std::string_view::npos)
            return TArgument::Malformed;
        value = rest.substr(1, close - 1);
        Line = std::string(rest.substr(close + 1));
        return TArgument::Taken;
    }
    std::size_t count = 0;
    switch (ParseLiteral(rest, count)) {
    case TLiteral::None:
        value = NextToken();
        return TArgument::Taken;
    case TLiteral::Malformed:
        return TArgument::Malformed;
    case TLiteral::TooLarge:
        return TArgument::TooLarge;
    case TLiteral::Synchronizing:
        // RFC 3501 section 4.3: the client sends the bytes only once invited.
        SendLine(kContinueLiteral);
        break;
    case TLiteral::NonSynchronizing:
        break;
    }
    Line = "{" + std::to_string(count) + "}";
    try {
        value = QuotedForm(NextToken());
    } catch (const ESocketTimeout&) {
        return TArgument::TimedOut;
    }
    Line.clear();
    FLastLine.clear(); // its literal is taken
    FAfterLiteral = true;
    return TArgument::Taken;
}

bool TImapSession::ReadContinuation() {
    FAfterLiteral = false;
    try {
        ReadCommand();
    } catch (const ESocketTimeout&) {
        return false;
    }
    FLastLine = Line;
    return true;
}

void TImapSession::DoLogin() {
    FAfterLiteral = false;
    std::string userName;
    std::string password;
    TArgument taken = TakeArgument(userName);
    if (taken == TArgument::Taken)
        taken = TakeArgument(password);
    // A command whose last value was a literal ends with the line after its bytes.
    if (taken == TArgument::Taken && FAfterLiteral && !ReadContinuation())
        taken = TArgument::TimedOut;
    switch (taken) {
    case TArgument::Taken:
        break;
    case TArgument::Missing:
        SendTaggedReply("BAD LOGIN expects a user name and a password");
        return;
    case TArgument::Malformed:
        SendTaggedReply("BAD LOGIN arguments not understood");
        return;
    case TArgument::TooLarge:
        SendTaggedReply("BAD Literal too large");
        return;
    case TArgument::TimedOut:
        CloseIdleSession();
        return;
    }
    LoginWith(std::move(userName), std::move(password));
}

void TImapSession::DoAuthenticate() {
    // Only the mechanism that CAPABILITY names is served; others keep the reply that
    // every command before login gets.
    if (!HasWordNext() || !SameText(NextToken(), "LOGIN")) {
        DoNotAuthenticated();
        return;
    }
    // No initial response: SASL-IR (RFC 4959) is not offered.
    if (!Line.empty()) {
        SendTaggedReply("BAD AUTHENTICATE LOGIN takes no initial response");
        return;
    }
    std::string userName;
    std::string password;
    TResponse response = TakeResponse(kUserNameChallenge, userName);
    if (response == TResponse::Taken)
        response = TakeResponse(kPasswordChallenge, password);
    switch (response) {
    case TResponse::Taken:
        break;
    case TResponse::Cancelled:
        SendTaggedReply("BAD AUTHENTICATE cancelled");
        return;
    case TResponse::Invalid:
        SendTaggedReply("BAD invalid base64 data");
        return;
    case TResponse::TimedOut:
        CloseIdleSession();
        return;
    }
    // The decoded values go on as a literal's bytes do: in the form they take between
    // quotes.
    LoginWith(QuotedForm(userName), QuotedForm(password));
}

TImapSession::TResponse TImapSession::TakeResponse(const char* challenge, std::string& value) {
    SendLine(challenge);
    if (!ReadClientCommand())
        return TResponse::TimedOut;
    if (Line == kCancelResponse)
        return TResponse::Cancelled;
    if (!DecodeBase64(Line, value) ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return TResponse::Invalid;
    return TResponse::Taken;
}

void TImapSession::LoginWith(std::string userName, std::string password) {
    UserName = std::move(userName);
    Password = std::move(password);

    bool temporary = false;
    std::unique_ptr<TImapClient> client;
    // A value that would not stay inside its quotes is never sent: the login fails as if
    // every forward host had refused it.
    if (IsImapQuotable(UserName) && IsImapQuotable(Password))
        client = RouteLogin(RouteTableAs<TImapAccountTable>(), UserName, Password, temporary);
    FTemporary = temporary;
    if (!client) {
        // Counted before the reply, so that a client that has its answer finds it counted.
        CountRefusal(FTemporary);
        SendTaggedReply("NO LOGIN failed");
        return;
    }
    FForward = std::move(client);
    SendTaggedReply("OK LOGIN succeeded");
    FState = TImapState::Relaying;
}

void TImapSession::Relay() {
    // The forward host's own answer to our LOGIN stays here; from now on every byte of
    // either side is the other's.
    RelayWith(std::move(FForward));
    FState = TImapState::Closed;
}

std::unique_ptr<TImapClient> TImapSession::RouteLogin(TImapAccountTable& table,
                                                      const std::string& userName,
                                                      const std::string& password,
                                                      bool& temporary) {
    std::unique_ptr<TImapClient> client;
    // The whole list, the cached host included: it may have refused only for now.
    TForwardRoute route(table, userName, TCachedRoute::ThenList);
    route.Walk(Settings().ForwardList, [&](const TForwardHostEntry& host) {
        auto attempt =
            std::make_unique<TImapClient>(userName, password, host.Address, ForwardConnector());
        const TForwardOutcome outcome = attempt->Login();
        if (outcome == TForwardOutcome::Accepted)
            client = std::move(attempt);
        return outcome;
    });
    temporary = route.AnyTemporary();
    return client;
}

std::unique_ptr<TBaseGateway> CreateImapGateway(TXmlElement* element) {
    return std::make_unique<TImapGateway>(element, SessionFactoryOf<TImapSession>());
}

} // namespace pw
