// A scripted IMAP4 forward host on 127.0.0.1 (a free port) for the gateway's tests and
// benchmarks: greets with its script's greeting, answers LOGIN (quoted strings, atoms or
// synchronizing literals) from the script's accounts,
// records every line it reads, and once logged in answers FETCH with the script's message
// and any other command with OK, until LOGOUT or the peer's close. It follows its script
// only; it knows nothing of the test that runs it.
#pragma once

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/TcpServer.h"
#include "platform/text/TextCase.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pw::test {

struct TFakeImapScript {
    enum class TDrop { Never, AtConnect, AfterGreeting, AtLogin };

    std::string Greeting = "* OK Veltrane fake IMAP4 ready";
    // User name to password, both as meant (quoting undone).
    std::map<std::string, std::string> Accounts;
    bool AcceptAnyone = false;
    // The status word of a refused LOGIN: "NO" or "BAD".
    std::string Refusal = "NO";
    TDrop Drop = TDrop::Never;
    // Untagged lines sent on LOGIN before its tagged answer (or before a drop AtLogin).
    std::vector<std::string> UntaggedAtLogin;
    // Off: QUIT gets no answer, and the host waits for the peer's close.
    bool AnswersQuit = true;
    // The body of every FETCH.
    std::string Message = "Subject: hello\r\n\r\nHello from the fake host.\r\n";
    // Off for benchmarks, where a record would only grow.
    bool RecordLines = true;
    // How long the host waits for a line or a write before it closes; 0: without limit
    // (benchmarks that hold idle sessions).
    int PatienceMs = 10000;
};

class TFakeImapHost {
public:
    explicit TFakeImapHost(TFakeImapScript script) : FScript(std::move(script)) {
        FServer.SetBinding("127.0.0.1", 0);
        FServer.SetHandler([this](TTcpConnection& connection) { Serve(connection); });
        FServer.Activate();
    }
    // Ends every connection and waits for their workers.
    ~TFakeImapHost() { FServer.Deactivate(); }

    std::uint16_t Port() const { return FServer.BoundPort(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
    // Every line read, of all connections, in the order read.
    std::vector<std::string> Received() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FReceived;
    }
    int ConnectionCount() const { return FConnections.load(); }
    // Connections still being served.
    std::size_t OpenConnections() const { return FServer.ConnectionCount(); }

    // The next value of a LOGIN argument list (a quoted string with its escapes undone, or
    // an atom); false when there is none.
    static bool TakeValue(std::string_view& rest, std::string& value) {
        value.clear();
        if (!rest.empty() && rest[0] == ' ')
            rest.remove_prefix(1);
        if (rest.empty())
            return false;
        if (rest[0] != '"') {
            std::size_t blank = rest.find(' ');
            value = rest.substr(0, blank);
            rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank);
            return true;
        }
        for (std::size_t p = 1; p < rest.size(); ++p) {
            if (rest[p] == '\\' && p + 1 < rest.size()) {
                value += rest[++p];
            } else if (rest[p] == '"') {
                rest.remove_prefix(p + 1);
                return true;
            } else {
                value += rest[p];
            }
        }
        return false;
    }

private:
    bool Accepts(std::string_view arguments) const {
        std::string user;
        std::string password;
        if (!TakeValue(arguments, user) || !TakeValue(arguments, password))
            return false;
        if (FScript.AcceptAnyone)
            return true;
        auto account = FScript.Accounts.find(user);
        return account != FScript.Accounts.end() && account->second == password;
    }

    void Record(const std::string& line) {
        if (!FScript.RecordLines)
            return;
        std::lock_guard<std::mutex> lock(FLock);
        FReceived.push_back(line);
    }

    void Serve(TTcpConnection& connection) {
        try {
            Dialogue(connection);
        } catch (const ESocketError&) {
            // The peer went away: the dialogue is over.
        }
    }

    // A command line with its synchronizing literals ("{n}" at the end of a line: the
    // client sends the n bytes once invited) turned into quoted strings.
    static std::string ReadCommandLine(TTcpConnection& connection) {
        std::string line = connection.ReadLine();
        for (;;) {
            const std::size_t open = line.rfind('{');
            if (line.empty() || line.back() != '}' || open == std::string::npos)
                return line;
            const std::size_t count = std::stoul(line.substr(open + 1));
            connection.WriteLine("+ go ahead");
            std::string quoted = "\"";
            for (char c : connection.ReadBytes(count)) {
                if (c == '"' || c == '\\')
                    quoted += '\\';
                quoted += c;
            }
            line = line.substr(0, open) + quoted + "\"" + connection.ReadLine();
        }
    }

    void Dialogue(TTcpConnection& connection) {
        ++FConnections;
        using TDrop = TFakeImapScript::TDrop;
        if (FScript.Drop == TDrop::AtConnect)
            return;
        connection.SetReadTimeout(FScript.PatienceMs);
        connection.SetWriteTimeout(FScript.PatienceMs);
        connection.SetNoDelay(true);
        connection.WriteLine(FScript.Greeting);
        if (FScript.Drop == TDrop::AfterGreeting)
            return;
        bool loggedIn = false;
        for (;;) {
            const std::string line = ReadCommandLine(connection);
            Record(line);
            const std::size_t blank = line.find(' ');
            const std::string tag = line.substr(0, blank);
            std::string_view rest;
            if (blank != std::string::npos)
                rest = std::string_view(line).substr(blank + 1);
            const std::size_t end = rest.find(' ');
            const std::string command = UpperCaseAnsi(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
            if (command == "QUIT" && !FScript.AnswersQuit)
                continue;
            if (command == "LOGOUT") {
                connection.WriteLine("* BYE fake host logging out");
                connection.WriteLine(tag + " OK LOGOUT completed");
                return;
            }
            if (!loggedIn && command == "LOGIN") {
                for (const auto& untagged : FScript.UntaggedAtLogin)
                    connection.WriteLine(untagged);
                if (FScript.Drop == TDrop::AtLogin)
                    return;
                loggedIn = Accepts(rest);
                connection.WriteLine(tag + (loggedIn ? " OK LOGIN completed"
                                                     : " " + FScript.Refusal + " LOGIN refused"));
            } else if (loggedIn && command == "FETCH") {
                connection.WriteLine("* 1 FETCH (BODY[] {" +
                                     std::to_string(FScript.Message.size()) + "}");
                connection.Write(FScript.Message);
                connection.WriteLine(")");
                connection.WriteLine(tag + " OK FETCH completed");
            } else if (loggedIn) {
                connection.WriteLine(tag + " OK " + command + " completed");
            } else {
                connection.WriteLine(tag + " BAD Unknown command");
            }
        }
    }

    TFakeImapScript FScript;
    mutable std::mutex FLock;
    std::vector<std::string> FReceived;
    std::atomic<int> FConnections{0};
    TTcpServer FServer; // last: its workers use the fields above
};

} // namespace pw::test
