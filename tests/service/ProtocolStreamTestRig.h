// The fixture of the protocol stream's tests: a stream on one end of a loopback
// connection, its protocol log in a temporary data folder and read back without time
// stamps.
#pragma once

#include "platform/net/TcpClient.h"
#include "service/ProtocolStream.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::test {

// Generous bound for waits that normally end at once; reaching it fails the test.
inline constexpr int kPatienceMs = 10000;

// The lines of a protocol log without their time stamps ("hh:nn:ss ").
inline std::vector<std::string> LoggedLines(const std::string& name) {
    std::string text = ReadFile(name);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back("unterminated: " + text.substr(start));
            break;
        }
        lines.push_back(text.substr(start + 9, end - start - 9));
        start = end + 2;
    }
    return lines;
}

// The lines of a live stream's protocol log, once what waits in its buffer is written.
inline std::vector<std::string> LoggedLines(TProtocolStream& stream) {
    stream.FlushLog();
    return LoggedLines(stream.ProtocolLogName);
}

// A stream on the accepted end of a loopback connection; Peer is the end the test
// drives. The data folder, and so the protocol log, is a temporary one.
class TProtocolStreamFixture : public ::testing::Test {
protected:
    TProtocolStreamFixture() {
        auto pair = ConnectLoopbackPair();
        Peer = std::move(pair.first);
        Conn = std::move(pair.second);
        Peer->SetReadTimeout(kPatienceMs);
        Conn->SetReadTimeout(kPatienceMs);
        Stream = std::make_unique<TProtocolStream>(Conn.get());
    }

    std::string LogFolder() const { return FData.Path() + "/VeltraneGateway"; }

    test::TTempDataFolder FData;
    std::unique_ptr<TTcpConnection> Peer;
    std::unique_ptr<TTcpConnection> Conn;
    std::unique_ptr<TProtocolStream> Stream;
};

} // namespace pw::test
