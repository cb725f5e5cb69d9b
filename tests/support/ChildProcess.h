// A program run as a child of a test or benchmark: standard input from /dev/null, standard
// output and error appended to a file (standard output to a descriptor of the caller's when
// one is given). The child gets SIGTERM when the thread that started it ends, so that a test
// process that dies leaves nothing behind; in a process group or a session of its own when
// asked, so that what it starts in turn can be found and stopped with it. The destructor
// stops it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pw::test {

class TChildProcess {
public:
    enum class TGroup { Inherited, OwnGroup, OwnSession };

    struct TOptions {
        // Args[0]: the program's path, or a name looked up on PATH.
        std::vector<std::string> Args;
        // Receives standard output and error (appended); "": /dev/null.
        std::string OutputPath = {};
        // >= 0: standard output goes to this descriptor instead (close-on-exec is fine).
        int StdoutFd = -1;
        TGroup Group = TGroup::Inherited;
    };

    // Raises std::runtime_error when the program cannot be found or forked; a program that
    // cannot be run ends at once with exit code 127 (126 when its output cannot be opened).
    explicit TChildProcess(TOptions options) : FGroup(options.Group) {
        const std::string program = ProgramPath(options.Args.at(0));
        std::vector<char*> argv;
        for (std::string& arg : options.Args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string output = options.OutputPath.empty() ? "/dev/null" : options.OutputPath;
        const int stdoutFd = options.StdoutFd;
        const TGroup group = options.Group;
        const pid_t parent = getpid();
        FPid = fork();
        if (FPid < 0)
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
        if (FPid == 0) {
            // Only async-signal-safe calls from here to the exec.
            if (group == TGroup::OwnGroup)
                setpgid(0, 0);
            else if (group == TGroup::OwnSession)
                setsid();
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(126);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 ||
                dup2(stdoutFd >= 0 ? stdoutFd : out, 1) < 0 || dup2(out, 2) < 0)
                _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (group == TGroup::OwnGroup)
            setpgid(FPid, FPid); // also here, so that a stop right away reaches the group
    }
    ~TChildProcess() { Stop(); }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Its process id, also after it has ended (the id of its group or session, if it has one
    // of its own).
    pid_t Pid() const { return FPid; }

    // Whether it still runs; once it has ended it is reaped and its status kept.
    bool IsRunning() {
        if (FEnded)
            return false;
        int status = 0;
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid || (done < 0 && errno == ECHILD))
            Ended(status);
        return !FEnded;
    }

    // True once it has ended within timeout.
    bool WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (IsRunning()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // SIGTERM, and SIGKILL (to its whole group or session when it has one of its own) when it
    // has not ended after patience. Its exit code; -1 when a signal ended it.
    int Stop(std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        if (!FEnded) {
            kill(FPid, SIGTERM);
            if (!WaitForExit(patience)) {
                kill(FGroup == TGroup::Inherited ? FPid : -FPid, SIGKILL);
                int status = 0;
                waitpid(FPid, &status, 0);
                Ended(status);
            }
        }
        return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
    }

    // SIGKILL to every process left in its group or session: what it started and did not
    // stop. Nothing for a child without a group of its own.
    void KillGroup() {
        if (FGroup != TGroup::Inherited)
            kill(-FPid, SIGKILL);
    }

private:
    // name itself when it holds a "/", else the first executable of that name on PATH.
    static std::string ProgramPath(const std::string& name) {
        if (name.find('/') != std::string::npos)
            return name;
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        for (std::size_t start = 0; start <= folders.size();) {
            std::size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (end > start && access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        throw std::runtime_error("cannot start " + name + ": not found on PATH");
    }

    void Ended(int status) {
        FEnded = true;
        FStatus = status;
    }

    TGroup FGroup;
    pid_t FPid = -1;
    bool FEnded = false;
    int FStatus = 0;
};

} // namespace pw::test
