/*
 * Turns socket addresses into numeric text and ports, and resolves host names for numeric
 * addresses. A process-wide cache sits in front of the resolver and keeps each answer, a name or
 * none, per address for a lifetime. The cache lock is held only for the map checks before and
 * after, while the lookup runs between them.
 */
#include "platform/net/Address.h"

#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace pw {

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family != AF_INET6)
        return {};
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        in_addr v4;
        std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return text;
}

std::uint16_t AddressPort(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

std::optional<std::string> ReverseLookup(const std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // AI_NUMERICHOST makes getaddrinfo refuse host names without asking the name service, so only
    // numeric text reaches getnameinfo, and NI_NAMEREQD makes getnameinfo fail instead of
    // returning the numeric form, so nullopt means no name.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    char host[NI_MAXHOST] = {};
    int rc =
        getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    freeaddrinfo(found);
    if (rc != 0)
        return std::nullopt;
    return std::string(host);
}

// --- TReverseNameCache

TReverseNameCache::TReverseNameCache(TLookup lookup, TClock::duration lifetime,
                                     std::size_t capacity)
    : FLookup(std::move(lookup)), FLifetime(lifetime), FCapacity(capacity) {}

std::optional<std::string> TReverseNameCache::Lookup(const std::string& address,
                                                     TClock::time_point now) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto kept = FAnswers.find(address);
        // An answer exactly FLifetime old counts as expired, matching the >= in the eviction: with
        // 60 seconds, an answer asked at 0 is served at 59 and asked anew at 60.
        if (kept != FAnswers.end() && now - kept->second.AskedAt < FLifetime)
            return kept->second.Name;
    }
    // The lock is released for the lookup, so two threads may ask for one address at once; the
    // later insert_or_assign wins.
    std::optional<std::string> name = FLookup(address);
    std::lock_guard<std::mutex> lock(FLock);
    // Only a new address grows the map, since replacing a kept one leaves the size alone. With
    // capacity 2 full of fresh answers, a third address clears both and the map ends with 1 entry.
    if (FAnswers.size() >= FCapacity && FAnswers.find(address) == FAnswers.end()) {
        std::erase_if(FAnswers,
                      [&](const auto& entry) { return now - entry.second.AskedAt >= FLifetime; });
        if (FAnswers.size() >= FCapacity)
            FAnswers.clear();
    }
    FAnswers.insert_or_assign(address, TAnswer{name, now});
    return name;
}

std::optional<std::string> CachedReverseLookup(const std::string& address) {
    // A function-local static, so it is built once, on the first call, even with several threads.
    static TReverseNameCache cache(ReverseLookup, kReverseNameLifetime, kReverseNameCapacity);
    return cache.Lookup(address, TReverseNameCache::TClock::now());
}

} // namespace pw
