// The gateway's identity under the service manager and where its files lie, shared by the
// service and the console: the service's name and display name, its data folder and the
// path of config.xml in it.
#pragma once

#include <string>

namespace pw {

inline constexpr const char* kServiceName = "VeltraneGateway";
inline constexpr const char* kServiceDisplayName = "Veltrane Cluster Gateway";

// The folder of the service's files (configuration, day log, protocol logs):
// CommonAppDataFolder() + "/VeltraneGateway", without a trailing "/". Creates it with
// any missing parents; a failure to create it is not reported.
std::string ServiceDataFolder();
// The path ServiceDataFolder() names, without creating anything.
std::string ServiceDataPath();

// The full path of config.xml in the service's data folder; creates the folder.
std::string ConfigFileName();

} // namespace pw
