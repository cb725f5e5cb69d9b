#include "common/VerInfo.h"

#include "platform/base/Exception.h"
#include "platform/text/TextCase.h"

#include <charconv>
#include <cstring>

namespace pw {

namespace {

// Raised inside the parser for damaged data; Parse turns it into a failed parse.
struct EDamaged {};

size_t AlignTo4(size_t offset) {
    return (offset + 3) & ~size_t{3};
}

uint16_t Word(std::string_view data, size_t at) {
    if (at > data.size() || data.size() - at < 2)
        throw EDamaged{};
    unsigned char b[2];
    std::memcpy(b, data.data() + at, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t Dword(std::string_view data, size_t at) {
    return Word(data, at) | static_cast<uint32_t>(Word(data, at + 2)) << 16;
}

// UTF-16 from at up to its terminator or end, whichever comes first, as Latin-1: a character
// above U+00FF (a surrogate pair counts as one) becomes '?'. *terminated says which it was.
std::string Utf16Text(std::string_view data, size_t at, size_t end, size_t* next = nullptr,
                      bool* terminated = nullptr) {
    std::string text;
    bool found = false;
    while (at + 2 <= end) {
        uint16_t unit = Word(data, at);
        at += 2;
        if (unit == 0) {
            found = true;
            break;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 2 <= end) {
            uint16_t low = Word(data, at);
            if (low >= 0xDC00 && low <= 0xDFFF)
                at += 2;
        }
        text.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    }
    if (next)
        *next = at;
    if (terminated)
        *terminated = found;
    return text;
}

// A string-table key: exactly eight hexadecimal digits, language then code page.
std::pair<int, int> ParseTableKey(const std::string& key) {
    if (key.size() != 8)
        throw EDamaged{};
    auto hex = [&](size_t from) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(key.data() + from, key.data() + from + 4, value, 16);
        if (ec != std::errc() || end != key.data() + from + 4)
            throw EDamaged{};
        return static_cast<int>(value);
    };
    return {hex(0), hex(4)};
}

} // namespace

TVersionInfo::TVersionInfo(res::ModuleHandle instance) : FInstance(instance) {
    std::optional<std::string_view> data = res::Find(instance, res::RT_VERSION, 1);
    if (!data)
        throw Exception("Unable to load version info resource");
    FData = *data;
}

std::string TVersionInfo::GetValue(std::string_view key) {
    if (!key.empty() && Parse()) {
        for (const auto& [name, value] : FValues) {
            if (SameText(name, key))
                return value.Value;
        }
    }
    throw Exception("Key not found");
}

// Parses once; a failed parse is remembered and leaves nothing half-read behind.
bool TVersionInfo::Parse() {
    if (FState == TParseState::NotParsed) {
        try {
            ParseBlocks();
            FState = TParseState::Parsed;
        } catch (const EDamaged&) {
            FValues.clear();
            FTranslations.clear();
            FFixedInfo.reset();
            FState = TParseState::Failed;
        }
    }
    return FState == TParseState::Parsed;
}

// Reads the header of the block at offset at, which must lie wholly before limit: the three
// words, then the zero-terminated key, then padding to the next multiple of 4.
TVersionInfo::TBlock TVersionInfo::ReadBlockHeader(size_t at, size_t limit) const {
    uint16_t length = Word(FData, at);
    TBlock block;
    block.ValueLength = Word(FData, at + 2);
    block.End = at + length;
    if (length < 6 || block.End > limit)
        throw EDamaged{};
    bool terminated = false;
    size_t keyEnd = 0;
    block.Key = Utf16Text(FData, at + 6, block.End, &keyEnd, &terminated);
    if (!terminated)
        throw EDamaged{};
    block.ContentStart = std::min(AlignTo4(keyEnd), block.End);
    return block;
}

void TVersionInfo::ParseBlocks() {
    FValues.clear();
    FTranslations.clear();
    FFixedInfo.reset();

    TBlock root = ReadBlockHeader(0, FData.size());
    size_t p = root.ContentStart;
    if (root.ValueLength != 0) {
        if (root.ValueLength < res::kFixedFileInfoSize || root.End - p < root.ValueLength)
            throw EDamaged{};
        if (Dword(FData, p) != res::kFixedFileInfoSignature)
            throw EDamaged{};
        uint32_t words[13];
        for (size_t i = 0; i < 13; ++i)
            words[i] = Dword(FData, p + 4 * i);
        FFixedInfo = res::TFixedFileInfo{words[0],  words[1],  words[2], words[3], words[4],
                                         words[5],  words[6],  words[7], words[8], words[9],
                                         words[10], words[11], words[12]};
        p = AlignTo4(p + root.ValueLength);
    }
    while (p < root.End) {
        TBlock child = ReadBlockHeader(p, root.End);
        if (child.Key == "StringFileInfo")
            ReadStringFileInfo(child);
        else if (child.Key == "VarFileInfo")
            ReadVarFileInfo(child);
        else
            break;
        p = AlignTo4(child.End);
    }
}

// Only the strings of the last table remain.
void TVersionInfo::ReadStringFileInfo(const TBlock& block) {
    size_t p = block.ContentStart;
    while (p < block.End) {
        TBlock table = ReadBlockHeader(p, block.End);
        auto [language, codePage] = ParseTableKey(table.Key);
        FValues.clear();
        size_t q = table.ContentStart;
        while (q < table.End) {
            TBlock str = ReadBlockHeader(q, table.End);
            std::string value;
            if (str.ValueLength != 0)
                value = Utf16Text(FData, str.ContentStart, str.End);
            FValues.emplace_back(str.Key, TVersionStringValue(value, language, codePage));
            q = AlignTo4(str.End);
        }
        p = AlignTo4(table.End);
    }
}

// Only the words of the last Var block remain.
void TVersionInfo::ReadVarFileInfo(const TBlock& block) {
    size_t p = block.ContentStart;
    while (p < block.End) {
        TBlock var = ReadBlockHeader(p, block.End);
        FTranslations.clear();
        for (size_t at = var.ContentStart; var.End - at >= 4; at += 4)
            FTranslations.push_back(Dword(FData, at));
        p = AlignTo4(var.End);
    }
}

} // namespace pw
