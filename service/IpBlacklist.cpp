#include "service/IpBlacklist.h"

#include "common/wildcards.h"
#include "platform/clock/TickCount.h"
#include "service/GatewayConfig.h"

#include <functional>

namespace pw {
namespace {

size_t HashOf(std::string_view address) {
    return std::hash<std::string_view>{}(address);
}

} // namespace

bool TIpBlacklist::IsAllowed(std::string_view address) {
    TObjectLock lock(*this);
    const uint32_t now = GetTickCount();
    const size_t hash = HashOf(address);
    int64_t count = 0;
    // One pass that keeps the unexpired refusals in their order and counts those of
    // address; the age is an unsigned 32-bit difference, so a wrap of the tick count
    // does not matter.
    size_t kept = 0;
    for (size_t i = 0; i < FFailures.size(); ++i) {
        TFailure& failure = FFailures[i];
        if (int64_t{static_cast<uint32_t>(now - failure.Ticks)} > FCacheFor)
            continue;
        if (failure.Hash == hash && failure.Address == address)
            ++count;
        if (kept != i)
            FFailures[kept] = std::move(failure);
        ++kept;
    }
    FFailures.resize(kept);
    return count <= FFailCount;
}

bool TIpBlacklist::IsWhitelisted(std::string_view address) const {
    for (const std::string& pattern : FWhitelist) {
        if (MatchPattern(address, pattern))
            return true;
    }
    return false;
}

void TIpBlacklist::RecordFailure(std::string_view address) {
    TObjectLock lock(*this);
    if (IsWhitelisted(address))
        return;
    FFailures.push_back(TFailure{HashOf(address), GetTickCount(), std::string(address)});
}

void TIpBlacklist::LoadSettings(TXmlElement* element) {
    TObjectLock lock(*this);
    TConfigLock configLock(ConfigLock());
    FCacheFor =
        int64_t{ConfigNumber(element->GetChildValue("cacheFor"), kDefaultCacheForSeconds)} * 1000;
    FFailCount = ConfigNumber(element->GetChildValue("failCount"), kDefaultFailCount);
    if (element->HasChild("whitelist"))
        element->FindChild("whitelist")->GetChildValues(FWhitelist, "");
}

TIpBlacklist& IpBlacklist() {
    static TIpBlacklist* blacklist = new TIpBlacklist;
    return *blacklist;
}

} // namespace pw
