// svcmgr: the service manager from the command line, for administrators and scripts:
// install, uninstall, start, stop, pause, continue, query and list services. Start, stop,
// pause and continue wait until the service has settled (bounded by --timeout).
#include "platform/svc/ServiceManager.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace pw;

// main prints this to stderr for every TUsageError and exits with status 2.
constexpr const char* kUsage =
    "usage: svcmgr [--state DIR] [--timeout SECONDS] COMMAND ...\n"
    "  install [--display TEXT] [--start auto|demand|disabled] [--env NAME=VALUE]...\n"
    "          NAME PROGRAM [ARGUMENT...]\n"
    "  uninstall NAME\n"
    "  start NAME [ARGUMENT...]\n"
    "  stop NAME | pause NAME | continue NAME | query NAME\n"
    "  list\n"
    "The state folder is DIR, else $PW_SERVICE_STATE, else /var/lib/portwarden-services.\n";

// Thrown for any malformed command line; it carries nothing, since main prints the whole usage
// text.
struct TUsageError {};

// Global options, read by Run before the command word; Timeout bounds the manager's start timeout
// and each wait in ChangeState.
struct TOptions {
    std::string StateFolder = TServiceStore::DefaultFolder();
    std::chrono::milliseconds Timeout{30000};
};

// Prints the record's names and every status field in decimal, with the state also given by name.
void PrintStatus(const TServiceRecord& record, const SERVICE_STATUS& s) {
    std::printf("SERVICE_NAME: %s\n", record.Name.c_str());
    std::printf("DISPLAY_NAME: %s\n", record.DisplayName.c_str());
    std::printf("        STATE              : %u  %s\n", s.dwCurrentState,
                ServiceStateName(s.dwCurrentState));
    std::printf("        CONTROLS_ACCEPTED  : %u\n", s.dwControlsAccepted);
    std::printf("        WIN32_EXIT_CODE    : %u\n", s.dwWin32ExitCode);
    std::printf("        SERVICE_EXIT_CODE  : %u\n", s.dwServiceSpecificExitCode);
    std::printf("        CHECKPOINT         : %u\n", s.dwCheckPoint);
    std::printf("        WAIT_HINT          : %u\n", s.dwWaitHint);
    std::printf("        PID                : %u\n", s.dwProcessId);
}

// Any other text, a differently cased one such as "Auto" included, is a usage error.
std::uint32_t ParseStartType(const std::string& text) {
    if (text == "auto")
        return SERVICE_AUTO_START;
    if (text == "demand")
        return SERVICE_DEMAND_START;
    if (text == "disabled")
        return SERVICE_DISABLED;
    throw TUsageError{};
}

// realpath resolves the name against the current directory and requires the file to exist; its
// errno becomes an EServiceError naming the program. An absolute name is kept as given, without
// checks.
std::string AbsoluteProgram(const std::string& program) {
    if (!program.empty() && program[0] == '/')
        return program;
    char resolved[PATH_MAX];
    if (::realpath(program.c_str(), resolved) == nullptr)
        throw EServiceError(ErrorFromErrno(errno), program);
    return resolved;
}

int Install(const TServiceManager& manager, std::vector<std::string> args) {
    TServiceRecord record;
    std::size_t i = 0;
    // Options come in name-value pairs before the service name. The loop stops at the first word
    // that does not start with "--", so words after the program are passed on even when they look
    // like options. Example: install --start demand web ./web -p 80 ends with i = 2, name web and
    // arguments -p and 80.
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--display")
            record.DisplayName = args[i + 1];
        else if (args[i] == "--start")
            record.StartType = ParseStartType(args[i + 1]);
        else if (args[i] == "--env")
            record.Environment.push_back(args[i + 1]);
        else
            throw TUsageError{};
    }
    // Both the name and the program must remain; a trailing option without its value also ends
    // here.
    if (args.size() < i + 2)
        throw TUsageError{};
    record.Name = args[i];
    record.ProgramPath = AbsoluteProgram(args[i + 1]);
    record.Arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 2), args.end());
    manager.CreateService(record);
    std::printf("%s: installed\n", record.Name.c_str());
    return 0;
}

