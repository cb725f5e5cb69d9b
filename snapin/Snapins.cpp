/*
 * Implements the console snap-in objects: the data object that describes a node, the component
 * data that owns the scope tree, the per-view component, and the about object, plus shared helpers
 * for clipboard formats, global memory blocks, menus and image strips. A data object carries an
 * internal record (type, cookie, class id, component data and view handles), and incoming data
 * objects are mapped back to scope items, result rows or selection lists by reading that record
 * and resolving its handles through TLiveObjects. The component data keeps its views in
 * Components, and a view's position there is its view index for owner-data row ids. Initialize()
 * must run before any data object is built or read, because it registers the clipboard formats and
 * creates the node-type GUIDs held in the file-level globals.
 */
#include "snapin/Snapins.h"

#include "platform/console/com/ComObjectFactory.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/console/vcl/Dialogs.h"
#include "platform/text/TextCase.h"
#include "platform/text/Utf16.h"

#include <algorithm>
#include <cstring>

namespace pw::snapin {

namespace {

// Clipboard format ids shared by every instance. They are filled by
// TSnapinComponentData::Initialize() and stay zero until then.
TClipboardFormats gFormats;
// Node-type GUIDs shared by every instance. Initialize() sets them to freshly created values, so
// they differ from one run to the next.
TNodeTypes gNodeTypes;

// Describes content data in an HGLOBAL for format cf; an lindex of -1 asks for all of the data.
FORMATETC HGlobalFormat(CLIPFORMAT cf) {
    return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Frees a global block when it goes out of scope.
class TBlockGuard {
public:
    // Takes ownership of block. A null block is allowed and is then never freed.
    explicit TBlockGuard(HGLOBAL block) : FBlock(block) {}
    // Frees the block on every exit path, including early returns after a failed lock.
    ~TBlockGuard() {
        if (FBlock != nullptr)
            rt::GlobalFree(FBlock);
    }
    TBlockGuard(const TBlockGuard&) = delete;
    TBlockGuard& operator=(const TBlockGuard&) = delete;

private:
    HGLOBAL FBlock;
};

// Restores a value when it goes out of scope.
template <typename T>
class TRestore {
public:
    // Saves the current value, sets the new one, and puts the saved value back on destruction.
    TRestore(T& field, T value) : FField(field), FOld(field) { FField = value; }
    // Sets value now and writes after on destruction, whatever the field held before. For example,
    // TRestore<bool>(Expanding, true, false) leaves Expanding false on exit even if it was already
    // true.
    TRestore(T& field, T value, T after) : FField(field), FOld(after) { FField = value; }
    ~TRestore() { FField = FOld; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& FField;
    T FOld;
};

// A task-memory copy of text as UTF-16 with its NUL (the console frees it).
LPOLESTR TaskMemString(const std::string& text) {
    // Byte count includes the terminator. For example, "ab" becomes 3 UTF-16 units, which is 6
    // bytes.
    std::u16string wide = ToUtf16(text);
    size_t bytes = (wide.size() + 1) * sizeof(OLECHAR);
    auto* out = static_cast<LPOLESTR>(rt::CoTaskMemAlloc(bytes));
    if (out == nullptr)
        throw com::EOleSysError(E_OUTOFMEMORY, "Out of memory");
    // Copies the terminator too, because bytes was sized for it.
    std::memcpy(out, wide.c_str(), bytes);
    return out;
}

// The root item and items with no snap-in data both map to cookie 0. Every other item uses its
// live-object handle, which CookieToItem and DataObjectToObject turn back into the item.
MMC_COOKIE CookieOf(const TScopeItem* item) {
    if (item == nullptr || item->SnapinData() == nullptr)
        return 0;
    // The root is recognised by identity with its snap-in data's scope item, so NodeTypeOf and
    // CookieToItem treat cookie 0 as the root.
    return item == item->SnapinData()->ScopeItem() ? 0 : item->Handle();
}

// Builds the console record for item. Image fields are set only when an image index is assigned (0
// or more), and the name is always left to a GetDisplayInfo callback.
SCOPEDATAITEM ScopeDataItem(const TScopeItem& item, DWORD mask) {
    SCOPEDATAITEM sdi{};
    sdi.mask = mask;
    if (item.ImageIndex() >= 0) {
        sdi.mask |= SDI_IMAGE | SDI_OPENIMAGE;
        sdi.nImage = item.ImageIndex();
        sdi.nOpenImage = item.OpenImageIndex;
    }
    sdi.displayname = MMC_CALLBACK;
    // lParam carries the cookie, which the console passes back as the item's lParam in
    // GetDisplayInfo.
    sdi.lParam = CookieOf(&item);
    return sdi;
}

} // namespace

const TClipboardFormats& ClipboardFormats() {
    return gFormats;
}

const TNodeTypes& NodeTypes() {
    return gNodeTypes;
}

// --- COM boundary and helpers ---

HRESULT HandleComException(const Exception& e) noexcept {
    try {
        // Shows the message first. Any exception from the dialog itself is swallowed because the
        // function is noexcept.
        vcl::MessageDlg(e.what(), vcl::TMsgDlgType::mtError, {vcl::TMsgDlgBtn::mbOK}, 0);
    } catch (...) {
    }
    // An OLE system error passes its own code through only when it is a failure code (negative). A
    // success code or any other exception type becomes E_UNEXPECTED.
    if (auto* sys = dynamic_cast<const com::EOleSysError*>(&e))
        if (sys->ErrorCode() < 0)
            return sys->ErrorCode();
    return E_UNEXPECTED;
}

// Treats pointer values from -10 to 0 as console placeholders rather than real objects. This range
// includes null, so a null data object also counts as special.
BOOL IsSpecialDataObject(const IDataObject* dataObject) {
    intptr_t value = reinterpret_cast<intptr_t>(dataObject);
    return value >= -10 && value <= 0 ? TRUE : FALSE;
}

// Special cookies are -10 to -1. Unlike IsSpecialDataObject, the range excludes 0, which is the
// root's cookie.
bool IsSpecialCookie(MMC_COOKIE cookie) {
    return cookie >= -10 && cookie <= -1;
}

// Asks dataObject to fill a caller-sized block. On S_OK the caller owns *block and must free it;
// on any other result the block is freed here and *block stays null.
HRESULT GetDataHereGlobal(IDataObject* dataObject, CLIPFORMAT cf, SIZE_T size, HGLOBAL* block) {
    *block = nullptr;
    // A null data object gives S_FALSE, not an error, and leaves *block null.
    if (dataObject == nullptr)
        return S_FALSE;
    // GetDataHere needs the medium allocated up front at the size the format is expected to need.
    HGLOBAL memory = rt::GlobalAlloc(GMEM_SHARE, size);
    if (memory == nullptr)
        return E_OUTOFMEMORY;
    FORMATETC format = HGlobalFormat(cf);
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = memory;
    HRESULT hr = dataObject->GetDataHere(&format, &medium);
    if (hr == S_OK)
        *block = memory;
    else
        rt::GlobalFree(memory);
    return hr;
}

// Lets the data object allocate the medium. The caller must release *medium with ReleaseStgMedium
// whatever the result, because it starts zeroed.
HRESULT GetDataGlobal(IDataObject* dataObject, CLIPFORMAT cf, STGMEDIUM* medium) {
    *medium = STGMEDIUM{};
    if (dataObject == nullptr)
        return S_FALSE;
    FORMATETC format = HGlobalFormat(cf);
    return dataObject->GetData(&format, medium);
}

// Returns an owned block holding the internal record, or null for special, foreign or failing data
// objects. The result of GetDataHereGlobal is ignored because only a non-null block counts.
HGLOBAL FetchInternalRecord(IDataObject* dataObject) {
    HGLOBAL block = nullptr;
    if (IsSpecialDataObject(dataObject) != FALSE)
        return nullptr;
    GetDataHereGlobal(dataObject, gFormats.SnapinInternal, sizeof(SnapinInternalRecord), &block);
    return block;
}

namespace {

// The record of dataObject, read out of its block; false for a foreign object.
bool ReadInternalRecord(IDataObject* dataObject, SnapinInternalRecord& record) {
    // A data object from another snap-in will not supply SNAPIN_INTERNAL, so this returns false
    // and callers treat the object as unknown.
    HGLOBAL block = FetchInternalRecord(dataObject);
    if (block == nullptr)
        return false;
    TBlockGuard guard(block);
    const void* data = rt::GlobalLock(block);
    // Refuses blocks shorter than the record so the memcpy never reads past the data.
    if (data == nullptr || rt::GlobalSize(block) < sizeof record)
        return false;
    std::memcpy(&record, data, sizeof record);
    rt::GlobalUnlock(block);
    return true;
}

// Two data objects refer to the same thing when both records read and their data type and cookie
// match. The class id and the handles are not compared, so the same node seen from two views
// compares equal.
HRESULT CompareRecords(IDataObject* a, IDataObject* b) {
    SnapinInternalRecord ra{};
    SnapinInternalRecord rb{};
    if (!ReadInternalRecord(a, ra) || !ReadInternalRecord(b, rb))
        return S_FALSE;
    // The result is S_OK for a match and S_FALSE otherwise, including when either record cannot be
    // read.
    return ra.DataType == rb.DataType && ra.Cookie == rb.Cookie ? S_OK : S_FALSE;
}

} // namespace

// Initialises OLE on the calling thread, creates the node manager and forwards handle and param to
// it. OLE is always uninitialised again before returning.
HRESULT NotifyPropertyChange(LONG_PTR handle, LPARAM param) {
    HRESULT hr = rt::OleInitialize(nullptr);
    if (FAILED(hr))
        return hr;
    ComPtr<mmc::INodeManagerNotify> manager;
    // The returned HRESULT is the OleInitialize result, not the outcome of creating the node
    // manager or of Notify.
    if (rt::CoCreateInstance(mmc::CLSID_NodeManager, nullptr, 3, mmc::IID_INodeManagerNotify,
                             manager.PutVoid()) == S_OK &&
        manager)
        manager->Notify(handle, param);
    // The interface is released before OleUninitialize, since releasing it after OLE shuts down
    // would call into an unloaded server.
    manager.Reset();
    rt::OleUninitialize();
    return hr;
}

// Treats the notify handle as a global block and frees it once. Handle 0 gives E_INVALIDARG, and a
// block that GlobalIsLive rejects gives E_FAIL without freeing.
HRESULT FreeNotifyHandle(LONG_PTR handle) {
    if (handle == 0)
        return E_INVALIDARG;
    auto block = reinterpret_cast<HGLOBAL>(handle);
    if (!rt::GlobalIsLive(block, 16))
        return E_FAIL;
    rt::GlobalFree(block);
    return S_OK;
}

// Maps a VCL menu item to console menu flags. A disabled item gets both greyed and disabled, and a
// default item is marked through the special flags rather than the normal ones.
TMenuFlags MenuItemFlags(const TMenuItem& item) {
    TMenuFlags result{0, 0};
    if (!item.Enabled())
        result.flags |= static_cast<LONG>(MF_GRAYED | MF_DISABLED);
    if (item.Checked())
        result.flags |= static_cast<LONG>(MF_CHECKED);
    if (item.IsLine())
        result.flags |= static_cast<LONG>(MF_SEPARATOR);
    if (item.Default())
        result.special = CCM_SPECIAL_DEFAULT_ITEM;
    return result;
}

// Draws images start to start+count-1 of list into one bitmap of size*count by size, one square
// cell per image. For example, size 16 and count 3 give a 48 by 16 strip, and image start+1 lands
// at x 16.
HBITMAP BuildImageStrip(TImageList* list, int start, int count, COLORREF& mask, int size) {
    // Starting mask colour, used as is when no image is drawn.
    mask = 0x563412;
    HBITMAP strip = rt::CreateBitmap(size * count, size);
    if (strip == nullptr)
        return nullptr;
    for (int i = start; i < start + count; ++i) {
        HBITMAP cell = rt::CreateBitmap(size, size);
        // Each cell starts white, so a missing list or a failed GetBitmap leaves a blank cell
        // rather than leftover pixels.
        rt::FillRect(cell, RECT{0, 0, size, size}, RGB(255, 255, 255));
        bool drawn = list != nullptr && list->GetBitmap(i, cell);
        int x = size * (i - start);
        rt::StretchDraw(strip, RECT{x, 0, x + size, size}, cell);
        rt::DeleteObject(cell);
        // After any drawn cell, the mask becomes the bottom-left pixel of the strip. That pixel
        // lies in the first cell, so all cells share the first image's corner colour as their
        // transparent colour.
        if (drawn)
            mask = rt::GetPixel(strip, 0, size - 1);
    }
    return strip;
}

// Hands the small and large lists to the console image list in batches of up to 32 images. The
// count is the larger of the two lists' counts, so the shorter list contributes blank cells.
void SetImageListStrips(IImageList* imageList, TImageList* small, TImageList* large) {
    if (imageList == nullptr || (small == nullptr && large == nullptr))
        return;
    int count =
        std::max(small == nullptr ? 0 : small->Count(), large == nullptr ? 0 : large->Count());
    // For example, 70 images give batches starting at 0, 32 and 64 with 32, 32 and 6 images, each
    // placed at its start index.
    for (int start = 0; start < count; start += 32) {
        int n = std::min(32, count - start);
        // Both strips share one mask variable. When the large strip draws anything, its corner
        // colour replaces the small one before the call.
        COLORREF mask = 0;
        HBITMAP smallStrip = BuildImageStrip(small, start, n, mask, 16);
        HBITMAP largeStrip = BuildImageStrip(large, start, n, mask, 32);
        try {
            com::OleCheck(imageList->ImageListSetStrip(reinterpret_cast<LONG_PTR*>(smallStrip),
                                                       reinterpret_cast<LONG_PTR*>(largeStrip),
                                                       start, mask));
        } catch (...) {
            // The strips are released on both paths: if ImageListSetStrip fails, OleCheck throws
            // and the catch deletes them before rethrowing.
            rt::DeleteObject(smallStrip);
            rt::DeleteObject(largeStrip);
            throw;
        }
        rt::DeleteObject(smallStrip);
        rt::DeleteObject(largeStrip);
    }
}

// --- TDataObject ---

bool TDataObject::NodeTypeOf(GUID& type) const {
    // Cookie 0 is the root whatever DataType says, so the root's node type wins over the scope
    // type.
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
    // Other data types, such as the snap-in manager type, have no node type.
    return false;
}

// Writes data into the caller's HGLOBAL through a stream. FALSE keeps the stream from freeing the
// caller's block on release. A null data pointer gives E_POINTER, which lets callers signal "no
// value" by passing nullptr.
HRESULT TDataObject::WriteToMedium(const void* data, ULONG size, STGMEDIUM* medium) {
    if (data == nullptr)
        return E_POINTER;
    if (medium == nullptr || medium->tymed != TYMED_HGLOBAL)
        return DV_E_TYMED;
    ComPtr<IStream> stream;
    HRESULT hr = rt::CreateStreamOnHGlobal(medium->hGlobal, FALSE, stream.Put());
    if (FAILED(hr))
        return hr;
    return stream->Write(data, size, nullptr);
}

HRESULT TDataObject::WriteNodeType(STGMEDIUM* medium) const {
    GUID type{};
    // An unknown node type passes null data, so the request fails with E_POINTER and nothing is
    // written.
    return WriteToMedium(NodeTypeOf(type) ? &type : nullptr, sizeof type, medium);
}

HRESULT TDataObject::WriteClassID(STGMEDIUM* medium) const {
    return WriteToMedium(&ClassID, sizeof ClassID, medium);
}

HRESULT TDataObject::WriteNodeTypeString(STGMEDIUM* medium) const {
    GUID type{};
    if (!NodeTypeOf(type))
        return E_FAIL;
    // The GUID text is upper-cased and then forced to exactly 38 UTF-16 characters before a fixed
    // number of bytes is written.
    std::u16string text = ToUtf16(UpperCaseAnsi(rt::GuidToString(type)));
    text.resize(38);
    return WriteToMedium(text.c_str(), static_cast<ULONG>(kSzNodeTypeBytes), medium);
}

HRESULT TDataObject::WriteDisplayName(STGMEDIUM* medium) const {
    // The display name is the root scope item's text, found through the component data handle
    // stored in this object. If that object is gone, the result is E_FAIL.
    auto* data = TLiveObjects::FindAs<TSnapinComponentData>(ComponentData);
    if (data == nullptr || data->SnapinData() == nullptr)
        return E_FAIL;
    std::u16string text = ToUtf16(data->SnapinData()->ScopeItem()->Text());
    // The written size includes the terminator.
    return WriteToMedium(text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(OLECHAR)),
                         medium);
}

// The record copied here is the one ReadInternalRecord reads back, so any field added must be
// filled on both sides.
HRESULT TDataObject::WriteInternal(STGMEDIUM* medium) const {
    SnapinInternalRecord record{};
    record.DataType = DataType;
    record.Cookie = Cookie;
    record.ClassID = ClassID;
    record.ComponentData = ComponentData;
    record.Component = Component;
    return WriteToMedium(&record, sizeof record, medium);
}

HRESULT TDataObject::WritePreloads(STGMEDIUM* medium) const {
    // Always reports that the snap-in wants preload notification (MMCN_PRELOAD).
    BOOL preload = TRUE;
    return WriteToMedium(&preload, sizeof preload, medium);
}

HRESULT TDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    return ComBoundary([&]() -> HRESULT {
        if (format == nullptr || medium == nullptr)
            return E_POINTER;
        CLIPFORMAT cf = format->cfFormat;
        // Format 0 never matches a registered format. Checking it first keeps formats left at zero
        // before Initialize() from matching by accident.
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
        // Unsupported formats beep and return DV_E_FORMATETC.
        rt::MessageBeep(MB_SIMPLE_BEEP);
        return DV_E_FORMATETC;
    });
}

HRESULT TDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    return ComBoundary([&]() -> HRESULT {
        if (format == nullptr || medium == nullptr)
            return E_POINTER;
        // Only the multi-select object-type format is served here. All others return S_FALSE, and
        // GetDataHere handles the rest.
        if (format->cfFormat == 0 || format->cfFormat != gFormats.ObjectTypesInMultiSelect)
            return S_FALSE;
        // The block holds one SMMCObjectTypes with a single GUID: the result node type.
        HGLOBAL block = rt::GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, sizeof(SMMCObjectTypes));
        if (block == nullptr)
            return STG_E_MEDIUMFULL;
        auto* types = static_cast<SMMCObjectTypes*>(rt::GlobalLock(block));
        types->count = 1;
        types->guid[0] = gNodeTypes.ResultNodeType;
        rt::GlobalUnlock(block);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        // With no release object, the caller frees the block through ReleaseStgMedium.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    });
}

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
    // The out pointer is cleared even though the call is not implemented, so the caller never sees
    // garbage.
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT TDataObject::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TDataObject::DUnadvise(DWORD connection) {
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT TDataObject::EnumDAdvise(IEnumSTATDATA** out) {
    // Clears the out pointer before reporting that advise is not supported.
    if (out != nullptr)
        *out = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

// --- TSnapinComponentData ---

TSnapinComponentData::TSnapinComponentData() = default;

// Detaches every live view so their destructors stop writing into Components. Then it clears the
// snap-in data's back pointer, but only if the data still points here.
TSnapinComponentData::~TSnapinComponentData() {
    FHandle.Leave();
    for (TSnapinComponent* view : Components)
        if (view != nullptr)
            view->ForgetComponentData();
    if (FSnapinData != nullptr && FSnapinData->ComponentData() == this)
        FSnapinData->SetComponentData(nullptr);
}

// Must run before the console uses this object. It creates the snap-in data, resets the current
// view to 0, registers the clipboard formats and creates new node-type GUIDs in the shared
// globals. Calling it again replaces the GUIDs.
void TSnapinComponentData::Initialize() {
    RebuildHeaders = true;
    FSnapinData = CreateSnapinData();
    FSnapinData->SetComponentData(this);
    CurrentView = 0;
    // The internal format name is private to this snap-in. Other snap-ins will not answer it,
    // which is how ReadInternalRecord tells our data objects from theirs.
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
    // Each node type is set through a string round trip rather than direct assignment. A failure
    // in either step throws through OleCheck.
    for (GUID* type :
         {&gNodeTypes.RootNodeType, &gNodeTypes.ResultNodeType, &gNodeTypes.ScopeNodeType}) {
        GUID made{};
        com::OleCheck(rt::CoCreateGuid(&made));
        com::OleCheck(rt::StringToGuid(rt::GuidToString(made), type));
    }
}

// IConsole and IConsoleNameSpace2 are required, and OleCheck throws if either is missing.
// IConsole2 and both image lists are optional, so their results are ignored.
HRESULT TSnapinComponentData::Initialize(IUnknown* console) {
    return ComBoundary([&]() -> HRESULT {
        if (console == nullptr)
            com::OleCheck(E_POINTER);
        com::OleCheck(console->QueryInterface(mmc::IID_IConsole, Console.PutVoid()));
        Console->QueryInterface(mmc::IID_IConsole2, Console2.PutVoid());
        com::OleCheck(console->QueryInterface(mmc::IID_IConsoleNameSpace2, NameSpace.PutVoid()));
        Console->QueryScopeImageList(ScopeImageList.Put());
        Console->QueryResultImageList(ResultImageList.Put());
        Components.clear();
        // ConsoleReady must be true before LoadScopeImages, which returns early otherwise.
        ConsoleReady = true;
        LoadScopeImages();
        return S_OK;
    });
}

// Each new view is appended, so its position in Components is its view index for View(),
// ViewIndex() and owner-data row ids.
HRESULT TSnapinComponentData::CreateComponent(IComponent** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        // The view is created with a back pointer to this object. The returned interface is what
        // the console holds; the Components entry is a plain pointer.
        auto* view = new TSnapinComponent(this);
        Components.push_back(view);
        return view->QueryInterface(mmc::IID_IComponent, reinterpret_cast<void**>(out));
    });
}

// Releases every console interface and forgets the views. LoadScopeImages and UpdateItem do
// nothing afterwards because ConsoleReady and Console are cleared.
HRESULT TSnapinComponentData::Destroy() {
    return ComBoundary([&]() -> HRESULT {
        ConsoleReady = false;
        ScopeImageList.Reset();
        ResultImageList.Reset();
        Console.Reset();
        Console2.Reset();
        NameSpace.Reset();
        Components.clear();
        return S_OK;
    });
}

HRESULT TSnapinComponentData::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                              IDataObject** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        // Data objects for the snap-in manager are built only when AllowSnapinManagerDataObject()
        // agrees; otherwise E_UNEXPECTED is returned.
        if (type == CCT_SNAPIN_MANAGER && !AllowSnapinManagerDataObject())
            return E_UNEXPECTED;
        auto* data = new TDataObject();
        data->DataType = type;
        data->Cookie = cookie;
        data->ClassID = Factory() != nullptr ? Factory()->ClassID() : GUID_NULL;
        data->ComponentData = Handle();
        // The record names the current view. A missing view is stored as 0, which
        // DataObjectToObject treats as no view.
        TSnapinComponent* view = View(CurrentView);
        data->Component = view == nullptr ? 0 : view->Handle();
        return data->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(out));
    });
}

