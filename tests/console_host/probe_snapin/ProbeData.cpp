/*
 * Implements the probe snap-in's data object and its component data. The data object answers the
 * console's clipboard-format questions by copying into blocks the caller already holds. The
 * component data builds a small scope tree of root, Alpha and Beta, reacts to notifications and
 * menu commands, and persists a tick counter. Initialize must run first: it takes the console and
 * namespace interfaces, loads scope images and starts a one-second timer that bumps FTicks.
 * Destroy stops that timer and drops the interfaces. Two data objects count as the same item when
 * both cookie and type match.
 */
#include "tests/console_host/probe_snapin/ProbeSnapin.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/text/Utf16.h"

#include <cstring>

namespace pw::probe {

using namespace pw::com;
using namespace pw::mmc;

namespace {

// Command ids handed to the console in AddMenuItems and matched again in Command.
constexpr LONG kNewThing = 1;
constexpr LONG kDoTask = 2;
constexpr LONG kAsk = 3;
// Result codes of the Ask dialog's two buttons.
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Copies size bytes into the caller's block, which must hold them.
HRESULT FillBlock(STGMEDIUM* medium, const void* data, size_t size) {
    // Only HGLOBAL media are filled, and a block smaller than size is refused rather than grown,
    // so the console must size it first; u"Probe" needs 12 bytes.
    if (medium->tymed != TYMED_HGLOBAL || rt::GlobalSize(medium->hGlobal) < size)
        return STG_E_MEDIUMFULL;
    void* target = rt::GlobalLock(medium->hGlobal);
    if (!target)
        return E_INVALIDARG;
    std::memcpy(target, data, size);
    rt::GlobalUnlock(medium->hGlobal);
    return S_OK;
}

HRESULT FillText(STGMEDIUM* medium, const std::u16string& text) {
    // The size counts the terminating zero: u"Probe" is 5 units plus one, times 2 bytes, giving
    // 12.
    return FillBlock(medium, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

} // namespace

void WriteProbeLine(const std::string& text) {
    rt::HostUi().WriteLine("probe: " + text);
}

HRESULT TProbeDataObject::Make(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                               std::vector<MMC_COOKIE> rows, IDataObject** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // *out is cleared first, so it stays null unless QueryInterface fills it.
    return (new TProbeDataObject(cookie, type, std::move(rows)))
        ->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(out));
}

HRESULT TProbeDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    // No medium is ever allocated here; formats are served only through GetDataHere into a block
    // the caller owns.
    return DV_E_FORMATETC;
}

HRESULT TProbeDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    if (!format || !medium)
        return E_POINTER;
    // Formats are matched by their registered name, not by their numeric id.
    std::string name = rt::GetClipboardFormatNameA(format->cfFormat);
    if (name == CCF_DISPLAY_NAME)
        return FillText(medium, u"Probe");
    if (name == CCF_SNAPIN_CLASSID)
        return FillBlock(medium, &kProbeClass, sizeof kProbeClass);
    if (name == CCF_SNAPIN_PRELOADS) {
        // A zero preload flag; Notify still logs MMCN_PRELOAD if it arrives.
        const int32_t preload = 0;
        return FillBlock(medium, &preload, sizeof preload);
    }
    if (name == CCF_NODETYPE)
        return FillBlock(medium, &kProbeNodeType, sizeof kProbeNodeType);
    if (name == CCF_SZNODETYPE)
        return FillText(medium, ToUtf16(rt::GuidToString(kProbeNodeType)));
    return DV_E_FORMATETC;
}

ComPtr<IProbeDataObject> ProbeData(IDataObject* dataObject) {
    ComPtr<IProbeDataObject> data;
    // Special data objects are not queried. The result is null for them and for any object that is
    // not a probe data object.
    if (!IS_SPECIAL_DATAOBJECT(dataObject))
        dataObject->QueryInterface(IProbeDataObject::kIid, data.PutVoid());
    return data;
}

HRESULT CompareProbeData(IDataObject* a, IDataObject* b) {
    ComPtr<IProbeDataObject> first = ProbeData(a), second = ProbeData(b);
    // S_FALSE also when either side is not a probe object, so foreign objects never compare equal.
    return first && second && first->Cookie() == second->Cookie() && first->Type() == second->Type()
               ? S_OK
               : S_FALSE;
}

HBITMAP MakeStrip(int count, int size) {
    // Neither colour is the magenta mask that LoadScopeImages passes, so no cell turns
    // transparent.
    static constexpr COLORREF kColours[] = {RGB(0x20, 0x60, 0xC0), RGB(0xC0, 0x40, 0x20)};
    // The strip is count cells wide: count 2 and size 16 give a 32 by 16 bitmap.
    HBITMAP strip = rt::CreateBitmap(count * size, size);
    for (int i = 0; i < count; ++i)
        rt::FillRect(strip, RECT{i * size, 0, (i + 1) * size, size}, kColours[i % 2]);
    return strip;
}