// Waits while the service is in pending and prints where it came to rest; 0 when that is target.
int ChangeState(const TServiceHandle& service, const TServiceRecord& record,
                const TOptions& options, std::uint32_t pending, std::uint32_t target) {
    SERVICE_STATUS status = WaitForServiceState(service, pending, options.Timeout);
    // The status is printed whether or not the target was reached, so the caller sees where the
    // service came to rest.
    PrintStatus(record, status);
    if (status.dwCurrentState == target)
        return 0;
    std::fprintf(stderr, "svcmgr: %s is %s, not %s\n", service.Name().c_str(),
                 ServiceStateName(status.dwCurrentState), ServiceStateName(target));
    return 1;
}

int Run(std::vector<std::string> args) {
    TOptions options;
    std::size_t i = 0;
    // The same pair scan as in Install: only options before the command word are global.
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--state") {
            options.StateFolder = args[i + 1];
        } else if (args[i] == "--timeout") {
            char* end = nullptr;
            // The whole word must be a decimal number of at least zero; "5s", "" and "-1" are
            // usage errors.
            long seconds = std::strtol(args[i + 1].c_str(), &end, 10);
            if (end == args[i + 1].c_str() || *end != '\0' || seconds < 0)
                throw TUsageError{};
            options.Timeout = std::chrono::seconds(seconds);
        } else {
            throw TUsageError{};
        }
    }
    if (i >= args.size())
        throw TUsageError{};
    const std::string command = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
    TServiceManager manager(options.StateFolder);
    manager.SetStartTimeout(options.Timeout);

    if (command == "install")
        return Install(manager, rest);
    // list takes no further words and prints one line per installed service.
    if (command == "list") {
        if (!rest.empty())
            throw TUsageError{};
        for (const TServiceRecord& record : manager.EnumServices()) {
            // Shown when opening or querying a listed service fails with EServiceError.
            const char* state = "REMOVED";
            try {
                state =
                    ServiceStateName(manager.OpenService(record.Name).QueryStatus().dwCurrentState);
            } catch (const EServiceError&) {
                // Uninstalled since the list was read.
            }
            std::printf("%-24s %-16s %s\n", record.Name.c_str(), state, record.DisplayName.c_str());
        }
        return 0;
    }
    if (rest.empty())
        throw TUsageError{};
    // Opening the service and reading its configuration come first, so an unknown name fails with
    // the manager's error before the command word is checked.
    TServiceHandle service = manager.OpenService(rest[0]);
    const TServiceRecord record = service.QueryConfig();
    // Only start takes words after the name; they are passed to the service as its start
    // arguments.
    if (command == "start") {
        service.Start(std::vector<std::string>(rest.begin() + 1, rest.end()));
        return ChangeState(service, record, options, SERVICE_START_PENDING, SERVICE_RUNNING);
    }
    if (rest.size() != 1)
        throw TUsageError{};
    // Deleting is not followed by a wait; the message takes the name from the handle.
    if (command == "uninstall") {
        service.Delete();
        std::printf("%s: uninstalled\n", service.Name().c_str());
        return 0;
    }
    if (command == "query") {
        PrintStatus(record, service.QueryStatus());
        return 0;
    }
    // Each control command's request together with the pending state ChangeState waits through and
    // the state it should rest in; continue rests in SERVICE_RUNNING.
    struct TControlCommand {
        const char* name;
        std::uint32_t control, pending, target;
    };
    static const TControlCommand kControls[] = {
        {"stop", SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED},
        {"pause", SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED},
        {"continue", SERVICE_CONTROL_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING},
    };
    for (const TControlCommand& c : kControls) {
        if (command == c.name) {
            service.Control(c.control);
            return ChangeState(service, record, options, c.pending, c.target);
        }
    }
    // Reached by a command word that matches no command.
    throw TUsageError{};
}

} // namespace

// Exit status is the command's own 0 or 1, 2 for a usage error, and 1 for any failure; an
// EServiceError is shown with its error number in brackets.
int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const TUsageError&) {
        std::fputs(kUsage, stderr);
        return 2;
    } catch (const EServiceError& e) {
        std::fprintf(stderr, "svcmgr: [%u] %s\n", e.Code(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "svcmgr: %s\n", e.what());
        return 1;
    }
}
