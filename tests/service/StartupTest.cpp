/*
 * Checks StartGateways against configuration documents written by each test: which gateway
 * elements become running gateways and in what order, the dictionary-attack settings passed to
 * IpBlacklist, and the day-log line for an unusable fail count. It also checks what is left
 * running when one gateway cannot start.
 */
#include "service/Startup.h"

#include "platform/net/TcpClient.h"
#include "service/DayLog.h"
#include "service/GatewayConfig.h"
#include "service/IpBlacklist.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// A configuration document of the test's own, in a data folder of its own; the
// gateways listen on loopback ports the system picks.
class StartupTest : public ::testing::Test {
protected:
    // FData is built before this body runs, so its folder exists when CreateConfig makes the
    // document; the destructor stops the gateways before it frees the configuration.
    StartupTest() { CreateConfig(); }
    ~StartupTest() override {
        StopGateways();
        FreeConfig();
    }
    void SetConfig(const std::string& text) { Config().SetValue(text); }

    test::TTempDataFolder FData;
};

TEST_F(StartupTest, OneGatewayPerServedTypeInDocumentOrder) {
    SetConfig("<config><GATEWAYS>"
              "<gateway type=\"SMTP\"><address>127.0.0.1:0</address></gateway>"
              "<!-- <gateway type=\"pop3\"><address>127.0.0.1:0</address></gateway> -->"
              "<gateway type=\"telnet\"><address>127.0.0.1:0</address></gateway>"
              "<gateway><address>127.0.0.1:0</address></gateway>"
              "<listener type=\"imap4\"><address>127.0.0.1:0</address></listener>"
              "<gateway type=\"Pop3\"><address>127.0.0.1:0</address></gateway>"
              "</GATEWAYS></config>");
    // Three gateways result: the commented pop3, the telnet type and the untyped gateway give
    // none, and type names match in any letter case, as does the GATEWAYS element.
    StartGateways();
    ASSERT_EQ(Gateways().size(), 3u);
    EXPECT_EQ(Gateways()[0]->Name(), "SmtpGateway");
    EXPECT_EQ(Gateways()[1]->Name(), "ImapGateway") << "any element name is a gateway";
    EXPECT_EQ(Gateways()[2]->Name(), "Pop3Gateway");
    for (auto& gateway : Gateways()) {
        SCOPED_TRACE(gateway->Name());
        // Each gateway asked for port 0, so BoundPort is the port the system picked; connecting to
        // it proves the gateway listens.
        EXPECT_NO_THROW(ConnectTcp("127.0.0.1", gateway->Server().BoundPort(), 2000));
    }
    StopGateways();
    EXPECT_TRUE(Gateways().empty());
}

TEST_F(StartupTest, WithoutGatewaysNothingListensAndTheElementIsAddedInMemory) {
    SetConfig("<config/>");
    StartGateways();
    EXPECT_TRUE(Gateways().empty());
    // With no gateways element, StartGateways adds an empty one to the document in memory.
    EXPECT_TRUE(Config().Root()->HasChild("gateways"));
}

TEST_F(StartupTest, DictionaryAttackSettingsNeedBothElements) {
    struct Case {
        const char* label;
        std::string rules;
        int wantFailCount;
    } cases[] = {
        {"no rules", "", 0},
        {"rules without dictionaryAttack", "<rules/>", 0},
        {"both", "<rules><dictionaryAttack><failCount>4</failCount></dictionaryAttack></rules>", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // failCount is reset to 0 before each case so that no value carries over from the case
        // before; the first two cases expect that 0 to stay.
        TXmlDocument reset;
        reset.SetValue("<dictionaryAttack><failCount>0</failCount></dictionaryAttack>");
        IpBlacklist().LoadSettings(reset.Root());
        SetConfig("<config>" + c.rules + "</config>");
        StartGateways();
        EXPECT_EQ(IpBlacklist().FailCount(), c.wantFailCount);
    }
}

// A hand-written failure count that would turn every client away is read as the default,
// and the day log says so.
TEST_F(StartupTest, AnUnusableFailCountIsTheDefaultAndTheDayLogSaysSo) {
    SetConfig("<config><rules><dictionaryAttack><failCount>-3</failCount></dictionaryAttack>"
              "</rules></config>");
    StartGateways();
    EXPECT_EQ(IpBlacklist().FailCount(), 10);
    const std::string log = test::ReadFile(DayLogFileName());
    // The exact line is required, including its leading space and its CRLF ending.
    EXPECT_NE(log.find(" Dictionary attack: failCount \"-3\" is no whole number of at least 0; "
                       "10 is used\r\n"),
              std::string::npos)
        << log;
}

TEST_F(StartupTest, AFailingStartKeepsTheGatewaysStartedBeforeIt) {
    SetConfig("<config><gateways>"
              "<gateway type=\"smtp\"><address>127.0.0.1:0</address></gateway>"
              "<gateway type=\"smtp\"><address>192.0.2.1:25</address></gateway>"
              "<gateway type=\"smtp\"><address>127.0.0.1:0</address></gateway>"
              "</gateways><rules><dictionaryAttack><failCount>7</failCount></dictionaryAttack>"
              "</rules></config>");
    // The second address does not belong to this machine, so that gateway cannot bind.
    EXPECT_THROW(StartGateways(), Exception) << "an address this machine does not have";
    // The gateway started before the failure is kept, the third is never started, and the
    // failCount of 7 is never loaded.
    EXPECT_EQ(Gateways().size(), 1u);
    EXPECT_NE(IpBlacklist().FailCount(), 7) << "the settings are not applied";
}

} // namespace
} // namespace pw
