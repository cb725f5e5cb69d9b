// The resident memory of a process, and of a process with its children, as /proc tells.
#pragma once

#include "tests/support/TestEnvironment.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace pw::bench {

// Resident bytes of a process ("statm" of "/proc/<pid>" or "/proc/self").
inline std::size_t ResidentBytesOf(const std::string& procFolder = "/proc/self") {
    std::ifstream in(procFolder + "/statm");
    long pages = 0;
    long resident = 0;
    if (!(in >> pages >> resident))
        resident = 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Resident bytes of pid and of its children (nginx's master and its workers).
inline std::size_t ResidentBytesWithChildren(pid_t pid) {
    std::size_t total = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...", where comm may hold blanks and parentheses.
        const std::string stat = pw::test::ReadFile(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
            continue;
        if (std::stol(name) == pid || parent == pid)
            total += ResidentBytesOf(entry.path());
    }
    return total;
}

} // namespace pw::bench
