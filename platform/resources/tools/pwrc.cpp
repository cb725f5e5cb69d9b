// pwrc: writes the C++ source that embeds a module's resources (its version resource, id 1,
// and files of any type) as the module's resource table. Run by pw_add_resources at build time.
//
//   pwrc -o OUT.cpp [--filetype app|dll] [--string KEY=VALUE]... [--rcdata NAME FILE]...
//        [--resource TYPE NAME FILE]...
//
// TYPE is a number of 1 to 65535 or BITMAP, GROUP_ICON, RCDATA or MANIFEST; --rcdata is
// --resource RCDATA. NAME "#N" makes the numbered entry N (1 to 65535), any other NAME a named
// one. Two entries of one type with the same number, or the same name without case, are
// refused: a lookup could never reach the second. Texts on the command line are UTF-8 and must
// stay within Latin-1, the system's character set.
#include "platform/base/Exception.h"
#include "platform/resources/ModuleResources.h"
#include "platform/resources/VersionResource.h"
#include "platform/text/TextCase.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pw::Exception;

// One entry of the table: numbered (Id, Name empty) or named (Id 0).
struct TEntry {
    uint16_t Type;
    uint16_t Id;
    std::string Name;
    std::string Bytes;
};

struct TTypeName {
    const char* Name;
    uint16_t Type;
};
constexpr TTypeName kTypeNames[] = {
    {"BITMAP", pw::res::RT_BITMAP},
    {"GROUP_ICON", pw::res::RT_GROUP_ICON},
    {"RCDATA", pw::res::RT_RCDATA},
    {"MANIFEST", pw::res::RT_MANIFEST},
};

// Decodes UTF-8 to Latin-1; refuses malformed input and characters above U+00FF.
std::string Latin1FromUtf8(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c == 0xC2 || c == 0xC3) && (next & 0xC0) == 0x80) {
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
            ++i;
            continue;
        }
        throw Exception("\"" + text + "\" is not UTF-8 text within Latin-1");
    }
    return out;
}

// A whole decimal number of 1 to 65535, or nothing.
std::optional<uint16_t> ParseWord(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

uint16_t ParseType(const std::string& text) {
    for (const TTypeName& known : kTypeNames) {
        if (pw::SameText(text, known.Name))
            return known.Type;
    }
    if (auto number = ParseWord(text))
        return *number;
    throw Exception("\"" + text +
                    "\" is no resource type: a number of 1 to 65535, or BITMAP, "
                    "GROUP_ICON, RCDATA or MANIFEST");
}

std::string TypeText(uint16_t type) {
    for (const TTypeName& known : kTypeNames) {
        if (known.Type == type)
            return known.Name;
    }
    return std::to_string(type);
}

std::string EntryText(const TEntry& entry) {
    std::string id = entry.Name.empty() ? "#" + std::to_string(entry.Id) : entry.Name;
    return TypeText(entry.Type) + " \"" + id + "\"";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Exception("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteArray(std::ostream& out, const std::string& symbol, const std::string& bytes,
                bool versionSection) {
    // The version bytes also go into a section of their own, so that a built file's version
    // can be read without running it (objcopy --dump-section .pwversion=v.bin FILE).
    if (versionSection)
        out << "[[gnu::section(\".pwversion\"), gnu::used]] ";
    out << "alignas(4) const unsigned char " << symbol << "[] = {";
    if (bytes.empty())
        out << "0";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            out << "\n    ";
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", static_cast<unsigned char>(bytes[i]));
        out << hex;
    }
    out << "\n};\n";
}

// A name as a C++ string literal; names are plain text, quotes and backslashes escaped.
std::string Literal(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char oct[8];
            std::snprintf(oct, sizeof oct, "\\%03o", u);
            out += oct;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The entry made from --resource TYPE NAME FILE (or --rcdata NAME FILE).
TEntry MakeEntry(uint16_t type, const std::string& name, const std::string& file) {
    if (name.empty())
        throw Exception("a resource wants a name");
    TEntry entry{type, 0, "", ReadFile(file)};
    if (name[0] != '#') {
        entry.Name = name;
        return entry;
    }
    auto id = ParseWord(std::string_view(name).substr(1));
    if (!id)
        throw Exception("a numbered resource is #1 to #65535, not \"" + name + "\"");
    entry.Id = *id;
    return entry;
}

void RefuseDuplicates(const std::vector<TEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const TEntry& a = entries[j];
            const TEntry& b = entries[i];
            bool sameKey = a.Name.empty() ? b.Name.empty() && a.Id == b.Id
                                          : !b.Name.empty() && pw::SameText(a.Name, b.Name);
            if (a.Type == b.Type && sameKey)
                throw Exception("duplicate resource " + EntryText(b) + " (already " + EntryText(a) +
                                ")");
        }
    }
}

