/*
 * Masks and records the host's output lines. Masked first swaps each registered text for its
 * token, longest text first. It then swaps each braced GUID the fixed test rejects for a numbered
 * token, one per distinct GUID. Line records the masked line and hands it to the writer. Unmasked
 * turns a leading token back into its text. PrintedSinceMark searches only the lines after the
 * last MarkCommand.
 */
#include "platform/console/host/terminal/HostOutput.h"

#include <algorithm>
#include <cctype>

namespace pw::host {

namespace {

// The length of a braced GUID at text[at], or 0.
size_t GuidAt(std::string_view text, size_t at) {
    static constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // Masked calls this only with at inside text, so the subtraction does not wrap.
    if (text.size() - at < kShape.size())
        return 0;
    for (size_t i = 0; i < kShape.size(); ++i) {
        char c = text[at + i];
        // An X position takes a hex digit of either case; braces and dashes must match exactly.
        if (kShape[i] == 'X' ? !std::isxdigit(static_cast<unsigned char>(c)) : c != kShape[i])
            return 0;
    }
    return kShape.size();
}

} // namespace

void THostOutput::SetMask(const std::string& token, const std::string& text) {
    if (text.empty())
        FMasks.erase(token);
    else
        FMasks[token] = text;
}

std::string THostOutput::Masked(std::string_view input) {
    std::string text(input);
    // Sorting by the length of the replaced text lets a folder inside another masked folder win.
    // With $SANDBOX as /tmp/s and $SNAPINDIR as /tmp/s/mod, /tmp/s/mod/x becomes $SNAPINDIR/x, not
    // $SANDBOX/mod/x. The search resumes after the inserted token, so a token is never matched
    // again.
    std::vector<std::pair<std::string, std::string>> masks(FMasks.begin(), FMasks.end());
    std::sort(masks.begin(), masks.end(),
              [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    for (const auto& [token, value] : masks)
        for (size_t at = text.find(value); at != std::string::npos;
             at = text.find(value, at + token.size()))
            text.replace(at, value.size(), token);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t length = text[i] == '{' ? GuidAt(text, i) : 0;
        if (length == 0) {
            out.push_back(text[i++]);
            continue;
        }
        std::string guid = text.substr(i, length);
        std::string upper = guid;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The test sees the uppercased form, but a fixed GUID prints in the case it was written.
        if (FFixedGuid && FFixedGuid(upper)) {
            out += guid;
        } else {
            auto [it, added] = FGuidTokens.try_emplace(
                upper, "{GUID-" + std::to_string(FGuidTokens.size() + 1) + "}");
            out += it->second;
        }
        i += length;
    }
    return out;
}

std::string THostOutput::Unmasked(std::string_view input) const {
    std::string text(input);
    // Only a token at the very start of the text is expanded; the first matching token in the
    // map's key order wins.
    for (const auto& [token, value] : FMasks)
        if (text.compare(0, token.size(), token) == 0)
            return value + text.substr(token.size());
    return text;
}

void THostOutput::Line(std::string_view text) {
    std::string line = Masked(text);
    FLines.push_back(line);
    FWriter(line);
}

bool THostOutput::PrintedSinceMark(const std::string& line) const {
    // FCommandStart never exceeds the line count, because MarkCommand sets it to the size and
    // lines are only ever added.
    return std::find(FLines.begin() + static_cast<std::ptrdiff_t>(FCommandStart), FLines.end(),
                     line) != FLines.end();
}

} // namespace pw::host
