/*
 * Caches which forward host took a key, comparing keys without case. TRouteInfoList keeps entries
 * in arrival order, plus a map from each upper-cased key to its list iterators, oldest first, so a
 * lookup reads one vector's front. TRouteTable holds the list under its object lock. Lookup purges
 * at most once per kPurgeInterval, and Purge rereads the "cache" lifetime each time.
 */
#include "service/RouteTable.h"

#include "platform/clock/TickCount.h"
#include "platform/text/TextCase.h"
#include "service/GatewayConfig.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace pw {

int32_t TRouteInfo::Age() const {
    // Unsigned subtraction keeps the age right across a wrap: created 0xFFFFFF00 and now 0x100
    // give 0x200, which is 512 ms.
    return static_cast<int32_t>(GetTickCount() - Created);
}

const TRouteInfo& TRouteInfoList::Items(size_t index) const {
    if (index >= FItems.size())
        throw std::out_of_range("TRouteInfoList::Items: no entry " + std::to_string(index));
    return *std::next(FItems.begin(), static_cast<std::ptrdiff_t>(index));
}

const TRouteInfo* TRouteInfoList::Find(std::string_view key) const {
    const auto found = FByKey.find(UpperCaseAnsi(key));
    // Front is the oldest entry because Add appends. RemoveOlderThan erases a key's vector once it
    // is empty, so a found vector always has a front.
    return found == FByKey.end() ? nullptr : &*found->second.front();
}

void TRouteInfoList::Add(TRouteInfo info) {
    std::string folded = UpperCaseAnsi(info.Key);
    FItems.push_back(std::move(info));
    FByKey[std::move(folded)].push_back(std::prev(FItems.end()));
}

void TRouteInfoList::RemoveOlderThan(int64_t lifetime) {
    for (auto entry = FItems.begin(); entry != FItems.end();) {
        if (lifetime < entry->Age()) {
            const auto key = FByKey.find(UpperCaseAnsi(entry->Key));
            // The index iterator goes first, because once FItems erases the entry its iterator can
            // no longer be compared.
            std::erase(key->second, entry);
            if (key->second.empty())
                FByKey.erase(key);
            entry = FItems.erase(entry);
        } else {
            ++entry;
        }
    }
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
