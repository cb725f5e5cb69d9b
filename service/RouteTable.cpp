#include "service/RouteTable.h"

#include "platform/clock/TickCount.h"
#include "platform/text/TextCase.h"
#include "service/GatewayConfig.h"

#include <algorithm>

namespace pw {

int32_t TRouteInfo::Age() const {
    return static_cast<int32_t>(GetTickCount() - Created);
}

const TRouteInfo* TRouteInfoList::Find(std::string_view key) const {
    for (const TRouteInfo& info : FItems) {
        if (SameText(info.Key, key))
            return &info;
    }
    return nullptr;
}

void TRouteInfoList::RemoveOlderThan(int64_t lifetime) {
    std::erase_if(FItems, [lifetime](const TRouteInfo& info) { return lifetime < info.Age(); });
}

TRouteTable::TRouteTable(TXmlElement* element) : FElement(element), FLastPurge(GetTickCount()) {}

void TRouteTable::AddRoute(const std::string& key, const std::string& server) {
    TObjectLock lock(*this);
    FEntries.Add(TRouteInfo(key, server, GetTickCount()));
}

std::string TRouteTable::Lookup(std::string_view key) {
    TObjectLock lock(*this);
    if (GetTickCount() - FLastPurge > kPurgeInterval)
        Purge();
    const TRouteInfo* info = FEntries.Find(key);
    return info ? info->Server : std::string();
}

void TRouteTable::Purge() {
    // In 64 bits, so that a large "cache" value cannot wrap to a short lifetime.
    const int64_t lifetime =
        int64_t{ReadConfigNumber(FElement, "cache", kDefaultCacheSeconds)} * 1000;
    TObjectLock lock(*this);
    FLastPurge = GetTickCount();
    FEntries.RemoveOlderThan(lifetime);
}

} // namespace pw
