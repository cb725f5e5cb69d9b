// The module's table of live framework objects that the console may hand back as cookies,
// lParams, selection entries or notification parameters. Each object gets a handle that is
// never reused (far above any row index); the console's values are looked up here and are
// never cast to objects, so a freed item's old handle resolves to nothing.
#pragma once

#include "platform/console/vcl/Classes.h"

#include <cstddef>
#include <cstdint>

namespace pw::snapin {

class TLiveObjects {
public:
    static constexpr intptr_t kFirstHandle = intptr_t{1} << 32;

    // A new handle for object, entered in the table.
    static intptr_t Enter(vcl::TObject* object);
    // Takes the handle out; the object is no longer found.
    static void Leave(intptr_t handle);
    // The live object with that handle, else null.
    static vcl::TObject* Find(intptr_t handle);
    // The live object of class T with that handle, else null.
    template <typename T>
    static T* FindAs(intptr_t handle) {
        return dynamic_cast<T*>(Find(handle));
    }
    static size_t Count();
};

// An object's place in the table for its lifetime: entered when built, left when destroyed.
class TLiveHandle {
public:
    explicit TLiveHandle(vcl::TObject* object) : FHandle(TLiveObjects::Enter(object)) {}
    ~TLiveHandle() { Leave(); }
    TLiveHandle(const TLiveHandle&) = delete;
    TLiveHandle& operator=(const TLiveHandle&) = delete;

    intptr_t Value() const { return FHandle; }
    // Leaves the table early (at the start of a destructor); further calls do nothing.
    void Leave() {
        if (FHandle != 0)
            TLiveObjects::Leave(FHandle);
        FHandle = 0;
    }

private:
    intptr_t FHandle;
};

} // namespace pw::snapin
