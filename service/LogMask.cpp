#include "service/LogMask.h"

#include "platform/text/TextCase.h"
#include "service/MailSyntax.h"

#include <array>

namespace pw {
namespace {

constexpr std::string_view kMask = "***";

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Where the secret of a logged line starts: the text from there on is shown as "***".
struct TSecret {
    size_t Start = std::string_view::npos; // npos: nothing to mask
    bool StartsExchange = false;           // a SASL exchange starts
};

// One word of a line: up to a blank or control character, or a quoted string up to its
// closing quote; Bare is the word without the double quotes around it.
struct TLooseWord {
    size_t End = 0;
    std::string_view Bare;
};

// The first two words of line (fewer when it has fewer). Every logged line passes here,
// message lines included, so nothing is allocated.
struct TFirstWords {
    std::array<TLooseWord, 2> Word;
    size_t Count = 0;
    const TLooseWord* begin() const { return Word.data(); }
    const TLooseWord* end() const { return Word.data() + Count; }
};

TFirstWords FirstWords(std::string_view line) {
    TFirstWords words;
    size_t p = 0;
    while (words.Count < words.Word.size()) {
        while (p < line.size() && IsBlankOrControl(line[p]))
            ++p;
        const size_t begin = p;
        const size_t close = p < line.size() && line[p] == '"' ? ClosingQuote(line.substr(p))
                                                               : std::string_view::npos;
        if (close != std::string_view::npos) {
            p += close + 1;
        } else {
            while (p < line.size() && !IsBlankOrControl(line[p]))
                ++p;
        }
        if (p == begin)
            break;
        std::string_view bare = line.substr(begin, p - begin);
        while (!bare.empty() && bare.front() == '"')
            bare.remove_prefix(1);
        while (!bare.empty() && bare.back() == '"')
            bare.remove_suffix(1);
        words.Word[words.Count++] = {p, bare};
    }
    return words;
}

// The next token of s as NextToken cuts it (one leading blank skipped; a quoted string
// up to a quote not preceded by a backslash; else a word up to the next blank), without
// reading anything; s is left after the token and the blank after it. False for a
// literal, an unterminated quote or nothing left.
bool PeekToken(std::string_view& s, std::string_view& token) {
    if (!s.empty() && s[0] == ' ')
        s.remove_prefix(1);
    if (s.empty() || s[0] == '{')
        return false;
    if (s[0] == '"') {
        const size_t close = ClosingQuote(s);
        if (close == std::string_view::npos)
            return false;
        token = s.substr(1, close - 1);
        s.remove_prefix(close + 1);
    } else {
        const size_t blank = s.find(' ');
        token = s.substr(0, blank);
        s.remove_prefix(blank == std::string_view::npos ? s.size() : blank);
    }
    if (!s.empty() && s[0] == ' ')
        s.remove_prefix(1);
    return true;
}

// The length of what may show of a LOGIN user name or an AUTHENTICATE mechanism at the
// front of rest: a quoted string (user names only) or a word up to a blank or control
// character (a literal's "{n}" too); 0 when neither stands there.
size_t ShownArgumentLength(std::string_view rest, bool quotedToo) {
    if (rest.empty())
        return 0;
    if (rest[0] == '"') {
        const size_t close = quotedToo ? QuotedStringEnd(rest) : std::string_view::npos;
        return close == std::string_view::npos ? 0 : close + 1;
    }
    size_t n = 0;
    while (n < rest.size() && !IsBlankOrControl(rest[n]))
        ++n;
    return n;
}

// Where a line may carry a password or a SASL response: after PASS (RFC 1939 section 7)
// or an AUTH mechanism (RFC 5034, RFC 4954) as first word; after the user name of a
// LOGIN (RFC 3501 section 6.2.3) or the mechanism of an AUTHENTICATE (section 6.2.2)
// whose tag and command word are read as the IMAP4 session reads them; and, where that
// reading finds neither, after either word as the first or second word of the line.
TSecret FindSecret(std::string_view line) {
    const TFirstWords words = FirstWords(line);
    if (words.Count == 0)
        return {};
    const TLooseWord& first = words.Word[0];
    if (SameText(first.Bare, "PASS")) {
        // The word and one separator show, so that "PASS " stays as it was.
        const size_t start = first.End + 1;
        return {start < line.size() ? start : std::string_view::npos, false};
    }
    if (SameText(first.Bare, "AUTH")) {
        const size_t end = words.Count > 1 ? words.Word[1].End : first.End;
        return {end < line.size() ? end : std::string_view::npos, true};
    }
    std::string_view rest = line;
    std::string_view tag;
    std::string_view command;
    if (PeekToken(rest, tag) && PeekToken(rest, command)) {
        const size_t restStart = line.size() - rest.size();
        const bool login = SameText(command, "LOGIN");
        if (login || SameText(command, "AUTHENTICATE")) {
            const size_t blank = !rest.empty() && rest[0] == ' ' ? 1 : 0;
            const size_t shown = ShownArgumentLength(rest.substr(blank), login);
            const size_t start = shown == 0 ? restStart : restStart + blank + shown;
            // LOGIN masks whatever follows its command word, even a user name alone.
            if (rest.empty() || (!login && start == line.size()))
                return {std::string_view::npos, !login};
            return {start, !login};
        }
    }
    for (const TLooseWord& word : words) {
        const bool login = SameText(word.Bare, "LOGIN");
        if (login || SameText(word.Bare, "AUTHENTICATE"))
            return {word.End < line.size() ? word.End : std::string_view::npos, !login};
    }
    return {};
}

// Whether line can be a SASL response that a client sent without waiting for its
// challenge: base64 (RFC 4648) or the "*" that cancels; the responses of the exchanges
// are one such word each (RFC 4954, RFC 5034, RFC 3501 section 6.2.2). So can a command
// word alone ("QUIT"): it is masked too, as the mask cannot tell them apart.
bool CanBeSaslResponse(std::string_view line) {
    if (line == "*")
        return true;
    for (char c : line) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!base64)
            return false;
    }
    return true;
}

