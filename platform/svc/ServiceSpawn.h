// Starting a service's program detached from the caller: its own session, no controlling
// terminal, not the caller's child (so the caller never has to reap it), standard input from
// /dev/null, standard output and error appended to a log file, no other descriptor inherited,
// default signal handling, working directory "/" and only the environment it is given.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pw {

struct TSpawnRequest {
    std::string ProgramPath;
    std::vector<std::string> Arguments;   // after the program name
    std::vector<std::string> Environment; // "NAME=value", the whole environment
    std::string OutputPath;               // created when missing, appended to
};

// Starts the program and returns its pid once it runs (its exec succeeded). Raises
// EServiceError: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT for a program
// that cannot be run, or the error of opening the output log.
pid_t SpawnDetached(const TSpawnRequest& request);

} // namespace pw