// Answers the MMC_CALLBACK name set by ScopeDataItem, looking the item up by the cookie in lParam.
HRESULT TSnapinComponentData::GetDisplayInfo(SCOPEDATAITEM* item) {
    return ComBoundary([&]() -> HRESULT {
        if (item == nullptr)
            return E_POINTER;
        auto* scope = TLiveObjects::FindAs<TScopeItem>(item->lParam);
        if (scope != nullptr && (item->mask & SDI_STR) != 0) {
            // The text is kept in a member so the pointer stays valid after return. Each call
            // overwrites the previous name.
            FDisplayBuffer = ToUtf16(scope->Text());
            item->displayname = FDisplayBuffer.data();
        }
        return S_OK;
    });
}

// Compares the internal records of both objects by data type and cookie.
HRESULT TSnapinComponentData::CompareObjects(IDataObject* a, IDataObject* b) {
    return ComBoundary([&]() -> HRESULT { return CompareRecords(a, b); });
}

// Handles a console notification for one scope item. Callers must have checked that FSnapinData is
// set, since several cases use it.
void TSnapinComponentData::NotifyScopeItem(TScopeItem* item, IDataObject* dataObject,
                                           MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    switch (event) {
    // These events are accepted and ignored without a beep.
    case MMCN_BTN_CLICK:
    case MMCN_REMOVE_CHILDREN:
    case MMCN_EXPANDSYNC:
        return;
    case MMCN_DELETE: {
        // Without a delete handler the item is kept.
        if (!item->OnScopeDelete)
            return;
        // The root belongs to the snap-in data: it is never freed.
        bool isRoot = item == FSnapinData->ScopeItem();
        // The handler sees allow as true for ordinary items and false for the root. It may veto a
        // deletion, but it cannot enable freeing the root because isRoot is checked again.
        bool allow = !isRoot;
        item->OnScopeDelete(item, allow);
        if (allow && !isRoot)
            delete item;
        return;
    }
    case MMCN_EXPAND: {
        bool allow = true;
        // While the expand handler runs, Expanding is true, so UpdateItem calls it triggers are
        // ignored. Afterwards it is reset to false.
        TRestore<bool> expanding(Expanding, true, false);
        // param is the console's handle for the node. Storing it lets SetScopeItem, SelectItem and
        // SyncScopeChildren address the item later.
        item->ItemID = param;
        if (FSnapinData->OnScopeExpand)
            FSnapinData->OnScopeExpand(item, arg != 0, allow);
        // Children are inserted only on expansion (arg nonzero) and only if the handler did not
        // veto.
        if (arg != 0 && allow)
            InsertChildren(item, param);
        return;
    }
    case MMCN_PROPERTY_CHANGE:
        // Reached through NotifyPropertyChange, whose param is the item's handle. Headers are
        // rebuilt because properties may have changed columns.
        UpdateItem(item, true);
        return;
    case MMCN_RENAME: {
        // Nothing to rename without a new name.
        if (!item->OnScopeRename || param == 0)
            return;
        // For a rename, param points to the new name as UTF-16 text.
        std::string newName = FromUtf16(reinterpret_cast<const char16_t*>(param));
        bool allow = true;
        item->OnScopeRename(item, newName, allow);
        // The name is stored only if the handler allows it. The handler may also change newName,
        // and the changed value is what gets stored.
        if (allow)
            item->SetText(newName);
        return;
    }
    case MMCN_PRELOAD:
        Preload();
        return;
    default:
        // Unhandled events beep and are otherwise ignored.
        rt::MessageBeep(MB_SIMPLE_BEEP);
        return;
    }
}

