/*
 * Implements the snap-in's COM-boundary helpers. Exceptions become result codes after an error
 * box. HGLOBAL data is read from console data objects. Scope items get cookies and namespace
 * records, and notify handles are sent and freed. Framework image lists and menu items are turned
 * into console image strips and context-menu entries. SetImageListStrips builds a small and a
 * large strip per chunk of 32 with one shared mask, so the large strip's pixel decides it whenever
 * a large image was drawn.
 */
#include "snapin/ComBoundary.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/console/vcl/Dialogs.h"
#include "platform/text/Utf16.h"

#include <cstring>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;

namespace {

FORMATETC HGlobalFormat(CLIPFORMAT cf) {
    return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

} // namespace

// A task-memory copy of text as UTF-16 with its NUL (the console frees it).
LPOLESTR TaskMemString(const std::string& text) {
    std::u16string wide = ToUtf16(text);
    // The count includes the terminating NUL, so "ab" gives 3 OLECHARs, 6 bytes, and the memcpy
    // copies the NUL from c_str.
    size_t bytes = (wide.size() + 1) * sizeof(OLECHAR);
    auto* out = static_cast<LPOLESTR>(rt::CoTaskMemAlloc(bytes));
    if (out == nullptr)
        throw com::EOleSysError(E_OUTOFMEMORY, "Out of memory");
    std::memcpy(out, wide.c_str(), bytes);
    return out;
}

MMC_COOKIE CookieOf(const TScopeItem* item) {
    if (item == nullptr || item->SnapinData() == nullptr)
        return 0;
    // The root item and an item without snap-in data both give 0, so a cookie of 0 cannot tell
    // them apart.
    return item == item->SnapinData()->ScopeItem() ? 0 : item->Handle();
}

SCOPEDATAITEM ScopeDataItem(const TScopeItem& item, DWORD mask) {
    SCOPEDATAITEM sdi{};
    sdi.mask = mask;
    if (item.ImageIndex() >= 0) {
        // The image flags are set only for a non-negative index; the open image follows without a
        // test of its own.
        sdi.mask |= SDI_IMAGE | SDI_OPENIMAGE;
        sdi.nImage = item.ImageIndex();
        sdi.nOpenImage = item.OpenImageIndex;
    }
    // MMC_CALLBACK stores no text: the console asks for the display name later.
    sdi.displayname = MMC_CALLBACK;
    sdi.lParam = CookieOf(&item);
    return sdi;
}

// --- COM boundary and helpers ---

HRESULT HandleComException(const Exception& e) noexcept {
    if (dynamic_cast<const ESilentFailure*>(&e) != nullptr)
        return E_FAIL;
    // A failure of the box itself is swallowed so that the function keeps its noexcept promise.
    try {
        vcl::MessageDlg(e.what(), vcl::TMsgDlgType::mtError, {vcl::TMsgDlgBtn::mbOK}, 0);
    } catch (...) {
    }
    // Only a negative code passes through; S_OK, S_FALSE or any non-EOleSysError become
    // E_UNEXPECTED.
    if (auto* sys = dynamic_cast<const com::EOleSysError*>(&e))
        if (sys->ErrorCode() < 0)
            return sys->ErrorCode();
    return E_UNEXPECTED;
}

BOOL IsSpecialDataObject(const IDataObject* dataObject) {
    intptr_t value = reinterpret_cast<intptr_t>(dataObject);
    // A null pointer counts as special too: the range -10..0 is inclusive at both ends.
    return value >= -10 && value <= 0 ? TRUE : FALSE;
}

bool IsSpecialCookie(MMC_COOKIE cookie) {
    return cookie >= -10 && cookie <= -1;
}

HRESULT GetDataHereGlobal(IDataObject* dataObject, CLIPFORMAT cf, SIZE_T size, HGLOBAL* block) {
    *block = nullptr;
    if (dataObject == nullptr)
        return S_FALSE;
    HGLOBAL memory = rt::GlobalAlloc(GMEM_SHARE, size);
    if (memory == nullptr)
        return E_OUTOFMEMORY;
    FORMATETC format = HGlobalFormat(cf);
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = memory;
    HRESULT hr = dataObject->GetDataHere(&format, &medium);
    // The block reaches the caller only on exactly S_OK; S_FALSE and every other code free it.
    if (hr == S_OK)
        *block = memory;
    else
        rt::GlobalFree(memory);
    return hr;
}

HRESULT GetDataGlobal(IDataObject* dataObject, CLIPFORMAT cf, STGMEDIUM* medium) {
    *medium = STGMEDIUM{};
    if (dataObject == nullptr)
        return S_FALSE;
    FORMATETC format = HGlobalFormat(cf);
    return dataObject->GetData(&format, medium);
}

HRESULT NotifyPropertyChange(LONG_PTR handle, LPARAM param) {
    // The OleInitialize result is what is returned, so a failed node-manager creation or Notify
    // still reports success.
    HRESULT hr = rt::OleInitialize(nullptr);
    if (FAILED(hr))
        return hr;
    ComPtr<mmc::INodeManagerNotify> manager;
    if (rt::CoCreateInstance(mmc::CLSID_NodeManager, nullptr, 3, mmc::IID_INodeManagerNotify,
                             manager.PutVoid()) == S_OK &&
        manager)
        manager->Notify(handle, param);
    // The interface is released before OleUninitialize, while COM is still initialised.
    manager.Reset();
    rt::OleUninitialize();
    return hr;
}

void QueryConsole(IUnknown* console, ComPtr<mmc::IConsole>& console1,
                  ComPtr<mmc::IConsole2>& console2) {
    if (console == nullptr)
        com::OleCheck(E_POINTER);
    com::OleCheck(console->QueryInterface(mmc::IID_IConsole, console1.PutVoid()));
    // The IConsole2 query's result is ignored; console2 stays empty when the console lacks it.
    console1->QueryInterface(mmc::IID_IConsole2, console2.PutVoid());
}

HRESULT FreeNotifyHandle(LONG_PTR handle) {
    if (handle == 0)
        return E_INVALIDARG;
    auto block = reinterpret_cast<HGLOBAL>(handle);
    if (!rt::GlobalIsLive(block, 16))
        return E_FAIL;
    rt::GlobalFree(block);
    return S_OK;
}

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

HBITMAP BuildImageStrip(TImageList* list, int start, int count, COLORREF& mask, int size) {
    // This mask stands when no cell of the strip is drawn.
    mask = 0x563412;
    HBITMAP strip = rt::CreateBitmap(size * count, size);
    if (strip == nullptr)
        return nullptr;
    for (int i = start; i < start + count; ++i) {
        HBITMAP cell = rt::CreateBitmap(size, size);
        rt::FillRect(cell, RECT{0, 0, size, size}, RGB(255, 255, 255));
        bool drawn = list != nullptr && list->GetBitmap(i, cell);
        int x = size * (i - start);
        rt::StretchDraw(strip, RECT{x, 0, x + size, size}, cell);
        rt::DeleteObject(cell);
        if (drawn)
            mask = rt::GetPixel(strip, 0, size - 1);
    }
    return strip;
}

void SetImageListStrips(IImageList* imageList, TImageList* small, TImageList* large) {
    if (imageList == nullptr || (small == nullptr && large == nullptr))
        return;
    // The larger count is taken, so the shorter list gets blank cells: 20 small and 40 large
    // images give strips of 40.
    int count =
        std::max(small == nullptr ? 0 : small->Count(), large == nullptr ? 0 : large->Count());
    // For 70 images the chunks start at 0, 32 and 64, with n of 32, 32 and 6.
    for (int start = 0; start < count; start += 32) {
        int n = std::min(32, count - start);
        COLORREF mask = 0;
        HBITMAP smallStrip = BuildImageStrip(small, start, n, mask, 16);
        HBITMAP largeStrip = BuildImageStrip(large, start, n, mask, 32);
        try {
            com::OleCheck(imageList->ImageListSetStrip(reinterpret_cast<LONG_PTR*>(smallStrip),
                                                       reinterpret_cast<LONG_PTR*>(largeStrip),
                                                       start, mask));
        } catch (...) {
            // Both bitmaps are deleted here before the failure goes on up; on success they are
            // deleted after the call.
            rt::DeleteObject(smallStrip);
            rt::DeleteObject(largeStrip);
            throw;
        }
        rt::DeleteObject(smallStrip);
        rt::DeleteObject(largeStrip);
    }
}

// Adds one top-level menu item to the console's context menu: a first "+" puts it at the
// New point, a first "!" at the Tasks point (the mark removed), else at the top.
HRESULT AddContextMenuItem(const TMenuItem& entry, IContextMenuCallback* callback) {
    // The cap of 129 applies before a mark is removed, so a marked caption keeps at most 128
    // characters.
    std::string caption = entry.Caption().substr(0, 129);
    LONG insertion = CCM_INSERTIONPOINTID_PRIMARY_TOP;
    if (!caption.empty() && caption[0] == '+') {
        insertion = CCM_INSERTIONPOINTID_PRIMARY_NEW;
        caption.erase(0, 1);
    } else if (!caption.empty() && caption[0] == '!') {
        insertion = CCM_INSERTIONPOINTID_PRIMARY_TASK;
        caption.erase(0, 1);
    }
    // name and hint must stay alive until AddItem returns, because cmi points into their buffers.
    std::u16string name = ToUtf16(caption);
    std::u16string hint = ToUtf16(entry.Hint());
    TMenuFlags flags = MenuItemFlags(entry);
    CONTEXTMENUITEM cmi{};
    cmi.strName = name.data();
    cmi.strStatusBarText = hint.data();
    cmi.lCommandID = entry.Command();
    cmi.lInsertionPointID = insertion;
    cmi.fFlags = flags.flags;
    cmi.fSpecialFlags = flags.special;
    return callback->AddItem(&cmi);
}

} // namespace pw::snapin
