// The data object of a multiple selection: CCF_MULTI_SELECT_SNAPINS names the snap-in's own
// multi-select data object; nothing is served by GetDataHere.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TCompositeDataObject final : public IDataObject, public THostObject {
public:
    TCompositeDataObject(IObjectHost* host, IDataObject* inner)
        : THostObject(host), FInner(inner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

private:
    ComPtr<IDataObject> FInner;
};

} // namespace pw::host