HRESULT TSnapinComponentData::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                                     LPARAM param) {
    return ComBoundary([&]() -> HRESULT {
        // Property-change events carry the item handle in param, not in a data object, so the item
        // is looked up there. Any event whose target is not a scope item is ignored.
        TObject* target = event == MMCN_PROPERTY_CHANGE ? TLiveObjects::Find(param)
                                                        : DataObjectToObject(dataObject);
        auto* item = dynamic_cast<TScopeItem*>(target);
        if (item == nullptr || FSnapinData == nullptr)
            return S_OK;
        NotifyScopeItem(item, dataObject, event, arg, param);
        return S_OK;
    });
}

// Adds every direct child of item under console node parent and records each child's new console
// handle. Without a namespace, nothing happens.
void TSnapinComponentData::InsertChildren(TScopeItem* item, HSCOPEITEM parent) {
    if (!NameSpace)
        return;
    TScopeItems* children = item->ScopeItems();
    for (int i = 0; i < children->Count(); ++i) {
        TScopeItem* child = children->Items(i);
        SCOPEDATAITEM sdi = ScopeDataItem(*child, SDI_STR | SDI_PARAM | SDI_CHILDREN);
        // The child count tells the console whether to show an expand mark.
        sdi.cChildren = child->ScopeItems()->Count();
        sdi.relativeID = parent;
        HRESULT hr = NameSpace->InsertItem(&sdi);
        // The returned ID is stored before the result is checked, so a failed insert still
        // overwrites ItemID before OleCheck throws.
        child->ItemID = sdi.ID;
        com::OleCheck(hr);
    }
}

