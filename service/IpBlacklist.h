// The dictionary-attack blacklist: counts, per client address, the refusals (unknown
// recipients, failed logins) that the sessions report, and refuses new connections
// from an address with more than FailCount of them within CacheFor. One global object
// serves every gateway under its own lock. Counts are per exact address text, so
// clients behind one NAT share a count; whitelisted addresses are never recorded.
#pragma once

#include "common/XmlTools.h"
#include "service/Common.h"

#include <cstdint>
#include <string>
#include <string_view>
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
    struct TFailure {
        size_t Hash; // of Address, to skip most comparisons in the walk
        uint32_t Ticks;
        std::string Address;
    };

    std::vector<TFailure> FFailures; // in the order of recording
    std::vector<std::string> FWhitelist;
    int64_t FCacheFor = 0; // milliseconds
    int32_t FFailCount = 0;
};

// The service's one blacklist.
TIpBlacklist& IpBlacklist();

} // namespace pw
