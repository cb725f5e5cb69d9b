/*
 * Tests SplitHostPort's parsing of "host:port" text against a default port of 110, and checks that
 * TThreadSafeObject can be locked twice by one thread and is then free for others.
 */
#include "service/Common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace pw {
namespace {

// Any non-digit after the colon, or nothing, gives the default. A digit-only port above 65535
// reads as 65536, even for 99999 or 20 digits.
TEST(Common, SplitHostPort) {
    struct Case {
        const char* label;
        std::string text;
        std::string wantHost;
        int wantPort;
    } cases[] = {
        {"no colon", "mail.example.com", "mail.example.com", 110},
        {"host and port", "mail.example.com:2525", "mail.example.com", 2525},
        {"colon and port only", ":25", "", 25},
        {"colon and nothing", "mail.example.com:", "mail.example.com", 110},
        {"letters after digits", "host:25x", "host", 110},
        {"plus sign", "host:+25", "host", 110},
        {"minus sign", "host:-1", "host", 110},
        {"blank before digits", "host: 25", "host", 110},
        {"second colon", "host:25:26", "host", 110},
        {"highest port", "host:65535", "host", 65535},
        {"beyond the port range: a number all the same", "host:65536", "host", 65536},
        {"five digits beyond the range", "host:99999", "host", 65536},
        {"huge number", "host:99999999999999999999", "host", 65536},
        {"port 0", "host:0", "host", 0},
        {"leading zeros", "host:00025", "host", 25},
        {"empty", "", "", 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The stale starting values show that both outputs are written in every case, the default
        // included.
        std::string host = "stale";
        int port = -7;
        SplitHostPort(c.text, 110, host, port);
        EXPECT_EQ(host, c.wantHost);
        EXPECT_EQ(port, c.wantPort);
    }
}

// True when another thread can take and release the lock, tried with a bounded wait
// (a thread left waiting on a held lock is abandoned, not joined).
bool IsFreeForOtherThreads(TThreadSafeObject& object) {
    // The promise is shared with the detached thread, so that thread can still set it after a
    // timed-out call has returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([&object, done] {
        object.Lock();
        object.Unlock();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// Two Lock calls need two Unlock calls; only after both is the object free for another thread.
TEST(Common, ThreadSafeObjectIsReentrant) {
    TThreadSafeObject object;
    object.Lock();
    object.Lock();
    object.Unlock();
    object.Unlock();
    EXPECT_TRUE(IsFreeForOtherThreads(object));
}

} // namespace
} // namespace pw
