// Reads the string values of a module's version resource (id 1 of type RT_VERSION), such as
// "CompanyName" and "FileVersion". The resource is found when the object is made and parsed
// on the first GetValue. Every read is checked against the block and the resource: damaged
// data makes the parse fail, never a read outside it. Texts are converted to Latin-1.
#pragma once

#include "platform/resources/ModuleResources.h"
#include "platform/resources/VersionResource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw {

// One string of a string table with the language and code page of its table.
class TVersionStringValue {
public:
    TVersionStringValue(std::string value, int language, int codePage)
        : Value(std::move(value)), Language(language), CodePage(codePage) {}

    std::string Value;
    int Language; // the table key's first four hex digits: "040904B0" -> 1033
    int CodePage; // its last four: "040904B0" -> 1200
};

class TVersionInfo {
public:
    using TValueList = std::vector<std::pair<std::string, TVersionStringValue>>;

    // Raises Exception("Unable to load version info resource") when the module has none.
    explicit TVersionInfo(res::ModuleHandle instance);

    // The value of the string named key, compared without case; the first of a name wins.
    // Raises Exception("Key not found") when no string has that name or the data is damaged.
    std::string GetValue(std::string_view key);

    res::ModuleHandle Instance() const { return FInstance; }
    std::string_view Data() const { return FData; }
    // What the first GetValue found: the strings of the last string table in resource order,
    // the 32-bit words of the last Var block, the fixed file information (null when the
    // resource has none). All empty before that, and after a failed parse.
    const TValueList& Values() const { return FValues; }
    const std::vector<uint32_t>& Translations() const { return FTranslations; }
    const res::TFixedFileInfo* FixedInfo() const { return FFixedInfo ? &*FFixedInfo : nullptr; }

private:
    enum class TParseState { NotParsed, Parsed, Failed };

    struct TBlock {
        size_t End;          // offset just past the block (start + wLength)
        size_t ContentStart; // offset past the key and its padding, at most End
        uint16_t ValueLength;
        std::string Key;
    };

    bool Parse();
    void ParseBlocks();
    TBlock ReadBlockHeader(size_t at, size_t limit) const;
    void ReadStringFileInfo(const TBlock& block);
    void ReadVarFileInfo(const TBlock& block);

    res::ModuleHandle FInstance;
    std::string_view FData;
    TParseState FState = TParseState::NotParsed;
    TValueList FValues;
    std::vector<uint32_t> FTranslations;
    std::optional<res::TFixedFileInfo> FFixedInfo;
};

} // namespace pw
