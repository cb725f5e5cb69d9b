// Waits of tests with threads: for another thread of this process to wait in the system (in
// a read, a poll, a lock or a condition), as the system itself tells it, instead of sleeping
// a guessed time for it to get there.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace pw::test {

// The system's id of the calling thread.
inline pid_t ThisThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The state of thread id of this process as /proc tells it ('S': it sleeps in the system);
// 0 when the thread has ended.
inline char StateOf(pid_t id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "tid (name) state ...": the name may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// Waits until thread id sleeps in the system or has ended, at most patience long (a bound that
// only ends a stuck test); whether it sleeps.
inline bool WaitUntilAsleep(pid_t id,
                            std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (char state; (state = StateOf(id)) != 'S';) {
        if (state == '\0' || std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace pw::test
