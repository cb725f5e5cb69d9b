#include "platform/console/host/web/WebServer.h"

#include "platform/resources/ModuleResources.h"

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sys/random.h>
#include <unistd.h>

namespace pw::host::web {

using nlohmann::json;

namespace {

constexpr char kTokenHeader[] = "X-Console-Token";

// Compares without leaving the time it takes to the first differing character.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string CookieValue(const httplib::Request& request, const std::string& name) {
    for (size_t n = 0; n < request.get_header_value_count("Cookie"); ++n) {
        std::string cookies = request.get_header_value("Cookie", n);
        size_t start = 0;
        while (start < cookies.size()) {
            size_t end = cookies.find(';', start);
            if (end == std::string::npos)
                end = cookies.size();
            std::string pair = cookies.substr(start, end - start);
            size_t first = pair.find_first_not_of(' ');
            pair = first == std::string::npos ? "" : pair.substr(first);
            size_t equals = pair.find('=');
            if (equals != std::string::npos && pair.substr(0, equals) == name)
                return pair.substr(equals + 1);
            start = end + 1;
        }
    }
    return "";
}

void Reply(httplib::Response& response, int status, const std::string& json) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json, "application/json; charset=utf-8");
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
    Reply(response, status, json{{"error", why}}.dump());
}

// A body's declared length, when it is one: digits only.
std::optional<uint64_t> DeclaredLength(const std::string& text) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}

} // namespace

std::string NewToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        std::ifstream random("/dev/urandom", std::ios::binary);
        if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes))
            throw std::runtime_error("no random source for the console's token");
    }
    std::string token;
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

TWebPage EmbeddedPage() {
    auto text = [](const char* name) {
        std::optional<std::string_view> bytes =
            res::Find(res::ThisModule(), res::RT_RCDATA, std::string_view(name));
        if (!bytes)
            throw std::runtime_error(std::string("the program lacks its page resource ") + name);
        return std::string(*bytes);
    };
    return {text("CONSOLEHTML"), text("CONSOLEJS"), text("CONSOLECSS")};
}

TWebServer::TWebServer(IConsoleEndpoint& console, TWebPage page, TWebServerOptions options)
    : FConsole(console), FPage(std::move(page)), FOptions(std::move(options)),
      FOwnHosts(FOptions.address) {
    FToken = FOptions.token.empty() ? NewToken() : FOptions.token;
    FServer = std::make_unique<httplib::Server>();
}

TWebServer::~TWebServer() {
    Stop();
}

std::string TWebServer::CookieName() const {
    return "console_token_" + std::to_string(FPort);
}

std::string TWebServer::Url() const {
    return "http://" + HostName(FOptions.address) + ":" + std::to_string(FPort) +
           "/?token=" + FToken;
}

