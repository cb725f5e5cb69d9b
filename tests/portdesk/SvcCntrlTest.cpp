/*
 * Tests the service control routines in two ways. ServiceRequestAndWait is driven by a scripted
 * target and a recording clock, so each table case checks the answer and the sleeps without real
 * time passing. The other tests call the name-based routines (ServiceGetState, ServiceIsRunning,
 * ServiceStartAndWait, ServiceStopAndWait) against svc_fixture, which is installed in a private
 * state folder that the fixture names through PW_SERVICE_STATE. Each test gets a fresh folder, so
 * installs never leak between tests.
 */
#include "portdesk/SvcCntrl.h"

#include "platform/ServiceTestSupport.h"
#include "portdesk/PortdeskTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pw::portdesk {
namespace {

using std::chrono::milliseconds;

// Sets the three fields that the scripts vary; check point and wait hint default to 0, as for a
// settled state.
SERVICE_STATUS Status(std::uint32_t state, std::uint32_t checkPoint = 0,
                      std::uint32_t waitHint = 0) {
    SERVICE_STATUS s;
    s.dwCurrentState = state;
    s.dwCheckPoint = checkPoint;
    s.dwWaitHint = waitHint;
    return s;
}

// Answers each query with the next scripted status, the last one for ever; a request raises
// its scripted error.
class TScriptedService : public IServiceControlTarget {
public:
    // Read from the front; the queue is popped only while more than one status remains, so the
    // last status repeats on every later query.
    std::deque<SERVICE_STATUS> Statuses;
    // ERROR_SUCCESS lets Start and Stop pass; any other code is thrown by both.
    std::uint32_t RequestError = ERROR_SUCCESS;
    // Counts every call, including ones that throw; the failing subclass below keys its behaviour
    // on it.
    int Queries = 0;

    SERVICE_STATUS QueryStatus() override {
        ++Queries;
        if (Statuses.empty())
            throw EServiceError(ERROR_SERVICE_DOES_NOT_EXIST, "query");
        SERVICE_STATUS s = Statuses.front();
        // Keeping the last entry is what makes a one-status script "stuck": the stuck-check-point
        // cases read check point 3 on every pass.
        if (Statuses.size() > 1)
            Statuses.pop_front();
        return s;
    }
    void Start() override {
        if (RequestError != ERROR_SUCCESS)
            throw EServiceError(RequestError, "start");
    }
    SERVICE_STATUS Stop() override {
        if (RequestError != ERROR_SUCCESS)
            throw EServiceError(RequestError, "stop");
        // The control's reply shows the status the next query reads too.
        return Statuses.front();
    }
};

// Time passes only by sleeping, and by a millisecond per reading so that a loop without
// sleeps still sees time go by.
class TRecordingClock : public IServiceWaitClock {
public:
    // Each requested sleep in milliseconds, in call order; cases compare the list exactly or only
    // its sum.
    std::vector<long long> Sleeps;
    std::chrono::steady_clock::time_point Time{};

    void Sleep(milliseconds duration) override {
        Sleeps.push_back(duration.count());
        Time += duration;
    }
    // Advancing 1 ms per reading lets a deadline be reached even by a loop that never sleeps.
    std::chrono::steady_clock::time_point Now() override {
        Time += milliseconds(1);
        return Time;
    }
};

// count statuses in state with check points 1, 2, ... and the same wait hint.
std::vector<SERVICE_STATUS> Progressing(std::uint32_t state, std::uint32_t count,
                                        std::uint32_t waitHint) {
    // Used by the huge-hint case: 14 statuses with check points 1 to 14, all with the same hint.
    // The expected 120000 ms total is 12 passes of 10 s, so the capped wait ends before the
    // growing check point runs out.
    std::vector<SERVICE_STATUS> statuses;
    for (std::uint32_t i = 1; i <= count; ++i)
        statuses.push_back(Status(state, i, waitHint));
    return statuses;
}

// One scripted run: the request, the statuses the target returns, the error its request raises,
// and the expected answer and sleeps.
struct TWaitCase {
    const char* Label;
    TServiceRequest Request;
    std::vector<SERVICE_STATUS> Statuses;
    std::uint32_t RequestError;
    bool Want;
    std::vector<long long> WantSleeps; // empty: not checked
    long long MinSlept;                // total milliseconds slept at least
    long long MaxSlept;                // and at most
};

// A private service state folder, which the routines find through the environment, for
// svc_fixture installed there.
class SvcCntrl : public ::testing::Test {
protected:
    // Installs svc_fixture under name in this test's own state folder, with extra options passed
    // to the fixture program.
    void Install(const std::string& name, const std::vector<std::string>& extra = {}) {
        testing::InstallFixtureService(FState.Path(), name, extra);
    }
    // Reads the status through TServiceManager directly rather than through the routines under
    // test, e.g. to get the process id.
    SERVICE_STATUS Query(const std::string& name) {
        return TServiceManager(FState.Path()).OpenService(name).QueryStatus();
    }

