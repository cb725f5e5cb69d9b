#include "platform/resources/ModuleResources.h"

#include "platform/text/TextCase.h"

// The empty table of a module that was built without one. Weak: the generated table of a
// module that has resources replaces it when the module is linked.
extern "C" [[gnu::weak]] const pw::res::ModuleResources pw_module_resources = {nullptr, 0};

namespace pw::res {

ModuleHandle ThisModule() {
    return &pw_module_resources;
}

namespace {

std::string_view Bytes(const ResourceEntry& entry) {
    return {reinterpret_cast<const char*>(entry.data), entry.size};
}

} // namespace

std::optional<std::string_view> Find(ModuleHandle module, uint16_t type, uint16_t id) {
    if (module == nullptr)
        return std::nullopt;
    for (size_t i = 0; i < module->count; ++i) {
        const ResourceEntry& entry = module->entries[i];
        if (entry.type == type && entry.name == nullptr && entry.id == id)
            return Bytes(entry);
    }
    return std::nullopt;
}

std::optional<std::string_view> Find(ModuleHandle module, uint16_t type, std::string_view name) {
    if (module == nullptr)
        return std::nullopt;
    for (size_t i = 0; i < module->count; ++i) {
        const ResourceEntry& entry = module->entries[i];
        if (entry.type == type && entry.name != nullptr && SameText(entry.name, name))
            return Bytes(entry);
    }
    return std::nullopt;
}

} // namespace pw::res
