/*
 * Tests the route table, which maps a key, matched without regard to case, to a server and drops
 * entries older than the gateway's cache lifetime in seconds. A fake tick clock installed for each
 * test supplies the time, so ages and the purge rule are driven by Set and Advance. A lookup runs
 * a purge when more than 60000 ms have passed since the last one, and Purge forces one at any
 * time. Entries stay in the order they were added, and repeated keys are kept side by side.
 */
#include "service/RouteTable.h"

#include "platform/clock/TickCount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pw {
namespace {

// A gateway element with a given "cache" text and a tick count the test moves.
class RouteTableTest : public ::testing::Test {
protected:
    // FTicks must be declared before FUseTicks: members are initialised in declaration order, and
    // FUseTicks installs FTicks as the clock. The clock starts at 1000 unless a test moves it.
    explicit RouteTableTest(uint32_t start = 1000) : FTicks(start), FUseTicks(FTicks) {}

    // Each call replaces FDoc's content; the element returned lives inside FDoc.
    TXmlElement* Gateway(const std::string& cache) {
        FDoc.SetValue("<config><gateway type=\"smtp\"><cache>" + cache +
                      "</cache></gateway></config>");
        return FDoc.Root()->FindChild("gateway");
    }

    TXmlDocument FDoc;
    TFakeTickClock FTicks;
    TScopedTickClock FUseTicks;
};

TEST_F(RouteTableTest, KeysMatchWithoutCaseAndTheOlderEntryWins) {
    // A lookup gives the first entry added for a key, so the later mx2 entry stays behind
    // mx1:2525.
    TRouteTable table(Gateway("3600"));
    EXPECT_EQ(table.Lookup("bob@example.org"), "");
    table.AddRoute("Bob@Example.ORG", "mx1:2525");
    table.AddRoute("bob@example.org", "mx2");
    EXPECT_EQ(table.Lookup("BOB@example.org"), "mx1:2525");
    EXPECT_EQ(table.Entries().Count(), 2u) << "a second route for a key is added, not merged";
}

TEST_F(RouteTableTest, ExpiryHappensOnlyWhenAPurgeIsDue) {
    struct Case {
        const char* label;
        std::string cache;
        uint32_t addAfter;    // ms after construction (the last purge)
        uint32_t lookupAfter; // ms after construction
        bool found;
    } cases[] = {
        {"zero cache: kept until a purge is due", "0", 0, 60000, true},
        {"zero cache: dropped by the first due purge", "0", 0, 60001, false},
        {"expired but purged 30 s ago", "20", 0, 30000, true},
        {"expired and a purge is due", "20", 0, 61000, false},
        {"young enough when the purge runs", "120", 0, 61000, true},
        {"not a number means one hour", "soon", 0, 3599000, true},
        {"negative lifetime drops at the first due purge", "-1", 60000, 60001, false},
        {"a huge cache does not wrap to a short lifetime", "4294968", 0, 61000, true},
    };
    // Construction counts as the last purge. At 60000 ms the zero-lifetime entry survives and at
    // 60001 ms it goes. In the last case, 4294968 s × 1000 = 4294968000 ms, which is 704 over
    // 2^32, so a 32-bit product would leave a 704 ms lifetime and drop the 61000 ms old entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case restarts at tick 1000, so every offset is measured from the table's
        // construction.
        FTicks.Set(1000);
        TRouteTable table(Gateway(c.cache));
        FTicks.Advance(c.addAfter);
        table.AddRoute("key", "host");
        FTicks.Set(1000 + c.lookupAfter);
        EXPECT_EQ(table.Lookup("key") == "host", c.found);
    }
}

TEST_F(RouteTableTest, PurgesAtMostOncePerMinute) {
    TRouteTable table(Gateway("10"));
    table.AddRoute("a", "h1");
    // Just past one minute, so the next lookup purges, and a, now 60001 ms old, is past its 10 s
    // lifetime.
    FTicks.Advance(60001);
    table.AddRoute("b", "h2"); // young at the purge below
    EXPECT_EQ(table.Lookup("a"), "") << "the due purge dropped the old entry";
    // b is now past its 10 s lifetime too, but the last purge ran only 30000 ms ago, so no purge
    // is due and b is still found.
    FTicks.Advance(30000);
    EXPECT_EQ(table.Lookup("b"), "h2") << "40 s old but the last purge was 30 s ago";
}

