// The folders the system keeps its shared files in, in place of the Windows shell
// folders. Only the common application data folder is needed: the folder named by
// the environment variable PROGRAMDATA when it is set and not empty, else /var/lib.
#pragma once

#include <string>

namespace pw {

// The common application data folder, without a trailing "/". Creates it with any
// missing parents; a failure to create it is not reported (using the folder then fails).
std::string CommonAppDataFolder();
// The path CommonAppDataFolder() names, without creating anything.
std::string CommonAppDataPath();

} // namespace pw
