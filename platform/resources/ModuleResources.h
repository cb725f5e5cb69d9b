// Our stand-in for a module's embedded resources: each module (program, shared library,
// test program) links one generated table of (type, id or name) -> bytes, made by pwrc at
// build time (cmake: pw_add_resources). ThisModule() is the table of the module whose code
// calls it; a module built without a table has an empty one. The bytes are read-only and
// live as long as the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pw::res {

// Resource types by number.
enum : uint16_t {
    RT_BITMAP = 2,
    RT_RCDATA = 10,
    RT_GROUP_ICON = 14,
    RT_VERSION = 16,
    RT_MANIFEST = 24
};

// One resource. A named entry has id 0 and a name; a numbered one has a null name.
struct ResourceEntry {
    uint16_t type;
    uint16_t id;
    const char* name;
    const unsigned char* data;
    size_t size;
};

struct ModuleResources {
    const ResourceEntry* entries;
    size_t count;
};

// Stands in for a module handle; null is a module without resources.
using ModuleHandle = const ModuleResources*;

// The resource table of the module that contains the calling code. Hidden, so that a
// shared library's call never binds to the program's copy of this function.
[[gnu::visibility("hidden")]] ModuleHandle ThisModule();

// The bytes of the resource of that type and number, or nothing when the module has none.
std::optional<std::string_view> Find(ModuleHandle module, uint16_t type, uint16_t id);

// The bytes of the resource of that type and name (compared without case), or nothing.
std::optional<std::string_view> Find(ModuleHandle module, uint16_t type, std::string_view name);

} // namespace pw::res

// The table of this module, defined by the source that pwrc generates for it. Hidden: every
// module has its own, and no module may see another's.
extern "C" [[gnu::visibility("hidden")]] const pw::res::ModuleResources pw_module_resources;
