#include "service/IpBlacklist.h"

#include "common/wildcards.h"
#include "platform/clock/TickCount.h"
#include "service/GatewayConfig.h"

namespace pw {

void TIpBlacklist::DropExpired() {
    const uint32_t now = GetTickCount();
    // The age is an unsigned 32-bit difference, so a wrap of the tick count does not
    // matter.
    while (!FFailures.empty() &&
           int64_t{static_cast<uint32_t>(now - FFailures.front().Ticks)} > FCacheFor) {
        TCounts::value_type* address = FFailures.front().Address;
        FFailures.pop_front();
        if (--address->second == 0)
            FCounts.erase(FCounts.find(address->first));
    }
}

bool TIpBlacklist::IsAllowed(std::string_view address) {
    TObjectLock lock(*this);
    DropExpired();
    const auto found = FCounts.find(address);
    return (found == FCounts.end() ? 0 : found->second) <= FFailCount;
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
    auto found = FCounts.find(address);
    if (found == FCounts.end())
        found = FCounts.emplace(std::string(address), 0).first;
    ++found->second;
    FFailures.push_back(TFailure{GetTickCount(), &*found});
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