// Whether a reply ends an exchange with success (SMTP 2xx, POP3 "+OK", an IMAP4 status OK
// after the tag): then every response has been taken, and what follows is a command.
bool IsSuccessReply(std::string_view line) {
    if (!line.empty() && line[0] == '2')
        return true;
    if (line.size() >= 3 && SameText(line.substr(0, 3), "+OK"))
        return true;
    const TFirstWords words = FirstWords(line);
    return words.Count == 2 && SameText(words.Word[1].Bare, "OK");
}

} // namespace

bool TLogMask::InExchange(TSide direction) const {
    const int side = static_cast<int>(direction);
    return side >= 0 && (FNext[side] == TNext::Exchange || FNext[side] == TNext::Response ||
                         FNext[side] == TNext::Answered);
}

// What the log shows of a line: the secret a line may carry (FindSecret) as "***". A
// line that ends in a literal (a LOGIN's user name, or the rest of any command) is
// continued by the next line in the same direction, which is masked whole (and so on
// while literals follow). After an AUTHENTICATE or AUTH line, each continuation request
// ("+ ...") of the other direction makes the next line a SASL response, masked whole;
// while the exchange runs, and after the other direction has answered it with anything
// but success (a refusal, or a reply to an AUTH it does not know), the responses of a
// client that does not wait for the challenges may follow as lines of their own: each
// line that can be one is masked whole, until a line that cannot be one ends the
// exchange (once answered) and is shown as any line is.
void TLogMask::Append(std::string& shown, TSide direction, std::string_view text) {
    const int side = static_cast<int>(direction);
    if (side >= 0) {
        TNext& other = FNext[1 - side];
        if (other == TNext::Exchange || other == TNext::Response) {
            other = IsSuccessReply(text)              ? TNext::None
                    : !text.empty() && text[0] == '+' ? TNext::Response
                                                      : TNext::Answered;
        }
        TNext& own = FNext[side];
        if (own == TNext::Continuation || own == TNext::Response) {
            own = own == TNext::Response  ? TNext::Exchange
                  : EndsWithLiteral(text) ? TNext::Continuation
                                          : TNext::None;
            shown += kMask;
            return;
        }
        if (own == TNext::Exchange || own == TNext::Answered) {
            if (CanBeSaslResponse(text)) {
                // An empty line holds nothing to hide.
                if (!text.empty())
                    shown += kMask;
                return;
            }
            if (own == TNext::Answered)
                own = TNext::None;
        }
    }
    const TSecret secret = FindSecret(text);
    if (side >= 0) {
        if (secret.StartsExchange)
            FNext[side] = TNext::Exchange;
        else if (EndsWithLiteral(text))
            FNext[side] = TNext::Continuation;
    }
    if (secret.Start == std::string_view::npos) {
        shown += text;
        return;
    }
    shown += text.substr(0, secret.Start);
    if (secret.Start > 0 && !IsBlankOrControl(text[secret.Start - 1]))
        shown += ' ';
    shown += kMask;
}

} // namespace pw