void TWebServer::Start() {
    FServer->set_payload_max_length(kMaxBodyBytes);
    // One request a connection: a request refused before its body is read leaves the body
    // on the connection, where it would be read as the next request. The library ends a
    // connection by its count of requests only (not for an answer's "Connection: close").
    FServer->set_keep_alive_max_count(1);
    // Long polls hold a thread each: enough for a few tabs and their pictures.
    FServer->new_task_queue = [] { return new httplib::ThreadPool(16); };
    Route();
    if (FOptions.port == 0)
        FPort = FServer->bind_to_any_port(FOptions.address);
    else
        FPort = FServer->bind_to_port(FOptions.address, FOptions.port) ? FOptions.port : -1;
    if (FPort <= 0)
        throw std::runtime_error("cannot listen on " + FOptions.address +
                                 (FOptions.port ? ":" + std::to_string(FOptions.port) : ""));
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // Served from here on; a stop before the server runs would be lost.
    while (!FServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TWebServer::Stop() {
    if (!FThread.joinable())
        return;
    FServer->stop();
    FThread.join();
}

void TWebServer::Route() {
    httplib::Server& server = *FServer;
    // Every request: its Host and Origin, then its token; a POST also the header.
    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
        using R = httplib::Server::HandlerResponse;
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Referrer-Policy", "no-referrer");
        if (!FOwnHosts.Names(request.get_header_value("Host"))) {
            Refuse(response, 403, "the request names another host");
            return R::Handled;
        }
        if (request.has_header("Origin")) {
            std::string origin = request.get_header_value("Origin");
            if (origin.rfind("http://", 0) != 0 || !FOwnHosts.Names(origin.substr(7))) {
                Refuse(response, 403, "the request comes from another site");
                return R::Handled;
            }
        }
        std::string cookie = CookieValue(request, CookieName());
        bool byCookie = !cookie.empty() && SameSecret(cookie, FToken);
        bool byQuery = request.method == "GET" && request.path == "/" &&
                       request.has_param("token") &&
                       SameSecret(request.get_param_value("token"), FToken);
        if (!byCookie && !byQuery) {
            Refuse(response, 403, "open the console by the address it printed (with its token)");
            return R::Handled;
        }
        if (request.method == "POST" &&
            !SameSecret(request.get_header_value(kTokenHeader), FToken)) {
            Refuse(response, 403, "a request that changes something carries the token header");
            return R::Handled;
        }
        // The body's bound holds before a byte of it is read: a body of a declared length
        // only (the server's library reads a chunked one whole, whatever its size).
        if (request.has_header("Transfer-Encoding")) {
            Refuse(response, 411, "a body is sent with its length (Content-Length), not in chunks");
            return R::Handled;
        }
        if (request.has_header("Content-Length")) {
            std::optional<uint64_t> length =
                DeclaredLength(request.get_header_value("Content-Length"));
            if (!length) {
                Refuse(response, 400, "the body's length is no number");
                return R::Handled;
            }
            if (*length > kMaxBodyBytes) {
                Refuse(response, 413,
                       "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
                return R::Handled;
            }
        } else if (request.method == "POST") {
            Refuse(response, 411, "a POST carries the length of its body (Content-Length)");
            return R::Handled;
        }
        return R::Unhandled;
    });

    server.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.has_param("token")) {
            // The token moves into the cookie, out of the address bar and the history.
            response.set_header("Set-Cookie", CookieName() + "=" + FToken +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
            response.set_redirect("/", 303);
            return;
        }
        std::string html = FPage.html;
        if (size_t at = html.find("{{TOKEN}}"); at != std::string::npos)
            html.replace(at, 9, FToken);
        response.set_header("Cache-Control", "no-store");
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self'; frame-ancestors 'none'");
        response.set_content(html, "text/html; charset=utf-8");
    });
    server.Get("/console.js", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(FPage.script, "text/javascript; charset=utf-8");
    });
    server.Get("/console.css", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(FPage.style, "text/css; charset=utf-8");
    });
    server.Get("/api/state", [this](const httplib::Request& request, httplib::Response& response) {
        uint64_t since = 0;
        if (request.has_param("since")) {
            const std::string text = request.get_param_value("since");
            if (text.empty() || text.size() > 19 ||
                text.find_first_not_of("0123456789") != std::string::npos) {
                Refuse(response, 400, "since is no version number");
                return;
            }
            since = std::stoull(text);
        }
        TPublishedState state = FConsole.WaitState(since, kLongPollTime);
        Reply(response, 200,
              "{\"version\":" + std::to_string(state.version) +
                  ",\"state\":" + (state.json.empty() ? "null" : state.json) + "}");
    });
    server.Get(R"(/api/picture/([a-z0-9/]{1,64})\.png)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   std::optional<std::string> png = FConsole.Picture(request.matches[1]);
                   if (!png) {
                       Refuse(response, 404, "no picture " + std::string(request.matches[1]));
                       return;
                   }
                   response.set_header("Cache-Control", "private, max-age=300");
                   response.set_content(*png, "image/png");
               });
    server.Post("/api/action",
                [this](const httplib::Request& request, httplib::Response& response) {
                    json action = json::parse(request.body, nullptr, false);
                    if (action.is_discarded() || !action.is_object()) {
                        Refuse(response, 400, "the body is no JSON object");
                        return;
                    }
                    TActionReply reply = FConsole.Act(action);
                    Reply(response, reply.status, reply.json);
                });
    // Known paths asked by the wrong method, and everything else.
    for (const char* path : {"/", "/console.js", "/console.css", "/api/state"})
        server.Post(path, [](const httplib::Request&, httplib::Response& response) {
            Refuse(response, 405, "only GET here");
        });
    server.Get("/api/action", [](const httplib::Request&, httplib::Response& response) {
        Refuse(response, 405, "an action is a POST");
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty())
            return;
        // Larger bodies are refused before they are read; this is the library's own bound
        // on a form's body.
        if (response.status == 413)
            Refuse(response, 413,
                   "a form's body is larger than " +
                       std::to_string(CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH) + " bytes");
        else if (response.status == 404)
            Refuse(response, 404, "no such page");
    });
}

} // namespace pw::host::web
