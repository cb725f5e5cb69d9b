// The demo that scripts/run starts without arguments, from the checkout: the real
// portwarden in front of two Dovecot back ends and two SMTP back ends delivering into
// them. A message sent through the SMTP gateway is read back through the POP3 and IMAP4
// gateways, with the commands the demo prints and with Python's clients; SIGTERM stops
// every process the demo started, and a second run in the same folder works as well.
#include "support/ChildProcess.h"
#include "support/DovecotFixture.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pw {
namespace {

using namespace std::chrono_literals;

// One run of scripts/demo in a session of its own, so that every process it starts can
// be found by the session id; stopped (SIGTERM) by Stop or the destructor.
class TDemoRun {
public:
    explicit TDemoRun(const std::string& folder) : FErrors(folder + "/demo.stderr") {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::ofstream(FErrors, std::ios::trunc); // this run's errors only
        const std::string script = std::string(PW_SOURCE_DIR) + "/scripts/demo";
        try {
            FProcess = std::make_unique<test::TChildProcess>(
                test::TChildProcess::TOptions{.Args = {"python3", script, "--free-ports",
                                                       "--folder", folder + "/demo", PW_PORTWARDEN},
                                              .OutputPath = FErrors,
                                              .StdoutFd = pipeFds[1],
                                              .Group = test::TChildProcess::TGroup::OwnSession});
        } catch (...) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            throw;
        }
        close(pipeFds[1]);
        FOutput = pipeFds[0];
    }
    ~TDemoRun() {
        Stop();
        close(FOutput);
    }

    // The demo's standard output up to a line holding marker (or its end), at most
    // patience long.
    std::string ReadUntil(const std::string& marker, std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (FText.find(marker) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{FOutput, POLLIN, 0};
            if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(FOutput, buffer, sizeof buffer);
            if (n <= 0)
                break;
            FText.append(buffer, static_cast<std::size_t>(n));
        }
        return FText;
    }

    // SIGTERM, then the exit status (-1 when it did not end within 30 seconds, or by a
    // signal).
    int Stop() { return FProcess->Stop(30s); }

    // The processes (pid and name) left in the demo's session.
    std::vector<std::string> LeftInSession() const {
        std::vector<std::string> left;
        DIR* proc = opendir("/proc");
        for (dirent* entry; proc && (entry = readdir(proc)) != nullptr;) {
            const std::string stat =
                test::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
            // "pid (name) state ppid pgrp session ...": the name may hold blanks.
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            int ppid = 0, group = 0, session = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &group,
                            &session) == 4 &&
                session == FProcess->Pid() && state != 'Z')
                left.push_back(stat.substr(0, close + 1));
        }
        if (proc)
            closedir(proc);
        return left;
    }

    std::string Errors() const { return test::ReadFile(FErrors); }

private:
    std::string FErrors;
    std::unique_ptr<test::TChildProcess> FProcess;
    int FOutput = -1;
    std::string FText;
};

constexpr const char* kReadyLine = "Ctrl-C stops everything.";

// A demo run in folder that has come up, and its output up to the line that says so. The
// demo picks free ports and then starts Dovecot, its SMTP back ends and the gateway on them;
// a test running beside this one may take such a port in between, and the server that
// finds it taken fails to start and ends the demo. A new run picks fresh ports, a bounded
// number of times. Null when no run came up, with what each try printed in failures.
std::unique_ptr<TDemoRun> StartedDemo(const std::string& folder, std::string& output,
                                      std::string& failures) {
    constexpr int kTries = 3;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        auto demo = std::make_unique<TDemoRun>(folder);
        output = demo->ReadUntil(kReadyLine, 180s); // a bound that only ends a stuck start
        if (output.find(kReadyLine) != std::string::npos)
            return demo;
        const int status = demo->Stop();
        const std::string errors = demo->Errors();
        failures += "try " + std::to_string(attempt) + " (exit status " + std::to_string(status) +
                    "):\n" + output + errors;
        // "demo: Dovecot two did not start; see <folder>/dovecot.log"
        std::smatch log;
        if (std::regex_search(errors, log, std::regex("see (\\S+/dovecot\\.log)")))
            failures += test::ReadFile(log[1]);
        const bool portTaken = errors.find("did not start") != std::string::npos ||
                               errors.find("Address already in use") != std::string::npos;
        if (!portTaken)
            break;
    }
    return nullptr;
}

