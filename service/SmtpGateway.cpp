#include "service/SmtpGateway.h"

#include "common/wildcards.h"
#include "platform/base/Exception.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/GatewayVersion.h"
#include "service/MailSyntax.h"
#include "service/SmtpRouting.h"
#include "service/SmtpTransaction.h"

#include <vector>

namespace pw {
namespace {

// Whether the client's connection is known to be open after a read: closed neither here
// nor, as far as the receives so far have shown, by the client. Whether a command that
// arrives together with the client's close is still answered depends on timing anyway, so
// this test spends no receive of its own (nearly always in vain: the client waits for the
// reply).
bool IsKnownOpen(const TProtocolStream& stream) {
    return stream.IOHandler != nullptr && stream.IOHandler->IsOpen();
}

} // namespace

const TSmtpSession::TCommand TSmtpSession::kCommands[] = {
    {"HELO", &TSmtpSession::Helo}, {"EHLO", &TSmtpSession::Ehlo}, {"MAIL", &TSmtpSession::Mail},
    {"RSET", &TSmtpSession::Rset}, {"NOOP", &TSmtpSession::Noop}, {"QUIT", &TSmtpSession::Quit},
};

void TSmtpSession::SendLine(const std::string& text) {
    TProtocolStream::SendLine(text);
    LogRefusal(text);
}

void TSmtpSession::SendReplyLines(std::initializer_list<std::string_view> lines) {
    if (IOHandler == nullptr)
        throw ENotConnected();
    std::string bytes;
    for (std::string_view line : lines) {
        LogLine(">>> ", line);
        bytes.append(line);
        bytes.append("\r\n");
    }
    IOHandler->Write(bytes);
    for (std::string_view line : lines)
        LogRefusal(line);
}

void TSmtpSession::LogRefusal(std::string_view reply) {
    if (!reply.empty() && (reply[0] == '4' || reply[0] == '5'))
        LogEvent(0, " >> " + std::string(reply));
}

std::string TSmtpSession::Greeting() {
    if (Settings().HasBanner)
        return "220 " + Settings().Banner;
    return "220 ESMTP ready (VeltraneGateway/" + GatewayVersion() + ")";
}

void TSmtpSession::Run() {
    // Replies of several lines and pipelined replies go out at once instead of waiting
    // for the client's acknowledgement of the line before.
    Context->SetNoDelay(true);
    SendLine(Greeting());
    while (IsConnected()) {
        if (!ReadClientCommand()) {
            EndSession(ReadEnd());
            return;
        }
        if (IsKnownOpen(*this))
            HandleCommand();
    }
    // Unless closed here (QUIT, the idle time-out, a forward host lost during the message),
    // the client has hung up, in the dialogue or in the middle of a message.
    RaiseIfClientHungUp();
}

std::string TSmtpSession::ClosingReply(TSessionEnd why) const {
    static constexpr TClosingReplies kReplies{kSmtpIdleReply, kSmtpBlockedReply, kSmtpStoppingReply,
                                              kSmtpUnavailableReply};
    return kReplies.For(why);
}

void TSmtpSession::HandleCommand() {
    for (const TCommand& command : kCommands) {
        if (CommandIs(command.Name)) {
            (this->*command.Handler)();
            return;
        }
    }
    Unrecognized();
}

// --- Commands

// Takes the name of a first HELO or EHLO; false after the refusal when the session has
// greeted already (with outOfSequence) or the name is not acceptable.
bool TSmtpSession::TakeHelloName(const char* outOfSequence) {
    if (HeloSeen) {
        SendLine(outOfSequence);
        return false;
    }
    const std::string name = Argument(0);
    if (!IsValidHostName(name)) {
        SendLine("550 invalid host name");
        return false;
    }
    HeloName = name;
    HeloSeen = true;
    return true;
}

void TSmtpSession::Helo() {
    if (!TakeHelloName("550 out of sequence"))
        return;
    SendLine("250 " + Settings().HostName);
}

void TSmtpSession::Ehlo() {
    if (!TakeHelloName("503 out of sequence"))
        return;
    SendReplyLines({"250-" + Settings().HostName, "250-XFROMIP", "250 PIPELINING"});
}

void TSmtpSession::Mail() {
    TSmtpRecipientTable& routeTable = RouteTableAs<TSmtpRecipientTable>();
    const std::string word = Argument(0);
    const std::string sender = ExtractAddress(SameText(word, "FROM:") ? Argument(1) : word);
    if (sender == "?") {
        SendLine("550 invalid format");
        return;
    }
    if (!IsValidAddress(sender)) {
        SendLine("550 address rejected");
        return;
    }

    const std::string fromIP = FromIP();
    SendLine("250 ok");
    // Freeing the transaction, also when it raises, closes its forward-host connections.
    TSmtpTransaction transaction(*this, routeTable, {PeerIP, fromIP, HeloName, sender});
    // The transaction reads the client's lines from now on: this stream's log is written
    // as before a read of its own.
    FlushLog();
    transaction.Run();
}

void TSmtpSession::Rset() {
    SendLine("250 ok transaction reset");
}

void TSmtpSession::Noop() {
    SendLine("250 ok");
}

void TSmtpSession::Quit() {
    SendLine("221 closing");
    Disconnect();
}

void TSmtpSession::Unrecognized() {
    SendLine("500 unrecognized command");
}

// --- The client address for the forward hosts

std::string TSmtpSession::FromIP() {
    const std::string asserted = FindParam("FROMIP=");
    // The value goes into a command line to the forward hosts: never a control character.
    if (asserted.empty() || !IsValidAddress(asserted) || !IsTrustedClient())
        return PeerIP;
    return asserted;
}

bool TSmtpSession::IsTrustedClient() {
    for (const std::string& pattern : Settings().TrustedClients) {
        if (MatchPattern(PeerIP, pattern))
            return true;
    }
    return false;
}

// --- The gateway

std::unique_ptr<TBaseGateway> CreateSmtpGateway(TXmlElement* element) {
    return std::make_unique<TSmtpGateway>(element, SessionFactoryOf<TSmtpSession>());
}

} // namespace pw
