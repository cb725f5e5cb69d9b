// What the gateway tests of every protocol build on: gateways made from XML on 127.0.0.1
// with a free port (their documents kept alive), forward lists, an address where nothing
// listens (UnusedAddress, from NetTestSupport.h), the wait until every connection has been
// served, and a blacklist that counts refusals without blocking anyone.
#pragma once

#include "common/XmlTools.h"
#include "platform/clock/TickCount.h"
#include "platform/net/TcpServer.h"
#include "service/Common.h"
#include "service/DayLog.h"
#include "service/Gateway.h"
#include "service/IpBlacklist.h"
#include "support/NetTestSupport.h"

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pw::test {

// "<forwardList>" with one server per address, in order.
inline std::string ForwardList(const std::vector<std::string>& addresses) {
    std::string list = "<forwardList>";
    for (const std::string& address : addresses)
        list += "<server><address>" + address + "</address></server>";
    return list + "</forwardList>";
}

// Every connection of the gateway has ended, relayed ones included.
inline bool AllServed(TBaseGateway& gateway) {
    return Eventually([&] { return gateway.ConnectionCount() == 0; });
}

// The day-log texts (without time stamps) of the gateway named gatewayName ("SmtpGateway")
// other than "Accepting connection": how its sessions ended.
inline std::vector<std::string> SessionEndLines(const std::string& gatewayName) {
    std::ifstream in(DayLogFileName(), std::ios::binary);
    std::vector<std::string> ends;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string text = line.size() > 20 ? line.substr(20) : line;
        if (text.rfind(gatewayName + ": ", 0) == 0 &&
            text.find(" - Accepting connection") == std::string::npos)
            ends.push_back(text);
    }
    return ends;
}

using TGatewayMaker = std::unique_ptr<TBaseGateway> (*)(TXmlElement* element);

class TGatewayRig {
public:
    // An element of "gateways" of this type with children after its address.
    TXmlElement* Element(const std::string& type, const std::string& children) {
        auto doc = std::make_unique<TXmlDocument>();
        doc->SetValue("<config><gateways><gateway type=\"" + type +
                      "\"><address>127.0.0.1:0</address>" + children +
                      "</gateway></gateways></config>");
        TXmlElement* element = doc->Root()->FindChild("gateways")->Child(0);
        FDocs.push_back(std::move(doc));
        return element;
    }
    // A gateway made by make for such an element, its time-outs changed by adjust; not
    // started.
    std::unique_ptr<TBaseGateway>
    Gateway(TGatewayMaker make, const std::string& type, const std::string& children,
            const std::function<void(TGatewayTimeouts&)>& adjust = {}) {
        std::unique_ptr<TBaseGateway> gateway = make(Element(type, children));
        TGatewayTimeouts timeouts = gateway->Timeouts();
        if (adjust)
            adjust(timeouts);
        gateway->SetTimeouts(timeouts);
        return gateway;
    }

private:
    std::vector<std::unique_ptr<TXmlDocument>> FDocs;
};

// The blacklist as a test wants it while the object lives: Counting counts every refusal
// and blocks nobody; Fresh keeps the settings of a fresh process, where a refusal blocks
// its address for the tick it was made in. Afterwards it has the settings of a fresh
// process and the refusals are gone. ticks: the fake tick clock in use, if any.
class TTestBlacklist {
public:
    enum class TMode { Counting, Fresh };

    explicit TTestBlacklist(TFakeTickClock* ticks = nullptr, TMode mode = TMode::Counting)
        : FTicks(ticks), FMode(mode) {
        ApplyMode();
        FLast = Failures();
    }
    ~TTestBlacklist() { DropAll(); }
    TTestBlacklist(const TTestBlacklist&) = delete;
    TTestBlacklist& operator=(const TTestBlacklist&) = delete;

    // Refusals recorded now, read under the blacklist's lock (sessions record on their
    // own threads).
    static std::size_t Failures() {
        TObjectLock lock(IpBlacklist());
        return IpBlacklist().FailureCount();
    }
    // Refusals recorded since the last call (or since the counting began).
    int Counted() {
        const std::size_t count = Failures();
        const int counted = static_cast<int>(count - FLast);
        FLast = count;
        return counted;
    }
    // From now on an address with more than failCount refusals within half an hour is
    // blocked (until the object goes).
    void BlockAfter(int failCount) { Apply(kCountingCacheForSeconds, failCount); }
    // Drops every refusal recorded so far; the counting goes on.
    void Forget() {
        DropAll();
        ApplyMode();
        FLast = Failures();
    }

private:
    static constexpr int kCountingCacheForSeconds = 1800;
    static constexpr int kCountingFailCount = 1000000;

    void ApplyMode() {
        if (FMode == TMode::Counting)
            Apply(kCountingCacheForSeconds, kCountingFailCount);
    }

    // The settings of a fresh process, under which a refusal counts only at its own
    // tick; then one tick passes and the refusals expire.
    void DropAll() {
        Apply(0, 0);
        if (FTicks != nullptr) {
            FTicks->Advance(1);
        } else {
            const std::uint32_t now = GetTickCount();
            while (GetTickCount() == now)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        IpBlacklist().IsAllowed("0.0.0.0");
    }

    static void Apply(std::int64_t cacheForSeconds, std::int32_t failCount) {
        TXmlDocument doc;
        doc.SetValue("<dictionaryAttack><cacheFor>" + std::to_string(cacheForSeconds) +
                     "</cacheFor><failCount>" + std::to_string(failCount) +
                     "</failCount></dictionaryAttack>");
        IpBlacklist().LoadSettings(doc.Root());
    }

    TFakeTickClock* FTicks;
    TMode FMode;
    std::size_t FLast = 0;
};

} // namespace pw::test