void TSnapinComponentData::SetScopeItem(TScopeItem* item) {
    // Items not yet in the console (ItemID 0) are skipped, because there is no node to update.
    if (item->ItemID == 0 || !NameSpace)
        return;
    SCOPEDATAITEM sdi = ScopeDataItem(*item, SDI_STR | SDI_PARAM);
    sdi.ID = item->ItemID;
    com::OleCheck(NameSpace->SetItem(&sdi));
}

// Index -1 means the current view. Out-of-range indexes, and slots cleared by a destroyed view,
// give null.
TSnapinComponent* TSnapinComponentData::View(int index) const {
    if (index == -1)
        index = CurrentView;
    if (index < 0 || static_cast<size_t>(index) >= Components.size())
        return nullptr;
    return Components[static_cast<size_t>(index)];
}

// Returns -1 for null or for views not in Components, which is how a stale handle is recognised as
// not ours.
int TSnapinComponentData::ViewIndex(const TSnapinComponent* view) const {
    if (view == nullptr)
        return -1;
    auto it = std::find(Components.begin(), Components.end(), view);
    return it == Components.end() ? -1 : static_cast<int>(it - Components.begin());
}

// Pushes a changed item to the console. A scope item updates its node and refreshes all views. A
// result row updates only the views that show its owner. Nothing happens with no console or during
// an expand.
void TSnapinComponentData::UpdateItem(TObject* item, bool headersChanged) {
    if (!Console || Expanding)
        return;
    if (auto* scope = dynamic_cast<TScopeItem*>(item)) {
        SetScopeItem(scope);
        ComPtr<IDataObject> dataObject;
        // Type 0 builds a scope-type data object, which is the hint passed to UpdateAllViews.
        QueryDataObject(CookieOf(scope), static_cast<DATA_OBJECT_TYPES>(0), dataObject.Put());
        for (size_t i = 0; i < Components.size(); ++i) {
            TSnapinComponent* view = Components[i];
            // Setting each view's owner-data row id to -1 stops OwnerDataItem from returning the
            // cached row, so the next request fetches again.
            if (view != nullptr && view->OwnerDataRow() != nullptr)
                view->OwnerDataRow()->SetViewId(static_cast<int>(i), -1);
        }
        // Headers are rebuilt only if headersChanged is set while the console refreshes views.
        // Afterwards RebuildHeaders is left true.
        TRestore<bool> rebuild(RebuildHeaders, headersChanged, true);
        // The row count goes as the data argument and the console handle as the hint.
        Console->UpdateAllViews(dataObject.Get(), scope->ResultItems()->RowCount(), scope->ItemID);
        return;
    }
    auto* row = dynamic_cast<TResultItem*>(item);
    if (row == nullptr)
        return;
    TScopeItem* owner = row->ScopeItem();
    // Rows whose owner has refreshing disabled are not pushed.
    if (owner == nullptr || !owner->RefreshEnabled())
        return;
    for (size_t i = 0; i < Components.size(); ++i) {
        TSnapinComponent* view = Components[i];
        if (view != nullptr && view->ShownScopeItem == owner)
            UpdateResultItemInView(view, static_cast<int>(i), row);
    }
}

