/*
 * Implements the data object for a multiple selection. GetData answers CCF_MULTI_SELECT_SNAPINS
 * with a movable, shareable HGLOBAL holding an SMMCDataObjects that names the wrapped inner
 * object. It passes CCF_OBJECT_TYPES_IN_MULTI_SELECT straight to the inner object. Every other
 * format fails with DV_E_FORMATETC. The remaining IDataObject methods refuse: the advise calls
 * with OLE_E_ADVISENOTSUPPORTED, and the others with E_NOTIMPL or DV_E_FORMATETC.
 */
#include "platform/console/host/objects/CompositeDataObject.h"

#include "platform/console/runtime/Runtime.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

HRESULT TCompositeDataObject::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IDataObject*>(this), iid, out);
}

HRESULT TCompositeDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    return Serve("IDataObject.GetData", [&](std::string& args) {
        if (format == nullptr || medium == nullptr)
            return E_POINTER;
        args = Quote(rt::GetClipboardFormatNameA(format->cfFormat));
        // Formats are matched by registering the well-known name and comparing the returned id
        // with the requested one.
        if (format->cfFormat == rt::RegisterClipboardFormatA(CCF_OBJECT_TYPES_IN_MULTI_SELECT))
            return FInner ? FInner->GetData(format, medium) : DV_E_FORMATETC;
        if (format->cfFormat != rt::RegisterClipboardFormatA(CCF_MULTI_SELECT_SNAPINS))
            return DV_E_FORMATETC;
        // Only TYMED_HGLOBAL can be served. A request without that bit gets DV_E_TYMED, but only
        // after the format has matched.
        if ((format->tymed & TYMED_HGLOBAL) == 0)
            return DV_E_TYMED;
        // sizeof(SMMCDataObjects) already includes one lpDataObject slot, which is all that count
        // = 1 needs.
        HGLOBAL block = rt::GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, sizeof(SMMCDataObjects));
        if (block == nullptr)
            return E_OUTOFMEMORY;
        auto* data = static_cast<SMMCDataObjects*>(rt::GlobalLock(block));
        data->count = 1;
        data->lpDataObject[0] = FInner.Get();
        rt::GlobalUnlock(block);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        // With no pUnkForRelease, whoever releases the medium frees the HGLOBAL.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    });
}

HRESULT TCompositeDataObject::GetDataHere(FORMATETC* format, STGMEDIUM*) {
    return Serve("IDataObject.GetDataHere", [&](std::string& args) {
        if (format)
            args = Quote(rt::GetClipboardFormatNameA(format->cfFormat));
        return DV_E_FORMATETC;
    });
}

HRESULT TCompositeDataObject::QueryGetData(FORMATETC*) {
    return E_NOTIMPL;
}

HRESULT TCompositeDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) {
    return E_NOTIMPL;
}

HRESULT TCompositeDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) {
    return E_NOTIMPL;
}

HRESULT TCompositeDataObject::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT TCompositeDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TCompositeDataObject::DUnadvise(DWORD) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TCompositeDataObject::EnumDAdvise(IEnumSTATDATA** out) {
    if (out)
        *out = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

} // namespace pw::host
