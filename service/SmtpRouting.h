// Recipient routing of the SMTP gateway: for one RCPT, find the forward host that takes
// the recipient (the route cache first, else the gateway's forward list in order) and
// open a connection of its own to it with the envelope already accepted. That
// connection, a TSmtpRecipient, later carries the recipient's copy of the message.
// A forward host counts only when its greeting names the product. Every such connection
// ends with QUIT where the host waits for a command, before it is closed.
#pragma once

#include "common/XmlTools.h"
#include "platform/net/TcpConnection.h"
#include "service/ForwardHost.h"
#include "service/Gateway.h"
#include "service/ProtocolStream.h"
#include "service/RouteTable.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// The envelope of one mail transaction as its forward hosts are told it.
struct TSmtpEnvelope {
    std::string PeerIP;   // the client's address as seen on the connection
    std::string FromIP;   // the client address told to the forward hosts
    std::string HeloName; // the client's hello name; may be empty
    std::string Sender;   // the envelope sender without angle brackets; may be empty
};

// How a forward host answered one step: whether it accepted; whether a refusal was
// temporary (the client may retry, and it never counts against the client in the
// blacklist); the reply text, where the step has one for the client.
struct TSmtpReply {
    bool Accepted = false;
    bool Temporary = false;
    std::string Text;
};

// One connection to one forward host for one recipient of one mail transaction.
class TSmtpRecipient : public TForwardHostStream {
public:
    // session: the client's session, whose gateway's settings (its host name and its
    // forward-host time-outs) the recipient keeps (borrowed). Nothing is connected yet.
    TSmtpRecipient(TBaseSession& session, TSmtpEnvelope envelope, std::string recipient,
                   std::string server);
    // Writes what was logged as sent and not written yet (a message that ended before its
    // first line), then SendQuit, then closes as the stream does.
    ~TSmtpRecipient() override;
    // Sends as the stream does and remembers the line in LastCommand.
    void SendLine(const std::string& text) override;

    // Connects, reads the greeting and sends EHLO; accepted when all of it succeeded (no
    // text). A failure to connect or a lost connection is temporary; raises only
    // EProtocolLogError (a protocol log of this thread that cannot be written).
    TSmtpReply ConnectPeer();
    // VRFY of the recipient (connecting first when needed); no text.
    TSmtpReply VerifyRecipient();
    // MAIL FROM and RCPT TO, each step with its day-log line; accepted when both were,
    // the lines of both steps then left in AcceptedSteps; the last reply read. Raises
    // when the forward host is lost.
    TSmtpReply SendEnvelope();
    // The forward host's EHLO reply contains keyword, without case.
    bool PeerSupports(std::string_view keyword) const;
    // Ends the dialogue before the connection closes (RFC 5321 section 4.1.1.10): QUIT
    // when the host waits for a command (still connected, not inside a message, no QUIT
    // yet), its reply read within kQuitReplyMs. Never raises; a host that does not answer
    // in time is closed all the same.
    void SendQuit();
    // SendQuit for several at once: every QUIT goes out before the first reply is read,
    // and all replies are waited for within one kQuitReplyMs.
    static void SendQuit(std::span<TSmtpRecipient* const> recipients);

    // DATA; on 354 also the Received: header naming this recipient, which goes out with
    // the first lines of the message. peerHostName: the client's host name by reverse
    // lookup ("" when unknown). Accepted on 354.
    TSmtpReply StartData(const std::string& peerHostName);
    // What became of lines of the message written to the forward host.
    enum class TDataSent { Sent, Lost, TimedOut };
    // Writes lines of the message (each with its CR LF, already in the protocol log): Lost
    // when the forward host is gone, TimedOut when it took none of them within the write
    // time-out (it has stopped reading).
    TDataSent SendData(const std::string& lines);
    // The final dot (after a message without lines, with the header); raises what the
    // connection raises. Its reply is read by ReadEndReply.
    void SendEnd();
    // The reply to the final dot; accepted when the forward host took the message. It is
    // waited for until the gateway's final-reply time-out (TGatewayTimeouts::FinalReplyMs)
    // has passed since dotSent; a reply that has not come by then raises ESocketTimeout,
    // as any reply's time-out does.
    TSmtpReply ReadEndReply(std::chrono::steady_clock::time_point dotSent);

