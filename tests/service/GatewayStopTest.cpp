// The stop of the service: no reply is lost and no message goes out twice.
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "service/ImapGateway.h"
#include "service/Pop3Gateway.h"
#include "service/SmtpGateway.h"
#include "service/SmtpTransaction.h"
#include "service/Startup.h"
#include "support/FakeSmtpHost.h"
#include "support/GatewayTestRig.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw {
namespace {

constexpr int kPatienceMs = 10000;
constexpr const char* kClosed = "<closed>";

class GatewayStopTest : public ::testing::Test {
protected:
    ~GatewayStopTest() override { StopGateways(); }

    // A started gateway of the service's list.
    TBaseGateway& Start(test::TGatewayMaker make, const std::string& type,
                        const std::string& children) {
        std::unique_ptr<TBaseGateway> gateway = FRig.Gateway(make, type, children);
        gateway->Start();
        Gateways().push_back(std::move(gateway));
        return *Gateways().back();
    }

    static std::unique_ptr<TTcpConnection> Connect(TBaseGateway& gateway) {
        auto connection = ConnectTcp("127.0.0.1", gateway.Server().BoundPort(), kPatienceMs);
        connection->SetReadTimeout(kPatienceMs);
        connection->SetWriteTimeout(kPatienceMs);
        return connection;
    }
    // The next line, or kClosed when the gateway closes the connection instead.
    static std::string NextLine(TTcpConnection& connection) {
        try {
            return connection.ReadLine();
        } catch (const ESocketTimeout&) {
            return "<no reply>";
        } catch (const ESocketError&) {
            return kClosed;
        }
    }
    // The lines up to the gateway's close.
    static std::vector<std::string> LinesToTheClose(TTcpConnection& connection) {
        std::vector<std::string> lines;
        do {
            lines.push_back(NextLine(connection));
        } while (lines.back() != kClosed && lines.back() != "<no reply>");
        return lines;
    }

    test::TTempDataFolder FData;
    test::TTestBlacklist FBlacklist;
    test::TGatewayRig FRig;
};

// A message whose dot has gone out to a host slow to answer it still gets the host's reply
// to its client, which therefore does not send it again; every client between commands is
// told that the service stops, whatever its protocol.
TEST_F(GatewayStopTest, TheFinalReplyOfAMessageReachesItsClientAndOthersAreToldOfTheStop) {
    test::TFakeSmtpScript slow;
    slow.EndDelayMs = 1000;
    test::TFakeSmtpHost host(slow);
    TBaseGateway& smtp =
        Start(CreateSmtpGateway, "smtp",
              "<hostName>gw.example</hostName>" + test::ForwardList({host.Address()}));
    TBaseGateway& pop3 = Start(CreatePop3Gateway, "pop3", "");
    TBaseGateway& imap = Start(CreateImapGateway, "imap4", "");

    auto sender = Connect(smtp);
    NextLine(*sender);
    sender->Write("EHLO client.example\r\nMAIL FROM:<s@x.example>\r\n");
    for (int i = 0; i < 4; ++i)
        NextLine(*sender); // the EHLO reply's three lines and MAIL's
    sender->WriteLine("RCPT TO:<r@x.example>");
    ASSERT_EQ(NextLine(*sender), "250 recipient ok");
    sender->WriteLine("DATA");
    ASSERT_EQ(NextLine(*sender), "354 go ahead");
    sender->Write("Subject: stop\r\n\r\ntext\r\n.\r\n");

    auto idle = Connect(smtp);
    NextLine(*idle);
    idle->WriteLine("HELO client.example");
    ASSERT_EQ(NextLine(*idle), "250 gw.example");
    auto pop3Client = Connect(pop3);
    auto imapClient = Connect(imap);
    NextLine(*pop3Client); // the greetings
    NextLine(*imapClient);
    struct Case {
        const char* label;
        TTcpConnection& client;
        std::string wantReply;
    } cases[] = {
        {"SMTP", *idle, kSmtpStoppingReply},
        {"POP3", *pop3Client, "-ERR service shutting down, closing connection"},
        {"IMAP4", *imapClient, kImapStoppingReply},
    };
    ASSERT_TRUE(host.WaitForEnds(1)) << "the dot reached the host";

    StopGateways();
    EXPECT_EQ(LinesToTheClose(*sender),
              (std::vector<std::string>{"250 queued", kSmtpStoppingReply, kClosed}));
    EXPECT_EQ(host.MessageCount(), 1u);
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LinesToTheClose(c.client), (std::vector<std::string>{c.wantReply, kClosed}));
    }
    // Beyond SMTP's error replies, which the day log always shows, an end by the stop logs
    // nothing.
    const std::string stopping = std::string("SmtpGateway: 127.0.0.1 -  >> ") + kSmtpStoppingReply;
    EXPECT_EQ(test::SessionEndLines("SmtpGateway"), (std::vector<std::string>{stopping, stopping}));
    EXPECT_EQ(test::SessionEndLines("Pop3Gateway"), std::vector<std::string>{});
    EXPECT_EQ(test::SessionEndLines("ImapGateway"), std::vector<std::string>{});
}

} // namespace
} // namespace pw
