// Scoped changes of the process environment for tests: a temporary data folder that
// PROGRAMDATA points at, and a time zone given by TZ. Each restores what it replaced.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pw::test {

// The whole content of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command and returns what it wrote to standard output.
inline std::string CommandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Sets (or, for nullopt, unsets) an environment variable and restores it at the end.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        Apply(value);
    }
    ~TScopedEnv() { Apply(FOld); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            setenv(FName.c_str(), value->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }
    std::string FName;
    std::optional<std::string> FOld;
};

// A fresh folder below the system's temporary folder, removed with its content at the end.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pw-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// PROGRAMDATA pointed at a temporary folder for the lifetime of the object.
class TTempDataFolder {
public:
    TTempDataFolder() : FEnv("PROGRAMDATA", FFolder.Path()) {}
    const std::string& Path() const { return FFolder.Path(); }

private:
    TTempFolder FFolder;
    TScopedEnv FEnv;
};

// TZ set to a POSIX zone text ("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3") while the object lives.
class TScopedTimeZone {
public:
    explicit TScopedTimeZone(const std::string& zone) : FEnv("TZ", zone) { tzset(); }

private:
    // Declared first, so destroyed last: re-reads TZ after FEnv has restored it.
    struct TTzsetOnExit {
        ~TTzsetOnExit() { tzset(); }
    } FTzsetOnExit;
    TScopedEnv FEnv;
};

} // namespace pw::test