// The port of the demo's summary line for a gateway ("SMTP gateway  127.0.0.1:2525").
std::string GatewayPort(const std::string& output, const std::string& name) {
    std::smatch match;
    if (std::regex_search(output, match, std::regex(name + " gateway +127\\.0\\.0\\.1:(\\d+)")))
        return match[1];
    return "";
}

// The commands the demo prints to try: the lines after each "Send ..." or "Read ..." line.
std::vector<std::string> PrintedCommands(const std::string& output) {
    std::vector<std::string> commands;
    std::istringstream lines(output);
    bool next = false;
    for (std::string line; std::getline(lines, line);) {
        if (next)
            commands.push_back(line.substr(2));
        next = line.rfind("Send ", 0) == 0 || line.rfind("Read ", 0) == 0;
    }
    return commands;
}

// Reads the last message of a user's mailbox through the POP3 and the IMAP4 gateway;
// prints each one's subject and body.
constexpr const char* kMailboxReader = R"(import imaplib, poplib, sys, time
pop3, imap, user = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def show(how, message):
    head, body = message.split(b'\r\n\r\n', 1)
    subject = [l for l in head.split(b'\r\n') if l.startswith(b'Subject:')][0]
    print(how, user, subject.decode(), '|', body.decode().strip())
for attempt in range(30):
    box = poplib.POP3('127.0.0.1', pop3, timeout=10)
    box.user(user)
    try:
        box.pass_('demo')
        break
    except poplib.error_proto as error:
        # A back end busy starting its authentication says so; a client tries again.
        if b'[SYS/TEMP]' not in error.args[0] or attempt == 29:
            raise
        box.quit()
        time.sleep(1)
count = box.stat()[0]
show('pop3', b'\r\n'.join(box.retr(count)[1]))
box.quit()
box = imaplib.IMAP4('127.0.0.1', imap, timeout=10)
box.login(user, 'demo')
count = box.select('INBOX')[1][0].decode()
show('imap4', box.fetch(count, '(RFC822)')[1][0][1])
box.logout()
)";

// A message to alice cut off before its final dot, sent straight to an SMTP back end of
// the demo (arguments: its port, the sender, the message's last bytes with Python's
// escapes): the dialogue as the back end answers it, then what it sends after the client's
// half-close, up to its own close.
constexpr const char* kCutMessageSender = R"(import codecs, socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
replies = s.makefile('rb')
print(replies.readline().decode().split()[0])
for command in ('EHLO cut.test', f'MAIL FROM:<{sys.argv[2]}>', 'RCPT TO:<alice@one.test>', 'DATA'):
    s.sendall(command.encode() + b'\r\n')
    print(replies.readline().decode().split()[0])
s.sendall(b'Subject: cut\r\n\r\n' + codecs.escape_decode(sys.argv[3])[0])
s.shutdown(socket.SHUT_WR)
print('after the close:', replies.read().decode().strip())
)";

// The port of SMTP back end one in the demo's summary line of the SMTP gateway
// ("back ends one 127.0.0.1:2526").
std::string SmtpBackEndOnePort(const std::string& output) {
    std::smatch match;
    if (std::regex_search(output, match,
                          std::regex("SMTP gateway .*back ends one 127\\.0\\.0\\.1:(\\d+)")))
        return match[1];
    return "";
}

// The gateway's day log in the demo folder, all days together.
std::string GatewayDayLog(const std::string& demoFolder) {
    std::string text;
    const std::string logs = demoFolder + "/gateway/VeltraneGateway";
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (entry.path().filename().string().rfind("log-day-", 0) == 0)
            text += test::ReadFile(entry.path().string());
    }
    return text;
}

