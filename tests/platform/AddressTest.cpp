/*
 * Checks the text and port read from hand-built socket addresses, and ReverseLookup's refusal of
 * anything but exact numeric addresses. It also checks how TReverseNameCache keeps answers and
 * misses for a fixed lifetime and empties itself when full. The cache tests drive it with a fake
 * lookup and explicit time points, so no clock or name server is involved. The fake's Asked
 * counter shows which calls reached the lookup and which the cache answered. A last test compares
 * the process-wide cached lookup with the direct one.
 */
#include "platform/net/Address.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace pw {
namespace {

// The mapped case expects the bare IPv4 text, while the IPv4-compatible form (no ffff) must stay
// in IPv6 notation.
TEST(Address, TextOfIPv4IPv6AndMappedAddresses) {
    struct Case {
        const char* label;
        int family;
        const char* address;
        std::uint16_t port;
        std::string want;
    } cases[] = {
        {"ipv4", AF_INET, "10.1.2.3", 25, "10.1.2.3"},
        {"ipv6 loopback", AF_INET6, "::1", 110, "::1"},
        {"ipv6", AF_INET6, "2001:db8::17", 143, "2001:db8::17"},
        {"ipv4-mapped ipv6", AF_INET6, "::ffff:192.168.0.9", 25, "192.168.0.9"},
        {"ipv4-compatible is no mapping", AF_INET6, "::192.168.0.9", 25, "::192.168.0.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The zeroed storage is big enough for either family; only family, port and address are
        // set, and the port goes in network order through htons, so AddressPort must convert it
        // back to give 25, 110 or 143.
        sockaddr_storage storage{};
        if (c.family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(c.port);
            ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(c.port);
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
        }
        const auto* address = reinterpret_cast<const sockaddr*>(&storage);
        EXPECT_EQ(AddressText(address), c.want);
        EXPECT_EQ(AddressPort(address), c.port);
    }
    // A Unix-domain address has no IP to print, and the expected text is empty.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(AddressText(reinterpret_cast<sockaddr*>(&local)), "");
}

TEST(Address, ReverseLookupNeedsANumericAddress) {
    // Empty text, a host name, an octet over 255 and a trailing space are each expected to give
    // nullopt.
    for (const char* text : {"", "mail.example.com", "300.1.1.1", "127.0.0.1 "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReverseLookup(text), std::nullopt);
    }
}

TEST(Address, ReverseLookupOfLoopbackFromTheHostsFile) {
    // Only where the hosts file names 127.0.0.1, so that no name server is asked.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool listed = false;
    while (!listed && std::getline(hosts, line)) {
        std::istringstream words(line);
        std::string address, name;
        listed = (words >> address >> name) && address == "127.0.0.1";
    }
    if (!listed)
        GTEST_SKIP() << "the hosts file has no name for 127.0.0.1";
    auto name = ReverseLookup("127.0.0.1");
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
}

// A name service whose answers the test changes, counting the questions.
struct TFakeNames {
    std::map<std::string, std::string> Names;
    int Asked = 0;
    TReverseNameCache::TLookup Lookup() {
        // The lambda keeps a pointer to this object, so the fake must outlive every cache holding
        // it, and changes made to Names later are seen by the next call.
        return [this](const std::string& address) -> std::optional<std::string> {
            ++Asked;
            auto found = Names.find(address);
            if (found == Names.end())
                return std::nullopt;
            return found->second;
        };
    }
};

using std::chrono::seconds;
// A default time point; the tests pass every moment explicitly as an offset from it.
const TReverseNameCache::TClock::time_point kStart{};

// With a 60-second lifetime, answers asked at 0s are still served at 59s (Asked stays 2) and are
// asked again at exactly 60s (Asked becomes 4), so an entry counts as expired once its age reaches
// the lifetime.
TEST(ReverseNameCache, KeepsEachAnswerAndEachMissForTheLifetime) {
    TFakeNames names;
    names.Names = {{"10.0.0.1", "a.example"}};
    TReverseNameCache cache(names.Lookup(), seconds(60), 16);
    EXPECT_EQ(cache.Lookup("10.0.0.1", kStart), "a.example");
    EXPECT_EQ(cache.Lookup("10.0.0.2", kStart), std::nullopt);
    EXPECT_EQ(names.Asked, 2);

    names.Names = {{"10.0.0.1", "b.example"}, {"10.0.0.2", "c.example"}};
    EXPECT_EQ(cache.Lookup("10.0.0.1", kStart + seconds(59)), "a.example");
    EXPECT_EQ(cache.Lookup("10.0.0.2", kStart + seconds(59)), std::nullopt);
    EXPECT_EQ(names.Asked, 2);

    EXPECT_EQ(cache.Lookup("10.0.0.1", kStart + seconds(60)), "b.example");
    EXPECT_EQ(cache.Lookup("10.0.0.2", kStart + seconds(60)), "c.example");
    EXPECT_EQ(names.Asked, 4);
    // The new answers are kept from when they were asked.
    EXPECT_EQ(cache.Lookup("10.0.0.1", kStart + seconds(119)), "b.example");
    EXPECT_EQ(names.Asked, 4);
}

TEST(ReverseNameCache, AFullCacheDropsItsOldAnswersFirstAndAllWhenNoneIsOld) {
    TFakeNames names;
    TReverseNameCache cache(names.Lookup(), seconds(60), 2);
    cache.Lookup("10.0.0.1", kStart);
    cache.Lookup("10.0.0.2", kStart + seconds(30));
    // Full: the answer for .1 is too old and makes room; .2's stays.
    cache.Lookup("10.0.0.3", kStart + seconds(61));
    // At 61s the entry for .1 is 61s old and gives way, while .2's is 31s old and stays; only .3
    // is asked.
    EXPECT_EQ(names.Asked, 3);
    cache.Lookup("10.0.0.2", kStart + seconds(61));
    cache.Lookup("10.0.0.3", kStart + seconds(61));
    EXPECT_EQ(names.Asked, 3);
    // Full of young answers: they all go, so the cache never grows past its capacity.
    cache.Lookup("10.0.0.4", kStart + seconds(62));
    EXPECT_EQ(names.Asked, 4);
    // At 62s .2 was 32s old and .3 1s old, both young, so adding .4 cleared them and .2 has to be
    // asked again, making five questions.
    cache.Lookup("10.0.0.2", kStart + seconds(62));
    EXPECT_EQ(names.Asked, 5);
}

TEST(ReverseNameCache, TheProcessCacheGivesWhatTheLookupGives) {
    for (const char* address : {"127.0.0.1", "300.1.1.1", "::1"}) {
        SCOPED_TRACE(address);
        const std::optional<std::string> direct = ReverseLookup(address);
        EXPECT_EQ(CachedReverseLookup(address), direct);
        EXPECT_EQ(CachedReverseLookup(address), direct);
    }
}

} // namespace
} // namespace pw
