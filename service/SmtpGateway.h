// The client-facing front of an SMTP gateway: the session that greets one client, takes
// its hello, answers the few commands allowed outside a mail transaction and, for each
// accepted MAIL FROM, runs a TSmtpTransaction on the same connection. The session never
// contacts a forward host itself. A client may name another client address with the MAIL
// parameter FROMIP= only when its own address matches a pattern of the gateway's
// optional trustedClients element; without that element no client is trusted.
#pragma once

#include "common/XmlTools.h"
#include "service/Gateway.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace pw {

class TSmtpSession : public TBaseSession {
public:
    using TBaseSession::TBaseSession;

    // Sends as the stream does; a reply that begins with "4" or "5" also goes to the day
    // log as " >> " and the reply.
    void SendLine(const std::string& text) override;
    // A reply of several lines in one write to the client, each line logged and sent to
    // the day log as SendLine does it.
    void SendReplyLines(std::initializer_list<std::string_view> lines);
    // Greets and serves the client until its connection is closed (by QUIT, by the client
    // or after the idle time-out). Raises what ends it otherwise, EConnClosedGracefully
    // when the client hangs up, whether a read or the connected test finds it gone.
    void Run() override;
    // 421 with the reason.
    std::string ClosingReply(TSessionEnd why) const override;
    // Handles the command line in Line.
    void HandleCommand();

    // The client address that the forward hosts are told for the MAIL command in Line:
    // the FROMIP= parameter of a trusted client, else PeerIP.
    std::string FromIP();
    // PeerIP matches a pattern of the gateway's trustedClients.
    bool IsTrustedClient();

    std::string HeloName; // the first word of the accepted HELO or EHLO
    bool HeloSeen = false;

private:
    using THandler = void (TSmtpSession::*)();
    struct TCommand {
        std::string_view Name;
        THandler Handler;
    };
    static const TCommand kCommands[];

    bool TakeHelloName(const char* outOfSequence);
    void Helo();
    void Ehlo();
    void Mail();
    void Rset();
    void Noop();
    void Quit();
    void Unrecognized();

    // The first line of the dialogue.
    std::string Greeting();
    // The day-log line of a reply that begins with "4" or "5".
    void LogRefusal(std::string_view reply);
};

// The gateway of a configured element whose type is "smtp"; nothing listens until Start.
std::unique_ptr<TBaseGateway> CreateSmtpGateway(TXmlElement* element);

} // namespace pw
