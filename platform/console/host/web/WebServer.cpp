#include "platform/console/host/web/WebServer.h"

#include "platform/resources/ModuleResources.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

namespace pw::host::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;

namespace {

constexpr char kTokenField[] = "x-console-token";
constexpr size_t kWorkers = 4;
// An answer's time to go out; then what the client still sends is read and dropped for a
// while, so that the answer is not lost to a reset for bytes left unread.
constexpr auto kWriteTime = std::chrono::seconds(10);
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr size_t kMaxDrainBytes = 256 * 1024;
// How often the long polls' waiter looks at the time-outs of its polls.
constexpr auto kPollSlice = std::chrono::milliseconds(250);

// Compares without leaving the time it takes to the first differing character.
bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string ErrorJson(const std::string& why) {
    return json{{"error", why}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

// Whether text nests arrays and objects deeper than depth (strings skipped). Counted before
// the text is parsed: a value nested thousands deep would overflow the stack where it is
// copied or destroyed.
bool NestedDeeperThan(std::string_view text, size_t depth) {
    size_t level = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++level > depth)
                return true;
        } else if ((c == ']' || c == '}') && level > 0) {
            --level;
        }
    }
    return false;
}

// A query's parameter as sent (the page sends none that needs decoding); nothing without it.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<uint64_t> VersionNumber(std::string_view text) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(text));
}

