// The data object of a multiple selection: CCF_MULTI_SELECT_SNAPINS names the snap-in's own
// multi-select data object; nothing is served by GetDataHere.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

// Wraps a snap-in's multi-select data object so MMC can learn, through CCF_MULTI_SELECT_SNAPINS,
// which snap-in's object covers the selection. Here that is always exactly one.
class TCompositeDataObject final : public com::IDataObject, public THostObject {
public:
    // inner is the object named in the snap-in list and asked for object types. It may be null, in
    // which case object-type requests fail with DV_E_FORMATETC.
    TCompositeDataObject(IObjectHost* host, com::IDataObject* inner)
        : THostObject(host), FInner(inner) {}

    // QueryOne exposes IDataObject as this object's only interface.
    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT GetData(com::FORMATETC* format, com::STGMEDIUM* medium) override;
    com::HRESULT GetDataHere(com::FORMATETC* format, com::STGMEDIUM* medium) override;
    com::HRESULT QueryGetData(com::FORMATETC* format) override;
    com::HRESULT GetCanonicalFormatEtc(com::FORMATETC* in, com::FORMATETC* out) override;
    com::HRESULT SetData(com::FORMATETC* format, com::STGMEDIUM* medium,
                         com::BOOL release) override;
    com::HRESULT EnumFormatEtc(com::DWORD direction, com::IEnumFORMATETC** out) override;
    com::HRESULT DAdvise(com::FORMATETC* format, com::DWORD flags, com::IAdviseSink* sink,
                         com::DWORD* connection) override;
    com::HRESULT DUnadvise(com::DWORD connection) override;
    com::HRESULT EnumDAdvise(com::IEnumSTATDATA** out) override;

private:
    // Holds the inner object for as long as this wrapper lives.
    com::ComPtr<com::IDataObject> FInner;
};

} // namespace pw::host
