/*
 * Tests the service framework by running a fixture program as a separate process. StartFixture
 * spawns it with its state folder in kServiceStateVariable, syslog switched off, and its standard
 * streams sent to files. WaitForExit then reaps it. The tests compare its exit code and output
 * files, and the records seen by a TServiceManager or TServiceStore over the same folder.
 * FindCmdLineSwitch and the event line format are tested directly.
 */
#include "platform/svc/ServiceFramework.h"

#include "ServiceTestSupport.h"
#include "platform/svc/EventLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

// The fixture program run by hand: its standard output goes to a file.
struct TChild {
    // Stays -1 when the spawn fails; callers assert a positive pid before waiting on it.
    pid_t Pid = -1;
    std::string OutputPath;
};

TChild StartFixture(const TTempFolder& folder, const std::vector<std::string>& args) {
    TChild child;
    child.OutputPath = folder.File("stdout.txt");
    std::vector<std::string> argStrings = {testing::FixtureProgram()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // The child's environment holds only these two entries, not the test's own variables.
    std::vector<std::string> envStrings = {std::string(kServiceStateVariable) + "=" + folder.Path(),
                                           "PW_SERVICE_SYSLOG=0"};
    // These pointers point into argStrings and envStrings, which must stay alive until posix_spawn
    // returns.
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null; stdout and stderr go to files in the folder. O_TRUNC empties
    // those files, so each step reads only its own output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, child.OutputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, folder.File("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so argv[0] must be a usable path. A nonzero rc is the
    // error number, and the pid is then not valid.
    int rc = posix_spawn(&child.Pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        child.Pid = -1;
    return child;
}

// The child's exit status, or -1 when it has not ended in time (it is killed then).
int WaitForExit(pid_t pid) {
    int status = 0;
    // WNOHANG checks without blocking; WaitUntil repeats the check until it holds or its time runs
    // out.
    bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // A death by signal reads as 128 plus the signal number, as in a shell, so it is never taken
    // for a normal exit of 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The cases show that a switch counts with a single leading - or /, in any case, and only as the
// whole word.
TEST(ServiceFramework, FindCmdLineSwitch) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool want;
    } cases[] = {
        {"dash, upper case", {"-INSTALL"}, true},
        {"slash, lower case", {"/install"}, true},
        {"mixed case after other arguments", {"-config", "x.xml", "/InStAlL"}, true},
        {"no switch character", {"install"}, false},
        {"two dashes", {"--install"}, false},
        {"longer word", {"-installer"}, false},
        {"switch character alone", {"-"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FindCmdLineSwitch(c.args, "INSTALL"), c.want);
    }
}

// A script: each step runs the program with the framework's switches and sees what was recorded.
TEST(ServiceFramework, InstallAndUninstallSwitches) {
    TTempFolder folder;
    // The manager reads the same folder the fixture writes to, so it sees what each step
    // installed.
    TServiceManager manager(folder.Path());
    struct Step {
        const char* label;
        std::vector<std::string> args;
        int wantExit;
        std::string wantOutput, wantError;
        bool wantInstalled;
    } steps[] = {
        {"install", {"/INSTALL"}, 0, "Service installed successfully\n", "", true},
        {"install twice",
         {"-install"},
         1,
         "",
         "Service \"SvcFixture\" failed to install with error: \"SvcFixture: The specified service "
         "already exists.\"\n",
         true},
        {"uninstall, silent", {"-Uninstall", "/silent"}, 0, "", "", false},
        {"uninstall twice, silent", {"/uninstall", "-silent"}, 1, "", "", false},
        {"uninstall twice",
         {"/uninstall"},
         1,
         "",
         "Service \"SvcFixture\" failed to uninstall with error: \"SvcFixture: The specified "
         "service does not exist as an installed service.\"\n",
         false},
        {"install, silent", {"-SILENT", "-INSTALL"}, 0, "", "", true},
        {"uninstall", {"/UNINSTALL"}, 0, "Service uninstalled successfully\n", "", false},
    };
    // The steps depend on each other: each begins with the records the previous one left.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        TChild child = StartFixture(folder, s.args);
        ASSERT_GT(child.Pid, 0);
        EXPECT_EQ(WaitForExit(child.Pid), s.wantExit);
        EXPECT_EQ(ReadText(child.OutputPath), s.wantOutput);
        EXPECT_EQ(ReadText(folder.File("stderr.txt")), s.wantError);
        // Looked up by a lower-case name, so the step also shows that names match without regard
        // to case.
        bool installed = ErrorOf([&] { manager.OpenService("svcfixture"); }) == ERROR_SUCCESS;
        EXPECT_EQ(installed, s.wantInstalled);
        if (!installed)
            continue;
        TServiceRecord record = manager.OpenService("SvcFixture").QueryConfig();
        EXPECT_EQ(record.Name, "SvcFixture");
        EXPECT_EQ(record.DisplayName, "SvcFixture display");
        // The stored program path is the canonical path of the fixture.
        EXPECT_EQ(record.ProgramPath, std::filesystem::canonical(testing::FixtureProgram()));
        EXPECT_TRUE(record.Arguments.empty());
        EXPECT_EQ(record.StartType, SERVICE_AUTO_START);
    }
}

// Run by hand, the program is a foreground service: no status, and a signal stops it cleanly.
TEST(ServiceFramework, ForegroundRunStopsOnSignal) {
    struct Case {
        const char* label;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TTempFolder folder;
        std::string record = folder.File("handlers.txt");
        // The fixture writes lines into this file: first one about its descriptors, then one per
        // handler that runs.
        TChild child = StartFixture(folder, {"--record", record});
        ASSERT_GT(child.Pid, 0);
        // Two lines mean the start handler has run, so the signal is sent only once the service
        // has started.
        ASSERT_TRUE(WaitUntil([&] { return ReadLines(record).size() == 2; }));
        ::kill(child.Pid, c.signal);
        EXPECT_EQ(WaitForExit(child.Pid), 0);
        std::vector<std::string> lines = ReadLines(record);
        lines.erase(lines.begin()); // the descriptors this test's own spawn passed on
        EXPECT_EQ(lines, (std::vector<std::string>{"start", "stop"}));
        // A foreground run leaves neither a service record nor a "run" entry behind.
        EXPECT_TRUE(TServiceStore(folder.Path()).RecordKeys().empty());
        EXPECT_FALSE(std::filesystem::exists(folder.File("run")));
    }
}

TEST(ServiceFramework, ForegroundStartFailureEndsTheProgram) {
    TTempFolder folder;
    TChild child = StartFixture(folder, {"--fail-start", "no such interface"});
    ASSERT_GT(child.Pid, 0);
    EXPECT_EQ(WaitForExit(child.Pid), 1);
    // The event line begins with a timestamp, so only its level, source and text are searched for.
    std::string stderrText = ReadText(folder.File("stderr.txt"));
    EXPECT_NE(stderrText.find(" ERROR SvcFixture: Service failed on start: no such interface\n"),
              std::string::npos)
        << stderrText;
}

TEST(ServiceFramework, EventLineIsOneStampedLine) {
    // tm_year counts from 1900 and tm_mon from 0, so 2 is the third month. tm_isdst -1 lets mktime
    // decide on daylight saving, so the stamp formats back to the same local time.
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    std::time_t stamp = std::mktime(&when);
    struct Case {
        const char* label;
        TEventType type;
        std::string message, want;
    } cases[] = {
        {"error", TEventType::Error, "Service failed on start: x",
         "2024-03-05 07:08:09 ERROR Gate: Service failed on start: x"},
        {"line breaks become spaces", TEventType::Information, "a\r\nb",
         "2024-03-05 07:08:09 INFORMATION Gate: a  b"},
        {"long message is cut", TEventType::Warning, std::string(3000, 'm'),
         "2024-03-05 07:08:09 WARNING Gate: " + std::string(2000, 'm')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each CR and each LF becomes one space, so "a\r\nb" gives two spaces. A 3000-byte message
        // is cut to its first 2000 bytes.
        EXPECT_EQ(TEventLog::FormatLine(stamp, c.type, "Gate", c.message), c.want);
    }
}

} // namespace
} // namespace pw