// The picture a path names: /api/picture/NAME.png, NAME of [a-z0-9/]; nothing for another.
std::optional<std::string> PictureName(std::string_view path) {
    constexpr std::string_view prefix = "/api/picture/", suffix = ".png";
    if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
        path.substr(path.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view name = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (name.size() > 64 ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/") != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

// An action's body, checked and handed to the console (a worker thread).
TActionReply ActOn(IConsoleEndpoint& console, const std::string& body) {
    // JSON holds no NUL byte; the parser would take it for the end of the text and act on
    // what came before.
    if (body.find('\0') != std::string::npos)
        return {400, ErrorJson("the body holds a NUL byte")};
    if (NestedDeeperThan(body, kMaxJsonDepth))
        return {400, ErrorJson("the body nests arrays and objects deeper than " +
                               std::to_string(kMaxJsonDepth))};
    json action = json::parse(body, nullptr, false);
    if (action.is_discarded() || !action.is_object())
        return {400, ErrorJson("the body is no JSON object")};
    return console.Act(action);
}

// What a parse that failed on a request's syntax says.
std::string ParseError(const beast::error_code& error) {
    if (error == http::error::bad_content_length)
        return "the body's length is no number, or given twice with two values";
    if (error == http::error::bad_transfer_encoding)
        return "the body's Transfer-Encoding is given twice or with a length";
    if (error == http::error::bad_value || error == http::error::bad_field)
        return "a header field holds a character that it may not hold";
    return "the request is no HTTP/1.1 request (" + error.message() + ")";
}

bool IsSyntaxError(const beast::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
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

// The page's files are the resources its list (PAGEFILES, a name a line) names, each served
// at /name but index.html, the page itself, at /; a file's type follows from its name's end.
TWebPage EmbeddedPage() {
    auto text = [](std::string_view name) {
        std::optional<std::string_view> bytes = res::Find(res::ThisModule(), res::RT_RCDATA, name);
        if (!bytes)
            throw std::runtime_error("the program lacks its page resource " + std::string(name));
        return std::string(*bytes);
    };
    static constexpr struct {
        std::string_view end, type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
    };
    TWebPage page;
    const std::string list = text("PAGEFILES");
    for (size_t at = 0, end; at < list.size(); at = end + 1) {
        end = std::min(list.find('\n', at), list.size());
        const std::string name = list.substr(at, end - at);
        if (name.empty())
            continue;
        auto type = std::find_if(std::begin(kTypes), std::end(kTypes),
                                 [&](const auto& t) { return name.ends_with(t.end); });
        if (type == std::end(kTypes))
            throw std::runtime_error("the page file " + name + " is of no type the server knows");
        page.push_back(
            {name == "index.html" ? "/" : "/" + name, std::string(type->type), text(name)});
    }
    return page;
}

// The server's threads and what they share: one thread serves every connection and never
// waits; actions and pictures, which wait for the console thread, go to the workers; the
// waiter holds the long polls, which wait for a newer state than their page's.
class TWebServer::TImpl {
public:
    explicit TImpl(TWebServer& server) : FServer(server) {}

    void Listen(const tcp::endpoint& endpoint, beast::error_code& error);
    void Accept(tcp::acceptor& acceptor);
    // A poll that waits; it is answered from the waiter once the console's state is newer
    // than since or at its time-out. Called on the connections' thread.
    void AddPoll(const std::shared_ptr<TSession>& session, uint64_t since);
    void Wait();
    // Starts a session on an accepted connection. With every place taken, one is closed to
    // make room: the one longest in its drain, which has had its answer, else the one that
    // has waited longest for its header. Only a header not yet whole and the drain after an
    // answer can be held without the token, so whoever trickles headers, or has request
    // after request refused, cannot lock the console's own requests out. When no connection
    // is in either, the new one is closed. The connections' thread only.
    void Admit(tcp::socket socket);

    TWebServer& FServer;
    std::atomic<size_t> FConnections{0};
    // The sessions that were reading their header, and those that were in their drain,
    // oldest first (some of them since gone or past it); the connections' thread only.
    std::deque<std::weak_ptr<TSession>> FReading, FDraining;
    asio::io_context FIo{1};
    std::deque<tcp::acceptor> FAcceptors;
    asio::thread_pool FWorkers{kWorkers};
    std::thread FIoThread, FWaiter;

    struct TPoll {
        std::weak_ptr<TSession> session;
        uint64_t since;
        TClock::time_point deadline;
    };
    std::mutex FPollLock;
    std::condition_variable FPollAdded;
    std::vector<TPoll> FPolls;
    bool FStopping = false;
};

// One connection and its one request: the header within its bounds and time, the rules,
// then the answer (at once, from a worker, or from the long polls' waiter), and the end.
// Everything but the work handed to a worker runs on the connections' thread.
class TWebServer::TSession : public std::enable_shared_from_this<TSession> {
public:
    TSession(TImpl& server, tcp::socket socket)
        : FServer(server), FWeb(server.FServer), FStream(std::move(socket)),
          FBuffer(kMaxHeaderBytes + kMaxBodyBytes) {
        ++FServer.FConnections;
    }
    ~TSession() { --FServer.FConnections; }

    void Start();
    // The long poll's answer, once (the connections' thread).
    void AnswerState(const TPublishedState& state);
    bool IsReadingHeader() const { return FReadingHeader; }
    bool IsDraining() const { return FInDrain; }
    // Ends the connection while its header is read or in its drain: the read ends as
    // cancelled.
    void Close() {
        beast::error_code ignored;
        FStream.socket().close(ignored);
    }

private:
    void OnHeader(const beast::error_code& error);
    void Route();
    void ReadAction();
    void Poll();
    void Picture(std::string name);
    void Answer(int status, std::string body, const char* type = "application/json; charset=utf-8");
    void Refuse(int status, const std::string& why) { Answer(status, ErrorJson(why)); }
    void Drain();

    TImpl& FServer;
    TWebServer& FWeb;
    beast::tcp_stream FStream;
    beast::flat_buffer FBuffer;
    TRequestParser FParser;
    http::response<http::string_body> FResponse;
    std::string FContinue; // the interim answer to "Expect: 100-continue"
    bool FAnswered = false;
    bool FReadingHeader = true;
    bool FInDrain = false;
    char FScratch[4096];
    size_t FDrained = 0;
};

void TWebServer::TSession::Start() {
    // The whole header has its time, however slowly its bytes come.
    FStream.expires_after(kHeaderTime);
    http::async_read_header(
        FStream, FBuffer, FParser,
        [self = shared_from_this()](beast::error_code error, size_t) { self->OnHeader(error); });
}

void TWebServer::TSession::OnHeader(const beast::error_code& error) {
    FReadingHeader = false;
    if (FParser.TooLarge(error))
        return Refuse(431, "the request's header is longer than " +
                               std::to_string(kMaxHeaderLines) + " lines or " +
                               std::to_string(kMaxHeaderBytes) + " bytes");
    if (error && IsSyntaxError(error))
        return Refuse(400, ParseError(error));
    if (error)
        return; // the time is up or the client went: the connection ends
    Route();
}

// The rules, in order: the request's form (RFC 9112: one Host, and one of each field the
// rules read), who asks (the host named, the page's origin, then the token but for the
// page's own files), what the body may be, then the route.
void TWebServer::TSession::Route() {
    const THttpRequest& request = FParser.Request();
    const std::string_view path = request.Path();
    if (request.target.empty() || request.target[0] != '/')
        return Refuse(400, "the request's target is no path");
    if (request.Count("host") != 1)
        return Refuse(400, "a request names its host once (one Host field)");
    for (const char* name :
         {"origin", kTokenField, "content-length", "transfer-encoding", "expect"})
        if (request.Count(name) > 1)
            return Refuse(400, std::string("the field ") + name + " is given twice");
    if (!FWeb.FOwnHosts.Names(std::string(*request.Only("host"))))
        return Refuse(403, "the request names another host");
    if (std::optional<std::string_view> origin = request.Only("origin");
        origin && (origin->substr(0, 7) != "http://" ||
                   !FWeb.FOwnHosts.Names(std::string(origin->substr(7)))))
        return Refuse(403, "the request comes from another site");

    const bool get = request.method == "GET", post = request.method == "POST";
    for (const TWebFile& file : FWeb.FPage) {
        if (path != file.path)
            continue;
        if (!get)
            return Refuse(405, "only GET here");
        if (path == "/")
            FResponse.set("Content-Security-Policy",
                          "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'");
        return Answer(200, file.text, file.type.c_str());
    }

    if (!SameSecret(request.Only(kTokenField).value_or(""), FWeb.FToken))
        return Refuse(403, "open the console by the address it printed (with its token)");
    // The body's bound holds before a byte of it is read: a body of a declared length only.
    if (request.Count("transfer-encoding") > 0)
        return Refuse(411, "a body is sent with its length (Content-Length), not in chunks");
    if (FParser.content_length() && *FParser.content_length() > kMaxBodyBytes)
        return Refuse(413, "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    if (post && !FParser.content_length())
        return Refuse(411, "a POST carries the length of its body (Content-Length)");

    if (path == "/api/action")
        return post ? ReadAction() : Refuse(405, "an action is a POST");
    if (path == "/api/state")
        return get ? Poll() : Refuse(405, "only GET here");
    if (std::optional<std::string> name = PictureName(path))
        return get ? Picture(std::move(*name)) : Refuse(405, "only GET here");
    Refuse(404, "no such page");
}

void TWebServer::TSession::ReadAction() {
    // The client that waits for leave to send its body gets it only now (RFC 9110 10.1.1).
    if (std::optional<std::string_view> expect = FParser.Request().Only("expect")) {
        if (!beast::iequals(beast::string_view(expect->data(), expect->size()), "100-continue"))
            return Refuse(417, "the only expectation met is 100-continue");
        if (FParser.Request().version >= 11)
            FContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    }
    auto read = [self = shared_from_this()] {
        self->FStream.expires_after(kBodyTime);
        http::async_read(
            self->FStream, self->FBuffer, self->FParser, [self](beast::error_code error, size_t) {
                if (error && IsSyntaxError(error))
                    return self->Refuse(400, ParseError(error));
                if (error)
                    return;
                asio::post(self->FServer.FWorkers, [self]() mutable {
                    TActionReply reply = ActOn(self->FWeb.FConsole, self->FParser.Request().body);
                    TSession& session = *self;
                    asio::post(session.FStream.get_executor(),
                               [self = std::move(self), reply = std::move(reply)] {
                                   self->Answer(reply.status, reply.json);
                               });
                });
            });
    };
    if (FContinue.empty())
        return read();
    FStream.expires_after(kWriteTime);
    asio::async_write(FStream, asio::buffer(FContinue), [read](beast::error_code error, size_t) {
        if (!error)
            read();
    });
}

void TWebServer::TSession::Poll() {
    uint64_t since = 0;
    if (std::optional<std::string_view> text = QueryValue(FParser.Request().Query(), "since")) {
        std::optional<uint64_t> number = VersionNumber(*text);
        if (!number)
            return Refuse(400, "since is no version number");
        since = *number;
    }
    TPublishedState state = FWeb.FConsole.WaitState(since, std::chrono::milliseconds(0));
    if (state.version > since)
        return AnswerState(state);
    FServer.AddPoll(shared_from_this(), since);
    // Meanwhile the connection carries nothing: a client that ends it, or sends more, ends
    // the poll (the waiter holds the session only weakly).
    FStream.expires_never();
    FStream.socket().async_read_some(
        asio::buffer(FScratch),
        [self = shared_from_this()](beast::error_code, size_t) { self->FAnswered = true; });
}

void TWebServer::TSession::AnswerState(const TPublishedState& state) {
    if (FAnswered)
        return;
    FStream.socket().cancel(); // the watch on the connection
    Answer(200, "{\"version\":" + std::to_string(state.version) +
                    ",\"state\":" + (state.json.empty() ? "null" : state.json) + "}");
}

void TWebServer::TSession::Picture(std::string name) {
    asio::post(FServer.FWorkers, [self = shared_from_this(), name = std::move(name)]() mutable {
        std::optional<std::string> png = self->FWeb.FConsole.Picture(name);
        TSession& session = *self;
        asio::post(session.FStream.get_executor(),
                   [self = std::move(self), name = std::move(name), png = std::move(png)] {
                       if (!png)
                           return self->Refuse(404, "no picture " + name);
                       self->Answer(200, *png, "image/png");
                   });
    });
}

void TWebServer::TSession::Answer(int status, std::string body, const char* type) {
    FAnswered = true;
    FResponse.version(11);
    FResponse.result(static_cast<unsigned>(status));
    FResponse.set(http::field::content_type, type);
    // Nothing of the console is kept by the browser or on the way: the page, its state and
    // its pictures are fetched anew.
    FResponse.set(http::field::cache_control, "no-store");
    FResponse.set("X-Content-Type-Options", "nosniff");
    FResponse.set("X-Frame-Options", "DENY");
    FResponse.set("Referrer-Policy", "no-referrer");
    FResponse.keep_alive(false);
    FResponse.body() = std::move(body);
    FResponse.prepare_payload();
    FStream.expires_after(kWriteTime);
    http::async_write(FStream, FResponse,
                      [self = shared_from_this()](beast::error_code error, size_t) {
                          if (!error)
                              self->Drain();
                      });
}

// After the answer: the sending side closed, and what the client still sends (a body
// refused unread) read and dropped for a while, then the end. Meanwhile the connection
// makes room for a new one at the bound.
void TWebServer::TSession::Drain() {
    if (!FInDrain) {
        FInDrain = true;
        FServer.FDraining.push_back(weak_from_this());
        beast::error_code ignored;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        FStream.expires_after(kDrainTime);
    }
    FStream.async_read_some(asio::buffer(FScratch),
                            [self = shared_from_this()](beast::error_code error, size_t got) {
                                self->FDrained += got + 1;
                                if (!error && self->FDrained < kMaxDrainBytes)
                                    self->Drain();
                            });
}

void TWebServer::TImpl::Listen(const tcp::endpoint& endpoint, beast::error_code& error) {
    tcp::acceptor acceptor(FIo);
    if (acceptor.open(endpoint.protocol(), error))
        return;
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (endpoint.address().is_v6())
        acceptor.set_option(asio::ip::v6_only(true), error);
    if (acceptor.bind(endpoint, error) ||
        acceptor.listen(asio::socket_base::max_listen_connections, error))
        return;
    FAcceptors.push_back(std::move(acceptor));
}

void TWebServer::TImpl::Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (error) {
            // Out of descriptors, say: tried again a moment later, not in a loop at once.
            auto timer = std::make_shared<asio::steady_timer>(FIo, std::chrono::milliseconds(100));
            timer->async_wait([this, &acceptor, timer](beast::error_code waited) {
                if (!waited)
                    Accept(acceptor);
            });
            return;
        }
        Admit(std::move(socket));
        Accept(acceptor);
    });
}

void TWebServer::TImpl::Admit(tcp::socket socket) {
    auto prune = [](std::deque<std::weak_ptr<TSession>>& list, bool (TSession::*in)() const) {
        auto gone = [in](const std::weak_ptr<TSession>& listed) {
            std::shared_ptr<TSession> session = listed.lock();
            return !session || !(*session.*in)();
        };
        while (!list.empty() && gone(list.front()))
            list.pop_front();
        // Those behind one still in its state are swept now and then, so that the list stays
        // within the connections held.
        if (list.size() > 2 * kMaxConnections)
            std::erase_if(list, gone);
    };
    prune(FDraining, &TSession::IsDraining);
    prune(FReading, &TSession::IsReadingHeader);
    if (FConnections >= kMaxConnections) {
        std::deque<std::weak_ptr<TSession>>& list = FDraining.empty() ? FReading : FDraining;
        if (list.empty())
            return; // the socket closes as it goes
        list.front().lock()->Close();
        list.pop_front();
    }
    auto session = std::make_shared<TSession>(*this, std::move(socket));
    FReading.push_back(session);
    session->Start();
}

void TWebServer::TImpl::AddPoll(const std::shared_ptr<TSession>& session, uint64_t since) {
    {
        std::lock_guard<std::mutex> lock(FPollLock);
        FPolls.push_back({session, since, TClock::now() + kLongPollTime});
    }
    FPollAdded.notify_all();
}

void TWebServer::TImpl::Wait() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FPollLock);
            FPollAdded.wait(lock, [this] { return FStopping || !FPolls.empty(); });
            if (FStopping)
                return;
        }
        TClock::time_point began = TClock::now();
        TPublishedState state = FServer.FConsole.WaitState(seen, kPollSlice);
        TClock::time_point now = TClock::now();
        // Back at once with nothing newer: the console answers every wait at once now (it
        // closes), and so are the polls.
        bool closing = state.version <= seen && now - began < kPollSlice / 2;
        seen = std::max(seen, state.version);
        std::vector<std::shared_ptr<TSession>> due;
        {
            std::lock_guard<std::mutex> lock(FPollLock);
            std::erase_if(FPolls, [&](const TPoll& poll) {
                if (!closing && poll.since >= state.version && poll.deadline > now)
                    return false;
                if (std::shared_ptr<TSession> session = poll.session.lock())
                    due.push_back(std::move(session));
                return true;
            });
        }
        for (std::shared_ptr<TSession>& session : due)
            asio::post(FIo, [session = std::move(session), state] { session->AnswerState(state); });
        if (closing)
            std::this_thread::sleep_for(kPollSlice); // not a loop at full speed meanwhile
    }
}

