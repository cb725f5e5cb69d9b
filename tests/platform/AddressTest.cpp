#include "platform/net/Address.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace pw {
namespace {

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
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(AddressText(reinterpret_cast<sockaddr*>(&local)), "");
}

TEST(Address, ReverseLookupNeedsANumericAddress) {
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

} // namespace
} // namespace pw