LPOLESTR TaskString(const std::u16string& text) {
    // The copy comes from CoTaskMemAlloc, so the receiver frees it with CoTaskMemFree; the result
    // is null if allocation fails.
    size_t bytes = (text.size() + 1) * sizeof(char16_t);
    auto* copy = static_cast<LPOLESTR>(rt::CoTaskMemAlloc(bytes));
    if (copy)
        std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

HRESULT TProbeComponentData::Initialize(IUnknown* console) {
    // Both interfaces are required; if either is missing, Initialize fails before any image or
    // timer is set up.
    if (!console || console->QueryInterface(IID_IConsole, FConsole.PutVoid()) != S_OK ||
        console->QueryInterface(IID_IConsoleNameSpace2, FNameSpace.PutVoid()) != S_OK)
        return E_NOINTERFACE;
    LoadScopeImages();
    // The callback captures this, so Destroy must kill the timer before the object goes away.
    FTimer = rt::SetTimer(1000, [this] { ++FTicks; });
    return S_OK;
}

void TProbeComponentData::LoadScopeImages() {
    ComPtr<IImageList> images;
    if (FConsole->QueryScopeImageList(images.Put()) != S_OK || !images)
        return;
    HBITMAP small = MakeStrip(2, 16), large = MakeStrip(2, 32);
    // The cells become scope images 0 and 1. The bitmaps are deleted straight after, so the image
    // list must take its own copy of the pixels.
    images->ImageListSetStrip(reinterpret_cast<LONG_PTR*>(small),
                              reinterpret_cast<LONG_PTR*>(large), 0, RGB(0xFF, 0, 0xFF));
    rt::DeleteObject(small);
    rt::DeleteObject(large);
}

HRESULT TProbeComponentData::CreateComponent(IComponent** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return (new TProbeComponent(this))
        ->QueryInterface(IID_IComponent, reinterpret_cast<void**>(out));
}

void TProbeComponentData::InsertChildren(HSCOPEITEM root) {
    // The root's console id is recorded on each expand so a later rename can push the new name to
    // it.
    FScope[kRootCookie].id = root;
    for (MMC_COOKIE cookie : {kAlphaCookie, kBetaCookie}) {
        // A child already present is skipped, so a deleted Beta comes back on the next expand of
        // the root.
        if (FScope.count(cookie))
            continue;
        SCOPEDATAITEM item{};
        item.mask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM | SDI_CHILDREN;
        // The name is asked for later through GetDisplayInfo, which looks up FScope by lParam.
        item.displayname = MMC_CALLBACK;
        item.nImage = item.nOpenImage = cookie == kAlphaCookie ? 1 : 0;
        item.lParam = cookie;
        item.relativeID = root;
        // An entry is recorded only when insertion succeeded, so FScope holds only items the
        // console knows.
        if (FNameSpace->InsertItem(&item) == S_OK)
            FScope[cookie] = {cookie == kAlphaCookie ? "Alpha" : "Beta", item.ID};
    }
}

HRESULT TProbeComponentData::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                                    LPARAM param) {
    // Handled before the data object lookup, since this event is answered without one; param is
    // logged.
    if (event == MMCN_PROPERTY_CHANGE) {
        WriteProbeLine("property change " + std::to_string(param));
        return S_OK;
    }
    ComPtr<IProbeDataObject> data = ProbeData(dataObject);
    // Only scope objects whose cookie is in FScope go on; anything else gets S_FALSE.
    if (!data || data->Type() != CCT_SCOPE || !FScope.count(data->Cookie()))
        return S_FALSE;
    MMC_COOKIE cookie = data->Cookie();
    switch (event) {
    case MMCN_EXPAND:
        // A nonzero arg means expanding rather than collapsing, and param is the root's
        // HSCOPEITEM.
        if (arg && cookie == kRootCookie)
            InsertChildren(param);
        return S_OK;
    case MMCN_DELETE:
        // Only Beta can be deleted; root and Alpha refuse with S_FALSE.
        if (cookie != kBetaCookie)
            return S_FALSE;
        FNameSpace->DeleteItem(FScope[cookie].id, TRUE);
        FScope.erase(cookie);
        return S_OK;
    case MMCN_RENAME: {
        // param is read as the new UTF-16 name. Only the root is refreshed through SetItem; other
        // items just update FScope.
        FScope[cookie].text = FromUtf16(reinterpret_cast<const char16_t*>(param));
        if (cookie == kRootCookie) {
            SCOPEDATAITEM item{};
            item.mask = SDI_STR;
            item.displayname = MMC_CALLBACK;
            item.ID = FScope[cookie].id;
            FNameSpace->SetItem(&item);
        }
        return S_OK;
    }
    case MMCN_PRELOAD:
        WriteProbeLine("preload");
        return S_OK;
    default:
        return S_FALSE;
    }
}

HRESULT TProbeComponentData::Destroy() {
    // FTimer is zeroed after KillTimer, so no stale handle remains.
    rt::KillTimer(FTimer);
    FTimer = 0;
    FNameSpace = nullptr;
    FConsole = nullptr;
    return S_OK;
}