    // Declared before FStateEnv, so the folder exists before its path is put in the environment;
    // members are built in declaration order.
    testing::TTempFolder FState;
    testing::TScopedEnv FStateEnv{"PW_SERVICE_STATE", FState.Path()};
};

// Worked example, "growing check point keeps waiting": three start-pending reads with hint 700
// give three 700 ms sleeps, 2100 in all, then running gives true. A stop answered with
// ERROR_SERVICE_NOT_ACTIVE counts as success, while ERROR_SERVICE_CANNOT_ACCEPT_CTRL or
// ERROR_ACCESS_DENIED give false with no sleep.
TEST_F(SvcCntrl, WaitFollowsStateAndCheckPoint) {
    const auto S = TServiceRequest::Start;
    const auto T = TServiceRequest::Stop;
    const TWaitCase cases[] = {
        {"running at once", S, {Status(SERVICE_RUNNING)}, 0, true, {}, 0, 0},
        {"pending then running",
         S,
         {Status(SERVICE_START_PENDING, 1, 300), Status(SERVICE_RUNNING)},
         0,
         true,
         {300},
         300,
         300},
        {"growing check point keeps waiting",
         S,
         {Status(SERVICE_START_PENDING, 1, 700), Status(SERVICE_START_PENDING, 2, 700),
          Status(SERVICE_START_PENDING, 3, 700), Status(SERVICE_RUNNING, 0, 0)},
         0,
         true,
         {700, 700, 700},
         2100,
         2100},
        {"falling check point ends the wait",
         S,
         {Status(SERVICE_START_PENDING, 5, 100), Status(SERVICE_START_PENDING, 2, 100)},
         0,
         false,
         {100},
         100,
         100},
        {"falling check point on the target state still succeeds",
         S,
         {Status(SERVICE_START_PENDING, 5, 100), Status(SERVICE_RUNNING, 0, 0)},
         0,
         true,
         {100},
         100,
         100},
        {"wait hint 0 passes back to back",
         S,
         {Status(SERVICE_START_PENDING, 1, 0), Status(SERVICE_START_PENDING, 2, 0),
          Status(SERVICE_RUNNING)},
         0,
         true,
         {0, 0},
         0,
         0},
        {"start settling in stopped ends the wait",
         S,
         {Status(SERVICE_START_PENDING, 1, 200), Status(SERVICE_STOPPED)},
         0,
         false,
         {200},
         200,
         200},
        {"first read not pending ends at once", S, {Status(SERVICE_STOPPED)}, 0, false, {}, 0, 0},
        {"stuck check point ends after max(hint, 1 s)",
         S,
         {Status(SERVICE_START_PENDING, 3, 200)},
         0,
         false,
         {},
         1000,
         1400},
        {"stuck with a long hint ends after the hint",
         S,
         {Status(SERVICE_START_PENDING, 3, 4000)},
         0,
         false,
         {4000},
         4000,
         4000},
        {"huge hint sleeps at most 10 s a pass and 2 min in all",
         S,
         Progressing(SERVICE_START_PENDING, 14, 0xFFFFFFFF),
         0,
         false,
         {},
         120000,
         120000},
        {"refused start",
         S,
         {Status(SERVICE_STOPPED)},
         ERROR_SERVICE_ALREADY_RUNNING,
         false,
         {},
         0,
         0},
        {"stop pending then stopped",
         T,
         {Status(SERVICE_STOP_PENDING, 1, 250), Status(SERVICE_STOP_PENDING, 2, 250),
          Status(SERVICE_STOPPED)},
         0,
         true,
         {250, 250},
         500,
         500},
        {"stop of a stopped service",
         T,
         {Status(SERVICE_STOPPED)},
         ERROR_SERVICE_NOT_ACTIVE,
         true,
         {},
         0,
         0},
        {"stop of a start-pending service",
         T,
         {Status(SERVICE_START_PENDING, 1, 100)},
         ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
         false,
         {},
         0,
         0},
        {"stop refused otherwise",
         T,
         {Status(SERVICE_STOPPED)},
         ERROR_ACCESS_DENIED,
         false,
         {},
         0,
         0},
        {"stop leaving it running ends the wait",
         T,
         {Status(SERVICE_STOP_PENDING, 1, 100), Status(SERVICE_STOP_PENDING, 1, 100),
          Status(SERVICE_RUNNING)},
         0,
         false,
         {},
         100,
         300},
    };
    // A fresh target and clock for each case, so queries, sleeps and time all start from zero.
    for (const TWaitCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TScriptedService service;
        service.Statuses.assign(c.Statuses.begin(), c.Statuses.end());
        service.RequestError = c.RequestError;
        TRecordingClock clock;
        EXPECT_EQ(ServiceRequestAndWait(service, c.Request, clock), c.Want);
        // An empty list skips the exact comparison; only the bounds on the total are checked.
        if (!c.WantSleeps.empty()) {
            EXPECT_EQ(clock.Sleeps, c.WantSleeps);
        }
        long long slept = 0;
        for (long long s : clock.Sleeps)
            slept += s;
        EXPECT_GE(slept, c.MinSlept);
        EXPECT_LE(slept, c.MaxSlept);
    }
}

// Only the first query succeeds (start pending, hint 100); the next one throws, and the wait must
// answer false after exactly one 100 ms sleep.
TEST_F(SvcCntrl, FailedQueryDuringTheWaitAnswersFromTheLastState) {
    // Queries++ > 0 is false only on the first call, because the post-increment compares the old
    // value 0.
    struct TFailingAfterFirst : TScriptedService {
        SERVICE_STATUS QueryStatus() override {
            if (Queries++ > 0)
                throw EServiceError(ERROR_ACCESS_DENIED, "query");
            return Status(SERVICE_START_PENDING, 1, 100);
        }
    } failing;
    TRecordingClock clock;
    EXPECT_FALSE(ServiceRequestAndWait(failing, TServiceRequest::Start, clock));
    EXPECT_EQ(clock.Sleeps, std::vector<long long>{100});
}

// Both an unknown name and an empty name read as -1 and make every routine answer false. The
// one-second bound checks that no wait is entered.
TEST_F(SvcCntrl, UnknownNameFailsAtOnce) {
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ServiceGetState("", "NoSuchService"), -1);
    EXPECT_FALSE(ServiceIsRunning("", "NoSuchService"));
    EXPECT_FALSE(ServiceStartAndWait("", "NoSuchService"));
    EXPECT_FALSE(ServiceStopAndWait("", "NoSuchService"));
    EXPECT_EQ(ServiceGetState("", ""), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

// "fixture" finds the service installed as "Fixture", so the lookup ignores case. Any named
// machine other than "" gives -1 or false. Stopping a service that is already stopped answers
// true, but starting one that is already running answers false.
TEST_F(SvcCntrl, StartAndStopARealService) {
    Install("Fixture");
    EXPECT_EQ(ServiceGetState("", "fixture"), static_cast<int>(SERVICE_STOPPED));
    EXPECT_EQ(ServiceGetState("othermachine", "Fixture"), -1);
    EXPECT_FALSE(ServiceStartAndWait("othermachine", "Fixture"));
    EXPECT_TRUE(ServiceStopAndWait("", "Fixture"));
    EXPECT_TRUE(ServiceStartAndWait("", "Fixture"));
    EXPECT_TRUE(ServiceIsRunning("", "Fixture"));
    EXPECT_EQ(ServiceGetState("", "Fixture"), static_cast<int>(SERVICE_RUNNING));
    EXPECT_FALSE(ServiceStartAndWait("", "Fixture")) << "already running";
    EXPECT_TRUE(ServiceStopAndWait("", "Fixture"));
    EXPECT_EQ(ServiceGetState("", "Fixture"), static_cast<int>(SERVICE_STOPPED));
}

// The fixture fails its start; the call must say false within 5 s. The state is then polled until
// it reads stopped, because it may settle after the call returns.
TEST_F(SvcCntrl, FailingStartAnswersFalsePromptly) {
    Install("Fixture", {"--fail-start", "no config"});
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(ServiceStartAndWait("", "Fixture"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return ServiceGetState("", "Fixture") == static_cast<int>(SERVICE_STOPPED); }));
}

// With --hang-start the service stays start pending, and a stop is refused, as in the
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL table case.
TEST_F(SvcCntrl, StopWhileStartPendingIsRefused) {
    Install("Fixture", {"--hang-start"});
    EXPECT_FALSE(ServiceStartAndWait("", "Fixture"));
    EXPECT_EQ(ServiceGetState("", "Fixture"), static_cast<int>(SERVICE_START_PENDING));
    EXPECT_FALSE(ServiceStopAndWait("", "Fixture"));
}

// Kills the fixture's process outright, by the id read through Query; the state must come to read
// stopped without any stop request.
TEST_F(SvcCntrl, KilledServiceReadsAsStopped) {
    Install("Fixture");
    ASSERT_TRUE(ServiceStartAndWait("", "Fixture"));
    ::kill(static_cast<pid_t>(Query("Fixture").dwProcessId), SIGKILL);
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return ServiceGetState("", "Fixture") == static_cast<int>(SERVICE_STOPPED); }));
    EXPECT_FALSE(ServiceIsRunning("", "Fixture"));
}

} // namespace
} // namespace pw::portdesk
