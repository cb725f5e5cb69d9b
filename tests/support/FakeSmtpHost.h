// A scripted SMTP forward host and a small SMTP client, for tests and benchmarks. The host
// listens on 127.0.0.1 on a free port and answers every connection from its script (the
// same for all of them); it records each line it receives per connection and can drop a
// connection when a chosen line arrives. It replays the script and never looks at which
// test runs. The client reads whole (multi-line) replies.
#pragma once

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/TcpServer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw::test {

// Marks in a transcript: the gateway closed the connection; the host dropped it; the host
// stopped reading and was then told to drop it (Resume).
inline constexpr const char* kClosedMark = "<closed>";
inline constexpr const char* kDroppedMark = "<dropped>";
inline constexpr const char* kStalledMark = "<stalled>";

inline constexpr const char* kEhloWithXFromIp = "250-fake.test\r\n250-XFROMIP\r\n250 8BITMIME";

// What the host answers; a reply of several lines is written with "\r\n" between them.
struct TFakeSmtpScript {
    std::string Greeting = "220 fake.test Veltrane ESMTP";
    std::string EhloReply = "250-fake.test\r\n250 8BITMIME";
    std::string VrfyReply = "252 cannot verify, will take it";
    std::string MailReply = "250 sender ok";
    std::string RcptReply = "250 recipient ok";
    std::map<std::string, std::string> RcptReplies; // by address (between "<" and ">")
    std::string DataReply = "354 go ahead";
    std::string EndReply = "250 queued";
    // The host closes the connection without a reply when a line that begins with this
    // arrives (command or message line); empty: never.
    std::string DropOn;
    // The host stops reading when a line that begins with this arrives (its connection
    // fills up) and drops the connection once told to (TFakeSmtpHost::Resume); empty: never.
    std::string StallOn;
    // Keep every line (false: only count messages, for benchmarks).
    bool Record = true;
    // How long the host takes to answer the final dot; kNeverAnswers: it never does and
    // reads on until the connection ends.
    int EndDelayMs = 0;
    static constexpr int kNeverAnswers = -1;
    // How long the host takes to answer RCPT.
    int RcptDelayMs = 0;
    // False: QUIT is never answered, and the host reads on until the connection ends.
    bool AnswersQuit = true;
};

// When a final dot arrived and when the host answered it (unset while it has not).
struct TFakeSmtpEnd {
    std::chrono::steady_clock::time_point DotAt;
    std::chrono::steady_clock::time_point AnsweredAt;
};

class TFakeSmtpHost {
public:
    static constexpr int kPatienceMs = 20000;

    explicit TFakeSmtpHost(TFakeSmtpScript script) : FScript(std::move(script)) {
        FServer.SetBinding("127.0.0.1", 0);
        FServer.SetHandler([this](TTcpConnection& connection) { Serve(connection); });
        FServer.Activate();
    }
    ~TFakeSmtpHost() { FServer.Deactivate(); }
    TFakeSmtpHost(const TFakeSmtpHost&) = delete;
    TFakeSmtpHost& operator=(const TFakeSmtpHost&) = delete;

    std::uint16_t Port() const { return FServer.BoundPort(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

    // Waits (bounded) until every connection so far has ended; false on time-out.
    bool WaitUntilIdle(int waitMs = kPatienceMs) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [this] { return FEnded == FTranscripts.size(); });
    }
    // Lets the connections that stalled (StallOn) end: each is dropped.
    void Resume() {
        std::lock_guard<std::mutex> lock(FLock);
        FResumed = true;
        FChanged.notify_all();
    }
    // Waits (bounded) until count final dots have arrived; false on time-out.
    bool WaitForEnds(std::size_t count, int waitMs = kPatienceMs) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [&] { return FMessages >= count; });
    }
    // The lines received, per connection in the order the connections came.
    std::vector<std::vector<std::string>> Transcripts() {
        std::lock_guard<std::mutex> lock(FLock);
        return FTranscripts;
    }
    // All transcripts one after the other.
    std::vector<std::string> Lines() {
        std::vector<std::string> all;
        for (const auto& transcript : Transcripts())
            all.insert(all.end(), transcript.begin(), transcript.end());
        return all;
    }
    std::size_t ConnectionCount() {
        std::lock_guard<std::mutex> lock(FLock);
        return FTranscripts.size();
    }
    std::size_t MessageCount() {
        std::lock_guard<std::mutex> lock(FLock);
        return FMessages;
    }
    // The final dots received, in the order they came (none unless the script records).
    std::vector<TFakeSmtpEnd> Ends() {
        std::lock_guard<std::mutex> lock(FLock);
        return FEnds;
    }

