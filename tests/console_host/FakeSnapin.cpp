/*
 * Implements a fake MMC snap-in for the console host tests, made of a class factory that makes
 * component data, component data that makes views (components), and data objects that name a
 * cookie and a context type. All of these share one TFakeState: they log each call into it as a
 * line such as "data.Notify ... done", keep the console interfaces they obtain there, and pass
 * notifications, commands, control bar events and property pages to optional callbacks in it,
 * returning their results. Data objects answer the MMC clipboard formats with fixed values, and
 * display names are built from lParam, so tests can compare exact strings.
 */
#include "FakeSnapin.h"

#include "platform/console/host/HostText.h"

#include <cstring>

namespace pw::host::test {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

// The cookie in decimal, e.g. 101 becomes "101".
std::string CookieName(MMC_COOKIE cookie) {
    return std::to_string(cookie);
}

namespace {

// The caller receives one added reference.
template <class T>
HRESULT Give(T* object, void** out) {
    object->AddRef();
    *out = object;
    return S_OK;
}

// A fake data object is named by its type and cookie, e.g. a result object with cookie 101 becomes
// "result:101"; anything not a fake, special data objects included, is "console".
std::string DataName(IDataObject* data) {
    if (data == nullptr)
        return "null";
    if (TFakeDataObject* fake = TFakeDataObject::From(data))
        return (fake->Type == CCT_SCOPE    ? "scope:"
                : fake->Type == CCT_RESULT ? "result:"
                                           : "mgr:") +
               CookieName(fake->Cookie);
    return "console";
}

// The stream writes into the caller's HGLOBAL; FALSE keeps the memory from being freed when the
// stream is released, so it stays with the medium.
HRESULT WriteMedium(STGMEDIUM* medium, const void* bytes, ULONG size) {
    ComPtr<IStream> stream;
    HRESULT hr = rt::CreateStreamOnHGlobal(medium->hGlobal, FALSE, stream.Put());
    if (hr != S_OK)
        return hr;
    ULONG written = 0;
    return stream->Write(bytes, size, &written);
}

// Copies the text with its terminating null at two bytes per character, in memory the caller frees
// with CoTaskMemFree.
HRESULT GiveString(const std::u16string& text, LPOLESTR* out) {
    auto* copy = static_cast<LPOLESTR>(rt::CoTaskMemAlloc((text.size() + 1) * 2));
    std::memcpy(copy, text.c_str(), (text.size() + 1) * 2);
    *out = copy;
    return S_OK;
}

} // namespace

// Special data objects are marker values rather than real objects, so they are turned away before
// any QueryInterface call.
TFakeDataObject* TFakeDataObject::From(IDataObject* data) {
    if (data == nullptr || IS_SPECIAL_DATAOBJECT(data))
        return nullptr;
    TFakeDataObject* fake = nullptr;
    if (data->QueryInterface(kIid, reinterpret_cast<void**>(&fake)) != S_OK)
        return nullptr;
    // Releases the reference QueryInterface added; the pointer returned is borrowed and lives only
    // as long as data does.
    fake->Release();
    return fake;
}

HRESULT TFakeDataObject::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    // kIid is what lets From recognize these objects among others.
    if (iid == kIid || iid == IID_IUnknown || iid == IID_IDataObject)
        return Give(static_cast<IDataObject*>(this), out);
    return E_NOINTERFACE;
}

// Each format is matched by its registered clipboard id; strings are written with their null, so
// "Fake" takes 10 bytes, and any other format gives DV_E_FORMATETC.
HRESULT TFakeDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    static const GUID kNodeType = {
        0x0BADC0DE, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
    CLIPFORMAT id = format->cfFormat;
    if (id == rt::RegisterClipboardFormatA(CCF_DISPLAY_NAME)) {
        std::u16string name = u"Fake";
        return WriteMedium(medium, name.c_str(), static_cast<ULONG>((name.size() + 1) * 2));
    }
    if (id == rt::RegisterClipboardFormatA(CCF_NODETYPE))
        return WriteMedium(medium, &kNodeType, 16);
    if (id == rt::RegisterClipboardFormatA(CCF_SZNODETYPE)) {
        std::u16string text = Utf8ToUtf16(rt::GuidToString(kNodeType));
        return WriteMedium(medium, text.c_str(), static_cast<ULONG>((text.size() + 1) * 2));
    }
    if (id == rt::RegisterClipboardFormatA(CCF_SNAPIN_CLASSID))
        return WriteMedium(medium, &kFakeClassId, 16);
    if (id == rt::RegisterClipboardFormatA(CCF_SNAPIN_PRELOADS)) {
        int32_t yes = TRUE;
        // Preloading is answered yes, as a 4-byte value.
        return WriteMedium(medium, &yes, 4);
    }
    return DV_E_FORMATETC;
}

