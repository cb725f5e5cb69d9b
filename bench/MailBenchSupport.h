// What the mail benchmarks share: their messages, the SMTP client dialogue and the
// removal of the protocol logs a run writes.
#pragma once

#include "tests/support/FakeSmtpHost.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace pw::bench {

// A message of at most bytes: a Subject line, then lines of 76 characters and CR LF.
// None begins with a dot, so it is dot-stuffed as it stands.
inline std::string LinesMessage(std::size_t bytes) {
    const std::string line = std::string(76, 'm') + "\r\n";
    std::string message = "Subject: benchmark\r\n\r\n";
    while (message.size() + line.size() <= bytes)
        message += line;
    return message;
}

// One message on a new connection to port: greeting, EHLO, MAIL, RCPT per recipient,
// DATA, the message, QUIT; raises when an answer is not the expected one.
inline void SendSmtpMessage(std::uint16_t port, int recipients, const std::string& message,
                            int patienceMs) {
    pw::test::TSmtpTestClient client(port, patienceMs);
    auto expect = [](const std::string& reply, const char* code, const char* what) {
        if (reply.rfind(code, 0) != 0)
            throw std::runtime_error(std::string(what) + " answered " + reply);
    };
    expect(client.Reply(), "220", "greeting");
    expect(client.Command("EHLO bench.example"), "250", "EHLO");
    expect(client.Command("MAIL FROM:<s@x.example>"), "250", "MAIL");
    for (int i = 0; i < recipients; ++i)
        expect(client.Command("RCPT TO:<r" + std::to_string(i) + "@x.example>"), "250", "RCPT");
    expect(client.Command("DATA"), "354", "DATA");
    client.SendBytes(message + ".\r\n");
    expect(client.Reply(), "250", "the final dot");
    client.Command("QUIT");
}

// Removes every protocol log (".log") below folder, so that a long run's folder stays small.
inline void RemoveProtocolLogs(const std::string& folder) {
    std::error_code ignored;
    for (const auto& file : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (file.path().extension() == ".log")
            std::filesystem::remove(file.path(), ignored);
    }
}

} // namespace pw::bench