private:
    static std::string Upper(std::string s) {
        for (char& c : s) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        }
        return s;
    }
    static std::string AngleAddress(const std::string& line) {
        std::size_t open = line.find('<');
        std::size_t close = line.find('>', open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos)
            return {};
        return line.substr(open + 1, close - open - 1);
    }

    void Record(std::size_t index, const std::string& line) {
        if (!FScript.Record)
            return;
        std::lock_guard<std::mutex> lock(FLock);
        FTranscripts[index].push_back(line);
    }

    // Reads one line, records it; false when the host drops the connection for it.
    bool Take(TTcpConnection& connection, std::size_t index, std::string& line) {
        line = connection.ReadLine();
        Record(index, line);
        if (!FScript.DropOn.empty() &&
            line.compare(0, FScript.DropOn.size(), FScript.DropOn) == 0) {
            Record(index, kDroppedMark);
            connection.Close();
            return false;
        }
        if (!FScript.StallOn.empty() &&
            line.compare(0, FScript.StallOn.size(), FScript.StallOn) == 0) {
            // Reads nothing more (the gateway's close, behind the unread lines, cannot
            // arrive) until the test has seen what it waits for.
            {
                std::unique_lock<std::mutex> lock(FLock);
                FChanged.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                  [this] { return FResumed; });
            }
            Record(index, kStalledMark);
            connection.Close();
            return false;
        }
        return true;
    }

    void Serve(TTcpConnection& connection) {
        std::size_t index;
        {
            std::lock_guard<std::mutex> lock(FLock);
            index = FTranscripts.size();
            FTranscripts.emplace_back();
        }
        connection.SetReadTimeout(kPatienceMs);
        try {
            connection.SetNoDelay(true);
            Converse(connection, index);
        } catch (const EConnClosedGracefully&) {
            Record(index, kClosedMark);
        } catch (const std::exception&) {
            Record(index, "<failed>");
        }
        std::lock_guard<std::mutex> lock(FLock);
        ++FEnded;
        FChanged.notify_all();
    }

    void Converse(TTcpConnection& connection, std::size_t index) {
        connection.WriteLine(FScript.Greeting);
        std::string line;
        for (;;) {
            if (!Take(connection, index, line))
                return;
            const std::string verb = Upper(line.substr(0, line.find(' ')));
            if (verb == "EHLO" || verb == "HELO") {
                connection.WriteLine(FScript.EhloReply);
            } else if (verb == "VRFY") {
                connection.WriteLine(FScript.VrfyReply);
            } else if (verb == "MAIL") {
                connection.WriteLine(FScript.MailReply);
            } else if (verb == "RCPT") {
                if (FScript.RcptDelayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(FScript.RcptDelayMs));
                auto found = FScript.RcptReplies.find(AngleAddress(line));
                connection.WriteLine(found != FScript.RcptReplies.end() ? found->second
                                                                        : FScript.RcptReply);
            } else if (verb == "DATA") {
                connection.WriteLine(FScript.DataReply);
                if (FScript.DataReply.compare(0, 3, "354") != 0)
                    continue;
                do {
                    if (!Take(connection, index, line))
                        return;
                } while (line != ".");
                std::size_t end;
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    ++FMessages;
                    FChanged.notify_all();
                    end = FEnds.size();
                    if (FScript.Record)
                        FEnds.push_back({std::chrono::steady_clock::now(), {}});
                }
                if (FScript.EndDelayMs == TFakeSmtpScript::kNeverAnswers)
                    continue;
                if (FScript.EndDelayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(FScript.EndDelayMs));
                if (FScript.Record) {
                    // Noted before the reply goes out, so that nothing can see the reply
                    // before the moment is there.
                    std::lock_guard<std::mutex> lock(FLock);
                    FEnds[end].AnsweredAt = std::chrono::steady_clock::now();
                }
                connection.WriteLine(FScript.EndReply);
            } else if (verb == "QUIT") {
                if (!FScript.AnswersQuit)
                    continue;
                connection.WriteLine("221 bye");
                return;
            } else if (verb == "RSET" || verb == "NOOP") {
                connection.WriteLine("250 ok");
            } else {
                connection.WriteLine("500 unknown command");
            }
        }
    }

    TFakeSmtpScript FScript;
    TTcpServer FServer;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::vector<std::string>> FTranscripts;
    std::size_t FEnded = 0;
    std::size_t FMessages = 0;
    std::vector<TFakeSmtpEnd> FEnds;
    bool FResumed = false;
};

// An SMTP client on one connection.
class TSmtpTestClient {
public:
    TSmtpTestClient(std::uint16_t port, int patienceMs)
        : FConnection(ConnectTcp("127.0.0.1", port, patienceMs)) {
        FConnection->SetReadTimeout(patienceMs);
        FConnection->SetWriteTimeout(patienceMs);
        FConnection->SetNoDelay(true); // each command goes out at once
    }

    // One whole reply, its lines joined by "\r\n".
    std::string Reply() {
        std::string reply;
        for (;;) {
            std::string line = FConnection->ReadLine();
            if (!reply.empty())
                reply += "\r\n";
            reply += line;
            if (line.size() < 4 || line[3] != '-')
                return reply;
        }
    }
    std::string Command(const std::string& line) {
        FConnection->WriteLine(line);
        return Reply();
    }
    void Send(const std::string& line) { FConnection->WriteLine(line); }
    void SendBytes(const std::string& bytes) { FConnection->Write(bytes); }

    // Whether the other end closes the connection before sending anything more.
    bool SeesTheClose() {
        try {
            FConnection->ReadLine();
        } catch (const ESocketError&) {
            return !FConnection->IsConnected();
        }
        return false;
    }

    TTcpConnection& Connection() { return *FConnection; }

private:
    std::unique_ptr<TTcpConnection> FConnection;
};

} // namespace pw::test
