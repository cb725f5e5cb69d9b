/*
 * Finds the shared application data folder from PROGRAMDATA, falling back to /var/lib, and can
 * create it.
 */
#include "platform/shell/ShellFolders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pw {

std::string CommonAppDataPath() {
    const char* fromEnvironment = std::getenv("PROGRAMDATA");
    std::string folder =
        fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/var/lib";
    // Strips trailing slashes but keeps a lone "/": "/srv//" becomes "/srv", and "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string CommonAppDataFolder() {
    std::string folder = CommonAppDataPath();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

} // namespace pw
