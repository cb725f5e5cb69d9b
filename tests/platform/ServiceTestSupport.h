// Helpers for the service manager's tests: a temporary state folder per test that is removed
// with every process still running from it, the fixture service program's path, reading the
// files a service writes, and bounded waits on a condition.
#pragma once

#include "platform/svc/ServiceManager.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pw::testing {

#ifdef PW_SVC_FIXTURE
inline const char* FixtureProgram() {
    return PW_SVC_FIXTURE;
}
#endif

// A fresh folder below the system's temporary folder, removed at the end of the test.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pw-svc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempFolder() {
        // Kill what still runs from this folder before removing it.
        KillRunningServices(FPath);
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

inline std::string ReadText(const std::string& path) {
    return test::ReadFile(path);
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Polls condition until it holds or timeout passes (a bound that only ends a stuck test); the
// result of its last call.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The error number an operation raised, ERROR_SUCCESS when it raised nothing.
inline std::uint32_t ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const EServiceError& e) {
        return e.Code();
    }
    return ERROR_SUCCESS;
}

} // namespace pw::testing
