#include "platform/net/TcpClient.h"

#include "platform/net/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pw {
namespace {

// A socket on 127.0.0.1 and a free port; listening with the given queue, or only bound
// (so that the port is taken but refuses connections).
class TLocalSocket {
public:
    explicit TLocalSocket(int listenQueue) : FFd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listenQueue >= 0) {
            EXPECT_EQ(listen(FFd, listenQueue), 0);
        }
        getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ~TLocalSocket() { close(FFd); }
    std::uint16_t Port() const { return FPort; }

private:
    int FFd;
    std::uint16_t FPort = 0;
};

TEST(TcpClient, ConnectsToAListener) {
    TLocalSocket listener(4);
    auto conn = ConnectTcp("127.0.0.1", listener.Port(), 5000);
    EXPECT_EQ(conn->Host(), "127.0.0.1");
    EXPECT_EQ(conn->Port(), listener.Port());
    EXPECT_EQ(conn->PeerPort(), listener.Port());
    EXPECT_TRUE(conn->IsConnected());
}

TEST(TcpClient, AClosedPortIsRefusedAtOnce) {
    TLocalSocket boundOnly(-1);
    try {
        ConnectTcp("127.0.0.1", boundOnly.Port(), 30000);
        FAIL() << "connected to a port nobody listens on";
    } catch (const EConnectTimeout& e) {
        FAIL() << "waited for the time-out: " << e.what();
    } catch (const EConnectError& e) {
        EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
}

TEST(TcpClient, ConnectTimesOutWhenTheListenQueueIsFull) {
    // A listener that never accepts: once its queue is full the system leaves further
    // connection requests unanswered, so a connect can only time out.
    TLocalSocket listener(0);
    std::vector<std::unique_ptr<TTcpConnection>> queued;
    for (int i = 0; i < 16; ++i) {
        try {
            queued.push_back(ConnectTcp("127.0.0.1", listener.Port(), 200));
        } catch (const EConnectTimeout& e) {
            EXPECT_EQ(e.ErrorCode(), ETIMEDOUT);
            SUCCEED() << "timed out after " << queued.size() << " queued connections";
            return;
        }
    }
    GTEST_SKIP() << "this system answers connection requests past a full listen queue";
}

} // namespace
} // namespace pw
