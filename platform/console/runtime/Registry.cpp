/*
 * Keeps the registry as an in-memory tree of keys and values, mirrored from one XML file. Reads go
 * through Refresh, which reloads the tree only when the file's stat stamp has changed. Writes go
 * through Change, which takes an flock on a side ".lock" file, reloads the tree unconditionally,
 * applies one edit and rewrites the whole file with WriteFileAtomic. Open handles are counter
 * values mapped to key paths rather than pointers into the tree, so they stay meaningful across
 * reloads. Each exported function runs under one process mutex through Locked or Guarded, and
 * Guarded also turns exceptions into a result code.
 */
#include "platform/console/runtime/Registry.h"

#include "platform/files/FdGuard.h"
#include "platform/files/FileIO.h"
#include "platform/text/HexDigits.h"
#include "platform/text/TextCase.h"
#include "platform/xml/SimpleXml.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>

namespace pw::rt {

using namespace pw::com;

namespace {

constexpr char kDefaultFile[] = "/var/lib/portwarden-registry.xml";
// The name of the tree root's single child; every stored path is below it.
constexpr char kMachineRootName[] = "HKLM";
// Open handles are numbered upward from here.
constexpr uintptr_t kFirstHandle = 0x1000;

using TKeyPath = std::vector<std::string>;

struct TRegValue {
    std::string name;
    DWORD type;
    std::string data; // as stored; a REG_SZ holds its NUL
};

struct TRegKey {
    std::string name;
    std::vector<TRegValue> values;
    std::vector<std::unique_ptr<TRegKey>> keys;

