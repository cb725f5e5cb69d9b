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

namespace {

// A setting's whole number of at least 0; a text that is none (a negative failCount would
// turn every client away) gives the default and a note of it.
int SettingNumber(TXmlElement* element, const char* name, int defaultValue,
                  std::vector<std::string>& notes) {
    if (!element->HasChild(name))
        return defaultValue;
    const std::string text = element->GetChildValue(name);
    const int value = ConfigNumber(text, -1);
    if (value >= 0)
        return value;
    notes.push_back(std::string("Dictionary attack: ") + name + " \"" + text +
                    "\" is no whole number of at least 0; " + std::to_string(defaultValue) +
                    " is used");
    return defaultValue;
}

} // namespace

std::vector<std::string> TIpBlacklist::LoadSettings(TXmlElement* element) {
    std::vector<std::string> notes;
    TObjectLock lock(*this);
    TConfigLock configLock(ConfigLock());
    FCacheFor = int64_t{SettingNumber(element, "cacheFor", kDefaultCacheForSeconds, notes)} * 1000;
    FFailCount = SettingNumber(element, "failCount", kDefaultFailCount, notes);
    if (element->HasChild("whitelist"))
        element->FindChild("whitelist")->GetChildValues(FWhitelist, "");
    return notes;
}

TIpBlacklist& IpBlacklist() {
    static TIpBlacklist* blacklist = new TIpBlacklist;
    return *blacklist;
}

} // namespace pw
