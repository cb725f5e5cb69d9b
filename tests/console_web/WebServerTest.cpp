// The console's web server and its rules of who may ask what: a request without the token,
// with another, from another host or site, a GET that would change something, a body that
// is no JSON object or too large, a path that is not the page's: refused, the console
// never asked, and the server still serving.
#include "platform/console/host/web/WebServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pw::host::web {
namespace {

using nlohmann::json;

// Records what the server asks of it.
class TFakeConsole final : public IConsoleEndpoint {
public:
    TPublishedState WaitState(uint64_t since, std::chrono::milliseconds) override {
        std::lock_guard<std::mutex> lock(FLock);
        ++FStates;
        return {since + 1, "{\"window\":{}}"};
    }
    TActionReply Act(const json& action) override {
        std::lock_guard<std::mutex> lock(FLock);
        FActions.push_back(action.dump());
        return {200, "{\"ok\":true}"};
    }
    std::optional<std::string> Picture(const std::string& name) override {
        std::lock_guard<std::mutex> lock(FLock);
        FPictures.push_back(name);
        if (name == "scope/16/0")
            return std::string("\x89PNG", 4);
        return std::nullopt;
    }
    size_t Asked() {
        std::lock_guard<std::mutex> lock(FLock);
        return FStates + FActions.size() + FPictures.size();
    }
    std::vector<std::string> Actions() {
        std::lock_guard<std::mutex> lock(FLock);
        return FActions;
    }

private:
    std::mutex FLock;
    size_t FStates = 0;
    std::vector<std::string> FActions, FPictures;
};

// The error an answer's body gives; "" for none.
std::string ErrorOf(const std::string& body) {
    json answer = json::parse(body, nullptr, false);
    return answer.is_object() ? answer.value("error", "") : "";
}

constexpr char kToken[] = "00112233445566778899aabbccddeeff";

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FServer = std::make_unique<TWebServer>(
            FConsole, TWebPage{"<meta content=\"{{TOKEN}}\">", "js", "css"},
            TWebServerOptions{"127.0.0.1", 0, kToken});
        FServer->Start();
        FHost = "127.0.0.1:" + std::to_string(FServer->Port());
    }

    httplib::Result Send(const std::string& method, const std::string& path,
                         httplib::Headers headers, const std::string& body = "") {
        httplib::Client client("127.0.0.1", FServer->Port());
        client.set_read_timeout(std::chrono::seconds(30));
        if (method == "GET")
            return client.Get(path, headers);
        std::string type = "application/json";
        if (auto it = headers.find("Content-Type"); it != headers.end()) {
            type = it->second;
            headers.erase(it);
        }
        return client.Post(path, headers, body, type);
    }

    // A connection to the server that text as it stands went out on, its reads waiting 30 s
    // at most; -1 when there is none.
    int SendOn(const std::string& text) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        timeval timeout{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(FServer->Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(text.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // One answer read from a connection: its head and as much body as it declares.
    static std::string ReadAnswer(int fd) {
        std::string answer;
        char buffer[4096];
        size_t end = std::string::npos, length = 0;
        while (end == std::string::npos || answer.size() < end + 4 + length) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(got));
            if (end == std::string::npos && (end = answer.find("\r\n\r\n")) != std::string::npos) {
                size_t at = answer.find("Content-Length: ");
                length = at < end ? std::stoul(answer.substr(at + 16)) : 0;
            }
        }
        return answer;
    }

    // Sends text as it stands and reads the answer's status line and body, without sending
    // more (nor closing its side): what a client does whose body has not come yet.
    std::pair<std::string, std::string> SendRaw(const std::string& text) {
        int fd = SendOn(text);
        EXPECT_GE(fd, 0);
        std::string answer;
        if (fd >= 0) {
            answer = ReadAnswer(fd);
            ::close(fd);
        }
        size_t line = answer.find("\r\n"), end = answer.find("\r\n\r\n");
        return {answer.substr(0, line), end == std::string::npos ? "" : answer.substr(end + 4)};
    }

    // The token's cookie as the browser sends it back.
    std::string Cookie(const std::string& token = kToken) {
        return "console_token_" + std::to_string(FServer->Port()) + "=" + token;
    }

    // What the page sends: the cookie, and the header on a POST.
    httplib::Headers Page(bool post) {
        httplib::Headers headers = {{"Cookie", Cookie()}, {"Origin", "http://" + FHost}};
        if (post)
            headers.emplace("X-Console-Token", kToken);
        return headers;
    }

    TFakeConsole FConsole;
    std::unique_ptr<TWebServer> FServer;
    std::string FHost;
};