    TSmtpEnvelope Envelope;
    std::string Recipient;
    TXmlElement* Element;    // the gateway's element; borrowed
    std::string EhloReply;   // the forward host's EHLO reply, once accepted
    std::string LastCommand; // the last line sent
    // The day-log texts of the accepted envelope's steps (MAIL FROM, RCPT TO), for
    // whoever takes the recipient to write with its own line about the route (one write).
    std::vector<std::string> AcceptedSteps;

private:
    // Logs text as sent and keeps it (with its CR LF) for the next write to the forward
    // host, so that the header and the first lines of the message cost one write.
    void SendWithNextWrite(const std::string& text);
    // Writes what SendWithNextWrite kept, then bytes; raises what the connection raises.
    void WriteAfterKept(std::string_view bytes);
    // The next reply is waited for until deadline, counted as at most waitMs (> 0).
    void SetReadDeadline(std::chrono::steady_clock::time_point deadline, int waitMs);
    // QUIT when the host waits for a command; whether it went out.
    bool StartQuit(int waitMs);

    const TGatewaySettings& FSettings; // the gateway's; borrowed
    std::string FKept;                 // logged as sent, not written yet
    bool FInData = false;              // DATA was accepted and the reply to the final dot not read
    bool FQuitSent = false;            // the dialogue has been ended: nothing more is sent
};

// The recipients accepted in one transaction, in the order of their RCPT commands;
// owns them, so clearing the list closes every connection (with SendQuit for all).
class TSmtpRecipientList {
public:
    TSmtpRecipientList() = default;
    ~TSmtpRecipientList() { Clear(); }
    TSmtpRecipientList(const TSmtpRecipientList&) = delete;
    TSmtpRecipientList& operator=(const TSmtpRecipientList&) = delete;

    std::size_t Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.empty(); }
    TSmtpRecipient& Items(std::size_t index) { return *FItems.at(index); }
    void Add(std::unique_ptr<TSmtpRecipient> recipient) { FItems.push_back(std::move(recipient)); }
    void Clear();

    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }

private:
    std::vector<std::unique_ptr<TSmtpRecipient>> FItems;
};

// The moment a Received: header names: the millisecond tick count and the thread, which
// make its id, and the date.
struct TReceivedStamp {
    std::int32_t Tick = 0;
    int ThreadId = 0;
    std::string Date;

    // This moment on this thread.
    static TReceivedStamp Now();
};

// The Received: header of one recipient's copy, three lines joined by CR LF (without the
// last CR LF): from the envelope's hello name and client address. peerHostName: the
// client's host name by reverse lookup; hostName: the gateway's own.
std::string ReceivedHeader(const TSmtpEnvelope& envelope, const std::string& peerHostName,
                           const std::string& hostName, const std::string& recipient,
                           const TReceivedStamp& stamp);

// What routing one recipient gave: the reply for the client (on acceptance the forward
// host's RCPT reply) and, when accepted, the opened connection (the caller owns it and
// writes its AcceptedSteps to the day log).
struct TSmtpRouting {
    TSmtpReply Reply;
    std::unique_ptr<TSmtpRecipient> Recipient;
};

// Routes recipient of the transaction with this envelope. Raises when a forward host is
// lost during VRFY, MAIL FROM or RCPT TO.
TSmtpRouting RouteRecipient(TBaseSession& session, TSmtpRecipientTable& routeTable,
                            const TSmtpEnvelope& envelope, const std::string& recipient);

} // namespace pw
