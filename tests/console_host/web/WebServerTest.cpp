// The console's web server and its rules of who may ask what: a request without the token,
// with another, from another host or site, a GET that would change something, a body that
// is no JSON object, too large or too deep, a header too long or given twice, a path that is
// not the page's: refused, the console never asked, and the server still serving. Slow
// clients and long polls do not hold it, and every answer stays out of the browser's cache.
#include "platform/console/host/web/WebServer.h"
#include "platform/console/host/web/StateBoard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pw::host::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using TClock = std::chrono::steady_clock;

// Records what the server asks of it; each wait for a state is answered at once.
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
    std::vector<std::string> Actions() {
        std::lock_guard<std::mutex> lock(FLock);
        return FActions;
    }

private:
    std::mutex FLock;
    size_t FStates = 0;
    std::vector<std::string> FActions, FPictures;
};

// A console whose state waits are real: they wait on a board until it is published anew.
class TBoardConsole final : public IConsoleEndpoint {
public:
    TPublishedState WaitState(uint64_t since, std::chrono::milliseconds timeout) override {
        return FBoard.WaitNewer(since, timeout);
    }
    TActionReply Act(const json&) override { return {200, "{\"ok\":true}"}; }
    std::optional<std::string> Picture(const std::string&) override {
        return std::string("\x89PNG", 4);
    }
    TStateBoard FBoard;
};

// The error an answer's body gives; "" for none.
std::string ErrorOf(const std::string& body) {
    json answer = json::parse(body, nullptr, false);
    return answer.is_object() ? answer.value("error", "") : "";
}

constexpr char kToken[] = "00112233445566778899aabbccddeeff";
constexpr char kAction[] = R"({"do":"select","item":2})";

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct TAnswer {
    int status = 0;                            // 0: no answer
    std::string statusLine;                    // "HTTP/1.1 200 OK"
    std::map<std::string, std::string> fields; // names in lower case
    std::string body;
};

// An answer's text, as the server sent it, taken apart.
TAnswer ParseAnswer(const std::string& text) {
    TAnswer answer;
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return answer;
    size_t line = text.find("\r\n");
    answer.statusLine = text.substr(0, line);
    if (answer.statusLine.size() > 12)
        answer.status = std::atoi(answer.statusLine.c_str() + 9);
    for (size_t at = line + 2; at < end;) {
        size_t next = text.find("\r\n", at);
        std::string field = text.substr(at, next - at);
        size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.fields[name] = field.substr(field.find_first_not_of(' ', colon + 1));
        at = next + 2;
    }
    answer.body = text.substr(end + 4);
    return answer;
}

// A connection to port on a loopback address (AF_INET or AF_INET6) that text as it stands
// went out on, its reads waiting 30 s at most; -1 when there is none.
int SendOn(int port, const std::string& text, int family = AF_INET) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (!text.empty() &&
         ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One answer read from a connection: its head and as much body as it declares.
std::string ReadAnswer(int fd) {
    std::string answer;
    char buffer[4096];
    size_t end = std::string::npos, length = 0;
    while (end == std::string::npos || answer.size() < end + 4 + length) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(got));
        if (end == std::string::npos && (end = answer.find("\r\n\r\n")) != std::string::npos) {
            TAnswer head = ParseAnswer(answer.substr(0, end + 4));
            auto it = head.fields.find("content-length");
            length = it == head.fields.end() ? 0 : std::stoul(it->second);
        }
    }
    return answer;
}

// Sends text as it stands and reads the answer, without sending more (nor closing its
// side): what a client does whose body has not come yet.
TAnswer Exchange(int port, const std::string& text, int family = AF_INET) {
    int fd = SendOn(port, text, family);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    TAnswer answer = ParseAnswer(ReadAnswer(fd));
    ::close(fd);
    return answer;
}

