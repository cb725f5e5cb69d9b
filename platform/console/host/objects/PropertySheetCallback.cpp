/*
 * Only QueryInterface is implemented here; it serves IUnknown and IPropertySheetCallback.
 */
#include "platform/console/host/objects/PropertySheetCallback.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

HRESULT TPropertySheetCallback::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IPropertySheetCallback*>(this), iid, out);
}

} // namespace pw::host
