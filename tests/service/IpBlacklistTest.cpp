/*
 * Tests TIpBlacklist as a table of per-address refusals that are kept for cacheFor and block an
 * address once there are more than failCount of them, with both settings read from a
 * dictionaryAttack XML element. The fixture installs a fake tick clock starting at 5000, so time
 * moves only when a test calls Advance or Set. Tests feed refusals through Fail or RecordFailure
 * and read the verdict through IsAllowed, whose walk also drops expired refusals. Whitelisted
 * addresses are never recorded, and reloading settings keeps both the recorded refusals and the
 * earlier whitelist patterns.
 */
#include "service/IpBlacklist.h"

#include "platform/clock/TickCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pw {
namespace {

// A blacklist of its own (not the global one) and a tick count the test moves.
class IpBlacklistTest : public ::testing::Test {
protected:
    // FUseTicks is built from FTicks, and members are built in declaration order, so FTicks, which
    // is declared first, exists before the scoped clock takes it over.
    IpBlacklistTest() : FTicks(5000), FUseTicks(FTicks) {}

    // Applies a dictionaryAttack element written as XML text.
    void Load(const std::string& dictionaryAttack) {
        // The element is wrapped in config and rules so that it is found by the same FindChild
        // path a full configuration would use.
        FDoc.SetValue("<config><rules>" + dictionaryAttack + "</rules></config>");
        FList.LoadSettings(FDoc.Root()->FindChild("rules")->FindChild("dictionaryAttack"));
    }
    void Fail(const std::string& address, int times) {
        for (int i = 0; i < times; ++i)
            FList.RecordFailure(address);
    }

