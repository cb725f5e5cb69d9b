// A scripted POP3 forward host for the gateway's tests and benchmarks, with the journal
// of what all the hosts of a test received. It follows its script only.
#pragma once

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/TcpServer.h"
#include "platform/text/TextCase.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pw::test {

// Every line each fake forward host received, as "<host>: <line>", in the order they
// arrived across all hosts of a test.
class TJournal {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.push_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FLines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.clear();
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
};

inline constexpr int kHostPatienceMs = 10000;

// What a fake POP3 forward host does.
struct TPop3HostScript {
    std::string Greeting = "+OK Veltrane POP3 ready";
    std::map<std::string, std::string> Accounts = {}; // user name -> password it accepts
    // Empty: every USER gets "+OK" (as most servers answer); else unknown users get it.
    std::string UserRefusal = {};
    std::string PassRefusal = "-ERR invalid password";
    bool HangUpAfterGreeting = false;
    bool HangUpAfterRefusal = false;
    // Off: QUIT gets no answer, and the host waits for the peer's close.
    bool AnswersQuit = true;
    // After a login, RETR answers with this message (already dot-stuffed) and its final
    // line; empty: RETR is answered like any other line.
    std::string Message = {};
    // Off for benchmarks, where the journal would only grow.
    bool Record = true;
};

// A scripted POP3 forward host on a free loopback port. After a login it answers every
// line with "+OK <line>" (RETR with the script's message, when it has one) and QUIT with
// "+OK bye" before it closes (unless the script says not to answer it); a client's close
// is recorded as "<host>: (closed)".
class TFakePop3Host {
public:
    TFakePop3Host(std::string name, TPop3HostScript script, TJournal& journal)
        : FName(std::move(name)), FScript(std::move(script)), FJournal(journal) {
        FServer.SetBinding("127.0.0.1", 0);
        FServer.SetHandler([this](TTcpConnection& connection) { Serve(connection); });
        FServer.Activate();
    }
    ~TFakePop3Host() { FServer.Deactivate(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(FServer.BoundPort()); }
    std::uint16_t Port() const { return FServer.BoundPort(); }

private:
    void Serve(TTcpConnection& connection) {
        try {
            Dialogue(connection);
        } catch (const ESocketError&) {
            // The gateway went away while we wrote; nothing is left to do.
        }
    }

    void Record(const std::string& line) {
        if (FScript.Record)
            FJournal.Add(line);
    }

    void Dialogue(TTcpConnection& connection) {
        connection.SetNoDelay(true);
        connection.SetReadTimeout(kHostPatienceMs);
        connection.WriteLine(FScript.Greeting);
        if (FScript.HangUpAfterGreeting)
            return;
        std::string user;
        bool loggedIn = false;
        for (;;) {
            std::string line;
            try {
                line = connection.ReadLine();
            } catch (const ESocketError&) {
                Record(FName + ": (closed)");
                return;
            }
            Record(FName + ": " + line);
            const std::string word = line.substr(0, line.find(' '));
            const std::string argument = line.size() > 5 ? line.substr(5) : std::string();
            if (SameText(word, "QUIT")) {
                if (!FScript.AnswersQuit)
                    continue;
                connection.WriteLine("+OK bye");
                return;
            }
            if (loggedIn && SameText(word, "RETR") && !FScript.Message.empty()) {
                connection.Write("+OK " + std::to_string(FScript.Message.size()) + " octets\r\n" +
                                 FScript.Message + ".\r\n");
            } else if (loggedIn) {
                connection.WriteLine("+OK " + line);
            } else if (SameText(word, "USER")) {
                user = argument;
                if (!FScript.UserRefusal.empty() && !FScript.Accounts.count(user)) {
                    connection.WriteLine(FScript.UserRefusal);
                    if (FScript.HangUpAfterRefusal)
                        return;
                } else {
                    connection.WriteLine("+OK");
                }
            } else if (SameText(word, "PASS")) {
                auto account = FScript.Accounts.find(user);
                loggedIn = account != FScript.Accounts.end() && account->second == argument;
                if (loggedIn) {
                    connection.WriteLine("+OK " + user + " has 1 message at " + FName);
                } else {
                    connection.WriteLine(FScript.PassRefusal);
                    if (FScript.HangUpAfterRefusal)
                        return;
                }
            } else {
                connection.WriteLine("-ERR not yet");
            }
        }
    }

    std::string FName;
    TPop3HostScript FScript;
    TJournal& FJournal;
    TTcpServer FServer;
};

} // namespace pw::test
