#include "service/SmtpRouting.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/Common.h"
#include "service/DayLog.h"
#include "service/GatewayVersion.h"
#include "service/MailSyntax.h"

#include <algorithm>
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

// What stands for the greeting in a routing step's day-log line: it answers no command.
constexpr const char* kGreetingStep = "greeting";

} // namespace

TReceivedStamp TReceivedStamp::Now() {
    return {static_cast<std::int32_t>(GetTickCount()), CurrentThreadId(), RfcDateNow()};
}

std::string ReceivedHeader(const TSmtpEnvelope& envelope, const std::string& peerHostName,
                           const std::string& hostName, const std::string& recipient,
                           const TReceivedStamp& stamp) {
    // RFC 5321 section 4.4: the trace line of this hop, folded onto three lines.
    std::string header = "Received: from " + envelope.HeloName + " (" + peerHostName + " [" +
                         envelope.PeerIP + "])\r\n          by " + hostName +
                         " with SMTP (VeltraneGateway/" + GatewayVersion() + ") id " +
                         std::to_string(stamp.Tick) + "." + std::to_string(stamp.ThreadId) +
                         "\r\n          for " + recipient + "; " + stamp.Date;
    return header;
}

// --- TSmtpRecipient

TSmtpRecipient::TSmtpRecipient(TBaseSession& session, TSmtpEnvelope envelope, std::string recipient,
                               std::string server)
    : TForwardHostStream(std::move(server), session.ForwardConnector()),
      Envelope(std::move(envelope)), Recipient(std::move(recipient)), Element(session.Element),
      FSettings(session.Settings()) {}

