// The host's output: every line goes to a writer and is kept for the golden comparison and
// for expect. Lines stay machine-independent: the sandbox folder prints as $SANDBOX, the
// loaded module's folder as $SNAPINDIR, and GUIDs made at run time as {GUID-1}, {GUID-2},
// ... in order of first appearance; a GUID the fixed test says is fixed prints as it is.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pw::host {

class THostOutput {
public:
    using TWriter = std::function<void(const std::string& line)>;
    using TFixedGuid = std::function<bool(const std::string& braced)>;

    explicit THostOutput(TWriter writer) : FWriter(std::move(writer)) {}

    // Replaces every occurrence of text (longest first); an empty text is ignored.
    void SetMask(const std::string& token, const std::string& text);
    void SetFixedGuidTest(TFixedGuid test) { FFixedGuid = std::move(test); }

    // A path a script wrote with the tokens ($SANDBOX) as the real folder.
    std::string Unmasked(std::string_view text) const;

    void Line(std::string_view text);
    std::string Masked(std::string_view text);

    const std::vector<std::string>& Lines() const { return FLines; }
    // The lines printed since the last MarkCommand.
    void MarkCommand() { FCommandStart = FLines.size(); }
    bool PrintedSinceMark(const std::string& line) const;

private:
    TWriter FWriter;
    TFixedGuid FFixedGuid;
    std::map<std::string, std::string> FMasks; // token -> text
    std::map<std::string, std::string> FGuidTokens;
    std::vector<std::string> FLines;
    size_t FCommandStart = 0;
};

} // namespace pw::host
