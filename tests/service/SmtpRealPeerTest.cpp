// The SMTP gateway between two programs that nobody here wrote: postfix's smtp-sink as
// the forward host (its greeting names the product through its host name) and Python's
// smtplib as the client.
#include "service/SmtpGateway.h"

#include "SmtpTestRig.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pw {
namespace {

constexpr const char* kSmtpSink = "/usr/sbin/smtp-sink";

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port that process pid listens on at 127.0.0.1, 0 while it has none: its socket
// inodes looked up in the kernel's table of TCP sockets.
std::uint16_t ListeningPort(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::istringstream table(ReadWhole("/proc/net/tcp"));
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state != "0A" || local.rfind("0100007F:", 0) != 0)
            continue;
        for (const auto& own : inodes) {
            if (own == inode)
                return static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
        }
    }
    return 0;
}

// smtp-sink on a free port of 127.0.0.1, dumping each message into a file of
// folder/dumps; stopped by the destructor. It runs under a small shell that stops it when
// this test process ends, also by a crash: the shell is sent SIGTERM when its parent dies,
// a signal that smtp-sink cannot keep itself because it changes its user when started as
// root.
class TSmtpSink {
public:
    explicit TSmtpSink(const std::string& folder)
        : FPidFile(folder + "/smtp-sink.pid"),
          FShell(
              {.Args = {"/bin/sh", "-c",
                        std::string(kSmtpSink) + (geteuid() == 0 ? " -u nobody" : "") +
                            " -h veltrane-sink.test -d " + folder + "/dumps/msg. 127.0.0.1:0 16 >" +
                            folder + "/smtp-sink.log 2>&1 & echo $! >" + FPidFile +
                            "; trap 'kill -9 $!' TERM; wait"}}) {
        test::Eventually([&] {
            const std::string text = ReadWhole(FPidFile);
            if (text.empty() || text.back() != '\n')
                return false;
            FSink = static_cast<pid_t>(std::stol(text));
            return true;
        });
        if (FSink > 0)
            test::Eventually([this] { return (FPort = ListeningPort(FSink)) != 0; });
    }
    // smtp-sink first; then the shell is stopped with it.
    ~TSmtpSink() {
        if (FSink > 0)
            kill(FSink, SIGKILL);
    }
    std::uint16_t Port() const { return FPort; }

private:
    std::string FPidFile;
    test::TChildProcess FShell;
    pid_t FSink = -1;
    std::uint16_t FPort = 0;
};

// Sends one message to two recipients through port, printing each reply code.
constexpr const char* kClientScript = R"(
import smtplib, sys
port, path = int(sys.argv[1]), sys.argv[2]
message = open(path, 'rb').read()
s = smtplib.SMTP('127.0.0.1', port, local_hostname='client.example', timeout=20)
print('EHLO', s.ehlo()[0], s.has_extn('xfromip'))
print('MAIL', s.mail('s@x.example')[0])
for recipient in ('r1@x.example', 'r2@x.example'):
    print('RCPT', s.rcpt(recipient)[0])
print('DATA', s.data(message)[0])
print('QUIT', s.quit()[0])
)";

std::string RunClient(const std::string& folder, std::uint16_t port, const std::string& message) {
    const std::string script = folder + "/client.py";
    const std::string messageFile = folder + "/message.eml";
    std::ofstream(script, std::ios::binary) << kClientScript;
    std::ofstream(messageFile, std::ios::binary) << message;
    const std::string command =
        "python3 " + script + " " + std::to_string(port) + " " + messageFile + " 2>&1";
    return test::CommandOutput(command);
}

class SmtpRealPeerTest : public test::SmtpTest {};

TEST_F(SmtpRealPeerTest, AMessageThroughTheGatewayReachesSmtpSinkIntactOncePerRecipient) {
    if (access(kSmtpSink, X_OK) != 0)
        GTEST_SKIP() << kSmtpSink << " is not installed";
    // smtp-sink may run as another user: it needs to reach its dump folder.
    const std::string dumps = FData.Path() + "/dumps";
    std::filesystem::create_directory(dumps);
    chmod(FData.Path().c_str(), 0711);
    chmod(dumps.c_str(), 0777);
    TSmtpSink sink(FData.Path());
    ASSERT_NE(sink.Port(), 0) << ReadWhole(FData.Path() + "/smtp-sink.log");

    StartGateway("<hostName>gw.example</hostName><forwardList><server><address>127.0.0.1:" +
                 std::to_string(sink.Port()) + "</address></server></forwardList>");
    const std::string message = "From: s@x.example\r\nSubject: through the gateway\r\n\r\n"
                                "first line\r\n.a line that starts with a dot\r\n..two dots\r\n"
                                "\r\nlast line\r\n";
    EXPECT_EQ(RunClient(FData.Path(), FGateway->Server().BoundPort(), message),
              "EHLO 250 True\nMAIL 250\nRCPT 250\nRCPT 250\nDATA 250\nQUIT 221\n");
    ASSERT_TRUE(AllServed());

    std::vector<std::string> dumped;
    ASSERT_TRUE(test::Eventually([&] {
        dumped.clear();
        for (const auto& file : std::filesystem::directory_iterator(dumps))
            dumped.push_back(ReadWhole(file.path().string()));
        return dumped.size() == 2;
    })) << "messages dumped: "
        << dumped.size();

    // The dump holds lines ending in a line feed, the sink's own records first.
    std::string body = std::regex_replace(message, std::regex("\r\n"), "\n");
    for (const std::string recipient : {"r1@x.example", "r2@x.example"}) {
        SCOPED_TRACE(recipient);
        std::string copy;
        for (const auto& text : dumped) {
            if (text.find("X-Rcpt-Args: <" + recipient + ">\n") != std::string::npos)
                copy = text;
        }
        ASSERT_FALSE(copy.empty());
        EXPECT_NE(copy.find("X-Helo-Args: gw.example\n"), std::string::npos);
        EXPECT_NE(copy.find("X-Mail-Args: <s@x.example>\n"), std::string::npos);
        EXPECT_EQ(copy.find("X-Rcpt-Args", copy.find("X-Rcpt-Args") + 1), std::string::npos)
            << "one recipient per copy";
        const std::string ours = "Received: from client.example (";
        const std::size_t header = copy.find(ours);
        ASSERT_NE(header, std::string::npos);
        std::regex ourHeader(
            R"(Received: from client\.example \([^\n]*\[127\.0\.0\.1\]\)\n)"
            R"(          by gw\.example with SMTP \(VeltraneGateway/[^)\n]*\) id -?\d+\.\d+\n)"
            R"(          for )" +
            std::regex_replace(recipient, std::regex("\\."), "\\.") + "; " + test::kFixedDate +
            "\n");
        std::smatch match;
        const std::string fromOurs = copy.substr(header);
        ASSERT_TRUE(std::regex_search(fromOurs, match, ourHeader)) << fromOurs;
        EXPECT_EQ(match.position(0), 0);
        EXPECT_EQ(fromOurs.substr(match.length(0)), body + "\n") << "the message, intact";
    }
}

} // namespace
} // namespace pw
