#include "service/SmtpTransaction.h"

#include "platform/net/Address.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/DayLog.h"
#include "service/MailSyntax.h"

#include <chrono>
#include <exception>
#include <vector>

namespace pw {
namespace {

const std::string kStuffedDot = "..";
constexpr std::string_view kSentPrefix = ">>> "; // how the protocol log shows a line sent

// The buffers of a message's data phase, kept by the worker thread for its next message,
// so that a message allocates (and the allocator gives back) none of them.
struct TDataBuffers {
    std::string Batch;    // lines taken from the client and not yet passed on, with CR LF
    std::string LogLines; // the same lines as the recipients' logs show them
};

TDataBuffers& ThreadDataBuffers() {
    thread_local TDataBuffers buffers = [] {
        // Room for a whole batch at once: growing by doubling would copy the lines and
        // touch fresh pages on the way.
        TDataBuffers fresh;
        fresh.Batch.reserve(kMaxDataBatch + kMaxLineLength + 2);
        fresh.LogLines.reserve(kMaxDataLogBatch + kMaxLineLength + 64);
        return fresh;
    }();
    return buffers;
}

} // namespace

const TSmtpTransaction::TCommand TSmtpTransaction::kCommands[] = {
    {"RCPT", &TSmtpTransaction::Rcpt},
    {"DATA", &TSmtpTransaction::Data},
    {"RSET", &TSmtpTransaction::Rset},
    {"QUIT", &TSmtpTransaction::Quit},
};

TSmtpTransaction::TSmtpTransaction(TBaseSession& session, TSmtpRecipientTable& routeTable,
                                   TSmtpEnvelope envelope)
    : TProtocolStream(session.Context), Envelope(std::move(envelope)), RouteTable(&routeTable),
      FSession(session) {}

void TSmtpTransaction::Run() {
    while (FState != TState::Ended && IsConnected()) {
        if (!ReadClientLine())
            return;
        HandleCommand();
    }
    // Freed, the transaction ends its forward-host connections with QUIT and waits for
    // the replies, where a log that cannot be written goes unreported: what the thread
    // has logged is written now.
    FlushThreadLogs();
}

void TSmtpTransaction::LogEvent(const std::string& text) {
    LogFile().Write(0, EventText(text));
}

std::string TSmtpTransaction::EventText(const std::string& text) const {
    return "SMTP: " + Envelope.PeerIP + " - " + text;
}

void TSmtpTransaction::HandleCommand() {
    for (const TCommand& command : kCommands) {
        if (CommandIs(command.Name)) {
            (this->*command.Handler)();
            return;
        }
    }
    Unrecognized(); // also MAIL, HELO, EHLO and NOOP inside a transaction
}

bool TSmtpTransaction::ReadClientLine(bool endsAtStop) {
    if (!FSession.ReadClientCommand(*this, endsAtStop)) {
        FSession.EndSession(FSession.ReadEnd(), *this);
        return false;
    }
    return !FSession.EndBlockedSession(*this);
}

// --- Commands

void TSmtpTransaction::Rcpt() {
    const std::string word = Argument(0);
    const std::string recipient = ExtractAddress(SameText(word, "TO:") ? Argument(1) : word);
    if (!IsValidAddress(recipient)) {
        SendLine("550 invalid address");
        return;
    }

    const std::string route = "(from=" + Envelope.Sender + ", to=" + recipient + ")";
    if (Recipients.Count() >= kMaxRecipients) {
        LogEvent("Cannot route " + route + " -- " + kTooManyRecipientsReply);
        SendLine(kTooManyRecipientsReply);
        return;
    }
    TSmtpRouting routing = RouteRecipient(FSession, *RouteTable, Envelope, recipient);
    if (routing.Reply.Accepted) {
        // The host's acceptance and the route, in one write.
        std::vector<std::string> lines = std::move(routing.Recipient->AcceptedSteps);
        lines.push_back(EventText("Routing " + route + " to " + routing.Recipient->Server));
        LogFile().WriteLines(0, lines);
        Recipients.Add(std::move(routing.Recipient));
    } else {
        LogEvent("Cannot route " + route + " -- " + routing.Reply.Text);
        FSession.CountRefusal(routing.Reply.Temporary);
    }
    SendLine(routing.Reply.Text);
}

void TSmtpTransaction::Data() {
    if (FState == TState::DataRefused) {
        SendLine(kDataRefusedReply);
        return;
    }
    if (Recipients.IsEmpty()) {
        SendLine("550 no accepted recipients");
        return;
    }

    const TSmtpReply started = StartMessage();
    if (!started.Accepted) {
        SendLine(started.Text);
        LogEvent("Message (from=" + Envelope.Sender + ") -- " + started.Text);
        FState = TState::DataRefused;
        return;
    }
    SendLine(started.Text);
    std::optional<std::string> finalReply = RelayData();
    if (finalReply)
        SendLine(*finalReply);
    FState = TState::Ended;
}

void TSmtpTransaction::Rset() {
    SendLine("250 clearing transaction");
    FState = TState::Ended;
}

void TSmtpTransaction::Quit() {
    SendLine("221 closing");
    Disconnect();
    FState = TState::Ended;
}

void TSmtpTransaction::Unrecognized() {
    SendLine("500 unrecognized command");
}

// --- The message

TSmtpReply TSmtpTransaction::StartMessage() {
    // Once per transaction: DATA is not sent again after it. The lookup may wait for a
    // name server: what the thread has logged is on disk before it.
    FlushThreadLogs();
    const std::string peerHostName = CachedReverseLookup(Envelope.PeerIP).value_or("");
    TSmtpReply reply;
    for (auto& recipient : Recipients) {
        reply = recipient->StartData(peerHostName);
        if (!reply.Accepted)
            return reply;
    }
    return reply;
}

std::optional<std::string> TSmtpTransaction::RelayData() {
    // Whether the line before ended with CR LF; the first line starts after our reply.
    bool afterCrLf = true;
    TDataBuffers& buffers = ThreadDataBuffers();
    std::string& batch = buffers.Batch;
    batch.clear();
    std::vector<TProtocolStream*> copies;
    for (auto& recipient : Recipients)
        copies.push_back(recipient.get());
    TSharedLogLines sentLog(std::move(copies), buffers.LogLines); // batch, for the recipients' logs
    // The connected test receives what has arrived when no whole line is buffered; the
    // lines gathered go out before a read that would wait, so none waits for more input
    // from the client, and a batch spans as many receives as arrive back to back.
    while (IsConnected()) {
        if (!IOHandler->HasLineBuffered() && !PassOn(batch, sentLog))
            return std::nullopt;
        try {
            if (!ReadClientLine(/*endsAtStop=*/false))
                return std::nullopt;
        } catch (...) {
            // A line too long or a log that cannot be written: the lines read before it
            // still reach the forward hosts, as they would have before a wait.
            PassOnBeforeRaising(batch, sentLog);
            throw;
        }
        const bool endsWithCrLf = IsLastLineCrLf();
        const bool isDotLine = Line == ".";
        // RFC 5321 section 4.1.1.4: only CR LF "." CR LF ends the message. A "." framed by
        // a bare line feed is content; it goes on dot-stuffed, so that no forward host
        // takes it for the end either.
        if (isDotLine && endsWithCrLf && afterCrLf) {
            if (!PassOn(batch, sentLog))
                return std::nullopt;
            return EndMessage();
        }
        afterCrLf = endsWithCrLf;
        const std::string& line = isDotLine ? kStuffedDot : Line;
        sentLog.Add(kSentPrefix, line);
        batch += line;
        batch += "\r\n";
        if ((batch.size() >= kMaxDataBatch || sentLog.Size() >= kMaxDataLogBatch) &&
            !PassOn(batch, sentLog))
            return std::nullopt;
    }
    // The client has gone: the lines it sent before go on all the same.
    PassOn(batch, sentLog);
    return std::nullopt;
}

void TSmtpTransaction::PassOnBeforeRaising(std::string& batch, TSharedLogLines& sentLog) {
    try {
        PassOn(batch, sentLog);
    } catch (const std::exception&) {
        // The failure being raised is the one to report.
    }
}

bool TSmtpTransaction::PassOn(std::string& batch, TSharedLogLines& sentLog) {
    if (batch.empty())
        return true;
    // Logged before sent, as every line is.
    sentLog.Write();
    for (auto& recipient : Recipients) {
        const TSmtpRecipient::TDataSent sent = recipient->SendData(batch);
        if (sent != TSmtpRecipient::TDataSent::Sent) {
            LogFile().Write(0, "Peer (" + recipient->Server + ") " +
                                   (sent == TSmtpRecipient::TDataSent::TimedOut
                                        ? "timed out during data"
                                        : "disconnected during data"));
            Disconnect();
            return false;
        }
    }
    batch.clear();
    return true;
}

std::string TSmtpTransaction::EndMessage() {
    bool seenTemporary = false;
    bool allAccepted = true;
    std::string lastReply;
    std::string savedRefusal; // the first temporary refusal, else the last refusal
    // The day-log lines of the copies, in one write after the last answer, or before a
    // failure leaves.
    std::vector<std::string> finished;
    // Every host has its dot before any reply is awaited: the hosts take their time side
    // by side, and the client's answer comes within one final-reply time-out, counted from
    // the first dot, before its own time-out makes it send the message again. The replies
    // are read in order; a dot that cannot be sent fails after the replies of the hosts
    // before it, as if each dot had waited for the reply before it.
    const auto dotSent = std::chrono::steady_clock::now();
    std::size_t dots = 0;
    std::exception_ptr sendFailure;
    for (auto& recipient : Recipients) {
        try {
            recipient->SendEnd();
        } catch (...) {
            sendFailure = std::current_exception();
            break;
        }
        ++dots;
    }
    // A host lost at its reply does not stop the reading: the hosts after it have had
    // their dot and may have delivered, so their replies are read within the same wait
    // and logged before the first failure is raised.
    std::exception_ptr readFailure;
    for (std::size_t i = 0; i < dots; ++i) {
        TSmtpRecipient& recipient = Recipients.Items(i);
        TSmtpReply reply;
        try {
            reply = recipient.ReadEndReply(dotSent);
        } catch (...) {
            if (!readFailure)
                readFailure = std::current_exception();
            continue;
        }
        finished.push_back("Delivery finished to (" + recipient.Server + "): " + reply.Text);
        lastReply = reply.Text;
        if (reply.Accepted)
            continue;
        allAccepted = false;
        if (!seenTemporary)
            savedRefusal = reply.Text;
        if (reply.Temporary)
            seenTemporary = true;
    }
    LogFile().WriteLines(0, finished);
    if (readFailure)
        std::rethrow_exception(readFailure);
    if (sendFailure)
        std::rethrow_exception(sendFailure);
    // Success only when every copy was taken: a refused copy must reach the client, which
    // then retries or bounces the message.
    std::string finalReply = allAccepted ? lastReply : savedRefusal;
    if (finalReply.empty())
        finalReply = "450 undetermined error";
    return finalReply;
}

} // namespace pw