// A request's text: the method and path, Host (unless headers give one), the headers, and
// a body with its length (a POST always has one).
std::string RequestText(const std::string& method, const std::string& path, const std::string& host,
                        const THeaders& headers, const std::string& body = "") {
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    bool named = false;
    for (const auto& [name, value] : headers)
        named = named || name == "Host";
    if (!named)
        text += "Host: " + host + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    if (method == "POST" || !body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

THeaders WithToken(THeaders headers = {}) {
    headers.emplace_back("X-Console-Token", kToken);
    return headers;
}

// n header lines of about size bytes each.
std::string Lines(size_t n, size_t size = 8) {
    std::string lines;
    for (size_t i = 0; i < n; ++i)
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(size, 'x') + "\r\n";
    return lines;
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FServer = std::make_unique<TWebServer>(
            FConsole,
            TWebPage{{"/", "text/html; charset=utf-8", "<p>page</p>"},
                     {"/main.js", "text/javascript; charset=utf-8", "js"},
                     {"/state.js", "text/javascript; charset=utf-8", "state"},
                     {"/console.css", "text/css; charset=utf-8", "css"}},
            TWebServerOptions{"127.0.0.1", 0, kToken});
        FServer->Start();
        FHost = "127.0.0.1:" + std::to_string(FServer->Port());
    }

    TAnswer Send(const std::string& method, const std::string& path, const THeaders& headers,
                 const std::string& body = "") {
        return Exchange(FServer->Port(), RequestText(method, path, FHost, headers, body));
    }

    // What the page sends: the token, and its origin on a POST (as browsers do).
    THeaders Page(bool post) {
        THeaders headers = WithToken();
        if (post)
            headers.emplace_back("Origin", "http://" + FHost);
        return headers;
    }

    // The start of a POST of an action with the token, up to its length.
    std::string ActionHead() {
        return "POST /api/action HTTP/1.1\r\nHost: " + FHost + "\r\nX-Console-Token: " + kToken +
               "\r\nContent-Type: application/json\r\n";
    }

    TFakeConsole FConsole;
    std::unique_ptr<TWebServer> FServer;
    std::string FHost;
};

TEST_F(WebServerTest, TheUrlCarriesATokenOf128RandomBitsInItsFragment) {
    EXPECT_EQ(FServer->Url(), "http://" + FHost + "/#token=" + kToken);
    std::string a = NewToken(), b = NewToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// The page's files hold nothing secret and are served to anyone who names the console's
// host; everything else takes the token's header, which is all the page sends.
TEST_F(WebServerTest, ThePagesFilesNeedNoTokenEverythingElseItsHeader) {
    struct TCase {
        const char* path;
        THeaders headers;
        int status;
        std::string body, type;
    } const cases[] = {
        {"/", {}, 200, "<p>page</p>", "text/html; charset=utf-8"},
        {"/?token=abc", {}, 200, "<p>page</p>", "text/html; charset=utf-8"},
        {"/main.js", {}, 200, "js", "text/javascript; charset=utf-8"},
        {"/state.js", {}, 200, "state", "text/javascript; charset=utf-8"},
        {"/console.css", {}, 200, "css", "text/css; charset=utf-8"},
        {"/api/state?since=4", WithToken(), 200, R"({"version":5,"state":{"window":{}}})",
         "application/json; charset=utf-8"},
        {"/api/picture/scope/16/0.png", WithToken(), 200, std::string("\x89PNG", 4), "image/png"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        TAnswer answer = Send("GET", c.path, c.headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.fields["content-type"], c.type);
        EXPECT_EQ(answer.fields["cache-control"], "no-store");
    }
    TAnswer page = Send("GET", "/", {});
    EXPECT_NE(page.fields["content-security-policy"].find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_EQ(page.fields["x-frame-options"], "DENY");
}

TEST_F(WebServerTest, RequestsThatBreakARuleAreRefusedAndReachNothing) {
    const std::string port = std::to_string(FServer->Port());
    // What a browser sends with a page of another loopback port's request to the console:
    // the host's cookies (of every port), among them the one the console once set.
    const THeaders cookies = {
        {"Cookie", "console_token_" + port + "=" + kToken + "; session=" + kToken}};
    const THeaders wrong = {{"X-Console-Token", "00112233445566778899aabbccddeefe"}};
    std::string deep =
        std::string(R"({"do":"menu","x":)") + std::string(5000, '[') + std::string(5000, ']') + "}";
    struct TCase {
        const char* label;
        std::string method, path;
        THeaders headers;
        std::string body;
        int status;
        std::string says = ""; // a part of the error the answer gives
    } const cases[] = {
        {"state without the token", "GET", "/api/state", {}, "", 403},
        {"state with a wrong token", "GET", "/api/state", wrong, "", 403},
        {"state with the cookies only", "GET", "/api/state", cookies, "", 403},
        {"an action with the cookies only", "POST", "/api/action", cookies, kAction, 403},
        {"a picture with the cookies only", "GET", "/api/picture/scope/16/0.png", cookies, "", 403},
        {"the token in the address of the state",
         "GET",
         std::string("/api/state?token=") + kToken,
         {},
         "",
         403},
        {"the token as a field twice", "GET", "/api/state",
         WithToken({{"X-Console-Token", kToken}}), "", 400},
        {"another host (DNS rebinding)", "GET", "/api/state",
         WithToken({{"Host", "attacker.example:" + port}}), "", 403},
        {"the page by another host", "GET", "/", {{"Host", "attacker.example:" + port}}, "", 403},
        {"another loopback address", "GET", "/api/state",
         WithToken({{"Host", "127.0.0.2:" + port}}), "", 403},
        {"a port that is no number", "GET", "/api/state", WithToken({{"Host", "127.0.0.1:80x"}}),
         "", 403},
        {"a name that only begins as the console's", "GET", "/api/state",
         WithToken({{"Host", "localhost.attacker.example"}}), "", 403},
        {"two hosts", "GET", "/api/state",
         WithToken({{"Host", FHost}, {"Host", "attacker.example"}}), "", 400},
        {"two hosts, the same twice", "GET", "/", {{"Host", FHost}, {"Host", FHost}}, "", 400},
        {"another site's page by the console's port", "POST", "/api/action",
         WithToken({{"Origin", "http://attacker.example:" + port}}), kAction, 403},
        {"another site's page", "POST", "/api/action",
         WithToken({{"Origin", "http://attacker.example"}}), kAction, 403},
        {"an origin of another scheme", "POST", "/api/action",
         WithToken({{"Origin", "https://" + FHost}}), kAction, 403},
        {"two origins, the console's first", "POST", "/api/action",
         WithToken({{"Origin", "http://" + FHost}, {"Origin", "http://attacker.example"}}), kAction,
         400},
        {"a POST without the token (CSRF)", "POST", "/api/action", {}, kAction, 403},
        {"a POST with a wrong token", "POST", "/api/action", wrong, kAction, 403},
        {"a GET of the action", "GET", "/api/action?do=select&item=2", Page(false), "", 405},
        {"a POST of the page", "POST", "/", Page(true), kAction, 405},
        {"a POST of the state", "POST", "/api/state", Page(true), kAction, 405},
        {"malformed JSON", "POST", "/api/action", Page(true), "{\"do\":", 400},
        {"JSON that is no object", "POST", "/api/action", Page(true), "[1,2]", 400},
        {"an action followed by a NUL and more", "POST", "/api/action", Page(true),
         std::string(kAction) + std::string(1, '\0') + "junk", 400, "NUL"},
        {"a NUL inside an action", "POST", "/api/action", Page(true),
         R"({"do":"select","item":2)" + std::string(1, '\0') + "}", 400, "NUL"},
        {"a form's body", "POST", "/api/action",
         WithToken({{"Content-Type", "application/x-www-form-urlencoded"}}), "do=select&item=2",
         400},
        {"JSON nested 5000 deep", "POST", "/api/action", Page(true), deep, 400, "deeper than 8"},
        {"JSON nested 9 deep", "POST", "/api/action", Page(true),
         R"({"do":"menu","x":[[[[[[[[]]]]]]]]})", 400, "deeper than 8"},
        {"a body over the bound", "POST", "/api/action", Page(true),
         "{\"do\":\"" + std::string(kMaxBodyBytes, 'x') + "\"}", 413, "65536 bytes"},
        {"a file of the source tree", "GET", "/../CMakeLists.txt", Page(false), "", 404},
        {"a file of the system", "GET", "/etc/passwd", Page(false), "", 404},
        {"an unknown picture", "GET", "/api/picture/scope/16/99.png", Page(false), "", 404},
        {"a picture by another path", "GET", "/api/picture/../../x.png", Page(false), "", 404},
        {"a version that is no number", "GET", "/api/state?since=x", Page(false), "", 400},
        {"a target that is no path", "GET", "http://" + FHost + "/api/state", Page(false), "", 400},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        TAnswer answer = Send(c.method, c.path, c.headers, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.fields["cache-control"], "no-store");
        std::string error = ErrorOf(answer.body);
        EXPECT_FALSE(error.empty()) << "body: " << answer.body.substr(0, 200);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_TRUE(FConsole.Actions().empty());

    // Still serving; an action nested as deep as allowed, and brackets in a string, are taken.
    const std::string nested = R"({"do":"form","values":{"a":[[[[[[1]]]]]]},"text":"[[[[[[[[[["})";
    for (const std::string& action : {std::string(kAction), nested}) {
        TAnswer good = Send("POST", "/api/action", Page(true), action);
        EXPECT_EQ(good.status, 200) << good.body;
    }
    EXPECT_EQ(FConsole.Actions(), (std::vector<std::string>{kAction, json::parse(nested).dump()}));
}

// A header is bounded while it comes in, by its lines and bytes, and a body by its declared
// length before it is read: one sent in chunks, or without its length, is refused too,
// whatever comes after the header (here: nothing). Fields that RFC 9112 has a server refuse
// (a NUL, a length given twice differently) are refused, and no client is invited to send a
// body ("100 Continue") that is then refused.
TEST_F(WebServerTest, AHeadAndBodyAreBoundedAndCheckedBeforeTheyAreRead) {
    const std::string head = ActionHead();
    const std::string state = "GET /api/state?since=4 HTTP/1.1\r\nHost: " + FHost +
                              "\r\nX-Console-Token: " + std::string(kToken) + "\r\n";
    const std::string noToken = "POST /api/action HTTP/1.1\r\nHost: " + FHost + "\r\n";
    const std::string length = "Content-Length: " + std::to_string(strlen(kAction)) + "\r\n";
    // The state's request has two fields of its own.
    struct TCase {
        const char* label;
        std::string request;
        const char* status;
    } const cases[] = {
        {"a chunked body of 100 MB, its first chunk sent",
         head + "Transfer-Encoding: chunked\r\n\r\n6400000\r\n" + std::string(1000, ' '),
         "HTTP/1.1 411 Length Required"},
        {"a chunked body on a GET", state + "Transfer-Encoding: chunked\r\n\r\n6400000\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a POST without its length", head + "\r\n", "HTTP/1.1 411 Length Required"},
        {"a length of 100 MB, the body not sent", head + "Content-Length: 104857600\r\n\r\n{",
         "HTTP/1.1 413 Payload Too Large"},
        {"a length that is no number", head + "Content-Length: 2x\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request"},
        {"two lengths that differ", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request"},
        {"the same length twice", head + length + length + "\r\n" + kAction,
         "HTTP/1.1 400 Bad Request"},
        {"a length and chunks", head + length + "Transfer-Encoding: chunked\r\n\r\n" + kAction,
         "HTTP/1.1 400 Bad Request"},
        {"a NUL in the host",
         "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1" + std::string(1, '\0') +
             ".evil.test\r\nX-Console-Token: " + kToken + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a NUL in the token",
         state.substr(0, state.size() - 2) + std::string(1, '\0') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"100 header lines", state + Lines(98) + "\r\n", "HTTP/1.1 200 OK"},
        {"101 header lines", state + Lines(99) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"8,000 header lines, without the token",
         "GET / HTTP/1.1\r\nHost: " + FHost + "\r\n" + Lines(8000, 0) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a header just under 32 KiB", state + Lines(6, 5300) + "\r\n", "HTTP/1.1 200 OK"},
        {"a header over 32 KiB", state + Lines(7, 5300) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"one header line of 8000 bytes after another, without end",
         "GET / HTTP/1.1\r\n" + Lines(12, 8000), "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a request line over 32 KiB", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a continue asked for 100 MB",
         head + "Expect: 100-continue\r\nContent-Length: 104857600\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a continue asked without the token",
         noToken + "Expect: 100-continue\r\n" + length + "\r\n", "HTTP/1.1 403 Forbidden"},
        {"a continue asked by another site",
         head + "Origin: http://attacker.example\r\nExpect: 100-continue\r\n" + length + "\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"another expectation", head + "Expect: something\r\n" + length + "\r\n" + kAction,
         "HTTP/1.1 417 Expectation Failed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        TAnswer answer = Exchange(FServer->Port(), c.request);
        EXPECT_EQ(answer.statusLine, c.status);
        EXPECT_EQ(answer.fields["cache-control"], "no-store");
        if (answer.status != 200) {
            EXPECT_FALSE(ErrorOf(answer.body).empty()) << answer.body;
        }
    }
    EXPECT_TRUE(FConsole.Actions().empty());

    // A continue asked with the token and a body in its bound: the interim answer, then the
    // body, then the action's.
    int fd = SendOn(FServer->Port(), head + "Expect: 100-continue\r\n" + length + "\r\n");
    ASSERT_GE(fd, 0);
    char buffer[64] = {};
    ASSERT_GT(::recv(fd, buffer, sizeof buffer - 1, 0), 0);
    EXPECT_STREQ(buffer, "HTTP/1.1 100 Continue\r\n\r\n");
    ::send(fd, kAction, strlen(kAction), MSG_NOSIGNAL);
    TAnswer acted = ParseAnswer(ReadAnswer(fd));
    ::close(fd);
    EXPECT_EQ(acted.status, 200);
    EXPECT_EQ(FConsole.Actions(), std::vector<std::string>{kAction});
}

// A request refused before its body is read, and then its body: were the connection kept,
// the body would be read as the next request. Here the body is itself a request that passes
// every rule; only the refusal comes back, the connection ends and the console is not asked.
TEST_F(WebServerTest, ARefusedRequestsBodyIsNeverReadAsARequest) {
    const std::string token = std::string("X-Console-Token: ") + kToken + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const std::string host = "Host: " + FHost + "\r\n";
    const std::string inner = RequestText("POST", "/api/action", FHost, WithToken(), kAction);
    const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n";
    const std::string post = "POST /api/action HTTP/1.1\r\n";
    struct TCase {
        const char* label;
        std::string head;
        const char* status;
    } const cases[] = {
        {"a chunked body", post + host + token + json + "Transfer-Encoding: chunked\r\n",
         "HTTP/1.1 411 Length Required"},
        {"a POST without its length", post + host + token + json, "HTTP/1.1 411 Length Required"},
        {"a length over the bound", post + host + token + json + "Content-Length: 100000\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a length that is no number", post + host + token + json + "Content-Length: 2x\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a POST without the token", post + host + json + length, "HTTP/1.1 403 Forbidden"},
        {"another site's page",
         post + host + token + json + "Origin: http://attacker.example\r\n" + length,
         "HTTP/1.1 403 Forbidden"},
        {"another host", post + "Host: attacker.example\r\n" + token + json + length,
         "HTTP/1.1 403 Forbidden"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        int fd = SendOn(FServer->Port(), c.head + "\r\n");
        ASSERT_GE(fd, 0);
        std::string refusal = ReadAnswer(fd);
        EXPECT_EQ(refusal.substr(0, refusal.find("\r\n")), c.status);
        EXPECT_FALSE(ErrorOf(ParseAnswer(refusal).body).empty()) << refusal;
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

// Two consoles on two ports of one host, open in one browser: each takes only its own token.
TEST_F(WebServerTest, ConsolesOnTwoPortsTakeOnlyTheirOwnTokens) {
    TFakeConsole otherConsole;
    TWebServer other(otherConsole, TWebPage{},
                     TWebServerOptions{"127.0.0.1", 0, "ffeeddccbbaa99887766554433221100"});
    other.Start();
    const std::string otherHost = "127.0.0.1:" + std::to_string(other.Port());
    struct TCase {
        TWebServer* server;
        const std::string& host;
        std::string token;
        int status;
    } const cases[] = {
        {FServer.get(), FHost, kToken, 200},
        {FServer.get(), FHost, other.Token(), 403},
        {&other, otherHost, other.Token(), 200},
        {&other, otherHost, kToken, 403},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.host + " " + c.token);
        TAnswer answer = Exchange(c.server->Port(), RequestText("GET", "/api/state?since=0", c.host,
                                                                {{"X-Console-Token", c.token}}));
        EXPECT_EQ(answer.status, c.status);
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
        THeaders headers = WithToken({{"Host", c.host}, {"Origin", c.origin}});
        TAnswer state = Send("GET", "/api/state", headers);
        EXPECT_EQ(state.status, 200) << state.body;
        TAnswer acted = Send("POST", "/api/action", headers, kAction);
        EXPECT_EQ(acted.status, 200) << acted.body;
    }
}

// Clients that send their header a byte at a time hold a connection each until the header's
// time is up, however often a byte comes, and meanwhile every valid request is served at once.
TEST_F(WebServerTest, SlowHeadersHoldNeitherTheServerNorTheirConnections) {
    constexpr size_t kSlow = 200;
    std::vector<int> slow;
    for (size_t i = 0; i < kSlow; ++i) {
        int fd = SendOn(FServer->Port(), "G");
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    // A byte on each every 200 ms, from one thread, for as long as the server keeps them.
    std::atomic<size_t> open{kSlow};
    std::thread trickle([&] {
        const std::string header = "ET /api/state HTTP/1.1\r\nX-Filler: " + std::string(500, 'x');
        std::vector<bool> ended(kSlow, false);
        TClock::time_point until = TClock::now() + kHeaderTime + 10s;
        for (size_t at = 0; open > 0 && TClock::now() < until; ++at) {
            for (size_t i = 0; i < kSlow; ++i) {
                if (ended[i])
                    continue;
                char byte = header[at % header.size()];
                pollfd ready{slow[i], POLLIN, 0};
                if (::poll(&ready, 1, 0) > 0 || ::send(slow[i], &byte, 1, MSG_NOSIGNAL) != 1) {
                    ended[i] = true;
                    --open;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 5; ++i) {
        TClock::time_point sent = TClock::now();
        TAnswer answer = Send("POST", "/api/action", Page(true), kAction);
        EXPECT_EQ(answer.status, 200);
        // One that waited behind them would wait for a header's whole time.
        EXPECT_LT(TClock::now() - sent, kHeaderTime / 2)
            << "a valid request waited behind slow headers";
        std::this_thread::sleep_for(300ms);
    }
    trickle.join();
    EXPECT_EQ(open, 0u) << "slow headers still held after " << (kHeaderTime + 10s).count() << " s";
    for (int fd : slow)
        ::close(fd);
}

// With every connection place held by a header that never ends, a valid request still gets
// in at once: the connection that has waited longest for its header makes room for it.
TEST_F(WebServerTest, HeadersHoldingEveryPlaceLockNoValidRequestOut) {
    std::vector<int> held;
    for (size_t i = 0; i < kMaxConnections; ++i) {
        int fd = SendOn(FServer->Port(), "G");
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TClock::time_point sent = TClock::now();
        TAnswer answer = Send("POST", "/api/action", Page(true), kAction);
        EXPECT_EQ(answer.status, 200);
        // One that waited for a place would wait for the oldest header's whole time.
        EXPECT_LT(TClock::now() - sent, kHeaderTime / 2) << "a valid request waited for a place";
        if (i == 0) {
            // The oldest header made room for the first.
            char byte;
            EXPECT_EQ(::recv(held[0], &byte, 1, MSG_DONTWAIT), 0)
                << "the oldest header was not closed";
        }
    }
    for (int fd : held)
        ::close(fd);
}

// With every connection place held by a connection whose request, without the token, was
// answered and whose client keeps sending after it (a byte now and then, under the drain's
// bound), each place taken anew as soon as it ends, a valid request still gets in at once:
// a connection in its drain has had its answer and makes room. Among them a body declared
// by a refused header, which comes only after the refusal.
TEST_F(WebServerTest, DrainsHoldingEveryPlaceLockNoValidRequestOut) {
    const std::string host = "Host: " + FHost + "\r\n";
    const struct {
        std::string request;
        int status;
    } kinds[] = {
        {RequestText("GET", "/api/state", FHost, {}), 403},
        {"POST /api/action HTTP/1.1\r\n" + host + "Content-Length: 60000\r\n\r\n{", 403},
        {"GET / HTTP/1.1\r\n" + host + Lines(kMaxHeaderLines) + "\r\n", 431},
        {RequestText("GET", "/", FHost, {}), 200},
    };
    // A connection of the ith kind, its answer read; -1 when it got none.
    auto open = [&](size_t i) {
        int fd = SendOn(FServer->Port(), kinds[i % std::size(kinds)].request);
        if (fd >= 0 && ParseAnswer(ReadAnswer(fd)).status == kinds[i % std::size(kinds)].status)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    std::vector<int> held;
    for (size_t i = 0; i < kMaxConnections; ++i) {
        held.push_back(open(i));
        ASSERT_GE(held.back(), 0) << i;
    }
    std::atomic<bool> done{false};
    std::thread keep([&] {
        while (!done) {
            for (size_t i = 0; i < held.size(); ++i) {
                // The server's side was shut after its answer; a reset tells that it closed.
                char byte = 'x';
                pollfd reset{held[i], 0, 0};
                if (held[i] >= 0 && ::poll(&reset, 1, 0) == 0 &&
                    ::send(held[i], &byte, 1, MSG_NOSIGNAL) == 1)
                    continue;
                if (held[i] >= 0)
                    ::close(held[i]);
                held[i] = open(i);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::this_thread::sleep_for(500ms); // past the first drains' time, too
        TClock::time_point sent = TClock::now();
        TAnswer answer = Send("POST", "/api/action", Page(true), kAction);
        EXPECT_EQ(answer.status, 200);
        EXPECT_LT(TClock::now() - sent, 1s) << "a valid request waited for a place";
    }
    done = true;
    keep.join();
    for (int fd : held)
        if (fd >= 0)
            ::close(fd);
    EXPECT_EQ(FConsole.Actions().size(), 3u);
}

// Long polls wait without a worker: with many of them open, actions and pictures are served
// at once, and a new state answers every poll.
TEST(WebServerPollTest, LongPollsHoldNoWorker) {
    TBoardConsole console;
    console.FBoard.Publish("{\"n\":1}");
    TWebServer server(console, TWebPage{}, TWebServerOptions{"127.0.0.1", 0, kToken});
    server.Start();
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    constexpr int kPolls = 64;
    std::vector<int> polls;
    for (int i = 0; i < kPolls; ++i) {
        int fd = SendOn(server.Port(), RequestText("GET", "/api/state?since=1", host, WithToken()));
        ASSERT_GE(fd, 0);
        polls.push_back(fd);
    }
    // A poll that goes away ends its wait.
    ::close(polls.back());
    polls.pop_back();
    std::this_thread::sleep_for(300ms);
    for (const char* path : {"/api/action", "/api/picture/scope/16/0.png"}) {
        SCOPED_TRACE(path);
        TClock::time_point sent = TClock::now();
        bool post = std::string(path) == "/api/action";
        TAnswer answer = Exchange(server.Port(), RequestText(post ? "POST" : "GET", path, host,
                                                             WithToken(), post ? kAction : ""));
        EXPECT_EQ(answer.status, 200);
        // One that waited behind them would wait for a long poll's whole time.
        EXPECT_LT(TClock::now() - sent, kLongPollTime / 2) << "waited behind the long polls";
    }
    console.FBoard.Publish("{\"n\":2}");
    for (int fd : polls) {
        TAnswer answer = ParseAnswer(ReadAnswer(fd));
        EXPECT_EQ(answer.body, R"({"version":2,"state":{"n":2}})");
        ::close(fd);
    }
    // A poll of a version already past is answered at once.
    TAnswer past =
        Exchange(server.Port(), RequestText("GET", "/api/state?since=1", host, WithToken()));
    EXPECT_EQ(past.body, R"({"version":2,"state":{"n":2}})");
}

// A browser given "localhost" may connect to [::1]: the console holds both loopback
// addresses on its port, so that no other local user can take the other one, and prints
// 127.0.0.1. A port whose [::1] another program holds is refused, not half taken.
TEST(WebServerListenTest, ALoopbackConsoleHoldsBothLoopbackAddresses) {
    int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_loopback;
    bool v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0;
    if (probe >= 0)
        ::close(probe);
    if (!v6)
        GTEST_SKIP() << "the machine has no [::1]";
    TFakeConsole console;
    for (const char* address : {"localhost", "127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        TWebServer server(console, TWebPage{{"/", "text/html; charset=utf-8", "<p>page</p>"}},
                          TWebServerOptions{address, 0, kToken});
        server.Start();
        const std::string port = std::to_string(server.Port());
        EXPECT_EQ(server.Url(), "http://127.0.0.1:" + port + "/#token=" + kToken);
        for (int family : {AF_INET, AF_INET6}) {
            SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
            TAnswer page =
                Exchange(server.Port(), RequestText("GET", "/", "localhost:" + port, {}), family);
            EXPECT_EQ(page.body, "<p>page</p>");
        }
    }

    // [::1] of a port taken first by another program.
    int taken = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    int on = 1;
    ::setsockopt(taken, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&any6), sizeof any6), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof any6;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&any6), &length);
    int port = ntohs(any6.sin6_port);
    TWebServer server(console, TWebPage{}, TWebServerOptions{"localhost", port, kToken});
    EXPECT_THROW(server.Start(), std::runtime_error);
    ::close(taken);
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
