// svc_fixture: a service program for the service manager's tests. Each handler appends one
// line ("start", "stop", "pause", "continue", "shutdown") to the file named by --record; the
// first line lists the descriptors the program was started with ("fds 0 1 2"). Options:
//   --name NAME          the service object's name (default "SvcFixture")
//   --fail-start TEXT    the start handler raises TEXT
//   --refuse-start       the start handler refuses without raising
//   --hang-start         the start handler never returns
//   --fail-stop TEXT     the first stop raises TEXT
#include "platform/base/Exception.h"
#include "platform/svc/ServiceFramework.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct TFixtureOptions {
    std::string Name = "SvcFixture";
    std::string Record;
    std::string FailStart;
    bool RefuseStart = false;
    bool HangStart = false;
    std::string FailStop;
};

TFixtureOptions ParseOptions(int argc, char** argv) {
    TFixtureOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--name" && hasValue)
            o.Name = argv[++i];
        else if (arg == "--record" && hasValue)
            o.Record = argv[++i];
        else if (arg == "--fail-start" && hasValue)
            o.FailStart = argv[++i];
        else if (arg == "--fail-stop" && hasValue)
            o.FailStop = argv[++i];
        else if (arg == "--refuse-start")
            o.RefuseStart = true;
        else if (arg == "--hang-start")
            o.HangStart = true;
    }
    return o;
}

// The descriptors open now, in order, without the one that lists them.
std::string OpenDescriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return " ?";
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
            fds.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        list += " " + std::to_string(fd);
    return list;
}

void Append(const std::string& file, const std::string& line) {
    if (file.empty())
        return;
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

class TFixtureService;
TFixtureService* FixtureService = nullptr;

void FixtureController(std::uint32_t code);

class TFixtureService : public pw::TService {
public:
    using pw::TService::TService;
    TServiceController GetServiceController() override { return FixtureController; }
};

void FixtureController(std::uint32_t code) {
    FixtureService->Controller(code);
}

} // namespace

int main(int argc, char** argv) {
    const std::string descriptors = OpenDescriptors();
    const TFixtureOptions options = ParseOptions(argc, argv);
    Append(options.Record, "fds" + descriptors);

    pw::TServiceApplication application(argc, argv);
    application.Initialize();
    FixtureService = static_cast<TFixtureService*>(&application.AddService(
        std::make_unique<TFixtureService>(options.Name, options.Name + " display")));

    FixtureService->SetOnStart([&options](pw::TService&, bool& started) {
        Append(options.Record, "start");
        if (!options.FailStart.empty())
            throw pw::Exception(options.FailStart);
        if (options.RefuseStart)
            started = false;
        while (options.HangStart)
            std::this_thread::sleep_for(std::chrono::hours(1));
    });
    bool stopFailed = false;
    FixtureService->SetOnStop([&options, &stopFailed](pw::TService&, bool&) {
        Append(options.Record, "stop");
        if (!options.FailStop.empty() && !stopFailed) {
            stopFailed = true;
            throw pw::Exception(options.FailStop);
        }
    });
    FixtureService->SetOnPause(
        [&options](pw::TService&, bool&) { Append(options.Record, "pause"); });
    FixtureService->SetOnContinue(
        [&options](pw::TService&, bool&) { Append(options.Record, "continue"); });
    FixtureService->SetOnShutdown(
        [&options](pw::TService&) { Append(options.Record, "shutdown"); });
    return application.Run();
}
