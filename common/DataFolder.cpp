/*
 * Derives the service's data folder under the common application-data path and the path of
 * config.xml inside it; only ServiceDataFolder creates directories.
 */
#include "common/DataFolder.h"

#include "platform/shell/ShellFolders.h"

#include <filesystem>
#include <system_error>

namespace pw {

std::string ServiceDataPath() {
    return CommonAppDataPath() + "/" + kServiceName;
}

std::string ServiceDataFolder() {
    std::string folder = ServiceDataPath();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string ConfigFileName() {
    return ServiceDataFolder() + "/config.xml";
}

} // namespace pw
