// The dictionary-attack blacklist: counts, per client address, the refusals (unknown
// recipients, failed logins) that the sessions report, and refuses new connections
// from an address with more than FailCount of them within CacheFor. One global object
// serves every gateway under its own lock. Counts are per exact address text, so
// clients behind one NAT share a count; whitelisted addresses are never recorded.
#pragma once

#include "common/XmlTools.h"
#include "service/Common.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pw {

class TIpBlacklist : public TThreadSafeObject {
public:
    // Whether a new connection from address may be served; drops expired refusals of
    // every address on the way.
    bool IsAllowed(std::string_view address);
    // Records one refusal for address now, unless it is whitelisted.
    void RecordFailure(std::string_view address);
    // Some whitelist pattern matches address. Called with the lock held.
    bool IsWhitelisted(std::string_view address) const;
    // Applies a "dictionaryAttack" element: cacheFor (seconds, default 1800), failCount
    // (default 10) and the patterns of its "whitelist" children, added to those there. A
    // number given as a text that is no whole number of at least 0 takes its default; the
    // result says so, a line for each, for the day log.
    std::vector<std::string> LoadSettings(TXmlElement* element);

    // Until settings are applied both are 0: a refusal counts only at its own tick.
    int64_t CacheFor() const { return FCacheFor; }
    int32_t FailCount() const { return FFailCount; }
    const std::vector<std::string>& Whitelist() const { return FWhitelist; }
    size_t FailureCount() const { return FFailures.size(); }

    static constexpr int kDefaultCacheForSeconds = 1800;
    static constexpr int kDefaultFailCount = 10;

private:
    // Hashes and compares addresses as whole texts, so that a lookup takes the
    // string_view it is given without making a string.
    struct TAddressHash {
        using is_transparent = void;
        size_t operator()(std::string_view address) const {
            return std::hash<std::string_view>{}(address);
        }
    };
    // An address and how many of its refusals the queue holds.
    using TCounts = std::unordered_map<std::string, int64_t, TAddressHash, std::equal_to<>>;
    struct TFailure {
        uint32_t Ticks;
        TCounts::value_type* Address; // its entry in FCounts (stays put when the map grows)
    };

    // Drops the refusals older than CacheFor. They are recorded under the lock with the
    // tick count of the moment, so the oldest come first and the expired are a front of
    // the queue.
    void DropExpired();

    std::deque<TFailure> FFailures; // in the order of recording
    TCounts FCounts;                // the addresses of FFailures
    std::vector<std::string> FWhitelist;
    int64_t FCacheFor = 0; // milliseconds
    int32_t FFailCount = 0;
};

// The service's one blacklist.
TIpBlacklist& IpBlacklist();

} // namespace pw
