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
    com::CLIPFORMAT SnapinInternal = 0;
    com::CLIPFORMAT DisplayName = 0;
    com::CLIPFORMAT NodeType = 0;
    com::CLIPFORMAT SzNodeType = 0;
    com::CLIPFORMAT SnapinClassId = 0;
    com::CLIPFORMAT ObjectTypesInMultiSelect = 0;
    com::CLIPFORMAT SnapinPreloads = 0;
    com::CLIPFORMAT MultiSelectSnapins = 0;
    com::CLIPFORMAT MmcMultiSelectDataObject = 0;
};
const TClipboardFormats& ClipboardFormats();

struct TNodeTypes {
    com::GUID RootNodeType = com::GUID_NULL;
    com::GUID ResultNodeType = com::GUID_NULL;
    com::GUID ScopeNodeType = com::GUID_NULL;
};
const TNodeTypes& NodeTypes();

// The framework's record of a data object (SNAPIN_INTERNAL). The two references are live
// handles, resolved against the live objects when read.
struct SnapinInternalRecord {
    uint32_t DataType;
    uint32_t Pad;
    intptr_t Cookie;
    com::GUID ClassID;
    intptr_t ComponentData;
    intptr_t Component;
};
static_assert(sizeof(SnapinInternalRecord) == 48);

// The record of dataObject as a block (the caller frees it), or null for a foreign object.
com::HGLOBAL FetchInternalRecord(com::IDataObject* dataObject);
// The record of dataObject, read out of its block; false for a foreign object.
bool ReadInternalRecord(com::IDataObject* dataObject, SnapinInternalRecord& record);
// S_OK when both are this framework's data objects of the same type and cookie.
com::HRESULT CompareRecords(com::IDataObject* a, com::IDataObject* b);

// Register the formats with the clipboard; make three new node types.
void InitializeClipboardFormats();
void InitializeNodeTypes();

class TDataObject : public com::TComImplements<com::TComObject, com::IDataObject> {
public:
    TDataObject() = default;

    mmc::DATA_OBJECT_TYPES DataType = mmc::CCT_UNINITIALIZED;
    mmc::MMC_COOKIE Cookie = 0;
    com::CLSID ClassID = com::GUID_NULL;
    // Live handles of the component data and of the view (0: none).
    intptr_t ComponentData = 0;
    intptr_t Component = 0;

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

    // Each writes its format into the medium.
    com::HRESULT WriteNodeType(com::STGMEDIUM* medium) const;
    com::HRESULT WriteClassID(com::STGMEDIUM* medium) const;
    com::HRESULT WriteNodeTypeString(com::STGMEDIUM* medium) const;
    com::HRESULT WriteDisplayName(com::STGMEDIUM* medium) const;
    com::HRESULT WriteInternal(com::STGMEDIUM* medium) const;
    com::HRESULT WritePreloads(com::STGMEDIUM* medium) const;
    // E_POINTER for null data, DV_E_TYMED for a medium other than global memory.
    static com::HRESULT WriteToMedium(const void* data, com::ULONG size, com::STGMEDIUM* medium);

private:
    // The node type of this object's item; false when its type has none.
    bool NodeTypeOf(com::GUID& type) const;
};

} // namespace pw::snapin