TWebServer::TWebServer(IConsoleEndpoint& console, TWebPage page, TWebServerOptions options)
    : FConsole(console), FPage(std::move(page)), FOptions(std::move(options)),
      FOwnHosts(FOptions.address) {
    FToken = FOptions.token.empty() ? NewToken() : FOptions.token;
    FImpl = std::make_unique<TImpl>(*this);
}

TWebServer::~TWebServer() {
    Stop();
}

std::string TWebServer::Url() const {
    std::string host = IsLoopback(FOptions.address) ? "127.0.0.1" : HostName(FOptions.address);
    return "http://" + host + ":" + std::to_string(FPort) + "/#token=" + FToken;
}

void TWebServer::Start() {
    const std::string& address = FOptions.address;
    const auto port = static_cast<uint16_t>(FOptions.port);
    auto fail = [&](const beast::error_code& error, const std::string& where) {
        throw std::runtime_error("cannot listen on " + where + ": " + error.message());
    };
    beast::error_code error;
    if (IsLoopback(address)) {
        // Both loopback addresses on one port; on a free port, tried again while the port
        // found free on one is taken on the other.
        const tcp::endpoint v4(asio::ip::address_v4::loopback(), port);
        for (int attempt = 0;; ++attempt) {
            FImpl->FAcceptors.clear();
            FImpl->Listen(v4, error);
            if (error)
                fail(error, "127.0.0.1" + (port ? ":" + std::to_string(port) : ""));
            const uint16_t bound = FImpl->FAcceptors.front().local_endpoint().port();
            FImpl->Listen(tcp::endpoint(asio::ip::address_v6::loopback(), bound), error);
            // A system without IPv6 has no [::1] for anyone to take.
            if (!error || error == asio::error::address_family_not_supported ||
                error == boost::system::errc::address_not_available)
                break;
            if (port != 0 || error != asio::error::address_in_use || attempt == 32)
                fail(error, "[::1]:" + std::to_string(bound));
        }
    } else {
        asio::ip::address ip = asio::ip::make_address(address, error);
        tcp::endpoint endpoint(ip, port);
        if (error) {
            tcp::resolver resolver(FImpl->FIo);
            auto found = resolver.resolve(address, std::to_string(port), error);
            if (!error && found.begin() != found.end())
                endpoint = found.begin()->endpoint();
            else if (!error)
                error = asio::error::host_not_found;
        }
        if (!error)
            FImpl->Listen(endpoint, error);
        if (error)
            fail(error, address + (port ? ":" + std::to_string(port) : ""));
    }
    FPort = FImpl->FAcceptors.front().local_endpoint().port();
    for (tcp::acceptor& acceptor : FImpl->FAcceptors)
        FImpl->Accept(acceptor);
    FImpl->FWaiter = std::thread([this] { FImpl->Wait(); });
    FImpl->FIoThread = std::thread([this] { FImpl->FIo.run(); });
}

void TWebServer::Stop() {
    if (!FImpl->FIoThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(FImpl->FPollLock);
        FImpl->FStopping = true;
    }
    FImpl->FPollAdded.notify_all();
    FImpl->FWaiter.join();
    asio::post(FImpl->FIo, [this] {
        for (tcp::acceptor& acceptor : FImpl->FAcceptors)
            acceptor.close();
    });
    // What the console was asked is answered first; then the connections end.
    FImpl->FWorkers.join();
    FImpl->FIo.stop();
    FImpl->FIoThread.join();
}

} // namespace pw::host::web
