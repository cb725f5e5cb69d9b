#include "platform/console/host/objects/PropertySheetCallback.h"

namespace pw::host {

HRESULT TPropertySheetCallback::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IPropertySheetCallback*>(this), iid, out);
}

} // namespace pw::host
