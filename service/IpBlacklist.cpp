/*
 * Keeps a queue of timed refusals and a count per address. RecordFailure appends to both.
 * DropExpired pops the queue front and decrements counts, erasing an address at zero, and
 * IsAllowed compares what remains with FailCount. Each queued entry points into its map entry, and
 * an entry is erased only when its count reaches zero, so no queued pointer outlives its target.
 */
#include "service/IpBlacklist.h"

#include "common/wildcards.h"
#include "platform/clock/TickCount.h"
#include "service/GatewayConfig.h"

namespace pw {

void TIpBlacklist::DropExpired() {
    // For example, with CacheFor at 1800000 ms, a refusal 1800001 ms old is dropped, while one
    // exactly 1800000 ms old stays.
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
    // An unknown address counts 0. With FailCount 10, ten live refusals are still allowed and the
    // eleventh blocks.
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

namespace {

// A setting's whole number of at least 0; a text that is none (a negative failCount would
// turn every client away) gives the default and a note of it.
int SettingNumber(TXmlElement* element, const char* name, int defaultValue,
                  std::vector<std::string>& notes) {
    if (!element->HasChild(name))
        return defaultValue;
    const std::string text = element->GetChildValue(name);
    // Here -1 marks any text that ConfigNumber rejects, so negative numbers and non-numbers both
    // fall to the default.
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
    // Seconds become milliseconds in 64 bits, so large settings cannot overflow int.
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
