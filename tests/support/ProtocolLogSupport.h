// What the protocol logs of the service's data folder hold, for tests that check that no
// secret reaches them; and a disk that fills up under the logs of the clients.
#pragma once

#include "common/DataFolder.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace pw::test {

// "<file name>: <line>" for each line of a protocol log that holds one of texts.
inline std::vector<std::string> ProtocolLogsHolding(const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(ServiceDataFolder())) {
        if (entry.path().extension() != ".log")
            continue;
        std::istringstream log(ReadFile(entry.path().string()));
        for (std::string line; std::getline(log, line);) {
            for (const std::string& text : texts) {
                if (line.find(text) != std::string::npos) {
                    found.push_back(entry.path().filename().string() + ": " + line);
                    break;
                }
            }
        }
    }
    return found;
}

// The lines (without their line ends) of a protocol log that holds text; empty when none
// does.
inline std::vector<std::string> ProtocolLogLinesOf(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator(ServiceDataFolder())) {
        if (entry.path().extension() != ".log")
            continue;
        const std::string whole = ReadFile(entry.path().string());
        if (whole.find(text) == std::string::npos)
            continue;
        std::vector<std::string> lines;
        std::istringstream log(whole);
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    return {};
}

// What the session's day log says of a protocol log on a full disk.
inline constexpr const char* kFullLogFailure = "Cannot write protocol log: No space left on device";

// The protocol logs of accepted client connections (an empty host and port 0 in their
// names) that this process holds open: descriptor and path.
inline std::vector<std::pair<int, std::string>> OpenClientLogs() {
    static const std::regex clientLog(R"(-?[0-9]+-[0-9]+--0-[0-9]+\.log)");
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(ServiceDataFolder(), error);
    std::vector<std::pair<int, std::string>> logs;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target.parent_path() != folder ||
            !std::regex_match(target.filename().string(), clientLog))
            continue;
        logs.emplace_back(std::stoi(entry.path().filename().string()), target.string());
    }
    return logs;
}

// Once an open client log holds text on disk (what the session wrote before it waits),
// every open client log writes to a full disk from then on: each write fails with
// ENOSPC. Whether text came and a log was filled.
inline bool FillClientLogsOnceOneHolds(const std::string& text) {
    const bool written = Eventually([&] {
        for (const auto& [fd, path] : OpenClientLogs()) {
            if (ReadFile(path).find(text) != std::string::npos)
                return true;
        }
        return false;
    });
    if (!written)
        return false;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        return false;
    bool filled = false;
    for (const auto& [fd, path] : OpenClientLogs()) {
        if (::dup3(full, fd, O_CLOEXEC) == fd)
            filled = true;
    }
    ::close(full);
    return filled;
}

} // namespace pw::test