// Sends the snap-in's scope images to the console. It needs the console to be initialised and a
// scope image list to have been obtained.
void TSnapinComponentData::LoadScopeImages() {
    if (FSnapinData == nullptr || !ScopeImageList || !ConsoleReady)
        return;
    SetImageListStrips(ScopeImageList.Get(), FSnapinData->ScopeSmallImages(),
                       FSnapinData->ScopeLargeImages());
}

TScopeItem* TSnapinComponentData::ShownScopeItem(int viewIndex) const {
    TSnapinComponent* view = View(viewIndex);
    return view == nullptr ? nullptr : view->ShownScopeItem;
}

// A scope item is selected in the console tree. A result row is selected only when the chosen view
// is currently showing the row's owner.
void TSnapinComponentData::SelectItem(TObject* item, int viewIndex) {
    if (auto* scope = dynamic_cast<TScopeItem*>(item)) {
        if (Console)
            Console->SelectScopeItem(scope->ItemID);
        return;
    }
    auto* row = dynamic_cast<TResultItem*>(item);
    TSnapinComponent* view = View(viewIndex);
    if (row == nullptr || view == nullptr || view->ShownScopeItem != row->ScopeItem())
        return;
    SetResultItemState(view, ViewIndex(view), row, LVIS_SELECTED);
}

// Mirrors a menu item's enabled and visible state onto the current view's menu button. Visible
// maps to HIDDEN inverted.
void TSnapinComponentData::UpdateMenuButtonState(TMenuItem* item) {
    TSnapinComponent* view = View(CurrentView);
    if (item == nullptr || view == nullptr || !view->MenuButton)
        return;
    view->MenuButton->SetButtonState(item->Command(), ENABLED, item->Enabled() ? TRUE : FALSE);
    view->MenuButton->SetButtonState(item->Command(), HIDDEN, item->Visible() ? FALSE : TRUE);
}

// Mirrors a toolbar button's enabled and visible state onto the current view's toolbar, addressed
// by command id.
void TSnapinComponentData::UpdateToolbarButtonState(TSnapinToolbarButton* button) {
    TSnapinComponent* view = View(CurrentView);
    if (button == nullptr || view == nullptr || !view->Toolbar)
        return;
    view->Toolbar->SetButtonState(button->CommandId(), ENABLED, button->Enabled ? TRUE : FALSE);
    view->Toolbar->SetButtonState(button->CommandId(), HIDDEN, button->Visible ? FALSE : TRUE);
}

// Clears references to a scope item that is going away from every live view, so none keeps a
// dangling pointer.
void TSnapinComponentData::ScopeItemDestroying(TScopeItem* item, intptr_t handle) {
    for (TSnapinComponent* view : Components)
        if (view != nullptr)
            view->ForgetScopeItem(item, handle);
}

// Cookie 0 is the root. Scope items and result rows are accepted only when they belong to this
// snap-in's data. Any other live object is returned only if it is a selection list.
TObject* TSnapinComponentData::CookieToItem(MMC_COOKIE cookie) const {
    if (FSnapinData == nullptr)
        return nullptr;
    if (cookie == 0)
        return FSnapinData->ScopeItem();
    TObject* object = TLiveObjects::Find(cookie);
    if (auto* scope = dynamic_cast<TScopeItem*>(object))
        return scope->SnapinData() == FSnapinData ? scope : nullptr;
    if (auto* row = dynamic_cast<TResultItem*>(object)) {
        TScopeItem* owner = row->ScopeItem();
        return owner != nullptr && owner->SnapinData() == FSnapinData ? row : nullptr;
    }
    return dynamic_cast<TSelectionList*>(object);
}

// Maps a console data object back to the object it describes, using the internal record. It
// returns null for foreign objects, vanished views and unknown cookies.
TObject* TSnapinComponentData::DataObjectToObject(IDataObject* dataObject) {
    SnapinInternalRecord record{};
    if (!ReadInternalRecord(dataObject, record))
        return nullptr;
    // The view the record names, when it is still one of ours.
    TSnapinComponent* view = nullptr;
    // The record's view is used only if it is still in Components. A destroyed view's handle gives
    // no view.
    if (record.Component != 0) {
        view = TLiveObjects::FindAs<TSnapinComponent>(record.Component);
        if (ViewIndex(view) < 0)
            view = nullptr;
    }
    // A result cookie that is not a live handle and is below kFirstHandle is an owner-data row
    // index. For example, cookie 5 asks the view's owner-data callback for row 5 of the shown
    // scope item.
    if (record.DataType == CCT_RESULT && TLiveObjects::Find(record.Cookie) == nullptr &&
        record.Cookie >= 0 && record.Cookie < TLiveObjects::kFirstHandle) {
        if (view == nullptr || view->ShownScopeItem == nullptr ||
            !view->ShownScopeItem->OnOwnerData)
            return nullptr;
        return view->OwnerDataItem(static_cast<int>(record.Cookie), view->ShownScopeItem);
    }
    if (record.Cookie == MMC_MULTI_SELECT_COOKIE) {
        if (view == nullptr)
            return nullptr;
        // Remembers which view answered the multi-select, whose selection list comes from
        // CollectSelection.
        MultiSelectComponent = view;
        return view->Selection();
    }
    return CookieToItem(record.Cookie);
}