TSmtpRecipient::~TSmtpRecipient() {
    if (!FKept.empty() && Client != nullptr && Client->IsOpen()) {
        try {
            Client->Write(FKept);
        } catch (const ESocketError&) {
            // The forward host is gone already; the connection closes all the same.
        }
    }
    SendQuit();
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

TSmtpReply TSmtpRecipient::ConnectPeer() {
    EhloReply.clear();
    TSmtpReply result;
    try {
        ConnectHost();
        // A forward host that stops reading counts as lost, as one that stops answering.
        Client->SetWriteTimeout(FSettings.Timeouts.ReplyMs);
        // The message goes out line by line; the final dot must not wait for an
        // acknowledgement of the lines before it.
        Client->SetNoDelay(true);
        ReadSmtpReply();
        const std::string greeting = LineText();
        // Whatever is refused here, the connection's close says QUIT (SendQuit).
        if (!NamesProduct(greeting)) {
            result.Temporary = true;
            LogFile().Write(0, "Cannot deliver to this product: " + greeting);
            return result;
        }
        if (ReplyCodeIn(200, 299)) {
            SendLine("EHLO " + FSettings.HostName);
            ReadSmtpReply();
            if (ReplyCodeIn(200, 299)) {
                result.Accepted = true;
                EhloReply = LineText();
            } else {
                LogFile().Write(0, RoutingStepText(Server, LastCommand, LineText()));
            }
        } else {
            LogFile().Write(0, RoutingStepText(Server, kGreetingStep, greeting));
            result.Temporary = ReplyCodeIn(400, 499);
        }
    } catch (const EProtocolLogError&) {
        throw; // a log of this thread, the client's too: our failure, not the host's
    } catch (const std::exception&) {
        // Unknown host, refused or lost connection, time-out: try again later.
        return {false, true, {}};
    }
    return result;
}

TSmtpReply TSmtpRecipient::VerifyRecipient() {
    TSmtpReply result;
    bool connected = IsConnected();
    if (!connected) {
        result = ConnectPeer();
        connected = result.Accepted;
    }
    result.Accepted = false;
    if (connected) {
        SendLine("VRFY " + Recipient);
        ReadSmtpReply();
        // 252 (cannot verify, will accept) counts as well (RFC 5321 section 3.5.3).
        result.Accepted = ReplyCodeIn(200, 299);
        if (!result.Accepted)
            LogFile().Write(0, RoutingStepText(Server, LastCommand, LineText()));
    } else if (ReplyCodeIn(400, 499)) {
        result.Temporary = true;
    }
    return result;
}

TSmtpReply TSmtpRecipient::SendEnvelope() {
    std::string mail = "MAIL FROM:<" + Envelope.Sender + ">";
    if (PeerSupports("XFROMIP"))
        mail += " FROMIP=" + Envelope.FromIP;
    SendLine(mail);
    ReadSmtpReply();
    std::string reply = LineText();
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
    if (accepted)
        AcceptedSteps = std::move(steps);
    else
        LogFile().WriteLines(0, steps);
    return {accepted, ReplyCodeIn(400, 499), std::move(reply)};
}

bool TSmtpRecipient::PeerSupports(std::string_view keyword) const {
    return ContainsText(EhloReply, keyword);
}

void TSmtpRecipient::SendQuit() {
    TSmtpRecipient* self = this;
    SendQuit({&self, 1});
}

bool TSmtpRecipient::StartQuit(int waitMs) {
    // Inside a message a QUIT would be a line of it; only the close can end it there.
    if (FQuitSent || FInData || !IsConnected())
        return false;
    FQuitSent = true;
    try {
        // A host that has stopped reading holds the close no longer than a reply.
        Client->SetWriteTimeout(waitMs);
        SendLine("QUIT");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void TSmtpRecipient::SendQuit(std::span<TSmtpRecipient* const> recipients) {
    if (recipients.empty())
        return;
    const int waitMs = QuitReplyWaitMs(recipients.front()->FSettings.Timeouts.ReplyMs);
    std::vector<TSmtpRecipient*> asked;
    for (TSmtpRecipient* recipient : recipients) {
        if (recipient->StartQuit(waitMs))
            asked.push_back(recipient);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (TSmtpRecipient* recipient : asked) {
        try {
            recipient->SetReadDeadline(deadline, waitMs);
            recipient->ReadSmtpReply();
        } catch (const std::exception&) {
            // Answered or not, lost or not: the connection closes now.
        }
    }
}

TSmtpReply TSmtpRecipient::StartData(const std::string& peerHostName) {
    SendLine("DATA");
    ReadSmtpReply();
    if (ReplyCodeIn(354)) {
        FInData = true;
        SendWithNextWrite(ReceivedHeader(Envelope, peerHostName, FSettings.HostName, Recipient,
                                         TReceivedStamp::Now()));
        return {true, false, LineText()};
    }
    return {false, ReplyCodeIn(400, 499), LineText()};
}

TSmtpRecipient::TDataSent TSmtpRecipient::SendData(const std::string& lines) {
    try {
        WriteAfterKept(lines);
    } catch (const ESocketTimeout&) {
        return TDataSent::TimedOut;
    } catch (const ESocketError&) {
        return TDataSent::Lost;
    }
    return IsConnected() ? TDataSent::Sent : TDataSent::Lost;
}

void TSmtpRecipient::SendEnd() {
    // After a message without lines, the header goes with the dot.
    SendWithNextWrite(".");
    WriteAfterKept({});
}

void TSmtpRecipient::SetReadDeadline(std::chrono::steady_clock::time_point deadline, int waitMs) {
    // What is left of the wait; a reply that came in time is still taken once the wait has
    // passed (0 would mean no time-out at all).
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(deadline - steady_clock::now());
    SetReadTimeout(static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 1, waitMs)));
}

TSmtpReply TSmtpRecipient::ReadEndReply(std::chrono::steady_clock::time_point dotSent) {
    const int waitMs = FSettings.Timeouts.FinalReplyMs();
    if (waitMs == 0)
        SetReadTimeout(0);
    else
        SetReadDeadline(dotSent + std::chrono::milliseconds(waitMs), waitMs);
    ReadSmtpReply();
    // The message is over: the host waits for a command again.
    FInData = false;
    return {ReplyCodeIn(200, 299), ReplyCodeIn(400, 499), LineText()};
}

// --- TSmtpRecipientList

void TSmtpRecipientList::Clear() {
    std::vector<TSmtpRecipient*> all;
    for (const auto& recipient : FItems)
        all.push_back(recipient.get());
    TSmtpRecipient::SendQuit(all);
    FItems.clear();
}

// --- Routing

TSmtpRouting RouteRecipient(TBaseSession& session, TSmtpRecipientTable& routeTable,
                            const TSmtpEnvelope& envelope, const std::string& recipient) {
    // The temporary flag is what the last step said: connecting and VRFY only ever set
    // it, the envelope's last reply sets or clears it.
    bool temporary = false;
    std::string reply = "450 cannot process recipient";
    std::unique_ptr<TSmtpRecipient> candidate;
    auto refused = [&] {
        candidate.reset();
        return temporary ? TForwardOutcome::Temporary : TForwardOutcome::Refused;
    };
    // A cached forward host is asked alone, whatever it answers.
    TForwardRoute route(routeTable, recipient, TCachedRoute::Alone);
    const TForwardOutcome outcome =
        route.Walk(session.Settings().ForwardList, [&](const TForwardHostEntry& host) {
            candidate =
                std::make_unique<TSmtpRecipient>(session, envelope, recipient, host.Address);
            const TSmtpReply connected = candidate->ConnectPeer();
            temporary = temporary || connected.Temporary;
            if (!connected.Accepted)
                return refused();
            if (host.Verify) {
                const TSmtpReply verified = candidate->VerifyRecipient();
                temporary = temporary || verified.Temporary;
                if (!verified.Accepted)
                    return refused();
                // A verified host is the recipient's host: its envelope answer is final.
                route.Settle();
            }
            const TSmtpReply taken = candidate->SendEnvelope();
            temporary = taken.Temporary;
            reply = taken.Text;
            if (!taken.Accepted)
                return refused();
            return TForwardOutcome::Accepted;
        });

    if (temporary && (reply.empty() || reply[0] != '4'))
        reply = "450 unexpected error";
    // A reply that tells the client to try again never counts against it: a refused
    // greeting, EHLO or VRFY, or no forward host at all, is answered with a 4xx reply.
    if (!reply.empty() && reply[0] == '4')
        temporary = true;
    TSmtpRouting routing;
    routing.Reply = {outcome == TForwardOutcome::Accepted, temporary, std::move(reply)};
    if (routing.Reply.Accepted)
        routing.Recipient = std::move(candidate);
    return routing;
}

} // namespace pw
