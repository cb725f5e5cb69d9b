// portdesk-host: our management console. It loads a snap-in module and drives it by the
// commands of a script, of standard input, or of a person at a terminal (line editing and
// history, Ctrl-C cancels a dialog or clears the line, verb states folded unless --trace;
// --sandbox names its folder and how to install the service there).
//
//   portdesk-host [--strict] [--golden FILE [--update-golden]] [--trace] [--sandbox]
//                 [--registry FILE] [--os-major N] [--snapin LIB] [--keep-loaded]
//                 [--interactive] [--mask NAME]... [SCRIPT]
//   portdesk-host --web [ADDRESS] --snapin LIB [--trace] [--sandbox] [--registry FILE]
//                 (the console as a web page: ADDRESS is HOST[:PORT], 127.0.0.1:0 unless named)
#include "platform/console/host/terminal/TerminalHost.h"
#include "platform/console/host/terminal/TerminalInput.h"
#include "platform/console/host/web/WebHost.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/svc/ServiceStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using namespace pw::host;
namespace rt = pw::rt;

const char kUsage[] =
    "usage: portdesk-host [--strict] [--golden FILE [--update-golden]] [--trace] [--sandbox]\n"
    "                     [--registry FILE] [--os-major N] [--snapin LIB] [--keep-loaded]\n"
    "                     [--interactive] [--mask NAME]... [SCRIPT]\n"
    "       portdesk-host --web [ADDRESS] --snapin LIB [--trace] [--sandbox] [--registry FILE]\n";

struct TOptions {
    bool strict = false, updateGolden = false, trace = false, sandbox = false;
    bool keepLoaded = false, interactive = false;
    std::string golden, registry, snapin, script;
    std::vector<std::string> masks; // environment variables whose values print as $NAME
    std::optional<int> osMajor;
    std::optional<pw::host::web::TListenAddress> web; // --web: served to a browser
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--update-golden") {
            options.updateGolden = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--sandbox") {
            options.sandbox = true;
        } else if (arg == "--keep-loaded") {
            options.keepLoaded = true;
        } else if (arg == "--interactive") {
            options.interactive = true;
        } else if (arg == "--web") {
            options.web = pw::host::web::TListenAddress{};
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                options.web = pw::host::web::ParseListenAddress(argv[++i]);
                if (!options.web)
                    return false;
            }
        } else if (arg == "--golden") {
            if (!value(options.golden))
                return false;
        } else if (arg == "--registry") {
            if (!value(options.registry))
                return false;
        } else if (arg == "--snapin") {
            if (!value(options.snapin))
                return false;
        } else if (arg == "--mask") {
            std::string name;
            if (!value(name) || name.empty())
                return false;
            options.masks.push_back(name);
        } else if (arg == "--os-major") {
            std::string number;
            if (!value(number) || number.empty() ||
                number.find_first_not_of("0123456789") != std::string::npos || number.size() > 4)
                return false;
            options.osMajor = std::stoi(number);
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else if (options.script.empty()) {
            options.script = arg;
        } else {
            return false;
        }
    }
    if (options.web && (options.snapin.empty() || !options.script.empty() ||
                        !options.golden.empty() || options.interactive))
        return false;
    return !(options.updateGolden && options.golden.empty());
}

// A fresh folder that the registry, the data folder and the service state point into; at
// the end every service still running from it is killed and the folder removed. A person
// is told where it is, how to install the service into it, and at the end that it is gone.
class TSandbox {
public:
    TSandbox() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "portdesk-host-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make the sandbox folder");
        FPath = pattern;
        std::filesystem::create_directories(FPath + "/ProgramData");
        std::filesystem::create_directories(FPath + "/services");
    }
    ~TSandbox() {
        pw::KillRunningServices(FPath + "/services");
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TSandbox(const TSandbox&) = delete;
    TSandbox& operator=(const TSandbox&) = delete;

    const std::string& Path() const { return FPath; }

    // What a person needs to try the console against a real service in the sandbox.
    void Introduce(std::ostream& out) const {
        std::filesystem::path tools = SelfFolder();
        std::string svcmgr = FindTool(tools, {"../../svc/svcmgr", "svcmgr"});
        std::string portwarden = FindTool(tools, {"../../../service/portwarden", "portwarden"});
        out << "--sandbox: this session's registry, config.xml and service state are in\n  "
            << FPath << " (removed at exit)\n"
            << "To install the service there, from another terminal:\n  " << svcmgr << " --state "
            << FPath << "/services install --display \"Veltrane Cluster "
            << "Gateway\" --env PROGRAMDATA=" << FPath << "/ProgramData VeltraneGateway "
            << portwarden << "\n";
    }
    void SayGone(std::ostream& out) const {
        out << "--sandbox: removing " << FPath
            << ": nothing of this session is kept (config.xml, registry, service state)\n";
    }

private:
    static std::filesystem::path SelfFolder() {
        std::error_code ignored;
        return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
    }
    // The first of the tool's places beside this program that holds it, else its name.
    static std::string FindTool(const std::filesystem::path& folder,
                                std::initializer_list<const char*> places) {
        std::string name;
        for (const char* place : places) {
            std::filesystem::path path = (folder / place).lexically_normal();
            name = path.filename().string();
            if (::access(path.c_str(), X_OK) == 0)
                return path.string();
        }
        return name;
    }

    std::string FPath;
};

int Run(const TOptions& options) {
    std::optional<TSandbox> sandbox;
    if (options.sandbox) {
        sandbox.emplace();
        ::setenv("PW_REGISTRY", (sandbox->Path() + "/registry.xml").c_str(), 1);
        ::setenv("PROGRAMDATA", (sandbox->Path() + "/ProgramData").c_str(), 1);
        ::setenv("PW_SERVICE_STATE", (sandbox->Path() + "/services").c_str(), 1);
    }
    if (!options.registry.empty())
        ::setenv("PW_REGISTRY", options.registry.c_str(), 1);
    if (const char* registry = std::getenv("PW_REGISTRY"))
        rt::SetRegistryFile(registry);
    if (options.osMajor)
        rt::SetOsMajorVersion(static_cast<pw::com::DWORD>(*options.osMajor));
    if (options.web) {
        CatchSignals(false); // Ctrl-C, like SIGTERM, closes the console
        return pw::host::web::RunWebConsole({*options.web, options.snapin, options.trace},
                                            [] { return StopRequested(); });
    }

    TTerminalHostOptions terminal;
    terminal.strict = options.strict;
    terminal.updateGolden = options.updateGolden;
    terminal.trace = options.trace;
    terminal.keepLoaded = options.keepLoaded;
    terminal.interactive = options.interactive;
    terminal.golden = options.golden;
    terminal.snapin = options.snapin;
    terminal.script = options.script;
    terminal.masks = options.masks;
    if (sandbox) {
        std::ostringstream introduction, farewell;
        sandbox->Introduce(introduction);
        sandbox->SayGone(farewell);
        terminal.sandboxPath = sandbox->Path();
        terminal.sandboxIntroduction = introduction.str();
        terminal.sandboxFarewell = farewell.str();
    }
    return RunTerminalConsole(terminal);
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::cerr << "portdesk-host: " << e.what() << "\n";
        return 1;
    }
}
