/*
 * Serves this snap-in's data objects to the console. GetDataHere matches the requested clipboard
 * format against the ids in gFormats and writes the matching item into the caller's own global
 * block through WriteToMedium. GetData answers only the multi-select object-types query, with a
 * block it allocates. InitializeClipboardFormats and InitializeNodeTypes fill the formats and node
 * types as module-wide state, so they must run before any data object is asked for data; until
 * then every format is 0 and every node type is GUID_NULL. ReadInternalRecord reads the
 * SNAPIN_INTERNAL record back out of a data object, and CompareRecords uses it to compare two
 * objects by type and cookie.
 */
#include "snapin/DataObject.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/text/TextCase.h"
#include "platform/text/Utf16.h"

#include <cstring>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;

namespace {

// InitializeClipboardFormats fills these ids. Until then every field is 0, which is why
// GetDataHere and GetData refuse a request for format 0.
TClipboardFormats gFormats;
// Each call to InitializeNodeTypes replaces these with freshly generated GUIDs.
TNodeTypes gNodeTypes;

// Frees a global block when it goes out of scope.
class TBlockGuard {
public:
    explicit TBlockGuard(HGLOBAL block) : FBlock(block) {}
    ~TBlockGuard() {
        if (FBlock != nullptr)
            rt::GlobalFree(FBlock);
    }
    // Copying is deleted so that one block can never be freed by two guards.
    TBlockGuard(const TBlockGuard&) = delete;
    TBlockGuard& operator=(const TBlockGuard&) = delete;

private:
    HGLOBAL FBlock;
};

} // namespace

const TClipboardFormats& ClipboardFormats() {
    return gFormats;
}

const TNodeTypes& NodeTypes() {
    return gNodeTypes;
}

void InitializeClipboardFormats() {
    // Every entry except the internal one uses the console's standard format name, so registering
    // it yields the same id the console gets for that name.
    gFormats.SnapinInternal = rt::RegisterClipboardFormatA("SNAPIN_INTERNAL");
    gFormats.DisplayName = rt::RegisterClipboardFormatA(CCF_DISPLAY_NAME);
    gFormats.NodeType = rt::RegisterClipboardFormatA(CCF_NODETYPE);
    gFormats.SzNodeType = rt::RegisterClipboardFormatA(CCF_SZNODETYPE);
    gFormats.SnapinClassId = rt::RegisterClipboardFormatA(CCF_SNAPIN_CLASSID);
    gFormats.ObjectTypesInMultiSelect =
        rt::RegisterClipboardFormatA(CCF_OBJECT_TYPES_IN_MULTI_SELECT);
    gFormats.SnapinPreloads = rt::RegisterClipboardFormatA(CCF_SNAPIN_PRELOADS);
    gFormats.MultiSelectSnapins = rt::RegisterClipboardFormatA(CCF_MULTI_SELECT_SNAPINS);
    gFormats.MmcMultiSelectDataObject =
        rt::RegisterClipboardFormatA(CCF_MMC_MULTISELECT_DATAOBJECT);
}

void InitializeNodeTypes() {
    // Each type is a new GUID that goes through its string form and back before it is stored.
    // OleCheck raises if either step fails, and types replaced before the failure keep their new
    // values.
    for (GUID* type :
         {&gNodeTypes.RootNodeType, &gNodeTypes.ResultNodeType, &gNodeTypes.ScopeNodeType}) {
        GUID made{};
        com::OleCheck(rt::CoCreateGuid(&made));
        com::OleCheck(rt::StringToGuid(rt::GuidToString(made), type));
    }
}

// Objects that IsSpecialDataObject flags are refused before any call is made into them. Otherwise
// the block is requested with room for one SnapinInternalRecord, and the caller gets whatever
// GetDataHereGlobal left in it, null included.
HGLOBAL FetchInternalRecord(IDataObject* dataObject) {
    HGLOBAL block = nullptr;
    if (IsSpecialDataObject(dataObject) != FALSE)
        return nullptr;
    GetDataHereGlobal(dataObject, gFormats.SnapinInternal, sizeof(SnapinInternalRecord), &block);
    return block;
}

