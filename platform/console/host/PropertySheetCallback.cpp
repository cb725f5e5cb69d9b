/*
 * Lets TPropertySheetCallback answer only for IUnknown and IPropertySheetCallback; any other
 * interface gets E_NOINTERFACE with *out null.
 */
#include "platform/console/host/PropertySheetCallback.h"

namespace pw::host {

HRESULT TPropertySheetCallback::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_IPropertySheetCallback))
        return Give(static_cast<IPropertySheetCallback*>(this), out);
    return E_NOINTERFACE;
}

} // namespace pw::host