HRESULT TProbeComponentData::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                             IDataObject** out) {
    // Scope data objects carry no rows.
    return TProbeDataObject::Make(cookie, type, {}, out);
}

HRESULT TProbeComponentData::GetDisplayInfo(SCOPEDATAITEM* item) {
    if (!item)
        return E_POINTER;
    if (item->mask & SDI_STR) {
        // FDisplay keeps the UTF-16 text alive after return, because displayname points into it;
        // the next call overwrites it.
        FDisplay = ToUtf16(ScopeText(item->lParam));
        item->displayname = FDisplay.data();
    }
    return S_OK;
}

std::string TProbeComponentData::ScopeText(MMC_COOKIE cookie) const {
    auto it = FScope.find(cookie);
    // An unknown cookie yields empty text, which is what a deleted Beta would show.
    return it == FScope.end() ? "" : it->second.text;
}

void TProbeComponentData::RenameRow(MMC_COOKIE row, const std::string& text) {
    // Only existing rows are renamed; an unknown id is ignored rather than added.
    if (FRows.count(row))
        FRows[row] = text;
}

HRESULT TProbeComponentData::AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                                          LONG* allowed) {
    ComPtr<IProbeDataObject> data = ProbeData(dataObject);
    // Result panes, foreign objects or a missing callback add nothing but still succeed.
    if (!data || data->Type() != CCT_SCOPE || !callback)
        return S_OK;
    struct Item {
        std::u16string caption;
        LONG command;
        LONG insertionPoint;
    };
    Item items[] = {{u"New Thing", kNewThing, CCM_INSERTIONPOINTID_PRIMARY_NEW},
                    {u"Do Task", kDoTask, CCM_INSERTIONPOINTID_PRIMARY_TASK},
                    {u"Ask", kAsk, CCM_INSERTIONPOINTID_PRIMARY_TOP}};
    for (Item& item : items) {
        // The caption points into items, which lives only until AddMenuItems returns.
        CONTEXTMENUITEM entry{item.caption.data(), nullptr, item.command,
                              item.insertionPoint, 0,       0};
        HRESULT hr = callback->AddItem(&entry);
        // The first failing AddItem stops the loop, leaving the entries already added in place.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT TProbeComponentData::Command(LONG commandId, IDataObject* dataObject) {
    switch (commandId) {
    case kNewThing: {
        ComPtr<IProbeDataObject> data = ProbeData(dataObject);
        // "?" stands in when the object is not a probe data object.
        WriteProbeLine("new thing under " + (data ? ScopeText(data->Cookie()) : "?"));
        return S_OK;
    }
    case kDoTask:
        WriteProbeLine("ticks " + std::to_string(FTicks));
        return S_OK;
    case kAsk: {
        rt::MessageRequest request;
        request.caption = "Probe";
        request.title = "Ask";
        request.text = "Go on?";
        request.type = rt::MessageRequest::Type::Confirmation;
        request.buttons = {{"&Yes", kIdYes}, {"&No", kIdNo}};
        request.defaultResult = kIdYes;
        request.escapeResult = kIdNo;
        // Any result other than kIdYes, including the escape result kIdNo, logs "answer no".
        WriteProbeLine(rt::HostUi().ShowMessage(request) == kIdYes ? "answer yes" : "answer no");
        return S_OK;
    }
    default:
        // Unknown command ids are rejected.
        return E_INVALIDARG;
    }
}

HRESULT TProbeComponentData::GetClassID(CLSID* classId) {
    if (!classId)
        return E_POINTER;
    *classId = kProbeClass;
    return S_OK;
}

HRESULT TProbeComponentData::Load(IStream* stream) {
    uint32_t ticks = 0;
    ULONG read = 0;
    // A short read counts as failure, and FTicks is left untouched.
    if (!stream || stream->Read(&ticks, sizeof ticks, &read) != S_OK || read != sizeof ticks)
        return E_UNEXPECTED;
    // Setting both counters to the loaded value marks the state as matching what was stored.
    FTicks = FSavedTicks = ticks;
    WriteProbeLine("loaded ticks " + std::to_string(ticks));
    return S_OK;
}

HRESULT TProbeComponentData::Save(IStream* stream, BOOL clearDirty) {
    ULONG written = 0;
    if (!stream || stream->Write(&FTicks, sizeof FTicks, &written) != S_OK ||
        written != sizeof FTicks)
        return E_UNEXPECTED;
    // With clearDirty false, FSavedTicks keeps its older value.
    if (clearDirty)
        FSavedTicks = FTicks;
    return S_OK;
}

HRESULT TProbeComponentData::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size)
        return E_POINTER;
    *size = sizeof FTicks;
    return S_OK;
}

void* TProbeComponentData::GetInterface(REFIID iid) {
    // IPersist is reached through IPersistStream, a two-step cast that picks one base; every other
    // id goes to TComImplements.
    if (iid == IID_IPersist)
        return static_cast<IPersist*>(static_cast<IPersistStream*>(this));
    return TComImplements::GetInterface(iid);
}

} // namespace pw::probe
