#include "platform/console/host/web/RequestParser.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <limits>

namespace pw::host::web {

namespace http = boost::beast::http;

std::vector<std::string_view> THttpRequest::Values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [field, value] : fields)
        if (field == name)
            values.emplace_back(value);
    return values;
}

std::optional<std::string_view> THttpRequest::Only(std::string_view name) const {
    std::vector<std::string_view> values = Values(name);
    if (values.size() != 1)
        return std::nullopt;
    return values.front();
}

size_t THttpRequest::Count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(
        fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; }));
}

std::string_view THttpRequest::Path() const {
    std::string_view text = target;
    return text.substr(0, text.find('?'));
}

std::string_view THttpRequest::Query() const {
    std::string_view text = target;
    size_t mark = text.find('?');
    return mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);
}

TRequestParser::TRequestParser() {
    header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    // The length is checked with the rest of the request, after its header: the body's own
    // bound holds where the body is taken (on_body_init_impl). (This parser takes "none"
    // for a limit of nothing at all.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
}

bool TRequestParser::TooLarge(const boost::beast::error_code& error) const {
    return error == http::error::header_limit || FTooManyLines;
}

// The parser bounds only the part of the header it has not taken yet: each field it takes
// leaves the rest of the bound to what follows, so that the header counts whole however its
// bytes are cut into pieces.
void TRequestParser::CountHeaderBytes(size_t bytes, error_code& error) {
    FHeaderBytes += bytes;
    if (FHeaderBytes >= kMaxHeaderBytes) {
        error = http::error::header_limit;
        return;
    }
    header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes - FHeaderBytes));
}

void TRequestParser::on_request_impl(http::verb, string_view method, string_view target,
                                     int version, error_code& error) {
    FRequest.method.assign(method.data(), method.size());
    FRequest.target.assign(target.data(), target.size());
    FRequest.version = version;
    // METHOD SP TARGET SP HTTP/1.x CRLF
    CountHeaderBytes(method.size() + 1 + target.size() + 1 + 8 + 2, error);
}

void TRequestParser::on_response_impl(int, string_view, int, error_code& error) {
    error = http::error::bad_version; // a request parser is never given a response
}

void TRequestParser::on_field_impl(http::field, string_view name, string_view value,
                                   error_code& error) {
    if (FRequest.fields.size() == kMaxHeaderLines) {
        FTooManyLines = true;
        error = http::error::header_limit;
        return;
    }
    std::string lower(name.data(), name.size());
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    FRequest.fields.emplace_back(std::move(lower), std::string(value.data(), value.size()));
    CountHeaderBytes(FieldLineBytes(name, value), error);
}

// The bytes of a field's line: its name, the colon, the blanks around the value, the value
// and CR LF. The value lies in the line after its name but when folded lines were joined
// into it; then the blanks are counted as one on each side.
size_t TRequestParser::FieldLineBytes(string_view name, string_view value) {
    const auto nameEnd = reinterpret_cast<std::uintptr_t>(name.data() + name.size());
    const auto valueAt = reinterpret_cast<std::uintptr_t>(value.data());
    if (valueAt <= nameEnd || valueAt - nameEnd > kMaxHeaderBytes)
        return name.size() + 1 + 1 + value.size() + 1 + 2;
    // The parser has seen the line up to its CR LF: the blanks after the value lie before it.
    const char* end = value.data() + value.size();
    while (*end == ' ' || *end == '\t')
        ++end;
    return static_cast<size_t>(end - name.data()) + 2;
}

void TRequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                       error_code& error) {
    // The server refuses a body without its length before it asks for the body.
    if (!length || *length > kMaxBodyBytes) {
        error = http::error::body_limit;
        return;
    }
    FRequest.body.reserve(static_cast<size_t>(*length));
}

size_t TRequestParser::on_body_impl(string_view body, error_code&) {
    FRequest.body.append(body.data(), body.size());
    return body.size();
}

void TRequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code& error) {
    error = http::error::bad_transfer_encoding;
}

size_t TRequestParser::on_chunk_body_impl(std::uint64_t, string_view, error_code& error) {
    error = http::error::bad_transfer_encoding;
    return 0;
}

} // namespace pw::host::web
