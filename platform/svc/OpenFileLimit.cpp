/*
 * Raises the soft limit of open files toward the wanted value, first raising the hard limit where
 * the process is allowed to.
 */
#include "platform/svc/OpenFileLimit.h"

#include <algorithm>

namespace pw {

rlim_t RaiseOpenFileLimit(rlim_t want) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (want != RLIM_INFINITY && limit.rlim_max != RLIM_INFINITY && limit.rlim_max < want) {
        const rlimit raised{want, want};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) // refused unless privileged
            limit = raised;
    }
    limit.rlim_cur = std::min(want, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back so the result is the limit actually in force, even when a setrlimit was refused.
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

} // namespace pw
