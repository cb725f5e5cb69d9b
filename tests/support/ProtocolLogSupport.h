// What the protocol logs of the service's data folder hold, for tests that check that no
// secret reaches them.
#pragma once

#include "common/DataFolder.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

} // namespace pw::test
