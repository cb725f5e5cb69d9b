// UTF-8 for the system's single-byte texts (ISO-8859-1, each byte the code point of its
// value): a strict decoder, an encoder, and the conversions both ways, for the texts that
// reach people and browsers as UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// The code point of the UTF-8 sequence at text[at], at moved past it. What is no character
// (a stray continuation byte, C0, C1, F5-FF, an overlong form, a surrogate, above U+10FFFF,
// a sequence cut short) gives kNoCharacter, at moved past its longest valid-looking start
// (one byte at least), so that a decoder goes on with the next byte that may begin one.
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;
char32_t DecodeUtf8(std::string_view text, size_t& at);

// Appends the UTF-8 of code (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t code);

// ISO-8859-1 (each byte the code point of its value) as UTF-8.
std::string Latin1ToUtf8(std::string_view text);
// UTF-8 as ISO-8859-1, as the dialogs take a typed text; nothing, and why in *refusal, for a
// character above U+00FF, a C0 control other than tab, LF and CR, or bytes that are not UTF-8.
std::optional<std::string> Utf8ToLatin1(std::string_view text, std::string* refusal = nullptr);

} // namespace pw
