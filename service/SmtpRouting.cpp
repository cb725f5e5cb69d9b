#include "service/SmtpRouting.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/Common.h"
#include "service/GatewayConfig.h"

#include <exception>

#include <unistd.h>

namespace pw {
namespace {

bool ContainsText(std::string_view text, std::string_view word) {
    return UpperCaseAnsi(text).find(UpperCaseAnsi(word)) != std::string::npos;
}

// One entry of the forward list as it stood when it was read.
struct TForwardHost {
    std::string Address;
    bool Verify = false;
};

// The forward list in document order. A missing list or address is added empty in memory,
// as lookups by name do; comments and other non-element items are no forward hosts.
std::vector<TForwardHost> ForwardHosts(TXmlElement* element) {
    std::vector<TForwardHost> hosts;
    TConfigLock lock(ConfigLock());
    TXmlElement* list = element->ChildNamed("forwardlist");
    for (int i = 0; i < list->ChildCount(); ++i) {
        TXmlElement* child = list->Child(i);
        if (!child->IsElement())
            continue;
        hosts.push_back(
            {child->ChildNamed("address")->GetValue(), child->AttributeIs("vrfy", "yes")});
    }
    return hosts;
}

void LogRoutingStep(const std::string& server, const std::string& command,
                    const std::string& reply) {
    LogFile().Write(0, "Routing (" + server + ") " + command + " --> " + reply);
}

} // namespace

std::string GatewayHostName(TXmlElement* element) {
    TConfigLock lock(ConfigLock());
    return element->GetChildValue("hostName");
}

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
    : PeerIP(std::move(peerIP)), FromIP(std::move(fromIP)), HeloName(std::move(heloName)),
      Sender(std::move(sender)), Recipient(std::move(recipient)), Server(std::move(server)),
      Element(session.Element), FSession(session) {}

TSmtpRecipient::~TSmtpRecipient() {
    IOHandler = nullptr;
    Client.reset();
}

void TSmtpRecipient::SendLine(const std::string& text) {
    TProtocolStream::SendLine(text);
    LastCommand = text;
}

bool TSmtpRecipient::ConnectPeer(bool& temporary) {
    EhloReply.clear();
    bool introduced = false;
    try {
        Client = FSession.ConnectForwardHost(Server);
        // A forward host that stops reading counts as lost, as one that stops answering.
        Client->SetWriteTimeout(FSession.Gateway->Timeouts().ReplyMs);
        // The message goes out line by line; the final dot must not wait for an
        // acknowledgement of the lines before it.
        Client->SetNoDelay(true);
        IOHandler = Client.get();
        ReadSmtpReply();
        const std::string greeting = LineText();
        if (!ContainsText(greeting, kProductWord)) {
            temporary = true;
            LogFile().Write(0, "Cannot deliver to this product: " + greeting);
            return false;
        }
        if (ReplyCodeIn(200, 299)) {
            SendLine("EHLO " + GatewayHostName(Element));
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
    LogRoutingStep(Server, LastCommand, reply);
    bool accepted = false;
    if (ReplyCodeIn(200, 299)) {
        SendLine("RCPT TO:<" + Recipient + ">");
        ReadSmtpReply();
        reply = LineText();
        LogRoutingStep(Server, LastCommand, reply);
        accepted = ReplyCodeIn(200, 299);
    }
    temporary = ReplyCodeIn(400, 499);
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
        SendLine(ReceivedHeader(HeloName, peerHostName, PeerIP, GatewayHostName(Element),
                                static_cast<std::int32_t>(GetTickCount()),
                                static_cast<int>(gettid()), Recipient, RfcDateNow()));
        return true;
    }
    temporary = ReplyCodeIn(400, 499);
    return false;
}

bool TSmtpRecipient::SendData(const std::string& lines) {
    try {
        Client->Write(lines);
    } catch (const ESocketError&) {
        return false;
    }
    return IsConnected();
}

bool TSmtpRecipient::EndData(bool& temporary, std::string& reply) {
    SendLine(".");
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
    auto makeRecipient = [&](const std::string& server) {
        return std::make_unique<TSmtpRecipient>(session, peerIP, fromIP, heloName, sender,
                                                recipient, server);
    };

    bool result = false;
    std::unique_ptr<TSmtpRecipient> candidate;
    const std::string cached = routeTable.Lookup(recipient);
    if (!cached.empty()) {
        // A cached forward host is asked alone, whatever it answers.
        candidate = makeRecipient(cached);
        if (candidate->ConnectPeer(temporary)) {
            reply.clear();
            result = candidate->SendEnvelope(temporary, reply);
        }
    } else {
        for (const TForwardHost& host : ForwardHosts(session.Element)) {
            candidate = makeRecipient(host.Address);
            if (!candidate->ConnectPeer(temporary)) {
                candidate.reset();
                continue;
            }
            if (host.Verify) {
                if (!candidate->VerifyRecipient(temporary)) {
                    candidate.reset();
                    continue;
                }
                // A verified host is the recipient's host: its envelope answer is final.
                routeTable.AddRoute(recipient, host.Address);
                reply.clear();
                result = candidate->SendEnvelope(temporary, reply);
                break;
            }
            reply.clear();
            if (candidate->SendEnvelope(temporary, reply)) {
                routeTable.AddRoute(recipient, host.Address);
                result = true;
                break;
            }
            candidate.reset();
        }
    }

    if (temporary && (reply.empty() || reply[0] != '4'))
        reply = "450 unexpected error";
    if (result)
        accepted = std::move(candidate);
    return result;
}

} // namespace pw
