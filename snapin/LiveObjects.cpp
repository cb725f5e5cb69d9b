/*
 * Keeps TLiveObjects' table in a function-local static, made on first use. Handles count up from
 * kFirstHandle and are never handed out again.
 */
#include "snapin/LiveObjects.h"

#include <unordered_map>

namespace pw::snapin {

namespace {

struct TTable {
    std::unordered_map<intptr_t, vcl::TObject*> objects;
    intptr_t next = TLiveObjects::kFirstHandle;
};

TTable& Table() {
    static TTable table;
    return table;
}

} // namespace

intptr_t TLiveObjects::Enter(vcl::TObject* object) {
    TTable& t = Table();
    intptr_t handle = t.next++;
    t.objects.emplace(handle, object);
    return handle;
}

void TLiveObjects::Leave(intptr_t handle) {
    Table().objects.erase(handle);
}

// Values below kFirstHandle, such as 0 or a row index, are refused without a lookup.
vcl::TObject* TLiveObjects::Find(intptr_t handle) {
    if (handle < kFirstHandle)
        return nullptr;
    TTable& t = Table();
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

size_t TLiveObjects::Count() {
    return Table().objects.size();
}

} // namespace pw::snapin