    // Finds the first child whose name matches without regard to case, by a linear scan.
    TRegKey* FindKey(std::string_view keyName) const {
        for (const auto& key : keys)
            if (SameText(key->name, keyName))
                return key.get();
        return nullptr;
    }
    TRegValue* FindValue(std::string_view valueName) {
        for (TRegValue& value : values)
            if (SameText(value.name, valueName))
                return &value;
        return nullptr;
    }
};

// What identifies one version of the file: a rewrite renames a new file over it.
struct TFileStamp {
    // A missing file stamps as all zeros with exists false, so a file appearing or vanishing
    // compares as a change.
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // The mtime is folded into nanoseconds; 2 s plus 5 ns gives 2000000005.
    return {true, st.st_ino, st.st_size,
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// REG_SZ is kept as its text; other types as hexadecimal digits.
const char* kStringType = "sz";

std::string ToHex(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The high nibble is written first, so byte 0xA7 becomes "a7".
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

// The bytes of two hexadecimal digits each; nothing for anything else (a sign, a blank, an
// odd count), as a damaged file reads.
std::optional<std::string> FromHex(std::string_view text) {
    // An odd count cannot split into byte pairs.
    if (text.size() % 2)
        return std::nullopt;
    auto digit = [](char c) { return HexDigitValue(static_cast<unsigned char>(c)); };
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "1f" gives 1*16+15 = 31.
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// Thrown for content that cannot be read as a registry; Refresh catches it and answers
// ERROR_BADDB.
class ERegistryFile : public Exception {
public:
    using Exception::Exception;
};

std::string AttributeOf(const TSimpleXmlNode& node, std::string_view name) {
    for (const TSimpleXmlAttribute& attribute : node.Attributes())
        if (attribute.Name == name)
            return attribute.Value;
    // A missing attribute makes the whole file count as damaged.
    throw ERegistryFile("registry: missing attribute " + std::string(name));
}

// Recurses into nested key elements; text nodes and elements with other names are skipped.
void ReadKey(const TSimpleXmlNode& node, TRegKey& key) {
    for (size_t i = 0; i < node.ItemCount(); ++i) {
        const TSimpleXmlNode& item = *node.Item(i);
        if (!item.IsElement())
            continue;
        if (item.Name() == "key") {
            auto child = std::make_unique<TRegKey>();
            child->name = AttributeOf(item, "name");
            ReadKey(item, *child);
            key.keys.push_back(std::move(child));
        } else if (item.Name() == "value") {
            TRegValue value{AttributeOf(item, "name"), REG_SZ, {}};
            std::string type = AttributeOf(item, "type");
            if (type == kStringType) {
                // The file keeps the text without its NUL, so the NUL is added back to match what
                // RegSetValueExA stores.
                value.data = item.Value() + '\0';
            } else {
                // Decimal digits only: no sign, no blank, nothing beyond a DWORD.
                auto [end, error] =
                    std::from_chars(type.data(), type.data() + type.size(), value.type);
                std::optional<std::string> bytes = FromHex(item.Value());
                // An empty type, a parse error, characters left over after the digits, or bad hex
                // all throw, which rejects the whole file.
                if (type.empty() || error != std::errc() || end != type.data() + type.size() ||
                    !bytes)
                    throw ERegistryFile("registry: damaged value " + value.name);
                value.data = std::move(*bytes);
            }
            key.values.push_back(std::move(value));
        }
    }
}

// Writes the values before the subkeys and keeps their stored order, so a read-back gives the same
// enumeration order.
void WriteKey(const TRegKey& key, TSimpleXmlNode& node) {
    for (const TRegValue& value : key.values) {
        TSimpleXmlNode* item = node.AppendElement("value");
        item->AppendAttribute("name", value.name);
        if (value.type == REG_SZ) {
            item->AppendAttribute("type", kStringType);
            item->SetValue(std::string_view(value.data.c_str())); // up to its NUL
        } else {
            // Any non-REG_SZ type is written as its decimal number, which ReadKey parses back.
            item->AppendAttribute("type", std::to_string(value.type));
            item->SetValue(ToHex(value.data));
        }
    }
    for (const auto& child : key.keys) {
        TSimpleXmlNode* item = node.AppendElement("key");
        item->AppendAttribute("name", child->name);
        WriteKey(*child, *item);
    }
}

// A null or empty subKey gives an empty path, meaning the base key itself. "A\B" gives {"A","B"},
// while "A\\B", "\A" or "A\" have an empty part and give nothing.
std::optional<TKeyPath> SplitPath(const char* subKey) {
    TKeyPath path;
    if (!subKey || !*subKey)
        return path;
    std::string_view rest(subKey);
    while (true) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (part.empty())
            return std::nullopt;
        path.emplace_back(part);
        if (cut == std::string_view::npos)
            return path;
        rest.remove_prefix(cut + 1);
    }
}

class TRegistry {
public:
    std::mutex Lock;

    // Clearing FLoaded makes the next Refresh read the new file even if its stamp matches.
    void SetFile(const std::string& path) {
        FFile = path;
        FLoaded = false;
    }
    std::string File() {
        // Resolved on first use and then kept; an empty $PW_REGISTRY is ignored.
        if (!FFile) {
            const char* env = std::getenv("PW_REGISTRY");
            FFile = env && *env ? env : kDefaultFile;
        }
        return *FFile;
    }
    void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }

    // The tree as the file holds it now; ERROR_BADDB for a damaged file.
    LONG Refresh(bool force = false) {
        std::string path = File();
        TFileStamp stamp = StampOf(path);
        // The cached error comes back too, so a damaged file keeps answering ERROR_BADDB until its
        // stamp changes.
        if (FLoaded && !force && stamp == FStamp)
            return FLoadError;
        // The old tree is dropped before parsing, so it is never mixed with the new one.
        FRoot = TRegKey{};
        FLoadError = ERROR_SUCCESS;
        FStamp = stamp;
        FLoaded = true;
        if (!stamp.exists)
            return ERROR_SUCCESS;
        try {
            TSimpleXmlDocument document;
            document.Parse(ReadWholeFile(path));
            if (document.Root().Name() != "registry")
                throw ERegistryFile("registry: not a registry file");
            ReadKey(document.Root(), FRoot);
        } catch (const std::exception&) {
            // A partly read tree is thrown away, so a damaged file reads as empty.
            FRoot = TRegKey{};
            FLoadError = ERROR_BADDB;
        }
        return FLoadError;
    }

    // Runs change on the newest tree under the file lock and writes the result.
    LONG Change(const std::function<LONG(TRegKey& root)>& change) {
        if (FReadOnly)
            return ERROR_ACCESS_DENIED;
        std::string path = File();
        TFdGuard lockFile;
        // The lock is taken on a separate file because each write renames a new file over the
        // registry file, which would leave a lock on the old inode.
        lockFile.Fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lockFile.Fd < 0)
            return ERROR_ACCESS_DENIED;
        int rc;
        // flock is retried when a signal interrupts the wait.
        do
            rc = ::flock(lockFile.Fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0)
            return ERROR_ACCESS_DENIED;
        // Forcing the reload under the lock means the edit starts from another process's latest
        // write and does not overwrite it.
        if (LONG error = Refresh(true))
            return error;
        LONG result = change(FRoot);
        if (result != ERROR_SUCCESS) {
            // The failed edit may have changed the tree in part, so the next read reloads it from
            // the file.
            FLoaded = false;
            return result;
        }
        try {
            TSimpleXmlDocument document;
            document.Parse("<registry/>");
            WriteKey(FRoot, document.Root());
            WriteFileAtomic(path, document.Write());
            // Recording the stamp of the file just written spares the next Refresh a reread of the
            // process's own write.
            FStamp = StampOf(path);
        } catch (const std::exception&) {
            FLoaded = false; // the tree may be ahead of the file
            return ERROR_ACCESS_DENIED;
        }
        return ERROR_SUCCESS;
    }

    TRegKey& Root() { return FRoot; }

    // The path below the machine root of a predefined or open key; nothing for another handle.
    std::optional<TKeyPath> PathOf(HKEY key) const {
        // Both predefined keys map to fixed paths, so they need no entry in FOpen.
        if (key == HKEY_LOCAL_MACHINE)
            return TKeyPath{};
        if (key == HKEY_CLASSES_ROOT)
            return TKeyPath{"SOFTWARE", "Classes"};
        auto it = FOpen.find(key);
        if (it == FOpen.end())
            return std::nullopt;
        return it->second;
    }
    // Each call makes a new handle, even for a path that already has one; the key's existence is
    // not checked again later.
    HKEY OpenHandle(TKeyPath path) {
        HKEY handle = reinterpret_cast<HKEY>(FNextHandle++);
        FOpen.emplace(handle, std::move(path));
        return handle;
    }
    bool CloseHandle(HKEY key) { return FOpen.erase(key) != 0; }
    size_t OpenCount() const { return FOpen.size(); }

private:
    std::optional<std::string> FFile;
    bool FReadOnly = false;
    bool FLoaded = false;
    LONG FLoadError = ERROR_SUCCESS;
    TFileStamp FStamp;
    TRegKey FRoot; // its one child is the machine root
    // Maps each open handle to its path below the machine root.
    std::map<HKEY, TKeyPath> FOpen;
    uintptr_t FNextHandle = kFirstHandle;
};

TRegistry& Registry() {
    // Allocated once and never deleted, so it is not destroyed at exit.
    static TRegistry* registry = new TRegistry;
    return *registry;
}

// Answers null when the tree has no HKLM child or any component of the path is missing.
TRegKey* FindPath(TRegKey& root, const TKeyPath& path) {
    TRegKey* key = root.FindKey(kMachineRootName);
    for (size_t i = 0; key && i < path.size(); ++i)
        key = key->FindKey(path[i]);
    return key;
}

// The path of root and subKey together, or an error code.
LONG JoinPath(TRegistry& registry, HKEY root, const char* subKey, TKeyPath& out) {
    std::optional<TKeyPath> base = registry.PathOf(root);
    if (!base)
        return ERROR_INVALID_HANDLE;
    std::optional<TKeyPath> sub = SplitPath(subKey);
    if (!sub)
        return ERROR_INVALID_PARAMETER;
    out = std::move(*base);
    out.insert(out.end(), sub->begin(), sub->end());
    return ERROR_SUCCESS;
}

// The key an open or predefined handle names, as the file holds it now.
LONG LookUpKey(TRegistry& registry, HKEY key, TRegKey*& out) {
    std::optional<TKeyPath> path = registry.PathOf(key);
    if (!path)
        return ERROR_INVALID_HANDLE;
    if (LONG error = registry.Refresh())
        return error;
    out = FindPath(registry.Root(), *path);
    return out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Escapes a quote or backslash with a backslash, so a"b shows as "a\"b".
std::string QuotedDumpText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void DumpKey(const TRegKey& key, const std::string& path, std::vector<std::string>& lines) {
    lines.push_back(path);
    for (const TRegValue& value : key.values) {
        // The default value (empty name) is shown as @.
        std::string name = value.name.empty() ? "@" : QuotedDumpText(value.name);
        std::string data = value.type == REG_SZ
                               ? QuotedDumpText(value.data.c_str())
                               : "hex(" + std::to_string(value.type) + "):" + ToHex(value.data);
        lines.push_back("  " + name + " = " + data);
    }
    for (const auto& child : key.keys)
        DumpKey(*child, path + "\\" + child->name, lines);
}

// Runs body(registry) with the registry's lock held.
template <class TBody>
auto Locked(TBody body) {
    TRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    return body(registry);
}

// As Locked; an exception out of body (no memory, a file that cannot be read or written)
// answers failure instead.
template <class TResult, class TBody>
TResult Guarded(TResult failure, TBody body) {
    // The lock is held across the try, so a failure answer is also given under the lock.
    return Locked([&](TRegistry& registry) -> TResult {
        try {
            return body(registry);
        } catch (...) {
            return failure;
        }
    });
}

} // namespace

void SetRegistryFile(const std::string& path) {
    Locked([&](TRegistry& registry) { registry.SetFile(path); });
}

std::string RegistryFile() {
    return Guarded(std::string(), [](TRegistry& registry) { return registry.File(); });
}

void SetRegistryReadOnly(bool readOnly) {
    Locked([&](TRegistry& registry) { registry.SetReadOnly(readOnly); });
}

LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, const char* keyClass,
                     DWORD options, REGSAM sam, const void* security, HKEY* out,
                     DWORD* disposition) {
    if (!out)
        return ERROR_INVALID_PARAMETER;
    *out = nullptr;
    // An exception here (an unreadable file, no memory) answers ERROR_ACCESS_DENIED.
    return Guarded(LONG(ERROR_ACCESS_DENIED), [&](TRegistry& registry) -> LONG {
        TKeyPath path;
        if (LONG error = JoinPath(registry, root, subKey, path))
            return error;
        bool created = false;
        // created is set only when at least one component had to be added.
        LONG result = registry.Change([&](TRegKey& tree) {
            TRegKey* key = &tree;
            TKeyPath full = path;
            // The tree's root holds HKLM, so the walk starts with that name.
            full.insert(full.begin(), kMachineRootName);
            for (const std::string& name : full) {
                TRegKey* child = key->FindKey(name);
                if (!child) {
                    key->keys.push_back(std::make_unique<TRegKey>());
                    child = key->keys.back().get();
                    child->name = name;
                    created = true;
                }
                key = child;
            }
            return ERROR_SUCCESS;
        });
        if (result != ERROR_SUCCESS)
            return result;
        *out = registry.OpenHandle(std::move(path));
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM sam, HKEY* out) {
    if (!out)
        return ERROR_INVALID_PARAMETER;
    *out = nullptr;
    // Exceptions answer ERROR_OUTOFMEMORY here, unlike the write calls.
    return Guarded(LONG(ERROR_OUTOFMEMORY), [&](TRegistry& registry) -> LONG {
        TKeyPath path;
        if (LONG error = JoinPath(registry, root, subKey, path))
            return error;
        if (LONG error = registry.Refresh())
            return error;
        // Opening requires the key to exist now; later deletion does not close the handle.
        if (!FindPath(registry.Root(), path))
            return ERROR_FILE_NOT_FOUND;
        *out = registry.OpenHandle(std::move(path));
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    // A null buffer is accepted only with size 0.
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    return Guarded(LONG(ERROR_ACCESS_DENIED), [&](TRegistry& registry) -> LONG {
        std::optional<TKeyPath> path = registry.PathOf(key);
        if (!path)
            return ERROR_INVALID_HANDLE;
        std::string valueName = name ? name : "";
        std::string bytes(reinterpret_cast<const char*>(data), size);
        if (type == REG_SZ)
            bytes = std::string(bytes.c_str(), ::strnlen(bytes.c_str(), bytes.size())) + '\0';
        return registry.Change([&](TRegKey& tree) {
            TRegKey* target = FindPath(tree, *path);
            if (!target)
                return ERROR_FILE_NOT_FOUND;
            // A matching name found without regard to case is overwritten in place and keeps its
            // first spelling.
            if (TRegValue* value = target->FindValue(valueName)) {
                value->type = type;
                value->data = bytes;
            } else {
                target->values.push_back({valueName, type, bytes});
            }
            return ERROR_SUCCESS;
        });
    });
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    return Locked([&](TRegistry& registry) -> LONG {
        TRegKey* target = nullptr;
        if (LONG error = LookUpKey(registry, key, target))
            return error;
        const TRegValue* value = target->FindValue(name ? name : "");
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        if (type)
            *type = value->type;
        DWORD need = static_cast<DWORD>(value->data.size());
        // Without size, only *type is filled.
        if (!size)
            return ERROR_SUCCESS;
        // A null data with size is a size query; it falls through to report the need.
        if (data && *size < need) {
            *size = need;
            return ERROR_MORE_DATA;
        }
        if (data)
            std::memcpy(data, value->data.data(), need);
        *size = need;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyA(HKEY root, const char* subKey) {
    // The check makes sure the joined path has at least one component for back().
    if (!subKey || !*subKey)
        return ERROR_INVALID_PARAMETER;
    return Guarded(LONG(ERROR_ACCESS_DENIED), [&](TRegistry& registry) -> LONG {
        TKeyPath path;
        if (LONG error = JoinPath(registry, root, subKey, path))
            return error;
        std::string leaf = path.back();
        path.pop_back();
        return registry.Change([&](TRegKey& tree) {
            TRegKey* parent = FindPath(tree, path);
            TRegKey* key = parent ? parent->FindKey(leaf) : nullptr;
            if (!key)
                return ERROR_FILE_NOT_FOUND;
            // A key that still has subkeys is refused; its values do not count.
            if (!key->keys.empty())
                return ERROR_ACCESS_DENIED;
            // Erasing the unique_ptr destroys the key and its values. Handles that still name it
            // afterwards answer ERROR_FILE_NOT_FOUND.
            std::erase_if(parent->keys, [&](const auto& child) { return child.get() == key; });
            return ERROR_SUCCESS;
        });
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                   char* keyClass, DWORD* classSize, void* lastWrite) {
    if (!name || !nameSize)
        return ERROR_INVALID_PARAMETER;
    return Locked([&](TRegistry& registry) -> LONG {
        TRegKey* target = nullptr;
        if (LONG error = LookUpKey(registry, key, target))
            return error;
        // The index counts children in stored order, which is creation order and the file's order.
        if (index >= target->keys.size())
            return ERROR_NO_MORE_ITEMS;
        const std::string& childName = target->keys[index]->name;
        // Room is needed for the NUL too: "abc" needs a buffer of 4.
        if (childName.size() + 1 > *nameSize)
            return ERROR_MORE_DATA;
        std::memcpy(name, childName.c_str(), childName.size() + 1);
        *nameSize = static_cast<DWORD>(childName.size());
        if (keyClass && classSize && *classSize > 0)
            keyClass[0] = '\0';
        if (classSize)
            *classSize = 0;
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) {
    // Predefined keys are never in FOpen, and closing them always succeeds.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    return Locked([&](TRegistry& registry) -> LONG {
        return registry.CloseHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    });
}

size_t RegistryOpenKeyCount() {
    return Locked([](TRegistry& registry) { return registry.OpenCount(); });
}

std::vector<std::string> RegistryDump(HKEY root, std::string_view path) {
    using TLines = std::vector<std::string>;
    return Guarded(TLines(), [&](TRegistry& registry) {
        TLines lines;
        TKeyPath full;
        std::string subKey(path);
        // A bad handle or path, or a damaged file, gives no lines.
        if (JoinPath(registry, root, subKey.c_str(), full) != ERROR_SUCCESS ||
            registry.Refresh() != ERROR_SUCCESS)
            return lines;
        TRegKey* key = FindPath(registry.Root(), full);
        if (!key)
            return lines;
        std::string shown = kMachineRootName;
        // This walks the same path that FindPath just found, so each step exists. The names come
        // from the stored spelling rather than from the caller's case.
        TRegKey* walk = registry.Root().FindKey(kMachineRootName);
        for (const std::string& name : full) {
            walk = walk->FindKey(name);
            shown += "\\" + walk->name;
        }
        DumpKey(*key, shown, lines);
        return lines;
    });
}

} // namespace pw::rt