// The table's source; with hasVersion, the first entry is the version resource.
std::string GenerateSource(const std::vector<TEntry>& entries, bool hasVersion) {
    std::ostringstream out;
    out << "// Generated by pwrc: this module's resource table. Do not edit.\n"
           "#include \"platform/resources/ModuleResources.h\"\n\n"
           "namespace {\n\n";
    for (size_t i = 0; i < entries.size(); ++i)
        WriteArray(out, "kData" + std::to_string(i), entries[i].Bytes, hasVersion && i == 0);
    out << "\nconst pw::res::ResourceEntry kEntries[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const TEntry& entry = entries[i];
        out << "    {" << entry.Type << ", " << entry.Id << ", "
            << (entry.Name.empty() ? "nullptr" : Literal(entry.Name)) << ", kData" << i << ", "
            << entry.Bytes.size() << "},\n";
    }
    if (entries.empty())
        out << "    {0, 0, nullptr, nullptr, 0},\n";
    out << "};\n\n"
           "} // namespace\n\n"
           "extern \"C\" const pw::res::ModuleResources pw_module_resources = {kEntries, "
        << entries.size() << "};\n";
    return out.str();
}

// Writes next to the target and renames, so that a failed run leaves no half-written source.
void WriteOutput(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            throw Exception("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        throw Exception("cannot rename " + temp + " to " + path);
}

int Run(int argc, char** argv) {
    std::string output;
    pw::res::TVersionFields fields;
    std::vector<TEntry> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto needs = [&](int n) {
            if (i + n >= argc)
                throw Exception(arg + " needs " + std::to_string(n) + " argument(s)");
        };
        if (arg == "-o") {
            needs(1);
            output = argv[++i];
        } else if (arg == "--filetype") {
            needs(1);
            std::string type = argv[++i];
            if (type == "app")
                fields.FileType = pw::res::TFileType::App;
            else if (type == "dll")
                fields.FileType = pw::res::TFileType::Dll;
            else
                throw Exception("--filetype is app or dll, not " + type);
        } else if (arg == "--string") {
            needs(1);
            std::string pair = argv[++i];
            size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0)
                throw Exception("--string wants KEY=VALUE, not " + pair);
            fields.Strings.emplace_back(Latin1FromUtf8(pair.substr(0, eq)),
                                        Latin1FromUtf8(pair.substr(eq + 1)));
        } else if (arg == "--rcdata") {
            needs(2);
            files.push_back(
                MakeEntry(pw::res::RT_RCDATA, Latin1FromUtf8(argv[i + 1]), argv[i + 2]));
            i += 2;
        } else if (arg == "--resource") {
            needs(3);
            files.push_back(
                MakeEntry(ParseType(argv[i + 1]), Latin1FromUtf8(argv[i + 2]), argv[i + 3]));
            i += 3;
        } else {
            throw Exception("unknown argument " + arg);
        }
    }
    if (output.empty())
        throw Exception("usage: pwrc -o OUT.cpp [--filetype app|dll] [--string KEY=VALUE]... "
                        "[--rcdata NAME FILE]... [--resource TYPE NAME FILE]...");
    std::vector<TEntry> entries;
    if (!fields.Strings.empty())
        entries.push_back({pw::res::RT_VERSION, 1, "", pw::res::BuildVersionResource(fields)});
    entries.insert(entries.end(), files.begin(), files.end());
    RefuseDuplicates(entries);
    WriteOutput(output, GenerateSource(entries, !fields.Strings.empty()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pwrc: %s\n", e.what());
        return 1;
    }
}
