#include "service/SmtpRouting.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/Common.h"
#include "service/DayLog.h"
#include "service/GatewayVersion.h"
#include "service/MailSyntax.h"

#include <exception>
#include <vector>

#include <unistd.h>

namespace pw {
namespace {

bool ContainsText(std::string_view text, std::string_view word) {
    return UpperCaseAnsi(text).find(UpperCaseAnsi(word)) != std::string::npos;
}

std::string RoutingStepText(const std::string& server, const std::string& command,
                            const std::string& reply) {
    return "Routing (" + server + ") " + command + " --> " + reply;
}

} // namespace

std::string ReceivedHeader(const std::string& heloName, const std::string& peerHostName,
                           const std::string& peerIP, const std::string& hostName,
                           std::int32_t tick, int threadId, const std::string& recipient,
                           const std::string& date) {
    // RFC 5321 section 4.4: the trace line of this hop, folded onto three lines.
    std::string header = "Received: from " + heloName + " (" + peerHostName + " [" + peerIP +
                         "])\r\n          by " + hostName + " with SMTP (VeltraneGateway/" +
                         GatewayVersion() + ") id " + std::to_string(tick) + "." +
                         std::to_string(threadId) + "\r\n          for " + recipient + "; " + date;
    return header;
}

// --- TSmtpRecipient

TSmtpRecipient::TSmtpRecipient(TBaseSession& session, std::string peerIP, std::string fromIP,
                               std::string heloName, std::string sender, std::string recipient,
                               std::string server)
    : TForwardHostStream(std::move(server), session.ForwardConnector()), PeerIP(std::move(peerIP)),
      FromIP(std::move(fromIP)), HeloName(std::move(heloName)), Sender(std::move(sender)),
      Recipient(std::move(recipient)), Element(session.Element), FSession(session) {}

TSmtpRecipient::~TSmtpRecipient() {
    if (FKept.empty() || Client == nullptr || !Client->IsOpen())
        return;
    try {
        Client->Write(FKept);
    } catch (const ESocketError&) {
        // The forward host is gone already; the connection closes all the same.
    }
}

void TSmtpRecipient::SendLine(const std::string& text) {
    TProtocolStream::SendLine(text);
    LastCommand = text;
}

void TSmtpRecipient::SendWithNextWrite(const std::string& text) {
    if (IOHandler == nullptr)
        throw ENotConnected();
    LogLine(">>> ", text);
    LastCommand = text;
    FKept += text;
    FKept += "\r\n";
}

void TSmtpRecipient::WriteAfterKept(std::string_view bytes) {
    if (FKept.empty()) {
        Client->Write(bytes);
        return;
    }
    const std::string kept = std::move(FKept);
    FKept.clear();
    Client->Write(kept, bytes);
}

bool TSmtpRecipient::ConnectPeer(bool& temporary) {
    EhloReply.clear();
    bool introduced = false;
    try {
        ConnectHost();
        // A forward host that stops reading counts as lost, as one that stops answering.
        Client->SetWriteTimeout(FSession.Gateway->Timeouts().ReplyMs);
        // The message goes out line by line; the final dot must not wait for an
        // acknowledgement of the lines before it.
        Client->SetNoDelay(true);
        ReadSmtpReply();
        const std::string greeting = LineText();
        if (!NamesProduct(greeting)) {
            temporary = true;
            LogFile().Write(0, "Cannot deliver to this product: " + greeting);
            return false;
        }
        if (ReplyCodeIn(200, 299)) {
            SendLine("EHLO " + FSession.Settings().HostName);
            ReadSmtpReply();
            if (ReplyCodeIn(200, 299)) {
                introduced = true;
                EhloReply = LineText();
            }
        } else if (ReplyCodeIn(400, 499)) {
            temporary = true;
        }
        if (!introduced)
            SendQuit();
    } catch (const std::exception&) {
        // Unknown host, refused or lost connection, time-out: try again later.
        temporary = true;
        return false;
    }
    return introduced;
}

bool TSmtpRecipient::VerifyRecipient(bool& temporary) {
    const bool connected = IsConnected() || ConnectPeer(temporary);
    bool verified = false;
    if (connected) {
        SendLine("VRFY " + Recipient);
        ReadSmtpReply();
        // 252 (cannot verify, will accept) counts as well (RFC 5321 section 3.5.3).
        verified = ReplyCodeIn(200, 299);
    } else if (ReplyCodeIn(400, 499)) {
        temporary = true;
    }
    if (!verified)
        SendQuit();
    return verified;
}

bool TSmtpRecipient::SendEnvelope(bool& temporary, std::string& reply) {
    std::string mail = "MAIL FROM:<" + Sender + ">";
    if (PeerSupports("XFROMIP"))
        mail += " FROMIP=" + FromIP;
    SendLine(mail);
    ReadSmtpReply();
    reply = LineText();
    // Both steps' lines go to the day log in one write once the envelope is settled; the
    // first step's line is written before a failure of the second leaves.
    std::vector<std::string> steps = {RoutingStepText(Server, LastCommand, reply)};
    bool accepted = false;
    if (ReplyCodeIn(200, 299)) {
        try {
            SendLine("RCPT TO:<" + Recipient + ">");
            ReadSmtpReply();
        } catch (...) {
            LogFile().WriteLines(0, steps);
            throw;
        }
        reply = LineText();
        accepted = ReplyCodeIn(200, 299);
        steps.push_back(RoutingStepText(Server, LastCommand, reply));
    }
    temporary = ReplyCodeIn(400, 499);
    if (accepted)
        AcceptedSteps = std::move(steps);
    else
        LogFile().WriteLines(0, steps);
    return accepted;
}

bool TSmtpRecipient::PeerSupports(std::string_view keyword) const {
    return ContainsText(EhloReply, keyword);
}

void TSmtpRecipient::SendQuit() {
    if (!IsConnected())
        return;
    SendLine("QUIT");
    ReadSmtpReply();
}

bool TSmtpRecipient::StartData(const std::string& peerHostName, bool& temporary,
                               std::string& reply) {
    SendLine("DATA");
    ReadSmtpReply();
    reply = LineText();
    if (ReplyCodeIn(354)) {
        SendWithNextWrite(ReceivedHeader(
            HeloName, peerHostName, PeerIP, FSession.Settings().HostName,
            static_cast<std::int32_t>(GetTickCount()), CurrentThreadId(), Recipient, RfcDateNow()));
        return true;
    }
    temporary = ReplyCodeIn(400, 499);
    return false;
}

bool TSmtpRecipient::SendData(const std::string& lines) {
    try {
        WriteAfterKept(lines);
    } catch (const ESocketError&) {
        return false;
    }
    return IsConnected();
}

bool TSmtpRecipient::EndData(bool& temporary, std::string& reply) {
    // After a message without lines, the header goes with the dot.
    SendWithNextWrite(".");
    WriteAfterKept({});
    SetReadTimeout(FSession.Gateway->Timeouts().FinalReplyMs());
    ReadSmtpReply();
    reply = LineText();
    temporary = ReplyCodeIn(400, 499);
    return ReplyCodeIn(200, 299);
}

// --- Routing

bool RouteRecipient(TBaseSession& session, TSmtpRecipientTable& routeTable,
                    const std::string& peerIP, const std::string& fromIP,
                    const std::string& heloName, const std::string& sender,
                    const std::string& recipient, std::unique_ptr<TSmtpRecipient>& accepted,
                    bool& temporary, std::string& reply) {
    temporary = false;
    reply = "450 cannot process recipient";
    accepted.reset();
    std::unique_ptr<TSmtpRecipient> candidate;
    // The temporary flag is what the last step said: connecting only ever sets it, the
    // envelope's last reply sets or clears it.
    auto refused = [&] {
        candidate.reset();
        return temporary ? TForwardOutcome::Temporary : TForwardOutcome::Refused;
    };
    // A cached forward host is asked alone, whatever it answers.
    TForwardRoute route(routeTable, recipient, TCachedRoute::Alone);
    const TForwardOutcome outcome =
        route.Walk(session.Settings().ForwardList, [&](const TForwardHostEntry& host) {
            candidate = std::make_unique<TSmtpRecipient>(session, peerIP, fromIP, heloName, sender,
                                                         recipient, host.Address);
            if (!candidate->ConnectPeer(temporary))
                return refused();
            if (host.Verify) {
                if (!candidate->VerifyRecipient(temporary))
                    return refused();
                // A verified host is the recipient's host: its envelope answer is final.
                route.Settle();
            }
            reply.clear();
            if (!candidate->SendEnvelope(temporary, reply))
                return refused();
            return TForwardOutcome::Accepted;
        });

    if (temporary && (reply.empty() || reply[0] != '4'))
        reply = "450 unexpected error";
    if (outcome != TForwardOutcome::Accepted)
        return false;
    accepted = std::move(candidate);
    return true;
}

} // namespace pw