std::unique_ptr<TSelectionList>
TSnapinComponentData::SelectionFromDataObject(IDataObject* dataObject) {
    STGMEDIUM medium{};
    if (GetDataGlobal(dataObject, gFormats.MultiSelectSnapins, &medium) != S_OK)
        return nullptr;
    struct TMediumGuard {
        STGMEDIUM& m;
        // The medium is released on every exit, since GetDataGlobal hands ownership to the caller.
        ~TMediumGuard() { rt::ReleaseStgMedium(&m); }
    } guard{medium};
    if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr)
        return nullptr;
    SIZE_T size = rt::GlobalSize(medium.hGlobal);
    auto* objects = static_cast<const SMMCDataObjects*>(rt::GlobalLock(medium.hGlobal));
    if (objects == nullptr)
        return nullptr;
    IDataObject* first = nullptr;
    // The first data object is read only if the block is large enough for the header and lists at
    // least one object.
    if (size >= sizeof(SMMCDataObjects) && objects->count != 0)
        first = objects->lpDataObject[0];
    // The block is unlocked before resolving the pointer. The data object stays referenced by the
    // medium until the guard releases it.
    rt::GlobalUnlock(medium.hGlobal);
    auto* list = dynamic_cast<TSelectionList*>(DataObjectToObject(first));
    if (list == nullptr || list->Entries.empty())
        return nullptr;
    auto result = std::make_unique<TSelectionList>();
    // The front entry is the shown scope item's cookie, as CollectSelection stores it first.
    result->Entries.push_back(list->Entries.front());
    return result;
}

TScopeItem* TSnapinComponentData::ScopeItemOf(IDataObject* dataObject) {
    return dynamic_cast<TScopeItem*>(DataObjectToObject(dataObject));
}

// Adds the context menu entries of the clicked scope item, or of the scope item behind a
// multi-selection, to the console menu.
HRESULT TSnapinComponentData::AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                                           LONG* allowed) {
    return ComBoundary([&]() -> HRESULT {
        if (callback == nullptr)
            return E_POINTER;
        std::vector<TScopeItem*> items;
        if (std::unique_ptr<TSelectionList> selection = SelectionFromDataObject(dataObject)) {
            // Selection entries are resolved as cookies, and only those that resolve to scope
            // items of this snap-in are kept.
            for (intptr_t entry : selection->Entries)
                if (auto* scope = dynamic_cast<TScopeItem*>(CookieToItem(entry)))
                    items.push_back(scope);
        } else if (TScopeItem* scope = ScopeItemOf(dataObject)) {
            items.push_back(scope);
        }
        HRESULT result = S_OK;
        for (TScopeItem* item : items) {
            TPopupMenu* menu = item->ContextMenu();
            if (menu == nullptr)
                continue;
            TMenuItem* top = menu->Items();
            for (int i = 0; i < top->Count(); ++i) {
                TMenuItem* entry = top->Items(i);
                // Captions are cut to at most 129 characters before the prefix is removed.
                std::string caption = entry->Caption().substr(0, 129);
                LONG insertion = CCM_INSERTIONPOINTID_PRIMARY_TOP;
                // A leading '+' files the entry under New and '!' under Tasks; the mark is
                // removed. For example, "+Add user" shows as "Add user" in New, and plain captions
                // go at the top.
                if (!caption.empty() && caption[0] == '+') {
                    insertion = CCM_INSERTIONPOINTID_PRIMARY_NEW;
                    caption.erase(0, 1);
                } else if (!caption.empty() && caption[0] == '!') {
                    insertion = CCM_INSERTIONPOINTID_PRIMARY_TASK;
                    caption.erase(0, 1);
                }
                std::u16string name = ToUtf16(caption);
                std::u16string hint = ToUtf16(entry->Hint());
                TMenuFlags flags = MenuItemFlags(*entry);
                CONTEXTMENUITEM cmi{};
                // name and hint outlive AddItem, which reads the pointers during the call.
                cmi.strName = name.data();
                cmi.strStatusBarText = hint.data();
                cmi.lCommandID = entry->Command();
                cmi.lInsertionPointID = insertion;
                cmi.fFlags = flags.flags;
                cmi.fSpecialFlags = flags.special;
                result = callback->AddItem(&cmi);
                // The first failed AddItem stops the inner loop, but later scope items are still
                // tried, and the last result is returned.
                if (FAILED(result))
                    break;
            }
        }
        return result;
    });
}

HRESULT TSnapinComponentData::Command(LONG commandId, IDataObject* dataObject) {
    return ComBoundary([&]() -> HRESULT {
        TScopeItem* item = ScopeItemOf(dataObject);
        if (item == nullptr || item->ContextMenu() == nullptr)
            return S_OK;
        TMenuItem* entry = item->ContextMenu()->FindItem(commandId, vcl::TFindItemKind::fkCommand);
        if (entry == nullptr)
            return S_OK;
        // Tag is set to the target item before Click so the handler can tell which scope item the
        // command is for.
        entry->Tag = item;
        entry->Click();
        return S_OK;
    });
}

HRESULT TSnapinComponentData::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                                  IDataObject* dataObject) {
    // The notify handle is freed on every exit, including exceptions, and after any
    // NotifyPropertyChange that uses it.
    struct TFreeHandle {
        LONG_PTR h;
        ~TFreeHandle() { FreeNotifyHandle(h); }
    } freeHandle{handle};
    // Always answers S_FALSE, so the console adds no pages. Properties are edited by the
    // OnScopeProperties handler instead.
    HRESULT hr = ComBoundary([&]() -> HRESULT {
        TScopeItem* item = ScopeItemOf(dataObject);
        if (item == nullptr || !item->OnScopeProperties)
            return S_FALSE;
        bool changed = false;
        item->OnScopeProperties(item, changed);
        // If the handler reports a change, the console is told, with the item handle as param.
        // That comes back to Notify as MMCN_PROPERTY_CHANGE.
        if (changed)
            NotifyPropertyChange(handle, item->Handle());
        return S_FALSE;
    });
    return hr;
}

// Offers properties only for scope items with a properties handler.
HRESULT TSnapinComponentData::QueryPagesFor(IDataObject* dataObject) {
    return ComBoundary([&]() -> HRESULT {
        TScopeItem* item = ScopeItemOf(dataObject);
        return item != nullptr && item->OnScopeProperties ? S_OK : S_FALSE;
    });
}

// --- TSnapinComponent ---

TSnapinComponent::TSnapinComponent(TSnapinComponentData* componentData)
    : FComponentData(componentData) {}

// Clears this view's slot instead of erasing it, so the indexes of later views, and the owner-data
// row ids keyed by them, stay valid.
TSnapinComponent::~TSnapinComponent() {
    FHandle.Leave();
    if (FComponentData != nullptr) {
        int index = FComponentData->ViewIndex(this);
        if (index >= 0)
            FComponentData->Components[static_cast<size_t>(index)] = nullptr;
    }
}

// Called when the component data dies first, so later calls in this view do not touch it.
void TSnapinComponent::ForgetComponentData() {
    FComponentData = nullptr;
}

