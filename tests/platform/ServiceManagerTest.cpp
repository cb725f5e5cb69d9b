/*
 * Tests TServiceManager and TServiceHandle over a private state folder. It covers installing,
 * finding, listing and removing service records, and starting and controlling the fixture program
 * as a real service process. Each test's fixture has a manager over its own TTempFolder.
 * InstallFixture records a service that runs the fixture with --record, so the lines it writes
 * show which controls reached its handlers. Status changes happen in another process, so the tests
 * send a request and then wait with Settle or ReachesState before checking the state.
 */
#include "platform/svc/ServiceManager.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pw {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;
using testing::ReadLines;
using testing::ReadText;
using testing::TTempFolder;
using testing::WaitUntil;

// Every record gets PW_SERVICE_SYSLOG=0 in its environment; the other fields keep TServiceRecord's
// defaults unless a test sets them.
TServiceRecord FixtureRecord(const std::string& name, std::vector<std::string> args) {
    TServiceRecord record;
    record.Name = name;
    record.ProgramPath = testing::FixtureProgram();
    record.Arguments = std::move(args);
    record.Environment = {"PW_SERVICE_SYSLOG=0"};
    return record;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test: its own state folder, the fixture service's record file and a manager over them.
class ServiceManagerTest : public ::testing::Test {
protected:
    // The 20-second start timeout gives a slow fixture time to report; StartFailures lowers it for
    // cases that must time out.
    ServiceManagerTest() : FManager(FFolder.Path()) { FManager.SetStartTimeout(20s); }

    // --record and its file come first, then any extra fixture switches.
    TServiceHandle InstallFixture(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--record", RecordFile()};
        args.insert(args.end(), extra.begin(), extra.end());
        return FManager.CreateService(FixtureRecord(name, args));
    }
    std::string RecordFile() const { return FFolder.File("handlers.txt"); }
    std::vector<std::string> HandlerLines() const { return ReadLines(RecordFile()); }
    std::string EventLog() const { return ReadText(FManager.Store().EventLogPath()); }

    // Waits up to 20 seconds on the pending state given, via WaitForServiceState, and returns the
    // status it reached.
    static SERVICE_STATUS Settle(const TServiceHandle& service, std::uint32_t pending) {
        return WaitForServiceState(service, pending, 20s);
    }
    static SERVICE_STATUS StartAndSettle(const TServiceHandle& service) {
        service.Start();
        return Settle(service, SERVICE_START_PENDING);
    }
    // Polls QueryStatus for a state. Used where no pending state applies, such as a kill or a
    // signal from outside.
    static bool ReachesState(const TServiceHandle& service, std::uint32_t state) {
        return WaitUntil([&] { return service.QueryStatus().dwCurrentState == state; });
    }

    // Declared before FManager, and members are built in declaration order, so the folder's path
    // exists when the manager is built from it.
    TTempFolder FFolder;
    TServiceManager FManager;
};

TEST_F(ServiceManagerTest, InstallOpenListAndUninstallRecords) {
    // Arguments with a blank, a backslash, a line feed and an empty string must come back
    // unchanged from QueryConfig.
    TServiceRecord record = FixtureRecord("Alpha", {"-config", "a b\\c\nd", ""});
    record.DisplayName = "Alpha Gateway";
    record.StartType = SERVICE_DEMAND_START;
    FManager.CreateService(record);
    FManager.CreateService(FixtureRecord("beta", {}));

    // Opened by an upper-case name, while Name() returns the spelling given at install.
    TServiceHandle alpha = FManager.OpenService("ALPHA");
    EXPECT_EQ(alpha.Name(), "Alpha");
    TServiceRecord got = alpha.QueryConfig();
    EXPECT_EQ(got.DisplayName, "Alpha Gateway");
    EXPECT_EQ(got.ProgramPath, testing::FixtureProgram());
    EXPECT_EQ(got.Arguments, record.Arguments);
    EXPECT_EQ(got.Environment, record.Environment);
    EXPECT_EQ(got.StartType, SERVICE_DEMAND_START);
    // Without a display name, the service's name serves as its display name.
    EXPECT_EQ(FManager.OpenService("beta").QueryConfig().DisplayName, "beta");

    SERVICE_STATUS status = alpha.QueryStatus();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwProcessId, 0u);

    std::vector<std::string> names;
    for (const TServiceRecord& r : FManager.EnumServices())
        names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"}));

    // After Delete, a new lookup, a status query and a second Delete through the old handle all
    // report that the service does not exist.
    alpha.Delete();
    EXPECT_EQ(ErrorOf([&] { FManager.OpenService("alpha"); }), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(ErrorOf([&] { alpha.QueryStatus(); }), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(ErrorOf([&] { alpha.Delete(); }), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(FManager.EnumServices().size(), 1u);
}

TEST_F(ServiceManagerTest, CreateAndOpenRefusals) {
    TServiceRecord existing = FixtureRecord("Alpha", {});
    existing.DisplayName = "Alpha Gateway";
    FManager.CreateService(existing);

    // Each case changes one field of an otherwise valid record named "Other". Names and display
    // names must be unique across both fields, regardless of case.
    struct Case {
        const char* label;
        std::function<void(TServiceRecord&)> change;
        std::uint32_t want;
    } cases[] = {
        {"same name in other case", [](TServiceRecord& r) { r.Name = "ALPHA"; },
         ERROR_SERVICE_EXISTS},
        {"display name taken", [](TServiceRecord& r) { r.DisplayName = "alpha gateway"; },
         ERROR_DUPLICATE_SERVICE_NAME},
        {"display name is another's name", [](TServiceRecord& r) { r.DisplayName = "alpha"; },
         ERROR_DUPLICATE_SERVICE_NAME},
        {"name is another's display name", [](TServiceRecord& r) { r.Name = "Alpha Gateway"; },
         ERROR_DUPLICATE_SERVICE_NAME},
        {"empty name", [](TServiceRecord& r) { r.Name = ""; }, ERROR_INVALID_NAME},
        {"slash", [](TServiceRecord& r) { r.Name = "a/b"; }, ERROR_INVALID_NAME},
        {"backslash", [](TServiceRecord& r) { r.Name = "a\\b"; }, ERROR_INVALID_NAME},
        {"line feed", [](TServiceRecord& r) { r.Name = "a\nb"; }, ERROR_INVALID_NAME},
        {"257 bytes", [](TServiceRecord& r) { r.Name = std::string(257, 'n'); },
         ERROR_INVALID_NAME},
        {"relative program", [](TServiceRecord& r) { r.ProgramPath = "bin/portwarden"; },
         ERROR_INVALID_PARAMETER},
        {"driver start type", [](TServiceRecord& r) { r.StartType = 0; }, ERROR_INVALID_PARAMETER},
        {"environment without =", [](TServiceRecord& r) { r.Environment = {"PATH"}; },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TServiceRecord record = FixtureRecord("Other", {});
        c.change(record);
        EXPECT_EQ(ErrorOf([&] { FManager.CreateService(record); }), c.want);
    }
    // None of the refused creates left a record: only Alpha is listed.
    EXPECT_EQ(FManager.EnumServices().size(), 1u);
    EXPECT_EQ(ErrorOf([&] { FManager.OpenService("Other"); }), ERROR_SERVICE_DOES_NOT_EXIST);
    // An invalid name is refused on open as well, with ERROR_INVALID_NAME rather than a failed
    // lookup.
    EXPECT_EQ(ErrorOf([&] { FManager.OpenService("a/b"); }), ERROR_INVALID_NAME);
    // A folder that was never set up has no services.
    EXPECT_EQ(ErrorOf([&] { TServiceManager(FFolder.File("none")).OpenService("Alpha"); }),
              ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, StartPauseContinueStopAndStartAgain) {
    TServiceHandle service = InstallFixture("Fixture");

    SERVICE_STATUS running = StartAndSettle(service);
    ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
    EXPECT_GT(running.dwProcessId, 0u);
    // The fixture accepts stop, pause and continue, and shutdown.
    EXPECT_EQ(running.dwControlsAccepted,
              SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN);
    // Start on a running service is refused.
    EXPECT_EQ(ErrorOf([&] { service.Start(); }), ERROR_SERVICE_ALREADY_RUNNING);

    struct Step {
        const char* label;
        std::uint32_t control, pending, want;
    } steps[] = {
        {"pause", SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED},
        {"interrogate while paused", SERVICE_CONTROL_INTERROGATE, 0, SERVICE_PAUSED},
        {"pause again", SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED},
        {"continue", SERVICE_CONTROL_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING},
        {"stop", SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        SERVICE_STATUS replied = service.Control(s.control);
        // The reply may already show the final state if the fixture finished before answering, so
        // either state is accepted.
        if (s.pending != 0) {
            EXPECT_TRUE(replied.dwCurrentState == s.pending || replied.dwCurrentState == s.want)
                << "replied " << ServiceStateName(replied.dwCurrentState);
        }
        SERVICE_STATUS settled = Settle(service, s.pending);
        EXPECT_EQ(settled.dwCurrentState, s.want) << ServiceStateName(settled.dwCurrentState);
    }
    SERVICE_STATUS stopped = service.QueryStatus();
    EXPECT_EQ(stopped.dwWin32ExitCode, ERROR_SUCCESS);
    EXPECT_EQ(stopped.dwProcessId, 0u);
    // The first line lists the fixture's open descriptors, only 0, 1 and 2. Pause was sent twice
    // but recorded once: the second pause was answered while the service was already paused and
    // never reached the handler.
    EXPECT_EQ(HandlerLines(),
              (std::vector<std::string>{"fds 0 1 2", "start", "pause", "continue", "stop"}));

    // Started again at once, while the first process may still be ending.
    SERVICE_STATUS again = StartAndSettle(service);
    // The start time together with the pid names this one process, so a pid reused by another
    // process is not taken for it while waiting for the end.
    EXPECT_EQ(again.dwCurrentState, SERVICE_RUNNING);
    auto pid = static_cast<pid_t>(again.dwProcessId);
    std::uint64_t startTime = ProcessStartTime(pid);
    service.Control(SERVICE_CONTROL_STOP);
    EXPECT_EQ(Settle(service, SERVICE_STOP_PENDING).dwCurrentState, SERVICE_STOPPED);
    ASSERT_TRUE(WaitUntil([&] { return !IsProcessAlive(pid, startTime); }));
    // The service's stdout and stderr go to OutputPath, as the detached test checks; the fixture
    // must write nothing there.
    EXPECT_EQ(ReadText(service.OutputPath()), "") << "the service wrote to its output";
}

TEST_F(ServiceManagerTest, ControlsRefusedByState) {
    // --hang-start keeps the service in start pending, so controls can be tried against that
    // state.
    TServiceHandle hanging = InstallFixture("Hanging", {"--hang-start"});
    TServiceHandle idle = InstallFixture("Idle");
    hanging.Start();
    // Start returns while the start is still pending.
    ASSERT_EQ(hanging.QueryStatus().dwCurrentState, SERVICE_START_PENDING);

    struct Case {
        const char* label;
        const TServiceHandle* service;
        std::uint32_t control, want;
    } cases[] = {
        {"stop while start pending", &hanging, SERVICE_CONTROL_STOP,
         ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"pause while start pending", &hanging, SERVICE_CONTROL_PAUSE,
         ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"interrogate while start pending", &hanging, SERVICE_CONTROL_INTERROGATE, ERROR_SUCCESS},
        {"undefined control", &hanging, 77, ERROR_INVALID_PARAMETER},
        {"stop a stopped service", &idle, SERVICE_CONTROL_STOP, ERROR_SERVICE_NOT_ACTIVE},
        {"interrogate a stopped service", &idle, SERVICE_CONTROL_INTERROGATE,
         ERROR_SERVICE_NOT_ACTIVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ErrorOf([&] { c.service->Control(c.control); }), c.want);
    }
}

TEST_F(ServiceManagerTest, ServiceKilledFromOutsideReadsAsStopped) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::uint32_t stateBefore;
    } cases[] = {
        {"running", {}, SERVICE_RUNNING},
        {"start pending", {"--hang-start"}, SERVICE_START_PENDING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A distinct name per case keeps the second case clear of the first one's record.
        TServiceHandle service = InstallFixture(std::string("Killed ") + c.label, c.args);
        service.Start();
        // A hanging start never settles, so its status is read right away.
        SERVICE_STATUS before = c.stateBefore == SERVICE_START_PENDING
                                    ? service.QueryStatus()
                                    : Settle(service, SERVICE_START_PENDING);
        ASSERT_EQ(before.dwCurrentState, c.stateBefore);
        // SIGKILL, so no handler of the fixture runs.
        ASSERT_EQ(::kill(static_cast<pid_t>(before.dwProcessId), SIGKILL), 0);
        ASSERT_TRUE(ReachesState(service, SERVICE_STOPPED));
        SERVICE_STATUS after = service.QueryStatus();
        // A process that died without reporting is recorded with ERROR_PROCESS_ABORTED.
        EXPECT_EQ(after.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
        EXPECT_EQ(after.dwProcessId, 0u);
        EXPECT_EQ(ErrorOf([&] { service.Control(SERVICE_CONTROL_STOP); }),
                  ERROR_SERVICE_NOT_ACTIVE);
        // A dead service can be started again.
        if (c.stateBefore == SERVICE_RUNNING) {
            EXPECT_EQ(StartAndSettle(service).dwCurrentState, SERVICE_RUNNING);
            // The old socket is found by the killed process's pid; the restart must have removed
            // it.
            EXPECT_FALSE(std::filesystem::exists(
                FManager.Store().SocketPath(static_cast<pid_t>(before.dwProcessId))))
                << "the killed process's socket is left behind";
            service.Control(SERVICE_CONTROL_STOP);
            EXPECT_EQ(Settle(service, SERVICE_STOP_PENDING).dwCurrentState, SERVICE_STOPPED);
        }
    }
}

TEST_F(ServiceManagerTest, FailedOrRefusedStartLeavesServiceStopped) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::uint32_t wantExitCode;
        const char* wantEvent; // nullptr: no event
    } cases[] = {
        {"start raises",
         {"--fail-start", "Address already in use"},
         ERROR_EXCEPTION_IN_SERVICE,
         "Service failed on start: Address already in use"},
        {"start refuses", {"--refuse-start"}, ERROR_SUCCESS, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = std::string("Failing ") + c.label;
        TServiceHandle service = InstallFixture(name, c.args);
        // Start itself returns normally here; the failure shows only in the settled status and its
        // exit code.
        SERVICE_STATUS settled = StartAndSettle(service);
        EXPECT_EQ(settled.dwCurrentState, SERVICE_STOPPED);
        EXPECT_EQ(settled.dwWin32ExitCode, c.wantExitCode);
        std::vector<std::string> events = ReadLines(FManager.Store().EventLogPath());
        if (c.wantEvent == nullptr) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        // "yyyy-mm-dd hh:nn:ss ERROR <source>: <text>"
        EXPECT_TRUE(std::regex_match(events[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*)")))
            << events[0];
        // The timestamp is 19 characters and a space, so the level starts at offset 20.
        EXPECT_EQ(events[0].substr(20), "ERROR " + name + ": " + c.wantEvent);
        // Removed so that the next case starts with an empty event log.
        std::remove(FManager.Store().EventLogPath().c_str());
    }
    // In neither case does a stop handler run, since neither service reached running.
    EXPECT_FALSE(Contains(HandlerLines(), "stop"));
}

TEST_F(ServiceManagerTest, FailedStopKeepsServiceRunning) {
    // The fixture fails the first stop with this text; the second stop succeeds, as the end of the
    // test shows.
    TServiceHandle service = InstallFixture("Stubborn", {"--fail-stop", "still busy"});
    ASSERT_EQ(StartAndSettle(service).dwCurrentState, SERVICE_RUNNING);
    service.Control(SERVICE_CONTROL_PAUSE);
    ASSERT_EQ(Settle(service, SERVICE_PAUSE_PENDING).dwCurrentState, SERVICE_PAUSED);

    service.Control(SERVICE_CONTROL_STOP);
    // A failed stop puts the service back in the state it had before, here paused, and logs an
    // error event.
    EXPECT_EQ(Settle(service, SERVICE_STOP_PENDING).dwCurrentState, SERVICE_PAUSED);
    EXPECT_NE(EventLog().find("ERROR Stubborn: Service failed on stop: still busy"),
              std::string::npos)
        << EventLog();

    service.Control(SERVICE_CONTROL_STOP);
    EXPECT_EQ(Settle(service, SERVICE_STOP_PENDING).dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceManagerTest, ShutdownAndSignalsStopTheService) {
    struct Case {
        const char* label;
        std::function<void(const TServiceHandle&, pid_t)> request;
        const char* wantHandler;
        const char* notHandler;
    } cases[] = {
        {"shutdown control",
         [](const TServiceHandle& s, pid_t) { s.Control(SERVICE_CONTROL_SHUTDOWN); }, "shutdown",
         "stop"},
        {"SIGTERM", [](const TServiceHandle&, pid_t pid) { ::kill(pid, SIGTERM); }, "stop",
         "shutdown"},
        {"SIGINT", [](const TServiceHandle&, pid_t pid) { ::kill(pid, SIGINT); }, "stop",
         "shutdown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removed so that the previous case's handler lines don't count.
        std::remove(RecordFile().c_str());
        TServiceHandle service = InstallFixture(std::string("Stopped by ") + c.label);
        SERVICE_STATUS running = StartAndSettle(service);
        ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
        // The shutdown control reaches the shutdown handler, while a signal to the process runs
        // the stop handler. Either way the service ends with ERROR_SUCCESS.
        c.request(service, static_cast<pid_t>(running.dwProcessId));
        ASSERT_TRUE(ReachesState(service, SERVICE_STOPPED));
        EXPECT_EQ(service.QueryStatus().dwWin32ExitCode, ERROR_SUCCESS);
        EXPECT_TRUE(Contains(HandlerLines(), c.wantHandler));
        EXPECT_FALSE(Contains(HandlerLines(), c.notHandler));
    }
}

TEST_F(ServiceManagerTest, StartFailures) {
    // Created with mode 0644, so it exists but cannot be executed.
    std::string notExecutable = FFolder.File("not-executable");
    ::close(::open(notExecutable.c_str(), O_WRONLY | O_CREAT, 0644));
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        std::uint32_t startType;
        std::uint32_t want;
    } cases[] = {
        {"missing program",
         "/nonexistent/portwarden",
         {},
         SERVICE_AUTO_START,
         ERROR_FILE_NOT_FOUND},
        {"not executable", notExecutable, {}, SERVICE_AUTO_START, ERROR_ACCESS_DENIED},
        {"ends before reporting", "/bin/false", {}, SERVICE_AUTO_START, ERROR_PROCESS_ABORTED},
        {"never reports", "/bin/sleep", {"60"}, SERVICE_AUTO_START, ERROR_SERVICE_REQUEST_TIMEOUT},
        {"disabled", testing::FixtureProgram(), {}, SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
    };
    // A short timeout, so the never-reporting case fails quickly; its 60-second sleep would
    // outlast it.
    FManager.SetStartTimeout(300ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TServiceRecord record = FixtureRecord(std::string("Broken ") + c.label, c.args);
        record.ProgramPath = c.program;
        record.StartType = c.startType;
        TServiceHandle service = FManager.CreateService(record);
        // Each error comes from Start itself, and every case leaves the service stopped.
        EXPECT_EQ(ErrorOf([&] { service.Start(); }), c.want);
        EXPECT_EQ(service.QueryStatus().dwCurrentState, SERVICE_STOPPED);
    }
}

TEST_F(ServiceManagerTest, UninstallWhileRunningRemovesTheServiceWhenItStops) {
    TServiceHandle service = InstallFixture("Leaving");
    ASSERT_EQ(StartAndSettle(service).dwCurrentState, SERVICE_RUNNING);
    // Delete on a running service only marks it; the record stays until the service stops.
    service.Delete();

    EXPECT_EQ(ErrorOf([&] { service.Delete(); }), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(ErrorOf([&] { service.Start(); }), ERROR_SERVICE_MARKED_FOR_DELETE);
    // A marked name is still taken for a new install, in any case.
    EXPECT_EQ(ErrorOf([&] { InstallFixture("leaving"); }), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(FManager.OpenService("Leaving").QueryStatus().dwCurrentState, SERVICE_RUNNING);

    service.Control(SERVICE_CONTROL_STOP);
    // The record disappears only after the stop has completed, so this polls for it.
    ASSERT_TRUE(WaitUntil(
        [&] { return ErrorOf([&] { service.QueryStatus(); }) == ERROR_SERVICE_DOES_NOT_EXIST; }));
    EXPECT_EQ(ErrorOf([&] { FManager.OpenService("Leaving"); }), ERROR_SERVICE_DOES_NOT_EXIST);
    // Once the record is gone, the name can be installed again.
    EXPECT_EQ(ErrorOf([&] { InstallFixture("Leaving"); }), ERROR_SUCCESS);
}

// ctest waits for every holder of the test's output pipes: a service must keep none of the
// starter's descriptors, and must not be the starter's child or in its session.
TEST_F(ServiceManagerTest, StartedServiceIsDetachedFromTheStarter) {
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0); // deliberately without close-on-exec
    TServiceHandle service = InstallFixture("Detached");
    SERVICE_STATUS running = StartAndSettle(service);
    ASSERT_EQ(running.dwCurrentState, SERVICE_RUNNING);
    auto pid = static_cast<pid_t>(running.dwProcessId);

    ::close(inherited[1]);
    pollfd end{inherited[0], POLLIN, 0};
    // Timeout 0, so poll does not wait. Hang-up is reported only if no other process still holds
    // the write end closed here.
    EXPECT_EQ(::poll(&end, 1, 0), 1);
    EXPECT_NE(end.revents & POLLHUP, 0) << "the service holds the starter's pipe";
    ::close(inherited[0]);
    // The fixture's first handler line shows only descriptors 0, 1 and 2 open.
    EXPECT_EQ(HandlerLines().at(0), "fds 0 1 2");

    // Reads the link /proc/<pid>/fd/<fd> to get what the descriptor refers to; empty when the link
    // cannot be read.
    auto link = [pid](int fd) {
        char target[PATH_MAX] = {};
        std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
    };
    EXPECT_EQ(link(0), "/dev/null");
    EXPECT_EQ(link(1), service.OutputPath());
    EXPECT_EQ(link(2), service.OutputPath());
    // The service runs in a session other than the test's.
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_NE(ProcessStartTime(pid), 0u);
    // The stat line has the program name in parentheses, which may contain spaces. Fields are
    // therefore read after the last ')': first the state, then the parent pid.
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    std::string afterName = stat.substr(stat.rfind(')') + 2);
    pid_t parent = std::stoi(afterName.substr(afterName.find(' ') + 1));
    EXPECT_NE(parent, ::getpid());

    struct stat socketInfo {};
    ASSERT_EQ(::stat(FManager.Store().SocketPath(pid).c_str(), &socketInfo), 0);
    // The control socket gives read and write access to its owner only.
    EXPECT_EQ(socketInfo.st_mode & 0777, 0600u);
}

// Another user may read the records but may neither control nor start the service.
TEST_F(ServiceManagerTest, OtherUsersAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Opens the folder to others for reading and searching, so the other user can reach the
    // records at all.
    ASSERT_EQ(::chmod(FFolder.Path().c_str(), 0755), 0);
    TServiceHandle service = InstallFixture("Guarded");
    ASSERT_EQ(StartAndSettle(service).dwCurrentState, SERVICE_RUNNING);

    struct Case {
        const char* label;
        std::function<void(const TServiceHandle&)> operation;
        std::uint32_t want;
    } cases[] = {
        {"query", [](const TServiceHandle& s) { s.QueryStatus(); }, ERROR_SUCCESS},
        {"interrogate", [](const TServiceHandle& s) { s.Control(SERVICE_CONTROL_INTERROGATE); },
         ERROR_ACCESS_DENIED},
        {"stop", [](const TServiceHandle& s) { s.Control(SERVICE_CONTROL_STOP); },
         ERROR_ACCESS_DENIED},
        {"uninstall", [](const TServiceHandle& s) { s.Delete(); }, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Flushed before fork, so buffered output is not written twice, once by the parent and
        // once by the child.
        std::fflush(nullptr);
        pid_t child = ::fork();
        if (child == 0) {
            // The group is changed first, because after setuid a non-root process can no longer
            // change its group. Exit 255 marks a failed switch.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(255);
            std::uint32_t got = ErrorOf(
                [&] { c.operation(TServiceManager(FFolder.Path()).OpenService("Guarded")); });
            ::_exit(got == c.want ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // None of the refused requests changed the running service.
    EXPECT_EQ(service.QueryStatus().dwCurrentState, SERVICE_RUNNING);
}

} // namespace
} // namespace pw
