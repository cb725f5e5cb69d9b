// One SMTP mail transaction, from an accepted MAIL FROM to its final reply, RSET, QUIT or
// the loss of the client: routes each RCPT to a forward host on a connection of its own,
// relays the one message to all of them at once (each copy with a Received: header that
// names only its recipient) and turns their answers into one final reply. Works on the
// client's connection with a line buffer and protocol log of its own; owns the forward-
// host connections and closes them when it ends, each after its QUIT where the host waits for a
// command (none inside a message).
#pragma once

#include "service/Gateway.h"
#include "service/ProtocolStream.h"
#include "service/RouteTable.h"
#include "service/SmtpRouting.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// The most bytes of message lines passed on to the forward hosts in one write, and of
// their protocol-log lines (longer by a time stamp and a prefix each) in one write.
inline constexpr std::size_t kMaxDataBatch = 131072;
inline constexpr std::size_t kMaxDataLogBatch = 2 * kMaxDataBatch;
// The most recipients one transaction takes (RFC 5321 section 4.5.3.1.8: at least 100).
// Each holds a forward-host connection and its protocol log until the transaction ends;
// past this many a client gets kTooManyRecipientsReply and sends the rest in a later
// transaction.
inline constexpr std::size_t kMaxRecipients = 100;
inline constexpr const char* kTooManyRecipientsReply = "452 too many recipients";
// Our reply to a client that stayed silent past the gateway's idle time-out.
inline constexpr const char* kSmtpIdleReply = "421 idle timeout, closing connection";
// Our reply to the next command of a client whose refusals have made its address blocked.
inline constexpr const char* kSmtpBlockedReply = "421 too many failures, closing connection";
// Our reply to a client between commands when the service stops.
inline constexpr const char* kSmtpStoppingReply =
    "421 4.3.2 service shutting down, closing connection";
// Our reply to a client when the logs cannot be written (the full or read-only data folder).
inline constexpr const char* kSmtpUnavailableReply =
    "421 4.3.2 service not available, closing connection";
// Our reply to DATA after a forward host refused DATA: the hosts before it are already in
// their data phase, so no message can follow before RSET. Recipients are still routed.
inline constexpr const char* kDataRefusedReply = "554 transaction failed, send RSET";

class TSmtpTransaction : public TProtocolStream {
public:
    // session: the client's session, whose connection this stream reads and writes and
    // whose gateway gives the element and the time-outs (borrowed, as is routeTable).
    TSmtpTransaction(TBaseSession& session, TSmtpRecipientTable& routeTable,
                     TSmtpEnvelope envelope);

    // Reads and answers the client's commands until the transaction ends, then writes the
    // thread's protocol logs (unless the client was idle too long). Raises what ends it
    // otherwise (the client gone, a forward host lost outside the message, a protocol log
    // that cannot be written).
    void Run();
    // One day-log line "SMTP: <PeerIP> - <text>".
    void LogEvent(const std::string& text);
    // The text of that line.
    std::string EventText(const std::string& text) const;
    // DATA to the recipients in order, stopping at the first refusal; accepted when all
    // took it, with the last reply read.
    TSmtpReply StartMessage();
    // Copies the message to every recipient and ends it; the final reply for the client,
    // or nothing when the client's connection was closed on the way.
    std::optional<std::string> RelayData();

    TSmtpEnvelope Envelope;
    TSmtpRecipientList Recipients;
    TSmtpRecipientTable* RouteTable; // borrowed

private:
    enum class TState {
        Collecting,  // taking recipients
        DataRefused, // a forward host refused DATA: recipients go on, DATA needs RSET
        Ended,
    };
    using THandler = void (TSmtpTransaction::*)();
    struct TCommand {
        std::string_view Name;
        THandler Handler;
    };
    static const TCommand kCommands[];

    void HandleCommand();
    void Rcpt();
    void Data();
    void Rset();
    void Quit();
    void Unrecognized();

    // The client's next line into Line within the idle time-out; false when it passed or
    // the service stops (the client then has the session's closing reply and is
    // disconnected). endsAtStop false: a line of the message, which the stop lets come.
    bool ReadClientLine(bool endsAtStop = true);
    // Writes the lines of sentLog to the recipients' logs and batch to every recipient,
    // then empties it; false when a forward host is gone (then the client is disconnected).
    bool PassOn(std::string& batch, TSharedLogLines& sentLog);
    // PassOn while another failure is on its way up; a failure of its own is dropped.
    void PassOnBeforeRaising(std::string& batch, TSharedLogLines& sentLog);
    // The final dot to every recipient, and the one reply for the client.
    std::string EndMessage();

    TBaseSession& FSession;
    TState FState = TState::Collecting;
};

} // namespace pw