TEST_F(WebServerTest, TheUrlCarriesATokenOf128RandomBits) {
    EXPECT_EQ(FServer->Url(), "http://" + FHost + "/?token=" + kToken);
    std::string a = NewToken(), b = NewToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST_F(WebServerTest, TheTokenInTheAddressBecomesAStrictHttpOnlyCookie) {
    httplib::Result opened = Send("GET", std::string("/?token=") + kToken, {});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 303);
    EXPECT_EQ(opened->get_header_value("Location"), "/");
    std::string cookie = opened->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.find(Cookie() + ";"), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    httplib::Result page = Send("GET", "/", Page(false));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, std::string("<meta content=\"") + kToken + "\">");
    httplib::Result picture = Send("GET", "/api/picture/scope/16/0.png", Page(false));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
}

TEST_F(WebServerTest, RequestsThatBreakARuleAreRefusedAndReachNothing) {
    const std::string cookie = Cookie();
    const std::string wrong = Cookie("00112233445566778899aabbccddeefe");
    const std::string action = R"({"do":"select","item":2})";
    httplib::Headers formHeaders = Page(true);
    formHeaders.emplace("Content-Type", "application/x-www-form-urlencoded");
    const std::string form = "/api/action";
    struct TCase {
        const char* label;
        std::string method, path;
        httplib::Headers headers;
        std::string body;
        int status;
        std::string says = ""; // a part of the error the answer gives
    } const cases[] = {
        {"no token", "GET", "/", {}, "", 403},
        {"wrong token in the address", "GET", "/?token=abc", {}, "", 403},
        {"state without the cookie", "GET", "/api/state", {}, "", 403},
        {"state with a wrong cookie", "GET", "/api/state", {{"Cookie", wrong}}, "", 403},
        {"token in the address of the state",
         "GET",
         std::string("/api/state?token=") + kToken,
         {},
         "",
         403},
        {"another host (DNS rebinding)",
         "GET",
         "/api/state",
         {{"Cookie", cookie}, {"Host", "attacker.example:" + std::to_string(FServer->Port())}},
         "",
         403},
        {"another loopback address",
         "GET",
         "/api/state",
         {{"Cookie", cookie}, {"Host", "127.0.0.2:" + std::to_string(FServer->Port())}},
         "",
         403},
        {"a port that is no number",
         "GET",
         "/api/state",
         {{"Cookie", cookie}, {"Host", "127.0.0.1:80x"}},
         "",
         403},
        {"a name that only begins as the console's",
         "GET",
         "/api/state",
         {{"Cookie", cookie}, {"Host", "localhost.attacker.example"}},
         "",
         403},
        {"another site's page by the console's port",
         "POST",
         "/api/action",
         {{"Cookie", cookie},
          {"X-Console-Token", kToken},
          {"Origin", "http://attacker.example:" + std::to_string(FServer->Port())}},
         action,
         403},
        {"another site's page",
         "POST",
         "/api/action",
         {{"Cookie", cookie}, {"X-Console-Token", kToken}, {"Origin", "http://attacker.example"}},
         action,
         403},
        {"an origin of another scheme",
         "POST",
         "/api/action",
         {{"Cookie", cookie}, {"X-Console-Token", kToken}, {"Origin", "https://" + FHost}},
         action,
         403},
        {"a POST without the header (CSRF)",
         "POST",
         "/api/action",
         {{"Cookie", cookie}},
         action,
         403},
        {"a POST with a wrong header",
         "POST",
         "/api/action",
         {{"Cookie", cookie}, {"X-Console-Token", "x"}},
         action,
         403},
        {"the header without the cookie",
         "POST",
         "/api/action",
         {{"X-Console-Token", kToken}},
         action,
         403},
        {"a GET of the action", "GET", "/api/action?do=select&item=2", Page(false), "", 405},
        {"a POST of the page", "POST", "/", Page(true), action, 405},
        {"malformed JSON", "POST", "/api/action", Page(true), "{\"do\":", 400},
        {"JSON that is no object", "POST", "/api/action", Page(true), "[1,2]", 400},
        {"a body over the bound", "POST", "/api/action", Page(true),
         "{\"do\":\"" + std::string(kMaxBodyBytes, 'x') + "\"}", 413, "65536 bytes"},
        {"a form's body over the library's own bound", "POST", form, formHeaders,
         std::string(9000, 'x'), 413, "8192 bytes"},
        {"a file of the source tree", "GET", "/../CMakeLists.txt", Page(false), "", 404},
        {"a file of the system", "GET", "/etc/passwd", Page(false), "", 404},
        {"an unknown picture", "GET", "/api/picture/scope/16/99.png", Page(false), "", 404},
        {"a picture by another path", "GET", "/api/picture/../../x.png", Page(false), "", 404},
        {"a version that is no number", "GET", "/api/state?since=x", Page(false), "", 400},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        httplib::Result result = Send(c.method, c.path, c.headers, c.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        std::string error = ErrorOf(result->body);
        EXPECT_FALSE(error.empty()) << "body: " << result->body.substr(0, 200);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_TRUE(FConsole.Actions().empty());

    // Still serving.
    httplib::Result good = Send("POST", "/api/action", Page(true), action);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
    EXPECT_EQ(FConsole.Actions(), std::vector<std::string>{action});
    httplib::Result state = Send("GET", "/api/state?since=4", Page(false));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->body, R"({"version":5,"state":{"window":{}}})");
}

// A body is refused by its declared length before it is read: one sent in chunks, or
// without its length, is refused too, whatever comes after the headers (here: nothing).
TEST_F(WebServerTest, ABodyIsRefusedByItsLengthBeforeItIsRead) {
    const std::string head = "Host: " + FHost + "\r\nCookie: " + Cookie() +
                             "\r\nX-Console-Token: " + kToken +
                             "\r\nContent-Type: application/json\r\n";
    struct TCase {
        const char* label;
        std::string request;
        const char* status;
    } const cases[] = {
        {"a chunked body of 100 MB, its first chunk sent",
         "POST /api/action HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n6400000\r\n" +
             std::string(1000, ' '),
         "HTTP/1.1 411 Length Required"},
        {"a chunked body on a GET",
         "GET /api/state HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n6400000\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a POST without its length", "POST /api/action HTTP/1.1\r\n" + head + "\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a length of 100 MB, the body not sent",
         "POST /api/action HTTP/1.1\r\n" + head + "Content-Length: 104857600\r\n\r\n{",
         "HTTP/1.1 413 Payload Too Large"},
        {"a length that is no number",
         "POST /api/action HTTP/1.1\r\n" + head + "Content-Length: 2x\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto [status, body] = SendRaw(c.request);
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(ErrorOf(body).empty()) << body;
    }
    EXPECT_TRUE(FConsole.Actions().empty());
    httplib::Result good = Send("POST", "/api/action", Page(true), R"({"do":"select","item":2})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
}

// A request refused before its body is read, and then its body: were the connection kept,
// the body would be read as the next request. Here the body is itself a request that passes
// every rule; only the refusal comes back, the connection ends and the console is not asked.
TEST_F(WebServerTest, ARefusedRequestsBodyIsNeverReadAsARequest) {
    const std::string action = R"({"do":"select","item":2})";
    const std::string cookie = "Cookie: " + Cookie() + "\r\n";
    const std::string header = std::string("X-Console-Token: ") + kToken + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const std::string host = "Host: " + FHost + "\r\n";
    const std::string inner = "POST /api/action HTTP/1.1\r\n" + host + cookie + header + json +
                              "Content-Length: " + std::to_string(action.size()) + "\r\n\r\n" +
                              action;
    const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n";
    const std::string post = "POST /api/action HTTP/1.1\r\n";
    struct TCase {
        const char* label;
        std::string head;
        const char* status;
    } const cases[] = {
        {"a chunked body", post + host + cookie + header + json + "Transfer-Encoding: chunked\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a POST without its length", post + host + cookie + header + json,
         "HTTP/1.1 411 Length Required"},
        {"a length over the bound",
         post + host + cookie + header + json + "Content-Length: 100000\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a length that is no number",
         post + host + cookie + header + json + "Content-Length: 2x\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a POST without the token header", post + host + cookie + json + length,
         "HTTP/1.1 403 Forbidden"},
        {"a POST without the cookie", post + host + header + json + length,
         "HTTP/1.1 403 Forbidden"},
        {"another site's page",
         post + host + cookie + header + json + "Origin: http://attacker.example\r\n" + length,
         "HTTP/1.1 403 Forbidden"},
        {"another host", post + "Host: attacker.example\r\n" + cookie + header + json + length,
         "HTTP/1.1 403 Forbidden"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        int fd = SendOn(c.head + "\r\n");
        ASSERT_GE(fd, 0);
        std::string refusal = ReadAnswer(fd);
        EXPECT_EQ(refusal.substr(0, refusal.find("\r\n")), c.status);
        EXPECT_FALSE(ErrorOf(refusal.substr(refusal.find("\r\n\r\n") + 4)).empty()) << refusal;
        // The body comes after the answer, as from a client that sent its request in parts.
        ::send(fd, inner.data(), inner.size(), MSG_NOSIGNAL);
        std::string rest;
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            rest.append(buffer, static_cast<size_t>(got));
        // An end, or a reset for bytes the server did not read; not a wait in vain.
        EXPECT_TRUE(got == 0 || errno == ECONNRESET) << std::strerror(errno);
        ::close(fd);
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(FConsole.Actions().empty());
    }
}

// Two consoles on two ports of one host, opened in one browser: the browser keeps one set of
// cookies for the host, whatever the port, so each console's cookie has a name of its own
// and both tabs go on being served.
TEST_F(WebServerTest, ConsolesOnTwoPortsKeepTheirCookiesApart) {
    TFakeConsole otherConsole;
    TWebServer other(otherConsole, TWebPage{"", "", ""},
                     TWebServerOptions{"127.0.0.1", 0, "ffeeddccbbaa99887766554433221100"});
    other.Start();
    std::map<std::string, std::string> jar; // the browser's cookies for 127.0.0.1
    for (TWebServer* server : {FServer.get(), &other}) {
        httplib::Client client("127.0.0.1", server->Port());
        httplib::Result opened = client.Get("/?token=" + server->Token());
        ASSERT_TRUE(opened);
        std::string cookie = opened->get_header_value("Set-Cookie");
        std::string pair = cookie.substr(0, cookie.find(';'));
        size_t equals = pair.find('=');
        EXPECT_EQ(pair.substr(0, equals), "console_token_" + std::to_string(server->Port()));
        jar[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    std::string cookies;
    for (const auto& [name, value] : jar)
        cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
    for (TWebServer* server : {FServer.get(), &other}) {
        SCOPED_TRACE(server->Port());
        httplib::Client client("127.0.0.1", server->Port());
        httplib::Result state = client.Get("/api/state?since=0", {{"Cookie", cookies}});
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, 200);
    }
}

// The console by its own names on another port, as through a tunnel (ssh -L 9090:127.0.0.1:PORT):
// the name guards against DNS rebinding, the port does not.
TEST_F(WebServerTest, TheConsolesOwnNamesAreTakenWithAnyPort) {
    struct TCase {
        const char* host;
        const char* origin;
    } const cases[] = {
        {"127.0.0.1:9090", "http://127.0.0.1:9090"}, {"localhost:9090", "http://localhost:9090"},
        {"LocalHost:9090", "http://LOCALHOST:9090"}, {"[::1]:9090", "http://[::1]:9090"},
        {"127.0.0.1", "http://127.0.0.1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.host);
        httplib::Headers headers = {{"Cookie", Cookie()},
                                    {"X-Console-Token", kToken},
                                    {"Host", c.host},
                                    {"Origin", c.origin}};
        httplib::Result state = Send("GET", "/api/state", headers);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, 200) << state->body;
        httplib::Result acted = Send("POST", "/api/action", headers, R"({"do":"select","item":2})");
        ASSERT_TRUE(acted);
        EXPECT_EQ(acted->status, 200) << acted->body;
    }
}

// The names of a server by the address it listens on: on every address also the
// addresses of the machine's interfaces; on another address that address only.
TEST(OwnHostsTest, TheNamesOfAServerGoByItsAddress) {
    std::string interface;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (ifaddrs* entry = list; entry != nullptr && interface.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                    sizeof text);
        if (std::string(text) != "127.0.0.1")
            interface = text;
    }
    ::freeifaddrs(list);
    struct TCase {
        std::string address, host;
        bool own;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:8080", true},
        {"127.0.0.1", "localhost", true},
        {"127.0.0.1", "[::1]:1", true},
        {"127.0.0.1", "127.0.0.1:", false},
        {"127.0.0.1", "127.0.0.1:123456", false},
        {"127.0.0.1", ":8080", false},
        {"127.0.0.1", "", false},
        {"::1", "[::1]:8080", true},
        {"::1", "::1", false},
        {"0.0.0.0", "127.0.0.1:8080", true},
        {"0.0.0.0", "attacker.example:8080", false},
        {"192.0.2.10", "192.0.2.10:8080", true},
        {"192.0.2.10", "127.0.0.1:8080", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address + " " + c.host);
        EXPECT_EQ(TOwnHosts(c.address).Names(c.host), c.own);
    }
    if (interface.empty())
        GTEST_SKIP() << "the machine has no address but the loopback one";
    SCOPED_TRACE(interface);
    EXPECT_TRUE(TOwnHosts("0.0.0.0").Names(interface + ":8080"));
    EXPECT_FALSE(TOwnHosts("127.0.0.1").Names(interface + ":8080"));
}

} // namespace
} // namespace pw::host::web
