// What a logged-in POP3 or IMAP4 session holds while its bytes are relayed: its two sockets,
// and no protocol log, whichever thread relays it.
#include "common/DataFolder.h"
#include "platform/net/TcpClient.h"
#include "service/Gateway.h"
#include "service/ImapGateway.h"
#include "service/Pop3Gateway.h"
#include "support/FakeImapHost.h"
#include "support/FakePop3Host.h"
#include "support/GatewayTestRig.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pw {
namespace {

using test::Eventually;
using test::ReadFile;

constexpr int kPatienceMs = 10000;

// The descriptors of this process open on a protocol log of the data folder.
int OpenProtocolLogs() {
    const std::filesystem::path folder = std::filesystem::canonical(ServiceDataFolder());
    int open = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.parent_path() == folder && target.extension() == ".log")
            ++open;
    }
    return open;
}

// The protocol logs of the data folder by the first line that tells them apart (the login
// as received from the client, or as sent to the host), each as its lines without their
// time stamps.
std::map<std::string, std::vector<std::string>> ProtocolLogs(const std::string& sessionMark,
                                                             const std::string& hostMark) {
    std::map<std::string, std::vector<std::string>> logs;
    for (const auto& entry : std::filesystem::directory_iterator(ServiceDataFolder())) {
        if (entry.path().extension() != ".log")
            continue;
        const std::string text = ReadFile(entry.path().string());
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find("\r\n", start);
            lines.push_back(text.substr(start + 9, end - start - 9)); // after "hh:nn:ss "
            start = end == std::string::npos ? text.size() : end + 2;
        }
        const std::string kind = text.find(sessionMark) != std::string::npos ? "session"
                                 : text.find(hostMark) != std::string::npos  ? "host"
                                                                             : "other";
        logs[kind + (logs.count(kind) != 0 ? " again" : "")] = lines;
    }
    return logs;
}

TEST(RelayedSessionTest, HoldsItsTwoSocketsAndNoProtocolLog) {
    struct Protocol {
        const char* label;
        bool imap;
        std::vector<std::string> login, relayed, end; // relayed, end: a command and its answer
        std::string sessionMark, hostMark;
        std::string sessionLast, hostLast; // the last lines of the two logs
    };
    const Protocol protocols[] = {
        {"POP3",
         false,
         {"USER anna", "PASS secret"},
         {"NOOP", "+OK NOOP"},
         {"QUIT", "+OK bye"},
         "<<< USER anna",
         ">>> USER anna",
         ">>> +OK anna has 1 message at A",
         "<<< +OK anna has 1 message at A"},
        {"IMAP4",
         true,
         {"a1 LOGIN anna secret"},
         {"a2 NOOP", "a2 OK NOOP completed"},
         {"a3 LOGOUT", "* BYE fake host logging out"},
         "<<< a1 LOGIN",
         ">>> A002 LOGIN",
         ">>> a1 OK LOGIN succeeded",
         "<<< A002 OK LOGIN completed"},
    };
    struct Case {
        std::string label;
        const Protocol& protocol;
        int workerRelayMs; // -1: the relay stays on the session's worker
    };
    std::vector<Case> cases;
    for (const Protocol& protocol : protocols) {
        cases.push_back({std::string(protocol.label) + " on the gateway's relays", protocol, 0});
        cases.push_back({std::string(protocol.label) + " on its worker", protocol, -1});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        const Protocol& c = test.protocol;
        test::TTempDataFolder data;
        test::TJournal journal;
        test::TGatewayRig rig;
        std::unique_ptr<test::TFakePop3Host> pop3;
        std::unique_ptr<test::TFakeImapHost> imap;
        std::string host;
        if (c.imap) {
            test::TFakeImapScript script;
            script.Accounts = {{"anna", "secret"}};
            imap = std::make_unique<test::TFakeImapHost>(script);
            host = imap->Address();
        } else {
            pop3 = std::make_unique<test::TFakePop3Host>(
                "A", test::TPop3HostScript{.Accounts = {{"anna", "secret"}}}, journal);
            host = pop3->Address();
        }
        auto gateway =
            rig.Gateway(c.imap ? CreateImapGateway : CreatePop3Gateway, c.imap ? "imap4" : "pop3",
                        test::ForwardList({host}), [&](TGatewayTimeouts& timeouts) {
                            timeouts.ReplyMs = kPatienceMs;
                            timeouts.WorkerRelayMs = test.workerRelayMs;
                        });
        gateway->Start();
        auto client = ConnectTcp("127.0.0.1", gateway->Server().BoundPort(), kPatienceMs);
        client->SetReadTimeout(kPatienceMs);
        client->ReadLine(); // the greeting
        for (const std::string& line : c.login) {
            client->WriteLine(line);
            client->ReadLine();
        }
        // The relay is under way once a command goes through; then it has left the worker
        // or, kept there, holds it.
        client->WriteLine(c.relayed[0]);
        EXPECT_EQ(client->ReadLine(), c.relayed[1]);
        const std::size_t onWorker = test.workerRelayMs < 0 ? 1 : 0;
        EXPECT_TRUE(Eventually([&] {
            return gateway->Server().ConnectionCount() == onWorker &&
                   gateway->ConnectionCount() == 1;
        }));
        EXPECT_EQ(OpenProtocolLogs(), 0) << "the relay holds the session's two sockets only";

        client->WriteLine(c.end[0]);
        EXPECT_EQ(client->ReadLine(), c.end[1]);
        ASSERT_TRUE(test::AllServed(*gateway));
        const auto logs = ProtocolLogs(c.sessionMark, c.hostMark);
        ASSERT_EQ(logs.size(), 2u) << "no log is opened again for the relayed bytes";
        ASSERT_EQ(logs.count("session"), 1u);
        ASSERT_EQ(logs.count("host"), 1u);
        EXPECT_EQ(logs.at("session").back(), c.sessionLast) << "written whole before the close";
        EXPECT_EQ(logs.at("host").back(), c.hostLast);
    }
}

} // namespace
} // namespace pw