// The record of dataObject, read out of its block; false for a foreign object.
bool ReadInternalRecord(IDataObject* dataObject, SnapinInternalRecord& record) {
    HGLOBAL block = FetchInternalRecord(dataObject);
    if (block == nullptr)
        return false;
    // The guard frees the block on every return below, including the early one for a short or
    // unlockable block.
    TBlockGuard guard(block);
    const void* data = rt::GlobalLock(block);
    // A block smaller than the record, for example one a foreign object filled with fewer than 48
    // bytes, is rejected rather than read past its end.
    if (data == nullptr || rt::GlobalSize(block) < sizeof record)
        return false;
    std::memcpy(&record, data, sizeof record);
    rt::GlobalUnlock(block);
    return true;
}

// If either object yields no record the answer is S_FALSE, so two foreign objects never compare
// equal. Only DataType and Cookie are compared; class id and owners are not.
HRESULT CompareRecords(IDataObject* a, IDataObject* b) {
    SnapinInternalRecord ra{};
    SnapinInternalRecord rb{};
    if (!ReadInternalRecord(a, ra) || !ReadInternalRecord(b, rb))
        return S_FALSE;
    return ra.DataType == rb.DataType && ra.Cookie == rb.Cookie ? S_OK : S_FALSE;
}

// --- TDataObject ---

bool TDataObject::NodeTypeOf(GUID& type) const {
    // Cookie 0 is the root whatever DataType says. Otherwise scope and result items each have
    // their own type, and any other type, such as CCT_UNINITIALIZED, has none.
    if (Cookie == 0) {
        type = gNodeTypes.RootNodeType;
        return true;
    }
    if (DataType == CCT_SCOPE) {
        type = gNodeTypes.ScopeNodeType;
        return true;
    }
    if (DataType == CCT_RESULT) {
        type = gNodeTypes.ResultNodeType;
        return true;
    }
    return false;
}

// The stream is made over the caller's existing block with FALSE, so releasing the stream leaves
// the block with the caller. The data is written from the start of the block.
HRESULT TDataObject::WriteToMedium(const void* data, ULONG size, STGMEDIUM* medium) {
    if (data == nullptr)
        return E_POINTER;
    if (medium == nullptr || medium->tymed != TYMED_HGLOBAL)
        return DV_E_TYMED;
    // The block is the caller's: a stream over none would allocate one that nobody frees.
    if (medium->hGlobal == nullptr)
        return E_INVALIDARG;
    ComPtr<IStream> stream;
    HRESULT hr = rt::CreateStreamOnHGlobal(medium->hGlobal, FALSE, stream.Put());
    if (FAILED(hr))
        return hr;
    return stream->Write(data, size, nullptr);
}

HRESULT TDataObject::WriteNodeType(STGMEDIUM* medium) const {
    GUID type{};
    // When the item has no node type, the null data pointer makes WriteToMedium answer E_POINTER.
    return WriteToMedium(NodeTypeOf(type) ? &type : nullptr, sizeof type, medium);
}

HRESULT TDataObject::WriteClassID(STGMEDIUM* medium) const {
    return WriteToMedium(&ClassID, sizeof ClassID, medium);
}

HRESULT TDataObject::WriteNodeTypeString(STGMEDIUM* medium) const {
    GUID type{};
    if (!NodeTypeOf(type))
        return E_FAIL;
    // The GUID text is upper-cased, converted to UTF-16 and then cut or padded to 38 characters. A
    // braced GUID text is 38 characters long: 32 digits, 4 hyphens and 2 braces.
    std::u16string text = ToUtf16(UpperCaseAnsi(rt::GuidToString(type)));
    text.resize(38);
    return WriteToMedium(text.c_str(), static_cast<ULONG>(kSzNodeTypeBytes), medium);
}