// IConsole and IResultData are required and throw if missing. The header control is installed only
// if available, and the other interfaces are optional.
HRESULT TSnapinComponent::Initialize(IConsole* console) {
    return ComBoundary([&]() -> HRESULT {
        if (console == nullptr)
            com::OleCheck(E_POINTER);
        com::OleCheck(console->QueryInterface(mmc::IID_IConsole, Console.PutVoid()));
        Console->QueryInterface(mmc::IID_IConsole2, Console2.PutVoid());
        com::OleCheck(Console->QueryInterface(mmc::IID_IResultData, ResultData.PutVoid()));
        if (Console->QueryInterface(mmc::IID_IHeaderCtrl, HeaderCtrl.PutVoid()) == S_OK)
            Console->SetHeader(HeaderCtrl.Get());
        Console->QueryConsoleVerb(ConsoleVerb.Put());
        Console->QueryResultImageList(ResultImages.Put());
        return S_OK;
    });
}

HRESULT TSnapinComponent::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                                 LPARAM param) {
    return S_OK;
}

// Detaches the menu button and toolbar before releasing the control bar, then drops all console
// state. The slot in Components is cleared as the destructor does.
HRESULT TSnapinComponent::Destroy(MMC_COOKIE cookie) {
    return ComBoundary([&]() -> HRESULT {
        if (Controlbar) {
            if (MenuButton)
                Controlbar->Detach(MenuButton.Get());
            if (Toolbar)
                Controlbar->Detach(Toolbar.Get());
        }
        Console2.Reset();
        ResultData.Reset();
        ResultImages.Reset();
        Console.Reset();
        HeaderCtrl.Reset();
        ConsoleVerb.Reset();
        Controlbar.Reset();
        Toolbar.Reset();
        MenuButton.Reset();
        FOwnerDataRow.reset();
        OcxUnknown.Reset();
        FSelection.reset();
        ShownScopeItem = nullptr;
        ShownToolbarButtons = nullptr;
        ShownMainMenu = nullptr;
        MenuTarget = 0;
        if (FComponentData != nullptr) {
            int index = FComponentData->ViewIndex(this);
            if (index >= 0)
                FComponentData->Components[static_cast<size_t>(index)] = nullptr;
        }
        return S_OK;
    });
}

// Rebuilds the selection list. The first entry is the shown scope item's cookie, followed by one
// entry per selected result row. The scope entry comes first even when ResultData is missing.
void TSnapinComponent::CollectSelection() {
    if (FSelection == nullptr)
        FSelection = std::make_unique<TSelectionList>();
    FSelection->Entries.clear();
    FSelection->Entries.push_back(CookieOf(ShownScopeItem));
    if (!ResultData)
        return;
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STATE | RDI_PARAM;
    // Starting at -1 makes GetNextItem return the first selected row. Each call continues after
    // the previous nIndex.
    rdi.nIndex = -1;
    rdi.nState = LVIS_SELECTED;
    while (ResultData->GetNextItem(&rdi) == S_OK && rdi.nIndex != -1)
        FSelection->Entries.push_back(rdi.lParam != 0 ? rdi.lParam : rdi.nIndex);
}

HRESULT TSnapinComponent::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                          IDataObject** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        // Only a multi-select query refreshes the selection, so the data object built next can be
        // resolved to the current selection.
        if (IsSpecialCookie(cookie) && cookie == MMC_MULTI_SELECT_COOKIE)
            CollectSelection();
        auto* data = new TDataObject();
        data->DataType = type;
        data->Cookie = cookie;
        // Without component data, the class id and component data handle stay at their defaults.
        if (FComponentData != nullptr) {
            data->ClassID = FComponentData->Factory() != nullptr
                                ? FComponentData->Factory()->ClassID()
                                : GUID_NULL;
            data->ComponentData = FComponentData->Handle();
        }
        data->Component = Handle();
        return data->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(out));
    });
}

HRESULT TSnapinComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* options) {
    // Clears the out value. S_FALSE asks the console for its default list view.
    if (viewType != nullptr)
        *viewType = nullptr;
    return S_FALSE;
}

HRESULT TSnapinComponent::GetDisplayInfo(RESULTDATAITEM* item) {
    return S_OK;
}

HRESULT TSnapinComponent::CompareObjects(IDataObject* a, IDataObject* b) {
    return ComBoundary([&]() -> HRESULT { return CompareRecords(a, b); });
}

HRESULT TSnapinComponent::FindItem(mmc::RESULTFINDINFO* findInfo, int* found) {
    return S_FALSE;
}

// Forwards the console's cache range to the shown scope item's owner-data handler, if there is
// one.
HRESULT TSnapinComponent::CacheHint(int start, int end) {
    return ComBoundary([&]() -> HRESULT {
        if (ShownScopeItem != nullptr && ShownScopeItem->OnOwnerDataCacheHint)
            ShownScopeItem->OnOwnerDataCacheHint(ShownScopeItem, start, end);
        return S_OK;
    });
}

// Owner-data sorting is done by the scope item's handler. Without one, S_FALSE tells the console
// nothing was sorted.
HRESULT TSnapinComponent::SortItems(int column, DWORD options, LPARAM user) {
    return ComBoundary([&]() -> HRESULT {
        if (ShownScopeItem == nullptr || !ShownScopeItem->OnOwnerDataSort)
            return S_FALSE;
        ShownScopeItem->OnOwnerDataSort(ShownScopeItem, column, static_cast<int>(options));
        return S_OK;
    });
}

HRESULT TSnapinComponent::Compare(LPARAM user, MMC_COOKIE a, MMC_COOKIE b, int* result) {
    return S_OK;
}

HRESULT TSnapinComponent::AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                                       LONG* allowed) {
    return S_OK;
}

HRESULT TSnapinComponent::Command(LONG commandId, IDataObject* dataObject) {
    return S_OK;
}

HRESULT TSnapinComponent::SetControlbar(IControlbar* controlbar) {
    return S_OK;
}

HRESULT TSnapinComponent::ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    return S_OK;
}

HRESULT TSnapinComponent::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                              IDataObject* dataObject) {
    // The handle must still be freed even though no pages are added.
    FreeNotifyHandle(handle);
    return S_FALSE;
}

HRESULT TSnapinComponent::QueryPagesFor(IDataObject* dataObject) {
    return S_FALSE;
}

// Returns the one reused row object for owner-data lists. The row is refilled through OnOwnerData
// only when the scope item or row index differs from the last fetch in this view.
TResultItem* TSnapinComponent::OwnerDataItem(int rowIndex, TScopeItem* scopeItem) {
    int view = FComponentData == nullptr ? -1 : FComponentData->ViewIndex(this);
    if (FOwnerDataRow == nullptr)
        FOwnerDataRow = std::make_unique<TResultItem>(nullptr);
    TResultItem* row = FOwnerDataRow.get();
    // For example, asking twice for row 5 of the same item calls OnOwnerData once. UpdateItem's
    // SetViewId(-1) forces the next request to fetch again.
    if (row->OwnerScopeItem() == scopeItem && view >= 0 && row->GetViewId(view) == rowIndex)
        return row;
    row->SetOwnerScopeItem(scopeItem);
    // The row is cleared first, so fields the handler leaves alone do not keep the previous row's
    // values.
    row->SetText("");
    row->SubItems()->Clear();
    row->SetImageIndex(-1);
    if (view >= 0)
        row->SetViewId(view, rowIndex);
    row->SetLastView(view);
    // Fetching is true while the handler fills the row and false afterwards.
    TRestore<bool> fetching(row->Fetching, true, false);
    if (scopeItem != nullptr && scopeItem->OnOwnerData)
        scopeItem->OnOwnerData(scopeItem, row);
    return row;
}

