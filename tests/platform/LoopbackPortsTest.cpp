// The address where nothing listens that the tests hand out must stay so while other tests
// run beside the one that asked for it.
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TcpServer.h"
#include "support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace pw {
namespace {

std::uint16_t PortOf(const std::string& address) {
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

TEST(LoopbackPorts, NothingCanListenAtAnUnusedAddress) {
    const std::string address = test::UnusedAddress();
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    const std::uint16_t port = PortOf(address);
    ASSERT_NE(port, 0);

    // A server of another test, binding the port as every server of ours does.
    TTcpServer other;
    other.SetBinding("127.0.0.1", port);
    try {
        other.Activate();
        FAIL() << "another listener took " << address;
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE) << e.what();
    }
    try {
        ConnectTcp("127.0.0.1", port, 5000);
        FAIL() << "connected to " << address;
    } catch (const EConnectError& e) {
        EXPECT_EQ(e.ErrorCode(), ECONNREFUSED) << e.what();
    }
    EXPECT_NE(test::UnusedAddress(), address) << "each call holds a port of its own";
}

} // namespace
} // namespace pw
