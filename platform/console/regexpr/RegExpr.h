// Regular expressions in the syntax of the class library's expression class, over PCRE2:
// the default modifiers (the dot matches line breaks, case counts, "$" only at the very
// end), a search anywhere in the subject, bytes as they are (no UTF-8 decoding). A match
// limit bounds the work of one Exec, so that no pattern can hang the console on a long
// value: running into it raises ERegExpr like any other engine failure.
#pragma once

#include "platform/base/Exception.h"

#include <cstdint>
#include <string>
#include <string_view>

struct pcre2_real_code_8; // PCRE2's compiled pattern (8-bit code units)

namespace pw::vcl {

class ERegExpr : public pw::Exception {
public:
    using pw::Exception::Exception;
};

class TRegExpr {
public:
    // The work one Exec may do (PCRE2's own default).
    static constexpr uint32_t kMatchLimit = 10'000'000;

    TRegExpr() = default;
    ~TRegExpr();
    TRegExpr(const TRegExpr&) = delete;
    TRegExpr& operator=(const TRegExpr&) = delete;

    const std::string& Expression() const { return FExpression; }
    // A new expression is compiled by the next Exec.
    void SetExpression(std::string_view expression);

    // Whether the expression occurs in subject. Raises ERegExpr with the engine's message
    // when the expression does not compile ("... at offset N") or the match fails.
    bool Exec(std::string_view subject);

private:
    void Compile();
    void FreeCode();

    std::string FExpression;
    ::pcre2_real_code_8* FCode = nullptr;
};

} // namespace pw::vcl