// Drops every reference this view holds to item or its handle, so nothing points at it after it is
// destroyed.
void TSnapinComponent::ForgetScopeItem(TScopeItem* item, intptr_t handle) {
    if (ShownScopeItem == item)
        ShownScopeItem = nullptr;
    if (MenuTarget == handle)
        MenuTarget = 0;
    if (FSelection != nullptr && !FSelection->Entries.empty() &&
        FSelection->Entries.front() == handle)
        FSelection->Entries.clear();
    if (FOwnerDataRow != nullptr && FOwnerDataRow->OwnerScopeItem() == item)
        FOwnerDataRow->SetOwnerScopeItem(nullptr);
    // item must not be null here, since its button collections are read.
    if (ShownToolbarButtons == item->ToolbarButtons() ||
        ShownToolbarButtons == item->MultiselectToolbarButtons())
        ShownToolbarButtons = nullptr;
}

// --- Console helpers ---

void SyncScopeChildren(TSnapinComponent* view, TScopeItem* item) {
    if (view == nullptr || item == nullptr || !item->RefreshEnabled())
        return;
    TSnapinComponentData* data = view->ComponentData();
    if (data == nullptr || !data->NameSpace)
        return;
    mmc::IConsoleNameSpace2* ns = data->NameSpace.Get();
    struct TChild {
        HSCOPEITEM handle;
        bool kept;
    };
    std::vector<TChild> present;
    HSCOPEITEM child = 0;
    MMC_COOKIE cookie = 0;
    // Lists the console's current children of the node. If the first lookup fails, the list stays
    // empty and nothing is deleted.
    if (SUCCEEDED(ns->GetChildItem(item->ItemID, &child, &cookie))) {
        while (child != 0) {
            present.push_back({child, false});
            HSCOPEITEM next = 0;
            ns->GetNextItem(child, &next, &cookie);
            child = next;
        }
    }
    TScopeItems* children = item->ScopeItems();
    for (int i = 0; i < children->Count(); ++i) {
        TScopeItem* c = children->Items(i);
        auto found = std::find_if(present.begin(), present.end(),
                                  [&](const TChild& p) { return p.handle == c->ItemID; });
        // A child is kept only if it has a handle that the console still lists. For example, with
        // console children A, B and items A, C, C is inserted and B is deleted.
        if (c->ItemID != 0 && found != present.end()) {
            found->kept = true;
            continue;
        }
        SCOPEDATAITEM sdi = ScopeDataItem(*c, SDI_STR | SDI_PARAM | SDI_CHILDREN);
        sdi.cChildren = c->ScopeItems()->Count();
        sdi.relativeID = item->ItemID;
        // Only a successful insertion gives the child its console handle.
        c->ItemID = 0;
        // A failed insert leaves ItemID 0, so a later sync tries again.
        if (ns->InsertItem(&sdi) == S_OK)
            c->ItemID = sdi.ID;
    }
    // Deleting is true while console nodes are removed, and false after.
    TRestore<bool> deleting(view->Deleting, true, false);
    for (const TChild& p : present)
        if (!p.kept)
            ns->DeleteItem(p.handle, TRUE);
}

void UpdateResultItemInView(TSnapinComponent* view, int viewIndex, TResultItem* item) {
    if (view == nullptr || !view->ResultData)
        return;
    TScopeItem* owner = item->ScopeItem();
    // Owner-data rows are refreshed by row id, and the console asks the owner-data handler again
    // for the content.
    if (owner != nullptr && owner->OnOwnerData) {
        com::OleCheck(view->ResultData->UpdateItem(item->GetViewId(viewIndex)));
        return;
    }
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STR;
    rdi.itemID = item->GetViewId(viewIndex);
    // The text is left to a display callback. The image is sent only when an index is assigned.
    rdi.str = MMC_CALLBACK;
    if (item->ImageIndex() >= 0) {
        rdi.mask |= RDI_IMAGE;
        rdi.nImage = item->ImageIndex();
    }
    com::OleCheck(view->ResultData->SetItem(&rdi));
}

void SetResultItemState(TSnapinComponent* view, int viewIndex, TResultItem* item, UINT state) {
    if (view == nullptr || !view->ResultData)
        return;
    // Adds state to the row in the given view without removing any state.
    view->ResultData->ModifyItemState(0, item->GetViewId(viewIndex), state, 0);
}

// --- TSnapinAbout ---

TSnapinData* TSnapinAbout::EnsureSnapinData() {
    if (FSnapinData == nullptr)
        FSnapinData = CreateSnapinData();
    return FSnapinData;
}

// Shared body for the text getters. *text is cleared first and gets task memory on success; the
// console frees it.
HRESULT TSnapinAbout::VersionText(LPOLESTR* text, std::string (TSnapinData::*getter)() const) {
    if (text == nullptr)
        return E_POINTER;
    *text = nullptr;
    return ComBoundary([&]() -> HRESULT {
        *text = TaskMemString((EnsureSnapinData()->*getter)());
        return S_OK;
    });
}

HRESULT TSnapinAbout::GetSnapinDescription(LPOLESTR* text) {
    return VersionText(text, &TSnapinData::GetFileDescription);
}

HRESULT TSnapinAbout::GetProvider(LPOLESTR* text) {
    return VersionText(text, &TSnapinData::GetCompanyName);
}

HRESULT TSnapinAbout::GetSnapinVersion(LPOLESTR* text) {
    return VersionText(text, &TSnapinData::GetFileVersion);
}

HRESULT TSnapinAbout::GetSnapinImage(HICON* icon) {
    if (icon == nullptr)
        return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        // Looks up the icon named SNAPINICON in this module. Without it, the result is S_FALSE and
        // *icon is untouched.
        HICON loaded = rt::LoadIcon(res::ThisModule(), "SNAPINICON");
        if (loaded == nullptr)
            return S_FALSE;
        *icon = loaded;
        return S_OK;
    });
}

HRESULT TSnapinAbout::GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large,
                                           COLORREF* mask) {
    // All four outputs are required, and they are cleared before any work, so a failure leaves
    // them null.
    if (small == nullptr || smallOpen == nullptr || large == nullptr || mask == nullptr)
        return E_POINTER;
    *small = *smallOpen = *large = nullptr;
    *mask = 0x00EBEA7B;
    return ComBoundary([&]() -> HRESULT {
        TSnapinData* data = EnsureSnapinData();
        TScopeItem* root = data->ScopeItem();
        // Returns a copy of image index, or null when the list or index is missing. The console
        // receives copies and the lists keep their own bitmaps.
        auto copyOf = [](TImageList* list, int index) -> HBITMAP {
            if (list == nullptr || index < 0 || index >= list->Count())
                return nullptr;
            return rt::CopyBitmap(list->Image(index));
        };
        *small = copyOf(data->ScopeSmallImages(), root->ImageIndex());
        *smallOpen = copyOf(data->ScopeSmallImages(), root->OpenImageIndex);
        *large = copyOf(data->ScopeLargeImages(), root->ImageIndex());
        if (*large == nullptr)
            *large = rt::LoadBitmap(res::ThisModule(), 2);
        return S_OK;
    });
}

} // namespace pw::snapin