HRESULT TDataObject::WriteDisplayName(STGMEDIUM* medium) const {
    // ComponentData is a live handle, so a component data that has already been destroyed resolves
    // to null and the call ends with E_FAIL.
    auto* data = TLiveObjects::FindAs<ISnapinComponentData>(ComponentData);
    if (data == nullptr || data->SnapinData() == nullptr)
        return E_FAIL;
    std::u16string text = ToUtf16(data->SnapinData()->ScopeItem()->Text());
    // The size counts the terminating null: a 5-character name writes (5 + 1) * sizeof(OLECHAR)
    // bytes.
    return WriteToMedium(text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(OLECHAR)),
                         medium);
}

HRESULT TDataObject::WriteInternal(STGMEDIUM* medium) const {
    // Starts from all zeros, so Pad is written as zero. ReadInternalRecord copies this exact
    // layout back.
    SnapinInternalRecord record{};
    record.DataType = DataType;
    record.Cookie = Cookie;
    record.ClassID = ClassID;
    record.ComponentData = ComponentData;
    record.Component = Component;
    return WriteToMedium(&record, sizeof record, medium);
}

HRESULT TDataObject::WritePreloads(STGMEDIUM* medium) const {
    // Every data object answers TRUE to the preload query.
    BOOL preload = TRUE;
    return WriteToMedium(&preload, sizeof preload, medium);
}

HRESULT TDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    return ComBoundary([&]() -> HRESULT {
        if (format == nullptr || medium == nullptr)
            return E_POINTER;
        CLIPFORMAT cf = format->cfFormat;
        // Format 0 is never matched. Unregistered formats are 0, so without this check a request
        // for 0 made before initialisation would match the first of them.
        if (cf != 0) {
            if (cf == gFormats.NodeType)
                return WriteNodeType(medium);
            if (cf == gFormats.SnapinClassId)
                return WriteClassID(medium);
            if (cf == gFormats.SzNodeType)
                return WriteNodeTypeString(medium);
            if (cf == gFormats.DisplayName)
                return WriteDisplayName(medium);
            if (cf == gFormats.SnapinInternal)
                return WriteInternal(medium);
            if (cf == gFormats.SnapinPreloads)
                return WritePreloads(medium);
        }
        // Any format not listed above beeps once and then fails, including every request made
        // before the formats are registered.
        rt::MessageBeep(MB_SIMPLE_BEEP);
        return DV_E_FORMATETC;
    });
}

HRESULT TDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    return ComBoundary([&]() -> HRESULT {
        if (format == nullptr || medium == nullptr)
            return E_POINTER;
        // Only the multi-select object-types query is answered, and every other format gets
        // S_FALSE rather than an error.
        if (format->cfFormat == 0 || format->cfFormat != gFormats.ObjectTypesInMultiSelect)
            return S_FALSE;
        // Unlike GetDataHere, this allocates the block itself and hands it over. With
        // pUnkForRelease null, the receiver frees it when it releases the medium.
        HGLOBAL block = rt::GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, sizeof(SMMCObjectTypes));
        if (block == nullptr)
            return STG_E_MEDIUMFULL;
        auto* types = static_cast<SMMCObjectTypes*>(rt::GlobalLock(block));
        // The block holds exactly one type, the result node type, which fits the structure's
        // single guid entry.
        types->count = 1;
        types->guid[0] = gNodeTypes.ResultNodeType;
        rt::GlobalUnlock(block);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    });
}

// Querying, canonical formats and setting data are not supported; only GetData and GetDataHere
// serve data.
HRESULT TDataObject::QueryGetData(FORMATETC* format) {
    return E_NOTIMPL;
}

HRESULT TDataObject::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
    return E_NOTIMPL;
}

HRESULT TDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
    return E_NOTIMPL;
}

HRESULT TDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
    // The out pointer is cleared before failing, so the caller never holds a leftover value.
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

// No advise connections are supported, so nothing is ever notified of changes.
HRESULT TDataObject::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TDataObject::DUnadvise(DWORD connection) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TDataObject::EnumDAdvise(IEnumSTATDATA** out) {
    if (out != nullptr)
        *out = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

} // namespace pw::snapin
