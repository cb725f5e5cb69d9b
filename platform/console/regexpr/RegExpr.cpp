/*
 * Compiles TRegExpr's expression with PCRE2 on first use and matches subjects against it.
 * SetExpression frees any compiled code, so the next Exec compiles again. Each Exec builds its own
 * match data and match context, sets kMatchLimit on the context, and turns PCRE2's result into
 * true, false or ERegExpr. FCode is the only state kept between calls, and the destructor frees
 * it.
 */
#include "platform/console/regexpr/RegExpr.h"

// This must come before pcre2.h so that the plain pcre2_* names map to the 8-bit functions the
// header's pcre2_real_code_8 belongs to.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace pw::vcl {

namespace {

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    // n counts the code units written, without the terminating NUL. A negative n, from an unknown
    // code or a message too long for the buffer, gives "error N" instead.
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0)
        return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

} // namespace

TRegExpr::~TRegExpr() {
    FreeCode();
}

void TRegExpr::SetExpression(std::string_view expression) {
    FreeCode();
    FExpression = std::string(expression);
}

void TRegExpr::FreeCode() {
    // pcre2_code_free ignores null, so calling FreeCode with nothing compiled does nothing.
    pcre2_code_free(FCode);
    FCode = nullptr;
}

void TRegExpr::Compile() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FExpression.data()), FExpression.size(),
                          PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    // A failed compile leaves FCode null, so every later Exec compiles again and throws again
    // until SetExpression changes the expression.
    if (!FCode)
        throw ERegExpr(ErrorText(error) + " at offset " + std::to_string(offset));
}

bool TRegExpr::Exec(std::string_view subject) {
    if (!FCode)
        Compile();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(FCode, nullptr));
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(
        pcre2_match_context_create(nullptr));
    if (!data || !context)
        throw ERegExpr("out of memory");
    pcre2_set_match_limit(context.get(), kMatchLimit);
    // The match starts at offset 0 with no options. rc 0 still means a match: it only says the
    // match data had too few slots for the groups.
    int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         data.get(), context.get());
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    // Every other negative code lands here, including PCRE2_ERROR_MATCHLIMIT once kMatchLimit is
    // reached.
    throw ERegExpr(ErrorText(rc));
}

} // namespace pw::vcl
