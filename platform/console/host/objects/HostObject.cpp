/*
 * Base of the host's COM objects. Tracked ones register with the host when constructed and
 * unregister when destroyed. Every object deletes itself when its count reaches zero.
 */
#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

using namespace pw::com;

THostObject::THostObject(IObjectHost* host, bool tracked) : FHost(host), FTracked(tracked) {
    if (FHost && FTracked)
        FHost->Track(this);
}

THostObject::~THostObject() {
    if (FHost && FTracked)
        FHost->Untrack(this);
}

ULONG THostObject::DoRelease() {
    ULONG left = --FRefs;
    if (left == 0)
        delete this;
    return left;
}

} // namespace pw::host
