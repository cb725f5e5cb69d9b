// One HTTP/1.1 request as the console's web server takes it in: the request line, the
// header's fields and the body, within bounds that hold while the bytes come in. The header
// has at most kMaxHeaderLines fields and kMaxHeaderBytes bytes in all, however its bytes are
// cut into pieces (past either the parse fails with TooLarge()); the body is taken only when
// asked for, and only of a declared length up to kMaxBodyBytes. Field values with control
// characters other than a tab, a Content-Length given twice with differing values or next to
// Transfer-Encoding fail the parse.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::host::web {

inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr size_t kMaxHeaderBytes = 32 * 1024;
inline constexpr size_t kMaxBodyBytes = 64 * 1024;

struct THttpRequest {
    std::string method;                                      // as sent: "GET"
    std::string target;                                      // as sent: "/api/state?since=4"
    int version = 11;                                        // 10 or 11
    std::vector<std::pair<std::string, std::string>> fields; // names in lower case, in order
    std::string body;

    // The fields of that name (lower case), in order.
    std::vector<std::string_view> Values(std::string_view name) const;
    // The only field of that name: nothing when it is missing or given more than once.
    std::optional<std::string_view> Only(std::string_view name) const;
    size_t Count(std::string_view name) const;
    std::string_view Path() const;  // the target up to '?'
    std::string_view Query() const; // after '?', empty without one
};

class TRequestParser final : public boost::beast::http::basic_parser<true> {
public:
    TRequestParser();

    const THttpRequest& Request() const { return FRequest; }
    // The parse failed for a header past its bound of lines or bytes (431).
    bool TooLarge(const boost::beast::error_code& error) const;

private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;
    void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                         int version, error_code& error) override;
    void on_response_impl(int, string_view, int, error_code& error) override;
    void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                       error_code& error) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                           error_code& error) override;
    size_t on_body_impl(string_view body, error_code& error) override;
    void on_chunk_header_impl(std::uint64_t, string_view, error_code& error) override;
    size_t on_chunk_body_impl(std::uint64_t, string_view, error_code& error) override;
    void on_finish_impl(error_code&) override {}

    void CountHeaderBytes(size_t bytes, error_code& error);
    static size_t FieldLineBytes(string_view name, string_view value);

    THttpRequest FRequest;
    bool FTooManyLines = false;
    size_t FHeaderBytes = 0; // of the header's lines taken so far
};

} // namespace pw::host::web