TEST(DemoRunTest, AMessageSentThroughTheGatewayIsReadBackFromBothMailboxes) {
    PW_SKIP_WITHOUT_DOVECOT();
    test::TTempFolder folder;
    // Dovecot's own users must reach the demo's folder, as for the fixture's instances.
    std::filesystem::permissions(folder.Path(), std::filesystem::perms(0755));
    const std::string reader = folder.Path() + "/reader.py";
    std::ofstream(reader) << kMailboxReader;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run in the same folder");
        std::string output, failures;
        const std::unique_ptr<TDemoRun> started = StartedDemo(folder.Path(), output, failures);
        ASSERT_TRUE(started) << failures;
        TDemoRun& demo = *started;
        const std::string pop3 = GatewayPort(output, "POP3");
        const std::string imap = GatewayPort(output, "IMAP4");
        ASSERT_FALSE(GatewayPort(output, "SMTP").empty() || pop3.empty() || imap.empty()) << output;

        // The demo's own probes of the gateways end as clients that close (the last line
        // may be written just after the demo has said it is ready).
        std::string dayLog;
        EXPECT_TRUE(test::Eventually([&] {
            dayLog = GatewayDayLog(folder.Path() + "/demo");
            for (const std::string gateway : {"SmtpGateway", "Pop3Gateway", "ImapGateway"}) {
                if (dayLog.find(gateway + ": 127.0.0.1 - Connection closed") == std::string::npos)
                    return false;
            }
            return true;
        })) << dayLog;
        EXPECT_EQ(dayLog.find("Socket error"), std::string::npos) << dayLog;

        // As printed: send to both users, then read alice's copy through POP3 and bob's
        // through IMAP4.
        const std::vector<std::string> commands = PrintedCommands(output);
        ASSERT_EQ(commands.size(), 3u) << output;
        EXPECT_EQ(test::CommandOutput(commands[0] + " 2>&1; echo rc=$?"), "rc=0\n");
        // A message cut before its final ".\r\n" is thrown away: alice's last message stays
        // the one just sent (read below).
        const std::string cutSender = folder.Path() + "/cut.py";
        std::ofstream(cutSender) << kCutMessageSender;
        const std::string backEnd = SmtpBackEndOnePort(output);
        ASSERT_FALSE(backEnd.empty()) << output;
        const struct {
            const char* Sender;
            const char* Tail; // the message's last bytes before the close
        } cuts[] = {
            {"cut-in-line@example.org", "half a li"},
            {"cut-at-dot@example.org", "all of it\\r\\n."},
            {"cut-at-dot-lf@example.org", "all of it\\r\\n.\\n"},
        };
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.Sender);
            EXPECT_EQ(test::CommandOutput("python3 " + cutSender + " " + backEnd + " " +
                                          cut.Sender + " '" + cut.Tail + "' 2>&1"),
                      "220\n250\n250\n250\n354\nafter the close: \n");
            EXPECT_EQ(test::ReadFile(folder.Path() + "/demo/smtp.log").find(cut.Sender),
                      std::string::npos);
        }
        for (const std::string& read : {commands[1], commands[2]}) {
            const std::string got = test::CommandOutput(read + " 2>&1");
            EXPECT_NE(got.find("Subject: Hello"), std::string::npos) << read << "\n" << got;
            EXPECT_NE(got.find("Hello through the gateway."), std::string::npos) << got;
        }
        // Each copy through both mailbox gateways.
        for (const std::string user : {"alice", "bob"}) {
            const std::string want = "Subject: Hello | Hello through the gateway.\n";
            EXPECT_EQ(test::CommandOutput("python3 " + reader + " " + pop3 + " " + imap + " " +
                                          user + " 2>&1"),
                      "pop3 " + user + " " + want + "imap4 " + user + " " + want);
        }

        EXPECT_EQ(demo.Stop(), 0) << demo.Errors();
        EXPECT_NE(demo.ReadUntil("demo: stopped", 60s).find("demo: stopped"), std::string::npos);
        EXPECT_TRUE(test::Eventually([&] { return demo.LeftInSession().empty(); }, 60s))
            << "no process left behind: " << ::testing::PrintToString(demo.LeftInSession());
    }
}

} // namespace
} // namespace pw
