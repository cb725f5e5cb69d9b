#include "service/Gateway.h"

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "service/Common.h"
#include "service/GatewayConfig.h"
#include "service/IpBlacklist.h"

#include <climits>
#include <cstdio>

namespace pw {
namespace {

// A time-out element in whole seconds as milliseconds: missing, not a number or
// negative gives defaultSeconds; 0 is none; values past what fits are cut.
int ReadTimeoutMs(TXmlElement* element, std::string_view name, int defaultSeconds) {
    int seconds = ReadConfigNumber(element, name, defaultSeconds);
    if (seconds < 0)
        seconds = defaultSeconds;
    if (seconds > INT_MAX / 1000)
        return INT_MAX / 1000 * 1000;
    return seconds * 1000;
}

} // namespace

// --- TBaseGateway

TBaseGateway::TBaseGateway(TXmlElement* element, std::unique_ptr<TRouteTable> routeTable,
                           TSessionFactory sessionFactory, int defaultPort, std::string className,
                           int defaultIdleTimeoutSeconds)
    : FElement(element), FRouteTable(std::move(routeTable)),
      FSessionFactory(std::move(sessionFactory)), FDefaultPort(defaultPort),
      FName(className.empty() ? className : className.substr(1)) {
    FTimeouts.ConnectMs = ReadTimeoutMs(element, "connectTimeout", 30);
    FTimeouts.ReplyMs = ReadTimeoutMs(element, "replyTimeout", 300);
    FTimeouts.IdleMs = ReadTimeoutMs(element, "idleTimeout", defaultIdleTimeoutSeconds);
    FTimeouts.RelayIdleMs = ReadTimeoutMs(element, "relayIdleTimeout", 0);
    FServer.SetHandler([this](TTcpConnection& context) { HandleConnection(context); });
}

TBaseGateway::~TBaseGateway() {
    Stop();
}

void TBaseGateway::Start() {
    std::string address;
    {
        TConfigLock lock(ConfigLock());
        address = FElement->GetChildValue("address");
    }
    std::string host;
    int port = FDefaultPort;
    SplitHostPort(address, FDefaultPort, host, port);
    FServer.SetBinding(host, static_cast<std::uint16_t>(port));
    FServer.Activate();
}

void TBaseGateway::Stop() {
    FServer.Deactivate();
}

void TBaseGateway::LogEvent(int level, const std::string& peerIP, const std::string& text) {
    LogFile().Write(level, FName + ": " + peerIP + " - " + text);
}

void TBaseGateway::HandleConnection(TTcpConnection& context) {
    const std::string peer = context.PeerIP();
    try {
        if (IpBlacklist().IsAllowed(peer)) {
            LogEvent(0, peer, "Accepting connection");
            std::unique_ptr<TBaseSession> session = FSessionFactory(FElement, context, *this);
            session->Run();
        } else {
            // A rejected client gets no reply at all.
            context.CloseGracefully();
            LogEvent(0, peer, "Rejecting connection");
        }
        context.CloseGracefully();
    } catch (const EConnClosedGracefully&) {
        context.CloseGracefully();
        LogEvent(0, peer, "Connection closed");
        throw;
    } catch (const ESilentException&) {
        context.CloseGracefully();
        throw;
    } catch (const std::exception& e) {
        context.CloseGracefully();
        LogEvent(0, peer, e.what());
        throw;
    } catch (...) {
        context.CloseGracefully();
        throw;
    }
}

// --- TBaseSession

TBaseSession::TBaseSession(TXmlElement* element, TTcpConnection& context, TBaseGateway& gateway)
    : TProtocolStream(&context), Element(element), Gateway(&gateway), Context(&context),
      PeerIP(context.PeerIP()) {}

void TBaseSession::LogEvent(int level, const std::string& text) {
    Gateway->LogEvent(level, PeerIP, text);
}

bool TBaseSession::ReadClientCommand() {
    SetReadTimeout(Gateway->Timeouts().IdleMs);
    try {
        ReadCommand();
    } catch (const ESocketTimeout&) {
        return false;
    }
    return true;
}

void TBaseSession::EndIdleSession(const std::string& closingReply) {
    try {
        SendLine(closingReply);
    } catch (const ESocketError&) {
        // The client may have gone while it was silent; the end is logged all the same.
    }
    LogEvent(0, kIdleTimeoutText);
    Disconnect();
}

std::unique_ptr<TTcpConnection> TBaseSession::ConnectForwardHost(const std::string& address) {
    std::string host;
    int port = Gateway->DefaultPort();
    SplitHostPort(address, Gateway->DefaultPort(), host, port);
    std::unique_ptr<TTcpConnection> connection =
        ConnectTcp(host, static_cast<std::uint16_t>(port), Gateway->Timeouts().ConnectMs);
    connection->SetReadTimeout(Gateway->Timeouts().ReplyMs);
    return connection;
}

// --- The three gateways

TSmtpGateway::TSmtpGateway(TXmlElement* element, TSessionFactory sessionFactory)
    : TBaseGateway(element, std::make_unique<TSmtpRecipientTable>(element),
                   std::move(sessionFactory), kDefaultPort, "TSmtpGateway",
                   kDefaultIdleTimeoutSeconds) {}

TPop3Gateway::TPop3Gateway(TXmlElement* element, TSessionFactory sessionFactory)
    : TBaseGateway(element, std::make_unique<TPop3AccountTable>(element), std::move(sessionFactory),
                   kDefaultPort, "TPop3Gateway", kDefaultIdleTimeoutSeconds) {}

TImapGateway::TImapGateway(TXmlElement* element, TSessionFactory sessionFactory)
    : TBaseGateway(element, std::make_unique<TImapAccountTable>(element), std::move(sessionFactory),
                   kDefaultPort, "TImapGateway", kDefaultIdleTimeoutSeconds) {}

} // namespace pw
