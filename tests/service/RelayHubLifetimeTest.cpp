#include "service/Relay.h"

#include "platform/net/TcpClient.h"
#include "support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace pw {
namespace {

constexpr int kPatienceMs = 10000;

// Client <-> Own ==relay== Other <-> Host, the relay on a hub; the test drives Client and Host.
struct TRelayEnds {
    TRelayEnds() {
        std::tie(Client, Own) = ConnectLoopbackPair();
        std::tie(Other, Host) = ConnectLoopbackPair();
        Host->SetReadTimeout(kPatienceMs);
    }
    std::unique_ptr<TTcpConnection> Client, Own, Other, Host;
};

// A copy of a socket's descriptor, as a child process forked meanwhile holds one.
struct TDescriptorCopy {
    explicit TDescriptorCopy(int fd) : Fd(dup(fd)) {}
    ~TDescriptorCopy() {
        if (Fd >= 0)
            close(Fd);
    }
    TDescriptorCopy(const TDescriptorCopy&) = delete;
    TDescriptorCopy& operator=(const TDescriptorCopy&) = delete;
    int Fd;
};

class TCountedEnd : public TRelayed {
public:
    explicit TCountedEnd(std::atomic<int>& ended) : FEnded(ended) {}
    void RelayEnded(std::exception_ptr) override { ++FEnded; }

private:
    std::atomic<int>& FEnded;
};

// A relayed socket can stay open in the kernel after the relay has closed its descriptor:
// a process forked at that moment holds a copy of every descriptor until its exec. The
// hub must stop waiting on such a socket before it frees the relay, or the socket's next
// event names freed memory.
TEST(RelayHubLifetimeTest, ASocketStillOpenElsewhereNamesNoFreedRelay) {
    std::atomic<int> ended{0};
    TRelayEnds first;
    std::vector<std::unique_ptr<TRelayEnds>> later;
    for (std::size_t i = 0; i < TRelayHub::kThreads; ++i)
        later.push_back(std::make_unique<TRelayEnds>());
    const TDescriptorCopy ownCopy(first.Own->Descriptor());
    const TDescriptorCopy otherCopy(first.Other->Descriptor());
    ASSERT_GE(ownCopy.Fd, 0);
    ASSERT_GE(otherCopy.Fd, 0);
    auto hub = std::make_unique<TRelayHub>();
    hub->Add(*first.Own, *first.Other, 0, std::make_unique<TCountedEnd>(ended));
    // The client's close ends the relay; a late line of the host then arrives at a socket
    // the relay has closed and the copy keeps open.
    first.Client->Close();
    ASSERT_TRUE(test::Eventually([&] { return ended.load() == 1; }));
    EXPECT_EQ(first.Own->Descriptor(), -1);
    first.Host->WriteLine("late");

    // Relays on every thread of the hub: each line through them takes a wait of its thread
    // begun after the first relay was freed, and the second line one begun after every
    // event of that wait was served.
    for (auto& ends : later)
        hub->Add(*ends->Own, *ends->Other, 0, std::make_unique<TCountedEnd>(ended));
    const std::string failure = test::Failure([&] {
        for (const char* line : {"a1 NOOP", "a2 NOOP"}) {
            for (auto& ends : later) {
                ends->Client->WriteLine(line);
                EXPECT_EQ(ends->Host->ReadLine(), line);
            }
        }
    });
    if (!failure.empty()) {
        // A thread of the hub that served the freed relay may wait on its lock for good, and
        // stopping the hub would wait for it: the hub and what its relays use are left alone.
        ADD_FAILURE() << "a line did not come through the hub: " << failure;
        hub.release();
        for (auto& ends : later)
            ends.release();
        return;
    }
    EXPECT_EQ(hub->Count(), TRelayHub::kThreads);
    hub.reset();
    EXPECT_EQ(ended.load(), static_cast<int>(1 + TRelayHub::kThreads));
}

} // namespace
} // namespace pw