// The component data

HRESULT TFakeComponentData::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IComponentData)
        return Give(static_cast<IComponentData*>(this), out);
    if (iid == IID_IExtendContextMenu)
        return Give(static_cast<IExtendContextMenu*>(this), out);
    if (iid == IID_IExtendPropertySheet)
        return Give(static_cast<IExtendPropertySheet*>(this), out);
    return E_NOINTERFACE;
}

HRESULT TFakeComponentData::Initialize(IUnknown* console) {
    FState.Log("data.Initialize");
    // Both interfaces are required; if either query fails the pointer stays null and Initialize
    // returns E_NOINTERFACE.
    console->QueryInterface(IID_IConsole, FState.console.PutVoid());
    console->QueryInterface(IID_IConsoleNameSpace2, FState.nameSpace.PutVoid());
    return FState.console && FState.nameSpace ? S_OK : E_NOINTERFACE;
}

HRESULT TFakeComponentData::CreateComponent(IComponent** out) {
    FState.Log("data.CreateComponent");
    // The new view goes to the caller with its creation reference and is also listed in views
    // until its Destroy removes it.
    auto* view = new TFakeComponent(FState);
    FState.views.push_back(view);
    *out = view;
    return S_OK;
}

HRESULT TFakeComponentData::Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg,
                                   LPARAM param) {
    // The call is logged before and after, so anything the callback triggers appears between the
    // two lines.
    FState.Log("data.Notify " + NotifyName(event) + " " + DataName(data) +
               " arg=" + std::to_string(arg) + " param=" + std::to_string(param));
    HRESULT hr = FState.onNotify ? FState.onNotify(false, data, event, arg, param) : S_OK;
    FState.Log("data.Notify " + NotifyName(event) + " done");
    return hr;
}

HRESULT TFakeComponentData::Destroy() {
    FState.Log("data.Destroy");
    // keepConsoleAtDestroy lets a test keep the console pointer after the snap-in is destroyed;
    // the namespace is always dropped.
    if (!FState.keepConsoleAtDestroy)
        FState.console = nullptr;
    FState.nameSpace = nullptr;
    return S_OK;
}

HRESULT TFakeComponentData::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                            IDataObject** out) {
    *out = new TFakeDataObject(cookie, type);
    return S_OK;
}

HRESULT TFakeComponentData::GetDisplayInfo(SCOPEDATAITEM* item) {
    // Static so the pointer stored in displayname stays valid after return, until the next call
    // overwrites it.
    static std::u16string text;
    text = u"item " + Utf8ToUtf16(std::to_string(item->lParam));
    if (item->mask & SDI_STR)
        item->displayname = text.data();
    return S_OK;
}

HRESULT TFakeComponentData::AddMenuItems(IDataObject* data, IContextMenuCallback* callback, LONG*) {
    FState.Log("data.AddMenuItems " + DataName(data));
    std::u16string name = u"Scope Thing", hint = u"does a thing";
    // Offers command 11 at the primary top insertion point, with flags set by the test in
    // commandFlags.
    CONTEXTMENUITEM item{
        name.data(), hint.data(), 11, CCM_INSERTIONPOINTID_PRIMARY_TOP, FState.commandFlags, 0};
    return callback->AddItem(&item);
}

HRESULT TFakeComponentData::Command(LONG id, IDataObject* data) {
    FState.Log("data.Command " + std::to_string(id) + " " + DataName(data));
    // The callback runs first, then the preset result is returned whatever the callback did.
    if (FState.onCommand)
        FState.onCommand(id);
    return FState.commandResult;
}

// A view

HRESULT TFakeComponent::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IComponent)
        return Give(static_cast<IComponent*>(this), out);
    if (iid == IID_IExtendContextMenu)
        return Give(static_cast<IExtendContextMenu*>(this), out);
    if (iid == IID_IExtendControlbar)
        return Give(static_cast<IExtendControlbar*>(this), out);
    if (iid == IID_IExtendPropertySheet)
        return Give(static_cast<IExtendPropertySheet*>(this), out);
    if (iid == IID_IResultDataCompare)
        return Give(static_cast<IResultDataCompare*>(this), out);
    return E_NOINTERFACE;
}

HRESULT TFakeComponent::Initialize(IConsole* console) {
    FState.Log("view.Initialize");
    // Failed queries leave their pointers null, and Initialize succeeds regardless.
    console->QueryInterface(IID_IConsole2, Console.PutVoid());
    console->QueryInterface(IID_IResultData, ResultData.PutVoid());
    console->QueryInterface(IID_IHeaderCtrl, Header.PutVoid());
    console->QueryConsoleVerb(Verbs.Put());
    return S_OK;
}

