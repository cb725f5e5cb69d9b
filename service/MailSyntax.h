// The syntax of mail texts: the date of mail headers, the address of an SMTP argument, the
// checks of HELO names and mail addresses, the base64 of SASL exchanges, and the quoted
// strings and literals of IMAP4 lines.
#pragma once

#include "platform/clock/Clock.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

// The date text of mail headers (RFC 5322 section 3.3), "Sun, 07 Jan 2024 09:05:07 +0100",
// with the offset from universal time that t carries ("-0000" for a zero offset).
std::string RfcDate(const TLocalTime& t);

// RfcDate of the current local time.
std::string RfcDateNow();

// The mail address of an SMTP MAIL or RCPT argument: the text between the first "<" and
// the first ">" when "<" comes first, else the text after the first ":", else "?" (which
// callers treat as a malformed argument).
std::string ExtractAddress(const std::string& text);

// A HELO or EHLO name is accepted unless it holds a control character (a byte below 32,
// NUL, CR and LF included): such a name must never reach a forward host or a header.
bool IsValidHostName(const std::string& name);

// A mail address is accepted unless it holds a control character, as for host names.
bool IsValidAddress(const std::string& address);

// Decodes base64 text (RFC 4648 section 4: the standard alphabet, padded to a multiple
// of four characters; an empty text is empty data) into bytes. False, bytes undefined,
// for any other text.
bool DecodeBase64(std::string_view text, std::string& bytes);

// Position of the double quote that closes a quoted string opened at s[0]: the first one
// from s[1] on whose preceding character is not a backslash; npos when there is none.
size_t ClosingQuote(std::string_view s);

// Position of the double quote that closes the quoted string opened at s[0], a backslash
// taking the next character with it (RFC 3501 section 4.3); npos when there is none.
size_t QuotedStringEnd(std::string_view s);

// Whether s ends with an IMAP literal marker, "{digits}" or "{digits+}" (RFC 3501
// section 4.3, RFC 7888): the next line then continues the same command.
bool EndsWithLiteral(std::string_view s);

} // namespace pw
