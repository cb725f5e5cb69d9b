#include "platform/svc/ServiceSpawn.h"

#include "platform/svc/ServiceTypes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pw {

namespace {

// What the two forked processes tell the caller through the report pipe; one write of one
// message is atomic, so the two never interleave.
struct TSpawnMessage {
    int Kind;
    int Value;
};
constexpr int kGrandchildPid = 1;
constexpr int kFailedStep = 2; // Value: errno

// Only async-signal-safe calls from here on: the caller may have other threads.
void Report(int fd, int kind, int value) {
    TSpawnMessage message{kind, value};
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// Ends a forked process at once: straight to the kernel, so that no exit handler and no
// sanitizer run in a copy of the caller (they could flush the caller's buffered output).
[[noreturn]] void ExitChild(int status) {
    for (;;)
        ::syscall(SYS_exit_group, status);
}

[[noreturn]] void FailChild(int reportFd) {
    Report(reportFd, kFailedStep, errno);
    ExitChild(127);
}

void CloseFrom(int first, int last, int fallbackLimit) {
    if (first > last)
        return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0)
        return;
    for (int fd = first; fd <= last && fd < fallbackLimit; ++fd)
        ::close(fd);
}

[[noreturn]] void RunGrandchild(char* const* argv, char* const* envp, int devNull, int output,
                                int reportFd, int fdLimit) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &standard, nullptr);
    if (::dup2(devNull, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
        FailChild(reportFd);
    if (::chdir("/") != 0)
        FailChild(reportFd);
    ::umask(022);
    // Everything but the three standard descriptors and the report pipe (close-on-exec).
    CloseFrom(3, reportFd - 1, fdLimit);
    CloseFrom(reportFd + 1, 0x7FFFFFFF, fdLimit);
    ::execve(argv[0], argv, envp);
    FailChild(reportFd);
}

// A copy of fd at 3 or above with close-on-exec, so that dup2 onto 0-2 always makes a new one.
int HighDescriptor(int fd) {
    if (fd < 0)
        return fd;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return high;
}

} // namespace

pid_t SpawnDetached(const TSpawnRequest& request) {
    const std::string& program = request.ProgramPath;
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), request.Arguments.begin(), request.Arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = request.Environment;
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int output = HighDescriptor(
        ::open(request.OutputPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (output < 0)
        throw ErrnoError(errno, "open " + request.OutputPath);
    int devNull = HighDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int report[2] = {-1, -1};
    if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(output);
        if (devNull >= 0)
            ::close(devNull);
        throw ErrnoError(err, "spawn " + program);
    }
    report[0] = HighDescriptor(report[0]);
    report[1] = HighDescriptor(report[1]);
    long openMax = ::sysconf(_SC_OPEN_MAX);
    int fdLimit = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

    pid_t child = ::fork();
    if (child == 0) {
        // The intermediate process: a new session, then the real program in a grandchild,
        // which is no session leader and so never gains a controlling terminal.
        ::close(report[0]);
        if (::setsid() < 0)
            FailChild(report[1]);
        pid_t grandchild = ::fork();
        if (grandchild < 0)
            FailChild(report[1]);
        if (grandchild == 0)
            RunGrandchild(argv.data(), envp.data(), devNull, output, report[1], fdLimit);
        Report(report[1], kGrandchildPid, grandchild);
        ExitChild(0);
    }
    int forkErr = errno;
    ::close(report[1]);
    ::close(output);
    ::close(devNull);
    if (child < 0) {
        ::close(report[0]);
        throw ErrnoError(forkErr, "fork for " + program);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    // End of stream once the intermediate has ended and the grandchild has exec'd or ended.
    pid_t pid = -1;
    int failure = 0;
    TSpawnMessage message{};
    for (;;) {
        ssize_t n = ::read(report[0], &message, sizeof message);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof message))
            break;
        if (message.Kind == kGrandchildPid)
            pid = message.Value;
        else if (message.Kind == kFailedStep)
            failure = message.Value;
    }
    ::close(report[0]);
    if (failure != 0)
        throw ErrnoError(failure, program);
    if (pid <= 0)
        throw EServiceError(ERROR_INTERNAL_ERROR, program + ": the program did not start");
    return pid;
}

} // namespace pw