HRESULT TFakeComponent::Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    FState.Log("view.Notify " + NotifyName(event) + " " + DataName(data) +
               " arg=" + std::to_string(arg) + " param=" + std::to_string(param));
    HRESULT hr = FState.onNotify ? FState.onNotify(true, data, event, arg, param) : S_OK;
    FState.Log("view.Notify " + NotifyName(event) + " done");
    return hr;
}

HRESULT TFakeComponent::Destroy(MMC_COOKIE) {
    FState.Log("view.Destroy");
    // Removes this view from the shared list and drops every console interface it held.
    std::erase(FState.views, this);
    Console = nullptr;
    ResultData = nullptr;
    Header = nullptr;
    Verbs = nullptr;
    Controlbar = nullptr;
    return S_OK;
}

HRESULT TFakeComponent::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                        IDataObject** out) {
    FState.Log("view.QueryDataObject " + CookieName(cookie) +
               (type == CCT_SCOPE ? " scope" : " result"));
    *out = new TFakeDataObject(cookie, type);
    return S_OK;
}

// Answers with an empty view-type string and the options set in viewOptions.
HRESULT TFakeComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* options) {
    FState.Log("view.GetResultViewType " + CookieName(cookie));
    *options = FState.viewOptions;
    return GiveString(u"", viewType);
}

HRESULT TFakeComponent::GetDisplayInfo(RESULTDATAITEM* item) {
    // Records what was asked before answering, e.g. row 0 column 1 asking for text is logged as
    // "row 0 col 1 str".
    FState.displayAsked.push_back(
        "row " + std::to_string(item->nIndex) + " col " + std::to_string(item->nCol) +
        (item->mask & RDI_STR ? " str" : "") + (item->mask & RDI_IMAGE ? " image" : ""));
    static std::u16string text;
    // The text is built from lParam, not from the row index, so a row keeps its name when rows
    // move; it is static for the same lifetime reason as the scope names.
    text =
        Utf8ToUtf16("row " + std::to_string(item->lParam) + " col " + std::to_string(item->nCol));
    if (item->mask & RDI_STR)
        item->str = text.data();
    // A result row's image, when asked, is 40 and its index: no row is inserted with one so high.
    if ((item->mask & RDI_IMAGE) && !item->bScopeItem)
        item->nImage = 40 + item->nIndex;
    return S_OK;
}

HRESULT TFakeComponent::AddMenuItems(IDataObject* data, IContextMenuCallback* callback, LONG*) {
    FState.Log("view.AddMenuItems " + DataName(data));
    std::u16string name = u"Row Thing";
    // Offers command 21 at the primary task insertion point, with no hint text.
    CONTEXTMENUITEM item{name.data(), nullptr, 21, CCM_INSERTIONPOINTID_PRIMARY_TASK, 0, 0};
    return callback->AddItem(&item);
}

HRESULT TFakeComponent::Command(LONG id, IDataObject* data) {
    FState.Log("view.Command " + std::to_string(id) + " " + DataName(data));
    return S_OK;
}

HRESULT TFakeComponent::SetControlbar(IControlbar* bar) {
    FState.Log(std::string("bar.SetControlbar ") + (bar ? "bar" : "null"));
    // A null bar clears the stored control bar.
    Controlbar = ComPtr<IControlbar>(bar);
    return S_OK;
}

HRESULT TFakeComponent::ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    // A select event carries its data object in param; other events carry it in arg.
    std::string data = event == MMCN_SELECT ? DataName(reinterpret_cast<IDataObject*>(param))
                                            : DataName(reinterpret_cast<IDataObject*>(arg));
    FState.Log("bar.ControlbarNotify " + NotifyName(event) + " " + data +
               " arg=" + std::to_string(arg));
    return FState.onBar ? FState.onBar(event, arg, param) : S_OK;
}

HRESULT TFakeComponent::CreatePropertyPages(IPropertySheetCallback*, LONG_PTR handle,
                                            IDataObject* data) {
    FState.Log("view.CreatePropertyPages " + DataName(data));
    // With no callback, no pages are added and S_FALSE is returned.
    HRESULT hr = FState.onProperties ? FState.onProperties(handle, data) : S_FALSE;
    FState.Log("view.CreatePropertyPages done");
    return hr;
}

HRESULT TFakeComponent::Compare(LPARAM, MMC_COOKIE a, MMC_COOKIE b, int* result) {
    *result = a < b ? -1 : a > b ? 1 : 0;
    return S_OK;
}

HRESULT TFakeFactory::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IClassFactory)
        return Give(static_cast<IClassFactory*>(this), out);
    return E_NOINTERFACE;
}

HRESULT TFakeFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* data = new TFakeComponentData(FState);
    // The caller keeps whatever QueryInterface hands out; the following Release drops the creation
    // reference, leaving no reference when the query fails.
    HRESULT hr = data->QueryInterface(iid, out);
    data->Release();
    return hr;
}

} // namespace pw::host::test
