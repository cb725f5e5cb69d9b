// The fixture of the SMTP gateway's end-to-end tests: a gateway on 127.0.0.1 with a free
// port, scripted forward hosts, clients, the day log read back without time stamps, and
// clocks that stand still (wall clock, tick count, time zone) so that Received: headers
// and blacklist counts come out the same in every run.
#pragma once

#include "platform/clock/Clock.h"
#include "platform/clock/TickCount.h"
#include "service/DayLog.h"
#include "service/IpBlacklist.h"
#include "service/SmtpGateway.h"
#include "support/FakeSmtpHost.h"
#include "support/GatewayTestRig.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace pw::test {

inline constexpr int kSmtpPatienceMs = 10000;
// The fixed moment of the fixture's wall clock and how mail headers show it.
inline constexpr std::chrono::seconds kFixedTime{1704618307}; // 2024-01-07 09:05:07 UTC
inline constexpr const char* kFixedDate = "Sun, 07 Jan 2024 09:05:07 -0000";
inline constexpr std::uint32_t kFixedTicks = 1000;

// "a\r\nb" as the lines {"a", "b"}.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

class SmtpTest : public ::testing::Test {
protected:
    SmtpTest()
        : FTicks(kFixedTicks), FUseTicks(FTicks), FClock(TWallTime(kFixedTime)), FUseClock(FClock),
          FZone("UTC0"), FBlacklist(&FTicks, TTestBlacklist::TMode::Fresh),
          FUnreachable(UnusedAddress()) {}
    ~SmtpTest() override { FGateway.reset(); }

    // A fresh start for the next case: no gateway, no hosts, no day log, no failures.
    void Reset() {
        FGateway.reset();
        FHosts.clear();
        ClearDayLog();
        ForgetFailures();
    }

    TFakeSmtpHost& AddHost(TFakeSmtpScript script = {}) {
        FHosts.push_back(std::make_unique<TFakeSmtpHost>(std::move(script)));
        return *FHosts.back();
    }
    TFakeSmtpHost& Host(std::size_t index) { return *FHosts.at(index); }

    // {A}, {B}, {C}: the hosts in the order they were added; {X}: nobody listens there.
    std::string Expand(std::string text) const {
        const char* names[] = {"{A}", "{B}", "{C}"};
        for (std::size_t i = 0; i < FHosts.size() && i < 3; ++i)
            text = std::regex_replace(text, std::regex(std::string("\\") + names[i]),
                                      FHosts[i]->Address());
        return std::regex_replace(text, std::regex("\\{X\\}"), FUnreachable);
    }
    std::vector<std::string> Expand(const std::vector<std::string>& lines) const {
        std::vector<std::string> expanded;
        for (const auto& line : lines)
            expanded.push_back(Expand(line));
        return expanded;
    }

    // A new gateway for the element with these children (expanded); the one before ends.
    // adjust: changes the fixture's time-outs.
    TBaseGateway& StartGateway(const std::string& children, int idleMs = kSmtpPatienceMs,
                               const std::function<void(TGatewayTimeouts&)>& adjust = {}) {
        FGateway.reset();
        FGateway = FRig.Gateway(CreateSmtpGateway, "smtp", Expand(children),
                                [&](TGatewayTimeouts& timeouts) {
                                    timeouts = {5000, kSmtpPatienceMs, idleMs, 0};
                                    if (adjust)
                                        adjust(timeouts);
                                });
        FGateway->Start();
        return *FGateway;
    }

    std::unique_ptr<TSmtpTestClient> Connect() {
        return std::make_unique<TSmtpTestClient>(FGateway->Server().BoundPort(), kSmtpPatienceMs);
    }

    // Every session of the gateway and every forward-host connection has ended.
    bool AllServed() {
        if (!test::AllServed(*FGateway))
            return false;
        for (auto& host : FHosts) {
            if (!host->WaitUntilIdle())
                return false;
        }
        return true;
    }

    // The day log's entries without their time stamps; an entry whose text held line
    // breaks is one entry again.
    static std::vector<std::string> DayLog() {
        std::ifstream in(DayLogFileName(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
        std::vector<std::string> entries;
        std::string all = text.str();
        if (all.empty())
            return {};
        if (all.size() >= 2 && all.compare(all.size() - 2, 2, "\r\n") == 0)
            all.resize(all.size() - 2);
        for (const std::string& line : SplitLines(all)) {
            if (std::regex_search(line, stamp))
                entries.push_back(line.substr(20));
            else if (!entries.empty())
                entries.back() += "\r\n" + line;
        }
        return entries;
    }
    static void ClearDayLog() { std::remove(DayLogFileName().c_str()); }

    // Refusals recorded against clients since the last ForgetFailures.
    static std::size_t Failures() { return TTestBlacklist::Failures(); }
    void ForgetFailures() { FBlacklist.Forget(); }

    // One step of a dialogue: send (nothing when empty), then the reply wanted; a reply
    // kClosedMark wants the gateway to close the connection instead.
    struct TStep {
        std::string Send;
        std::string Want;
    };
    void Play(TSmtpTestClient& client, const std::vector<TStep>& steps) {
        for (const TStep& step : steps) {
            std::string got;
            try {
                if (!step.Send.empty())
                    client.Send(step.Send);
                got = client.Reply();
            } catch (const ESocketTimeout&) {
                got = "<no reply>";
            } catch (const ESocketError&) {
                got = kClosedMark;
            }
            EXPECT_EQ(got, Expand(step.Want)) << "after \"" << step.Send << "\"";
        }
    }

    TRouteTable& Routes() { return FGateway->RouteTable(); }

    TTempDataFolder FData;
    TFakeTickClock FTicks;
    TScopedTickClock FUseTicks;
    TFakeClock FClock;
    TScopedClock FUseClock;
    TScopedTimeZone FZone;
    TTestBlacklist FBlacklist;
    std::string FUnreachable;
    std::vector<std::unique_ptr<TFakeSmtpHost>> FHosts;
    TGatewayRig FRig;
    std::unique_ptr<TBaseGateway> FGateway; // last: ends before everything it uses
};

} // namespace pw::test
