// Helpers for the gateway console's tests: environment variables set for one test, so
// that each test has its own data folder and service state folder, the fixture service
// installed there, and config.xml's folder moved away for a while.
#pragma once

#include "common/DataFolder.h"
#include "platform/ServiceTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pw::testing {

// Sets an environment variable for the life of the object, then restores it.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::string& value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv() {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* FName;
    std::optional<std::string> FOld;
};

// Installs svc_fixture as the service name in stateFolder, with a wait hint of 50 ms and the
// extra options.
inline void InstallFixtureService(const std::string& stateFolder, const std::string& name,
                                  const std::vector<std::string>& extra = {}) {
    TServiceRecord record;
    record.Name = name;
    record.DisplayName = name;
    record.ProgramPath = FixtureProgram();
    record.Arguments = {"--name", name, "--wait-hint", "50"};
    record.Arguments.insert(record.Arguments.end(), extra.begin(), extra.end());
    record.StartType = SERVICE_DEMAND_START;
    TServiceManager(stateFolder).CreateService(record);
}

// While it lives, config.xml's folder is moved away (a save finds no file); then it comes
// back as it was.
class TFolderGone {
public:
    TFolderGone()
        : FFolder(std::filesystem::path(ConfigFileName()).parent_path()),
          FAway(FFolder.string() + ".away") {
        std::filesystem::rename(FFolder, FAway);
    }
    ~TFolderGone() { std::filesystem::rename(FAway, FFolder); }
    TFolderGone(const TFolderGone&) = delete;
    TFolderGone& operator=(const TFolderGone&) = delete;

private:
    std::filesystem::path FFolder, FAway;
};

} // namespace pw::testing
