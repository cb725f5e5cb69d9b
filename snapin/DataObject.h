// The data objects through which the console names every node and row: the framework's
// TDataObject, the clipboard formats it serves and the node types, all registered afresh
// whenever a component data is initialised.
#pragma once

#include "platform/console/comserver/ComObject.h"
#include "snapin/ComBoundary.h"

#include <cstdint>

namespace pw::snapin {

using com::TComImplements;
using com::TComObject;

struct TClipboardFormats {
    CLIPFORMAT SnapinInternal = 0;
    CLIPFORMAT DisplayName = 0;
    CLIPFORMAT NodeType = 0;
    CLIPFORMAT SzNodeType = 0;
    CLIPFORMAT SnapinClassId = 0;
    CLIPFORMAT ObjectTypesInMultiSelect = 0;
    CLIPFORMAT SnapinPreloads = 0;
    CLIPFORMAT MultiSelectSnapins = 0;
    CLIPFORMAT MmcMultiSelectDataObject = 0;
};
const TClipboardFormats& ClipboardFormats();

struct TNodeTypes {
    GUID RootNodeType = GUID_NULL;
    GUID ResultNodeType = GUID_NULL;
    GUID ScopeNodeType = GUID_NULL;
};
const TNodeTypes& NodeTypes();

// The framework's record of a data object (SNAPIN_INTERNAL). The two references are live
// handles, resolved against the live objects when read.
struct SnapinInternalRecord {
    uint32_t DataType;
    uint32_t Pad;
    intptr_t Cookie;
    GUID ClassID;
    intptr_t ComponentData;
    intptr_t Component;
};
static_assert(sizeof(SnapinInternalRecord) == 48);

// The record of dataObject as a block (the caller frees it), or null for a foreign object.
HGLOBAL FetchInternalRecord(IDataObject* dataObject);
// The record of dataObject, read out of its block; false for a foreign object.
bool ReadInternalRecord(IDataObject* dataObject, SnapinInternalRecord& record);
// S_OK when both are this framework's data objects of the same type and cookie.
HRESULT CompareRecords(IDataObject* a, IDataObject* b);

// Register the formats with the clipboard; make three new node types.
void InitializeClipboardFormats();
void InitializeNodeTypes();

class TDataObject : public TComImplements<TComObject, IDataObject> {
public:
    TDataObject() = default;

    DATA_OBJECT_TYPES DataType = CCT_UNINITIALIZED;
    MMC_COOKIE Cookie = 0;
    CLSID ClassID = GUID_NULL;
    // Live handles of the component data and of the view (0: none).
    intptr_t ComponentData = 0;
    intptr_t Component = 0;

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

    // Each writes its format into the medium.
    HRESULT WriteNodeType(STGMEDIUM* medium) const;
    HRESULT WriteClassID(STGMEDIUM* medium) const;
    HRESULT WriteNodeTypeString(STGMEDIUM* medium) const;
    HRESULT WriteDisplayName(STGMEDIUM* medium) const;
    HRESULT WriteInternal(STGMEDIUM* medium) const;
    HRESULT WritePreloads(STGMEDIUM* medium) const;
    // E_POINTER for null data, DV_E_TYMED for a medium other than global memory.
    static HRESULT WriteToMedium(const void* data, ULONG size, STGMEDIUM* medium);

private:
    // The node type of this object's item; false when its type has none.
    bool NodeTypeOf(GUID& type) const;
};

} // namespace pw::snapin
