// The process's limit of open files, which bounds how many connections a program can hold.
#pragma once

#include <sys/resource.h>

namespace pw {

// Sets the soft limit of open files to want, at most the hard limit; a hard limit under
// want is raised first where the process may (as root). Without want: the hard limit. The
// soft limit now in force.
rlim_t RaiseOpenFileLimit(rlim_t want = RLIM_INFINITY);

} // namespace pw