    TXmlDocument FDoc;
    TFakeTickClock FTicks;
    TScopedTickClock FUseTicks;
    // FList is declared last, so it is destroyed first, while the fake clock is still installed.
    TIpBlacklist FList;
};

TEST_F(IpBlacklistTest, DefaultsBlockTheEleventhRefusalForHalfAnHour) {
    Load("<dictionaryAttack/>");
    // Defaults: CacheFor is in milliseconds (1800000 is 30 minutes), and an address is blocked
    // only when its count exceeds FailCount.
    EXPECT_EQ(FList.CacheFor(), 1800000);
    EXPECT_EQ(FList.FailCount(), 10);
    Fail("10.0.0.1", 10);
    EXPECT_TRUE(FList.IsAllowed("10.0.0.1")) << "ten refusals still pass";
    FTicks.Advance(1000);
    Fail("10.0.0.1", 1);
    EXPECT_FALSE(FList.IsAllowed("10.0.0.1")) << "the eleventh blocks";
    EXPECT_TRUE(FList.IsAllowed("10.0.0.2")) << "counts are per address";
    EXPECT_TRUE(FList.IsAllowed("10.0.0.10")) << "addresses compare as whole texts";

    // The ten refusals are at tick 5000 and the eleventh at 6000; after this advance the clock
    // reads 1805000, so the ten are exactly 1800000 old and still count, making 11 > 10.
    FTicks.Advance(1800000 - 1000);
    EXPECT_FALSE(FList.IsAllowed("10.0.0.1")) << "exactly CacheFor old still counts";
    FTicks.Advance(1);
    EXPECT_TRUE(FList.IsAllowed("10.0.0.1")) << "the first ten aged out";
    // After one more millisecond the ten have aged out, and the IsAllowed call above removed them,
    // so only the refusal at tick 6000 remains.
    EXPECT_EQ(FList.FailureCount(), 1u) << "expired refusals are dropped by the walk";
}

// Each case uses a fresh list, but the shared clock keeps moving, so after is measured from each
// case's own refusals. A list whose settings were never loaded behaves like cacheFor 0 and
// failCount 0. cacheFor is given in seconds: 60 becomes 60000 ms, so with three refusals over
// failCount 2, the refusals have expired after 60001 ms.
TEST_F(IpBlacklistTest, SettingsAndTheirLimits) {
    struct Case {
        const char* label;
        std::string element;
        int failures;
        uint32_t after; // ms between the refusals and the test
        bool allowed;
    } cases[] = {
        {"no settings: a refusal counts only at its own tick", "", 1, 0, false},
        {"no settings: one tick later it is gone", "", 1, 1, true},
        {"failCount 0 blocks from the first refusal",
         "<dictionaryAttack><failCount>0</failCount></dictionaryAttack>", 1, 0, false},
        {"a negative failCount is the default: a client that never failed is served",
         "<dictionaryAttack><failCount>-3</failCount></dictionaryAttack>", 0, 0, true},
        {"a negative failCount is the default: ten refusals still pass",
         "<dictionaryAttack><failCount>-3</failCount></dictionaryAttack>", 10, 0, true},
        {"a negative cacheFor is the default: a refusal still counts later",
         "<dictionaryAttack><cacheFor>-5</cacheFor><failCount>0</failCount></dictionaryAttack>", 5,
         1799999, false},
        {"texts that are no numbers give the defaults",
         "<dictionaryAttack><cacheFor>x</cacheFor><failCount>1e2</failCount></dictionaryAttack>",
         11, 1799999, false},
        {"short cacheFor",
         "<dictionaryAttack><cacheFor>60</cacheFor><failCount>2</failCount></dictionaryAttack>", 3,
         60001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TIpBlacklist list;
        // An empty element means LoadSettings is never called, which exercises the unloaded state.
        if (!c.element.empty()) {
            FDoc.SetValue("<config><rules>" + c.element + "</rules></config>");
            list.LoadSettings(FDoc.Root()->FindChild("rules")->FindChild("dictionaryAttack"));
        }
        for (int i = 0; i < c.failures; ++i)
            list.RecordFailure("192.0.2.7");
        FTicks.Advance(c.after);
        EXPECT_EQ(list.IsAllowed("192.0.2.7"), c.allowed);
    }
}

// A count or a time that is no usable whole number takes its default, and the settings say
// so, one line for each, for the day log; usable and missing ones say nothing.
TEST_F(IpBlacklistTest, UnusableNumbersAreNamedForTheDayLog) {
    // CacheFor reports milliseconds while the note names the default in seconds (1800). An empty
    // cacheFor gets a note but a missing one does not. 99999999999 does not fit the int32_t count,
    // so it is reported as unusable.
    struct Case {
        const char* element;
        int64_t cacheFor;
        int32_t failCount;
        std::vector<std::string> notes;
    } const cases[] = {
        {"<dictionaryAttack/>", 1800000, 10, {}},
        {"<dictionaryAttack><cacheFor>600</cacheFor><failCount>0</failCount></dictionaryAttack>",
         600000,
         0,
         {}},
        {"<dictionaryAttack><failCount>-3</failCount></dictionaryAttack>",
         1800000,
         10,
         {"Dictionary attack: failCount \"-3\" is no whole number of at least 0; 10 is used"}},
        {"<dictionaryAttack><cacheFor>ten minutes</cacheFor><failCount>1e2</failCount>"
         "</dictionaryAttack>",
         1800000,
         10,
         {"Dictionary attack: cacheFor \"ten minutes\" is no whole number of at least 0; 1800 is "
          "used",
          "Dictionary attack: failCount \"1e2\" is no whole number of at least 0; 10 is used"}},
        {"<dictionaryAttack><cacheFor/><failCount>99999999999</failCount></dictionaryAttack>",
         1800000,
         10,
         {"Dictionary attack: cacheFor \"\" is no whole number of at least 0; 1800 is used",
          "Dictionary attack: failCount \"99999999999\" is no whole number of at least 0; 10 is "
          "used"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        TIpBlacklist list;
        FDoc.SetValue(std::string("<config><rules>") + c.element + "</rules></config>");
        EXPECT_EQ(list.LoadSettings(FDoc.Root()->FindChild("rules")->FindChild("dictionaryAttack")),
                  c.notes);
        EXPECT_EQ(list.CacheFor(), c.cacheFor);
        EXPECT_EQ(list.FailCount(), c.failCount);
    }
}

TEST_F(IpBlacklistTest, WhitelistedAddressesAreNeverRecorded) {
    // Five pattern forms are whitelisted here: a network with a prefix length, an =~ expression,
    // ~* (the negation of a wildcard matching everything, so it exempts nobody), ? wildcards under
    // an element of any name, and a CDATA section.
    Load("<dictionaryAttack><failCount>0</failCount><whitelist>"
         "<address>10.0.0.0/8</address><!-- * --><address>=~^192\\.168\\.</address>"
         "<address>~*</address><anyname>172.16.0.?</anyname>"
         "<address><![CDATA[203.0.113.*]]></address>"
         "</whitelist></dictionaryAttack>");
    EXPECT_EQ(FList.Whitelist().size(), 5u) << "a comment is no pattern";
    struct Case {
        const char* address;
        bool whitelisted;
    } cases[] = {
        {"10.1.2.3", true},     {"192.168.4.5", true}, {"172.16.0.9", true},
        {"172.16.0.10", false}, {"11.0.0.1", false},   {"203.0.113.5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(FList.IsWhitelisted(c.address), c.whitelisted);
        FList.RecordFailure(c.address);
        // With failCount 0, one recorded refusal blocks, so an address stays allowed only if
        // RecordFailure skipped it.
        EXPECT_EQ(FList.IsAllowed(c.address), c.whitelisted);
    }
}

// A mistyped expression in the whitelist exempts nobody, negated or not; a negated one that
// compiles exempts every address it does not match.
TEST_F(IpBlacklistTest, WhitelistExpressionsThatDoNotCompileExemptNobody) {
    struct Case {
        const char* pattern;
        const char* address;
        bool whitelisted;
    } cases[] = {
        {"~=~a**", "1.2.3.4", false},   {"~=~^*", "1.2.3.4", false},
        {"~=~10[", "1.2.3.4", false},   {"=~1[", "1[", false},
        {"~=~^10\\.", "1.2.3.4", true}, {"~=~^10\\.", "10.2.3.4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.address);
        TIpBlacklist list;
        FDoc.SetValue(std::string("<config><rules><dictionaryAttack><failCount>0</failCount>"
                                  "<whitelist><address>") +
                      c.pattern + "</address></whitelist></dictionaryAttack></rules></config>");
        list.LoadSettings(FDoc.Root()->FindChild("rules")->FindChild("dictionaryAttack"));
        EXPECT_EQ(list.IsWhitelisted(c.address), c.whitelisted);
        list.RecordFailure(c.address);
        EXPECT_EQ(list.IsAllowed(c.address), c.whitelisted) << "blocked unless whitelisted";
    }
}

TEST_F(IpBlacklistTest, RefusalsExpireRightAcrossATickWrap) {
    Load("<dictionaryAttack><cacheFor>60</cacheFor><failCount>0</failCount></dictionaryAttack>");
    // Adding 0x200 to 0xFFFFFF00 wraps the 32-bit tick count to 0x100, so the refusal's age must
    // come out as 512 ms and not as a huge or negative gap.
    FTicks.Set(0xFFFFFF00u);
    Fail("10.9.9.9", 1);
    FTicks.Advance(0x200); // wrapped, 512 ms later
    EXPECT_FALSE(FList.IsAllowed("10.9.9.9"));
    // The age is now 60512 ms, which is past the 60000 ms window.
    FTicks.Advance(60000);
    EXPECT_TRUE(FList.IsAllowed("10.9.9.9"));
}

TEST_F(IpBlacklistTest, WhitelistPatternsAccumulateOverLoads) {
    Load("<dictionaryAttack><whitelist><address>a</address><address/></whitelist>"
         "</dictionaryAttack>");
    Load("<dictionaryAttack><whitelist><address>b</address></whitelist></dictionaryAttack>");
    // Loads append patterns and never clear them, and an empty address element is kept as an empty
    // pattern.
    EXPECT_EQ(FList.Whitelist(), (std::vector<std::string>{"a", "", "b"}));
}

// An attack from many addresses: each address is still judged by its own refusals within
// cacheFor, the oldest expire first, and a whitelisted address is never recorded.
TEST_F(IpBlacklistTest, ManyAddressesKeepTheirOwnCountsAndExpiry) {
    Load("<dictionaryAttack><cacheFor>60</cacheFor><failCount>3</failCount>"
         "<whitelist><address>192.168.0.0/16</address></whitelist></dictionaryAttack>");
    constexpr int kAddresses = 10000;
    auto address = [](int i) {
        return "198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    };
    // Phase one: i % 5 refusals each; 30 s later, phase two: four more where i % 3 == 0.
    for (int i = 0; i < kAddresses; ++i)
        Fail(address(i), i % 5);
    // The whitelisted address is never recorded, so its 100 refusals stay out of FailureCount.
    Fail("192.168.1.1", 100);
    FTicks.Advance(30000);
    size_t phaseTwo = 0;
    for (int i = 0; i < kAddresses; i += 3) {
        Fail(address(i), 4);
        // 3334 indices are multiples of 3 below 10000, so phaseTwo ends at 13336.
        phaseTwo += 4;
    }
    struct Case {
        const char* label;
        uint32_t advance; // ms since the previous case
        bool phaseOne;    // whose refusals still count
        bool phaseTwo;
    } cases[] = {
        {"both phases count", 0, true, true},
        {"phase one exactly cacheFor old still counts", 30000, true, true},
        {"phase one expired", 1, false, true},
        {"everything expired", 30000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FTicks.Advance(c.advance);
        for (int i = 0; i < kAddresses; ++i) {
            // With failCount 3, i = 4 is blocked by phase one alone (4), but allowed once phase
            // one expires. i = 3 has 3 + 4 = 7, and it stays blocked on phase two's 4 until phase
            // two also expires.
            const int count = (c.phaseOne ? i % 5 : 0) + (c.phaseTwo && i % 3 == 0 ? 4 : 0);
            ASSERT_EQ(FList.IsAllowed(address(i)), count <= 3) << address(i);
        }
        EXPECT_TRUE(FList.IsAllowed("192.168.1.1")) << "whitelisted";
        // FailureCount is compared only once phase one has expired, because the IsAllowed walk
        // above is what removes the expired refusals.
        if (!c.phaseOne) {
            EXPECT_EQ(FList.FailureCount(), c.phaseTwo ? phaseTwo : 0u);
        }
    }
}

TEST_F(IpBlacklistTest, ConcurrentRecordingLosesNoCount) {
    // A failCount of a million keeps the addresses allowed, and the clock never moves here, so
    // nothing expires and every recorded refusal must remain.
    Load("<dictionaryAttack><failCount>1000000</failCount></dictionaryAttack>");
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Eight threads share two addresses, so every address is written by four threads at
            // once.
            const std::string address = "10.0.0." + std::to_string(t % 2);
            for (int i = 0; i < kRounds; ++i) {
                FList.RecordFailure(address);
                FList.IsAllowed(address);
                // Each thread reloads the settings four times (i = 0, 500, 1000, 1500) while the
                // others record, which shows that a reload keeps the counts.
                if (i % 500 == 0) {
                    TXmlDocument doc;
                    doc.SetValue("<dictionaryAttack><failCount>1000000</failCount>"
                                 "</dictionaryAttack>");
                    // This document's root is the dictionaryAttack element itself, so no FindChild
                    // path is needed.
                    FList.LoadSettings(doc.Root());
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(FList.FailureCount(), size_t{kThreads * kRounds});
}

} // namespace
} // namespace pw