TEST_F(RouteTableTest, AgesSurviveAWrapOfTheTickCount) {
    FTicks.Set(0xFFFFFFF0u);
    TRouteTable table(Gateway("100"));
    table.AddRoute("key", "host");
    // Ages are unsigned 32-bit differences of ticks: 0x10 − 0xFFFFFFF0 wraps to 0x20.
    FTicks.Advance(0x20); // wrapped
    EXPECT_EQ(table.Entries().Items(0).Age(), 0x20);
    // Now 61032 ms old: the lookup's due purge runs but keeps the entry, which is inside 100 s.
    FTicks.Advance(61000);
    EXPECT_EQ(table.Lookup("key"), "host") << "61 s old, lifetime 100 s";
    FTicks.Advance(40000);
    // At 101032 ms the entry has expired, but the lookup's purge ran only 40000 ms ago, so Purge
    // is called to force one.
    table.Purge();
    EXPECT_EQ(table.Lookup("key"), "");
}

// Many keys, some routed twice: each lookup still gives a key's oldest unexpired entry
// whatever the capitals, and a purge drops exactly the entries past their lifetime.
TEST_F(RouteTableTest, ManyEntriesKeepTheOldestFirstAndExpireByAge) {
    constexpr int kKeys = 10000;
    constexpr uint32_t kSpacing = 10; // ms between two additions
    TRouteTable table(Gateway("100"));
    for (int i = 0; i < kKeys; ++i) {
        table.AddRoute("User" + std::to_string(i), "old" + std::to_string(i));
        FTicks.Advance(kSpacing);
    }
    // These are added at the same tick, 100000 ms after construction, with keys differing only in
    // case, so each even key gets a second, younger entry behind its first.
    for (int i = 0; i < kKeys; i += 2)
        table.AddRoute("user" + std::to_string(i), "new" + std::to_string(i));
    ASSERT_EQ(table.Entries().Count(), size_t{kKeys + kKeys / 2});
    EXPECT_EQ(table.Entries().Items(kKeys).Server, "new0") << "kept in the order of addition";

    // The first lookup purges; an old entry made at i * 10 ms is then 160001 - i * 10 ms old,
    // past the 100 s lifetime up to key 6000.
    FTicks.Advance(60001);
    // After the 60001 ms advance, old entry i is 160001 − 10·i ms old: 100001 for i = 6000 and
    // 99991 for i = 6001. Every new entry is 60001 ms old and stays.
    int dropped = 0;
    for (int i = 0; i < kKeys; ++i) {
        SCOPED_TRACE(i);
        const std::string key = "USER" + std::to_string(i);
        const bool expired = i <= 6000;
        dropped += expired;
        if (!expired)
            EXPECT_EQ(table.Lookup(key), "old" + std::to_string(i));
        else if (i % 2 == 0)
            EXPECT_EQ(table.Lookup(key), "new" + std::to_string(i)) << "the younger one is next";
        else
            EXPECT_EQ(table.Lookup(key), "");
    }
    // 6001 old entries were dropped, leaving 15000 − 6001 = 8999.
    EXPECT_EQ(table.Entries().Count(), size_t{kKeys + kKeys / 2 - dropped});
    EXPECT_EQ(table.Entries().Items(0).Key, "User6001") << "the oldest left comes first";

    // Key 1 is odd and had only one entry, already dropped, so this adds a fresh one.
    table.AddRoute("USER1", "again");
    EXPECT_EQ(table.Lookup("user1"), "again") << "a dropped key can be routed anew";
}

TEST_F(RouteTableTest, ConcurrentSessionsShareOneTable) {
    TRouteTable table(Gateway("3600"));
    constexpr int kThreads = 8, kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lifetime is one hour and the clock never moves, so Purge drops nothing. Each lookup
        // follows the thread's own AddRoute for that key, so it cannot come back empty.
        threads.emplace_back([&table, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string key = "user" + std::to_string(i % 50);
                table.AddRoute(key, "host" + std::to_string(t));
                EXPECT_NE(table.Lookup(key), "");
                if (i % 100 == 0)
                    table.Purge();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Every AddRoute adds an entry even for a repeated key: 8 × 500 = 4000.
    EXPECT_EQ(table.Entries().Count(), size_t{kThreads * kRounds});
}

} // namespace
} // namespace pw
