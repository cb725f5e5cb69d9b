/*
 * Turns a listen address text into host and port, and runs the web console from start to end.
 * RunWebConsole loads, registers and adds the snap-in into a model, and returns 1 before any
 * server starts if one of these throws. Then a TWebConsole on the model's active view and a
 * TWebServer over it serve the page until stop says so. Only after both are destroyed does the
 * model close, and a leak report that is not clean makes the status 1.
 */
#include "platform/console/host/web/WebHost.h"

#include "platform/console/host/model/ConsoleModel.h"
#include "platform/console/host/web/WebConsole.h"
#include "platform/console/host/web/WebServer.h"

#include <charconv>
#include <cstdio>
#include <iostream>

namespace pw::host::web {

std::optional<TListenAddress> ParseListenAddress(const std::string& text) {
    TListenAddress address;
    std::string host = text, port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return std::nullopt;
        port = rest.empty() ? "" : rest.substr(1);
        if (rest == ":")
            return std::nullopt;
    } else if (size_t colon = text.find(':'); colon != std::string::npos) {
        // A second colon without brackets, as in "::1:80", is refused, so an IPv6 host must be
        // bracketed.
        if (text.find(':', colon + 1) != std::string::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (!host.empty())
        address.host = host;
    if (!port.empty()) {
        int value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole port text must be digits within 0..65535: "80x" fails the end check and
        // "70000" the range check.
        if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
            return std::nullopt;
        address.port = value;
    }
    return address;
}

int RunWebConsole(const TWebHostOptions& options, const std::function<bool()>& stop) {
    TConsoleModel model([&options](std::string_view line) {
        if (options.trace)
            std::cerr << line << "\n";
    });
    model.SetTrace(options.trace);
    try {
        model.LoadModule(options.snapin);
        model.RegisterModule(true);
        model.AddSnapin(std::nullopt);
    } catch (const std::exception& e) {
        std::cerr << "portdesk-host: " << e.what() << "\n";
        return 1;
    }
    int status = 0;
    {
        // The inner scope destroys the server and the console before model.Close runs.
        TWebConsole console(model, model.ActiveView());
        TWebServer server(console, EmbeddedPage(),
                          {options.address.host, options.address.port, ""});
        server.Start();
        bool loopback = options.address.host == "127.0.0.1" ||
                        options.address.host == "localhost" || options.address.host == "::1";
        if (!loopback)
            std::cerr << "portdesk-host: warning: the console listens on " << options.address.host
                      << ", not on the loopback address only: whoever reaches that address and "
                         "holds the token controls the service\n";
        std::cout << "console at " << server.Url() << std::endl;
        // The console opens as it reopens a saved view: the root selected and expanded. That
        // is the console thread's first task, once the page is served: a message box the
        // snap-in shows meanwhile is answered on the page, and Ctrl-C ends it.
        console.Serve(stop, [&model] {
            try {
                model.Select(model.ActiveView(), 1);
            } catch (const std::exception& e) {
                std::cerr << "portdesk-host: " << e.what() << "\n";
                throw; // and on the page
            }
        });
        // Reached once Serve has returned, after the console has cancelled its open dialogs and
        // closed its queue, so waiting requests have ended.
        server.Stop();
    }
    TLeakReport report = model.Close(false);
    std::cout << report.Text() << std::endl;
    if (!report.Clean())
        status = 1;
    return status;
}

} // namespace pw::host::web
