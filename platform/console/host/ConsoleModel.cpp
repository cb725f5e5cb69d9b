/*
 * Hosts one snap-in for a script-driven console. The model loads its module, creates the component
 * data and one component per view, and keeps a mirror of the scope tree in FNodes keyed by scope
 * handle. It drives selection, menus, verbs, control bars, property sheets and persistence by
 * notifying the snap-in, and writes a transcript line for each step. Calls into the snap-in are
 * wrapped in a TSnapinCall on FCalls. Work that must wait until the snap-in returns, such as a
 * selection or a property change, is posted to FCalls. Close and the destructor release the views
 * before the component data and report growth in resources measured against a baseline taken at
 * load.
 */
#include "platform/console/host/ConsoleModel.h"

#include "platform/console/host/ConsoleObjects.h"
#include "platform/console/host/HostText.h"
#include "platform/console/host/SavedConsole.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/files/FileIO.h"

#include <algorithm>
#include <cstring>

namespace pw::host {

namespace rt = pw::rt;

namespace {

// Every insertion point of a context menu may be used.
constexpr LONG kInsertionAllowed = 0x0F;

// What a property-change handle names, in its block (at least 16 bytes, as the snap-in checks).
struct TNotifyTarget {
    // 0 or 1, chosen by RunVerb from whether the sheet was opened for the scope pane.
    int32_t toView; // 0: the component data, 1: a view
    // The view whose component receives the change when toView is 1. NodeManagerNotify looks it up
    // again when the posted work runs.
    int32_t viewNumber;
    int32_t scope; // the change is about a scope item
    // Must equal kNotifyMagic, or NodeManagerNotify rejects the handle with E_INVALIDARG.
    int32_t magic;
};
// Written into every block RunVerb hands out and compared when a handle comes back. It has no
// other use in this file.
constexpr int32_t kNotifyMagic = 0x4E4F5459;
// RunVerb allocates these blocks, and Close and NodeManagerNotify check them, with
// sizeof(TNotifyTarget), so the layout must stay at the 16 bytes named above.
static_assert(sizeof(TNotifyTarget) == 16);

// 32-bit FNV-1a over the bytes, using the standard offset basis and prime. DumpImages prints it as
// a short fingerprint of an image's pixels. An empty vector yields the offset basis unchanged.
uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

// FCalls and FModule are built from FTranscript, so the transcript must be declared before them
// for this initializer order to hold. The node-manager class object is registered with the
// runtime, and its cookie is kept so the destructor can revoke it.
TConsoleModel::TConsoleModel(TLineSink sink)
    : FTranscript(std::move(sink)), FCalls(FTranscript), FModule(FCalls, FTranscript) {
    FNodeManagerFactory = new TNodeManagerFactory(this, this);
    FNodeManagerCookie = rt::CoRegisterClassObject(CLSID_NodeManager, FNodeManagerFactory);
}

// Closes any snap-in or module without keeping it loaded. Errors are swallowed because a
// destructor must not throw. Then the node-manager registration is revoked, and the factory is
// orphaned before its reference is dropped.
TConsoleModel::~TConsoleModel() {
    try {
        if (HasSnapin() || FModule.IsLoaded())
            Close(false);
    } catch (...) {
    }
    if (FNodeManagerCookie)
        rt::CoRevokeClassObject(FNodeManagerCookie);
    FNodeManagerFactory->Orphan();
    FNodeManagerFactory->Release();
    // Objects the snap-in never released: nothing can call them once the module is gone.
    std::vector<THostObject*> left = std::move(FObjects);
    for (THostObject* object : left) {
        object->Orphan();
        // An object is deleted only when the module is neither loaded nor kept loaded. Otherwise
        // it is orphaned and left alive.
        if (!FModule.IsLoaded() && !FModule.WasKeptLoaded())
            object->DeleteOrphan();
    }
}

void TConsoleModel::Line(std::string_view text) {
    FTranscript.Line(text);
}

// Tracked objects have their reference counts summed by Close and are orphaned by the destructor.
void TConsoleModel::Track(THostObject* object) {
    FObjects.push_back(object);
}

void TConsoleModel::Untrack(THostObject* object) {
    // std::erase removes every occurrence of the pointer, so one Untrack undoes repeated Tracks.
    std::erase(FObjects, object);
}

// Logs only failing results. S_FALSE and other success codes pass without a line.
void TConsoleModel::CheckedNotify(const char* what, HRESULT hr) {
    if (FAILED(hr))
        Line(std::string(what) + " -> " + HResultName(hr));
}

// Module

void TConsoleModel::LoadModule(const std::string& path) {
    FModule.Load(path);
    // The leak baseline is taken right after the load, so Close and DumpState report only growth
    // from this point on.
    FLeakCheck.TakeBaseline();
    if (onModuleLoaded)
        onModuleLoaded(FModule.Path());
    Line("loaded " + FModule.Path());
}

// Requires a loaded module and no snap-in yet. Without a class id, the module's registered snap-in
// is used. The instance comes from the module's class factory with no persisted stream.
void TConsoleModel::AddSnapin(std::optional<CLSID> clsid) {
    if (!FModule.IsLoaded())
        throw EHostError("no module loaded");
    if (HasSnapin())
        throw EHostError("a snap-in is added already");
    // The optional is filled in place, so the following check covers both a missing argument and a
    // module with no registration.
    if (!clsid)
        clsid = FModule.RegisteredSnapin();
    if (!clsid)
        throw EHostError("no registered snap-in in " + FModule.Path());
    ComPtr<IClassFactory> factory;
    FModule.Factory(*clsid, &factory);
    CreateSnapin(factory.Get(), *clsid, false, false, {});
}

// For a factory supplied from inside this process instead of a loaded module. FInProcess lets
// Close still produce a leak report although no module is loaded.
void TConsoleModel::AddSnapinFromFactory(IClassFactory* factory, const CLSID& clsid) {
    if (HasSnapin())
        throw EHostError("a snap-in is added already");
    FLeakCheck.TakeBaseline();
    FInProcess = true;
    CreateSnapin(factory, clsid, false, false, {});
}

namespace {

// Reads one format of a data object through GetDataHere into a moveable block of size bytes.
std::optional<std::string> DataHere(TCallQueue& calls, IDataObject* data, const char* format,
                                    size_t size, HRESULT* result) {
    // GetDataHere writes into a medium the caller supplies, so the host allocates a movable,
    // shared global block of exactly size bytes for the named clipboard format.
    FORMATETC fmt{rt::RegisterClipboardFormatA(format), nullptr, DVASPECT_CONTENT, -1,
                  TYMED_HGLOBAL};
    HGLOBAL block = rt::GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, size);
    if (block == nullptr)
        throw EHostError("out of memory");
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    HRESULT hr;
    {
        TSnapinCall call(calls);
        hr = data->GetDataHere(&fmt, &medium);
    }
    // The raw result is handed back even when no bytes are read, so a caller can log why a format
    // is missing.
    if (result)
        *result = hr;
    std::optional<std::string> bytes;
    // Only S_OK yields bytes. They span the whole block, so a 256-byte display-name block gives
    // 256 bytes whatever the string's length.
    if (hr == S_OK) {
        const void* p = rt::GlobalLock(block);
        if (p)
            bytes = std::string(static_cast<const char*>(p), rt::GlobalSize(block));
        rt::GlobalUnlock(block);
    }
    // The block is freed here after any read. The medium is never released through the runtime, so
    // the host alone owns the block.
    rt::GlobalFree(block);
    return bytes;
}

// The bytes are copied into a u16string of half their count. A 256-byte block gives 128 code
// units, and an odd trailing byte is dropped.
std::string Utf16Bytes(const std::string& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return Utf16ToUtf8(text.c_str(), text.size());
}

} // namespace

// The order is: create the component data, read its manager-time data (display name, class,
// preload) when not opened from a file, initialize it with the scope console, load the persisted
// stream when opened from a file, create the root node, and open the first view.
void TConsoleModel::CreateSnapin(IClassFactory* factory, const CLSID& clsid, bool fromConsoleFile,
                                 bool preload, const std::string& persisted) {
    ComPtr<IComponentData> data;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = factory->CreateInstance(nullptr, IID_IComponentData, data.PutVoid());
    }
    // S_OK with a null pointer is treated as a failure too.
    if (hr != S_OK || !data)
        throw EHostError("CreateInstance IComponentData -> " + HResultName(hr));
    FClassId = clsid;
    FPreload = preload;
    std::optional<std::string> displayName;
    // Read only for a fresh snap-in, since a console file already carries the class and the
    // preload flag.
    if (!fromConsoleFile) {
        ComPtr<IDataObject> manager;
        {
            TSnapinCall call(FCalls);
            hr = data->QueryDataObject(0, CCT_SNAPIN_MANAGER, manager.Put());
        }
        if (hr == S_OK && manager) {
            if (auto bytes = DataHere(FCalls, manager.Get(), CCF_DISPLAY_NAME, 256, nullptr))
                displayName = Utf16Bytes(*bytes);
            // The reported class only produces a log line on mismatch. The host keeps the id it
            // was asked to create.
            if (auto bytes = DataHere(FCalls, manager.Get(), CCF_SNAPIN_CLASSID, 16, nullptr);
                bytes && bytes->size() >= 16) {
                CLSID reported;
                std::memcpy(&reported, bytes->data(), 16);
                if (!(reported == clsid))
                    Line("snapin reports class " + rt::GuidToString(reported));
            }
            if (auto bytes = DataHere(FCalls, manager.Get(), CCF_SNAPIN_PRELOADS, 4, nullptr);
                bytes && bytes->size() >= 4) {
                int32_t value = 0;
                std::memcpy(&value, bytes->data(), 4);
                // Any non-zero 32-bit value means preload.
                FPreload = value != 0;
            }
        } else {
            Line("snapin manager data object -> " + HResultName(hr));
        }
    }
    // From here on, a failure must go through ReleaseSnapin, which undoes the scope console and
    // image list created next.
    FComponentData = data;
    FScopeConsole = new TScopeConsole(this, this, this);
    FScopeImages = new TImageList(this, "images scope");
    {
        TSnapinCall call(FCalls);
        hr = FComponentData->Initialize(static_cast<IConsole2*>(FScopeConsole));
    }
    if (FAILED(hr)) {
        ReleaseSnapin();
        throw EHostError("IComponentData.Initialize -> " + HResultName(hr));
    }
    if (fromConsoleFile) {
        ComPtr<IPersistStream> persist;
        {
            TSnapinCall call(FCalls);
            hr = FComponentData.As(&persist);
        }
        if (!persist) {
            ReleaseSnapin();
            throw EHostError("the snap-in has no IPersistStream");
        }
        // The persisted bytes are copied into a new movable block. CreateStreamOnHGlobal with TRUE
        // gives that block to the stream, which frees it when released.
        HGLOBAL block = rt::GlobalAlloc(GMEM_MOVEABLE, persisted.size());
        if (void* p = rt::GlobalLock(block)) {
            std::memcpy(p, persisted.data(), persisted.size());
            rt::GlobalUnlock(block);
        }
        ComPtr<IStream> stream;
        rt::CreateStreamOnHGlobal(block, TRUE, stream.Put());
        {
            TSnapinCall call(FCalls);
            hr = persist->Load(stream.Get());
        }
        // A failed Load is only logged, and the snap-in stays attached.
        Line("IPersistStream.Load -> " + HResultName(hr));
    }
    // ResolvePath and DumpTree start at handle 1, which is the root's id when the counter starts
    // at 1, as ReleaseSnapin leaves it.
    TScopeNode root;
    root.id = FNextScopeId++;
    FNodes[root.id] = root;
    ComPtr<IDataObject> rootData = ScopeDataObject(root.id);
    // When opened from a file no manager name was read, so the root's own data object supplies the
    // name.
    if (!displayName && rootData)
        if (auto bytes = DataHere(FCalls, rootData.Get(), CCF_DISPLAY_NAME, 256, nullptr))
            displayName = Utf16Bytes(*bytes);
    // A missing name is stored as empty text, not left unset, so ScopeText never asks
    // GetDisplayInfo about the root.
    FNodes[root.id].text = Utf8ToUtf16(displayName.value_or(""));
    ++FSnapinsStarted;
    Line("snapin " + rt::GuidToString(clsid) + " " + Quote(displayName.value_or("")) +
         " preload=" + std::to_string(FPreload));
    Line("ns static #" + std::to_string(root.id));
    if (rootData) {
        HRESULT typeResult = S_OK;
        auto type = DataHere(FCalls, rootData.Get(), CCF_NODETYPE, 16, &typeResult);
        auto text = DataHere(FCalls, rootData.Get(), CCF_SZNODETYPE, kSzNodeTypeBytes, nullptr);
        if (type && type->size() >= 16) {
            GUID guid;
            std::memcpy(&guid, type->data(), 16);
            Line("nodetype " + rt::GuidToString(guid) + " " + Quote(text ? Utf16Bytes(*text) : ""));
        } else {
            Line("nodetype -> " + HResultName(typeResult));
        }
    }
    // Preload is sent only when reopening a saved console whose flag is set, with the root handle
    // as argument.
    if (fromConsoleFile && FPreload) {
        hr = NotifyData(rootData.Get(), MMCN_PRELOAD, root.id, 0);
        Line("PRELOAD -> " + HResultName(hr));
    }
    // A snap-in starts with one view. After ReleaseSnapin, FActiveView is -1, so this view becomes
    // the active one.
    NewView();
}

// Tears down in reverse of creation. Each view's component is destroyed before the component data.
// Then the component data is destroyed and released, then the host's scope console and image list,
// and finally the node mirror and counters are reset.
void TConsoleModel::ReleaseSnapin() {
    while (!FViews.empty())
        CloseViewAt(0);
    // FCalls is cleared before and after Destroy, so anything queued during the views' teardown or
    // during Destroy is discarded along with them.
    FCalls.Clear();
    FLastMenu.clear();
    // The clipboard holds a data object of this snap-in, so it is dropped with the snap-in.
    FClipboard = nullptr;
    if (FComponentData) {
        HRESULT hr;
        {
            TSnapinCall call(FCalls);
            hr = FComponentData->Destroy();
        }
        CheckedNotify("IComponentData.Destroy", hr);
        // The last host reference to the component data is dropped inside a snap-in call, because
        // releasing it can run the snap-in's code.
        TSnapinCall call(FCalls);
        FComponentData = nullptr;
    }
    FCalls.Clear();
    if (FScopeConsole)
        FScopeConsole->Release();
    if (FScopeImages)
        FScopeImages->Release();
    FScopeConsole = nullptr;
    FScopeImages = nullptr;
    FNodes.clear();
    FRetitled.clear(); // handles of the released snap-in's items
    // Handle numbering restarts, so the next snap-in's root is #1 again.
    FNextScopeId = 1;
    FActiveView = -1;
}

// Returns an empty report when neither a module nor an in-process snap-in was loaded. Otherwise
// the report holds resource growth since the baseline, live property-change handles, whether the
// module refuses to unload, and the references still held on tracked objects. The module is then
// unloaded or kept as asked.
TLeakReport TConsoleModel::Close(bool keepLoaded) {
    if (HasSnapin())
        ReleaseSnapin();
    TLeakReport report;
    // Nothing was loaded, so there is no baseline to compare against.
    if (!FModule.IsLoaded() && !FInProcess)
        return report;
    FInProcess = false;
    report = FLeakCheck.Growth();
    // Each handle from RunVerb that is still a live block of the target's size counts as one
    // handle the snap-in never freed.
    for (HGLOBAL handle : FNotifyHandles)
        if (rt::GlobalIsLive(handle, sizeof(TNotifyTarget)))
            ++report.notify;
    FNotifyHandles.clear();
    if (FModule.IsLoaded())
        report.objects = FModule.CanUnloadNow() ? 0 : 1;
    for (THostObject* object : FObjects)
        report.refs += object->RefCount();
    Line(report.Text());
    FModule.Unload(keepLoaded);
    return report;
}

// Views

TView* TConsoleModel::FindView(int number) {
    // Linear search by view number. Numbers are not positions, since closing a view shifts the
    // vector.
    for (auto& view : FViews)
        if (view->number == number)
            return view.get();
    return nullptr;
}

TView& TConsoleModel::View(int number) {
    // A negative number means the active view. The error then says no view is open instead of
    // naming a number.
    TView* view = FindView(number < 0 ? FActiveView : number);
    if (view == nullptr)
        throw EHostError(number < 0 ? "no view open" : "no view " + ViewName(number));
    return *view;
}

void TConsoleModel::RequireSnapin() const {
    // A snap-in counts as added exactly while the component data pointer is set.
    if (!FComponentData)
        throw EHostError("no snap-in added");
}

// The view's host objects are created and the view is pushed before CreateComponent. On a failure,
// CloseViewAt at the last position releases them the same way a normal close does.
int TConsoleModel::NewView() {
    RequireSnapin();
    auto view = std::make_unique<TView>();
    // View numbers only grow, and ReleaseSnapin does not reset them, so a number is never reused
    // within one model.
    int number = FNextViewNumber++;
    view->number = number;
    view->console = new TViewConsole(this, this, this, number);
    view->verbs = new TConsoleVerbs(this, this, number);
    view->resultImages = new TImageList(this, ViewName(number) + " images result");
    view->controlbar = new TControlbar(this, number);
    // A reference taken before the move, since the unique_ptr is consumed by push_back.
    TView& added = *view;
    FViews.push_back(std::move(view));
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = FComponentData->CreateComponent(added.component.Put());
    }
    if (hr != S_OK || !added.component) {
        CloseViewAt(FViews.size() - 1);
        throw EHostError("CreateComponent -> " + HResultName(hr));
    }
    {
        TSnapinCall call(FCalls);
        hr = added.component->Initialize(static_cast<IConsole2*>(added.console));
    }
    if (FAILED(hr)) {
        CloseViewAt(FViews.size() - 1);
        throw EHostError("IComponent.Initialize -> " + HResultName(hr));
    }
    {
        TSnapinCall call(FCalls);
        // A component that also extends the control bar gets this view's control bar. A failure
        // there is only logged.
        added.component.As(&added.controlbarOwner);
        if (added.controlbarOwner)
            CheckedNotify("SetControlbar", added.controlbarOwner->SetControlbar(added.controlbar));
    }
    Line("view " + ViewName(number) + " opened");
    // The first view opened becomes active without an activate notification.
    if (FActiveView < 0)
        FActiveView = number;
    return number;
}

void TConsoleModel::CloseView(int number) {
    for (size_t i = 0; i < FViews.size(); ++i)
        if (FViews[i]->number == number) {
            // Read before CloseViewAt, which changes FActiveView.
            const bool wasActive = FActiveView == number;
            CloseViewAt(i);
            // As the console does: a remaining view becomes the active one, and hears of it.
            if (wasActive && !FViews.empty()) {
                // Reset first because CloseViewAt already made the front view active, and
                // ActivateView returns early for the active view. With -1, no old view gets a
                // deactivate call either.
                FActiveView = -1;
                ActivateView(FViews.front()->number);
            }
            return;
        }
    throw EHostError("no view " + ViewName(number));
}

void TConsoleModel::CloseViewAt(size_t position) {
    TView& view = *FViews[position];
    // Copied because erasing below destroys the TView, while the number is still needed for the
    // log line and the active-view check.
    int number = view.number;
    if (view.component) {
        // The pane's data object is moved out and the selection cleared before the closing SHOW,
        // so the view holds neither while its component is torn down.
        ComPtr<IDataObject> pane = std::move(view.paneData);
        view.selection = TSelection{};
        // SHOW with arg 0 tells the component its item leaves the pane. It is skipped when the
        // shown item was deleted, since its cookie is gone.
        if (view.shown && FNodes.count(view.shown) && pane)
            CheckedNotify("SHOW", NotifyView(view, pane.Get(), MMCN_SHOW, 0, view.shown));
        // Detaching the control bar, Destroy, and the final release of the component happen within
        // this one snap-in call.
        TSnapinCall call(FCalls);
        if (view.controlbarOwner)
            CheckedNotify("SetControlbar", view.controlbarOwner->SetControlbar(nullptr));
        CheckedNotify("IComponent.Destroy", view.component->Destroy(0));
        view.controlbarOwner = nullptr;
        view.component = nullptr;
    }
    // The host's objects for the view are released only after the component is gone. The control
    // bar drops its controls first.
    view.controlbar->ReleaseControls();
    view.controlbar->Release();
    view.console->Release();
    view.verbs->Release();
    view.resultImages->Release();
    FViews.erase(FViews.begin() + static_cast<std::ptrdiff_t>(position));
    Line("view " + ViewName(number) + " closed");
    // Falls back to the front view without notifying it. CloseView does the notifying when the
    // closed view was the active one.
    if (FActiveView == number)
        FActiveView = FViews.empty() ? -1 : FViews.front()->number;
}

void TConsoleModel::ActivateView(int number) {
    TView& view = View(number);
    // View() runs first, so an unknown number throws before anything changes.
    if (FActiveView == number)
        return;
    // The old view hears it loses activation (arg 0) with its own selection's data object before
    // the new view hears arg 1.
    if (TView* old = FindView(FActiveView))
        CheckedNotify("ACTIVATE",
                      NotifyView(*old, old->selection.dataObject.Get(), MMCN_ACTIVATE, 0, 0));
    FActiveView = number;
    CheckedNotify("ACTIVATE",
                  NotifyView(view, view.selection.dataObject.Get(), MMCN_ACTIVATE, 1, 0));
    Line("view " + ViewName(number) + " active");
}

// Calls into the snap-in

ComPtr<IDataObject> TConsoleModel::ScopeDataObject(HSCOPEITEM item) {
    RequireSnapin();
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        throw EHostError("no scope item #" + std::to_string(item));
    ComPtr<IDataObject> data;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        // The data object is asked for by the node's cookie, not by its scope handle.
        hr = FComponentData->QueryDataObject(node->lParam, CCT_SCOPE, data.Put());
    }
    // A failure is logged and the null pointer is returned. Callers pass it on to their
    // notifications.
    if (hr != S_OK)
        Line("IComponentData.QueryDataObject -> " + HResultName(hr));
    return data;
}

ComPtr<IDataObject> TConsoleModel::ViewDataObject(TView& view, MMC_COOKIE cookie,
                                                  DATA_OBJECT_TYPES type) {
    ComPtr<IDataObject> data;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = view.component->QueryDataObject(cookie, type, data.Put());
    }
    if (hr != S_OK)
        Line(ViewName(view.number) + " IComponent.QueryDataObject -> " + HResultName(hr));
    return data;
}

HRESULT TConsoleModel::NotifyData(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg,
                                  LPARAM param) {
    // Each notification is its own snap-in call, so work posted during it waits until it returns.
    TSnapinCall call(FCalls);
    return FComponentData->Notify(data, event, arg, param);
}

HRESULT TConsoleModel::NotifyView(TView& view, IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg,
                                  LPARAM param) {
    TSnapinCall call(FCalls);
    return view.component->Notify(data, event, arg, param);
}

HRESULT TConsoleModel::NotifyBar(TView& view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    // S_FALSE for a component without a control bar, which CheckedNotify treats as silent success.
    if (!view.controlbarOwner)
        return S_FALSE;
    TSnapinCall call(FCalls);
    return view.controlbarOwner->ControlbarNotify(event, arg, param);
}

// Namespace

const TScopeNode* TConsoleModel::Node(HSCOPEITEM item) const {
    // Returns a pointer into FNodes. It stays valid only until that node is erased.
    auto it = FNodes.find(item);
    return it == FNodes.end() ? nullptr : &it->second;
}

// relativeID must name an existing parent. The new handle is written back into item->ID, and the
// parent's children keep insertion order.
HRESULT TConsoleModel::NsInsert(SCOPEDATAITEM* item) {
    auto parent = FNodes.find(item->relativeID);
    if (parent == FNodes.end())
        return E_INVALIDARG;
    TScopeNode node;
    node.id = FNextScopeId++;
    node.parent = item->relativeID;
    // An MMC_CALLBACK name leaves text unset, so ScopeText asks the snap-in each time. A null name
    // becomes empty text.
    if (item->mask & SDI_STR)
        if (item->displayname != MMC_CALLBACK)
            node.text = item->displayname ? std::u16string(item->displayname) : std::u16string();
    // The image sets both images, and SDI_OPENIMAGE may then override the open one. Image 3 with
    // open image 4 gives 3/4, while image 3 alone gives 3/3.
    if (item->mask & SDI_IMAGE)
        node.image = node.openImage = item->nImage;
    if (item->mask & SDI_OPENIMAGE)
        node.openImage = item->nOpenImage;
    if (item->mask & SDI_CHILDREN)
        node.cChildren = item->cChildren;
    if (item->mask & SDI_PARAM)
        node.lParam = item->lParam;
    parent->second.children.push_back(node.id);
    FNodes[node.id] = node;
    item->ID = node.id;
    std::string line = "ns insert #" + std::to_string(node.id) + " parent=#" +
                       std::to_string(node.parent) + " image=" + std::to_string(node.image) + "/" +
                       std::to_string(node.openImage) +
                       " children=" + std::to_string(node.cChildren);
    if (node.text)
        line += " text=" + Quote(Utf16ToUtf8(node.text->c_str()));
    Line(line);
    // Views showing the parent get a scope row at once, unless their list is owner-data, whose
    // rows the snap-in supplies.
    for (auto& view : FViews)
        if (view->shown == node.parent && !view->rows.IsOwnerData()) {
            HRESULTITEM id = view->rows.AddScopeRow(node.lParam, node.image);
            Line(ViewName(view->number) + " row insert id=" + std::to_string(id) + " scope=#" +
                 std::to_string(node.id));
        }
    return S_OK;
}

// Changes only the fields named in the mask. An unknown handle gives E_INVALIDARG and changes
// nothing.
HRESULT TConsoleModel::NsSet(const SCOPEDATAITEM& item) {
    auto it = FNodes.find(item.ID);
    if (it == FNodes.end())
        return E_INVALIDARG;
    TScopeNode& node = it->second;
    std::string line = "ns set #" + std::to_string(item.ID);
    if (item.mask & SDI_STR) {
        // A callback name drops the stored text, and the handle is recorded once in FRetitled, so
        // TakeRetitled can fetch the new text later.
        if (item.displayname == MMC_CALLBACK) {
            node.text.reset();
            line += " text=callback";
            if (std::find(FRetitled.begin(), FRetitled.end(), item.ID) == FRetitled.end())
                FRetitled.push_back(item.ID);
        } else {
            node.text = item.displayname ? std::u16string(item.displayname) : std::u16string();
            line += " text=" + Quote(Utf16ToUtf8(node.text->c_str()));
        }
    }
    if (item.mask & SDI_IMAGE)
        node.image = item.nImage;
    if (item.mask & SDI_OPENIMAGE)
        node.openImage = item.nOpenImage;
    // The line shows both images whenever either one changed, e.g. " image=3/4".
    if (item.mask & (SDI_IMAGE | SDI_OPENIMAGE))
        line += " image=" + std::to_string(node.image) + "/" + std::to_string(node.openImage);
    if (item.mask & SDI_CHILDREN) {
        node.cChildren = item.cChildren;
        line += " children=" + std::to_string(node.cChildren);
    }
    // Rows are found by cookie. When a view showing the parent had a row with the old cookie, that
    // row is removed and one is added with the new cookie and the current image.
    if (item.mask & SDI_PARAM) {
        LPARAM old = node.lParam;
        node.lParam = item.lParam;
        for (auto& view : FViews)
            if (view->shown == node.parent && view->rows.RemoveScopeRow(old))
                view->rows.AddScopeRow(node.lParam, node.image);
    }
    Line(line);
    return S_OK;
}

bool TConsoleModel::IsUnder(HSCOPEITEM item, HSCOPEITEM ancestor) const {
    // Walks up the parents until a handle missing from FNodes. An item counts as under itself.
    for (const TScopeNode* node = Node(item); node; node = Node(node->parent))
        if (node->id == ancestor)
            return true;
    return false;
}

// Removes the subtree post-order, so removed lists every descendant before its parent. A missing
// handle is ignored.
void TConsoleModel::RemoveNode(HSCOPEITEM item, std::vector<HSCOPEITEM>& removed) {
    auto it = FNodes.find(item);
    if (it == FNodes.end())
        return;
    // A copy, since each child's removal erases that child from this node's children list.
    std::vector<HSCOPEITEM> children = it->second.children;
    for (HSCOPEITEM child : children)
        RemoveNode(child, removed);
    removed.push_back(item);
    LPARAM lParam = it->second.lParam;
    HSCOPEITEM parent = it->second.parent;
    // Scope rows for the item disappear from views that show its parent.
    for (auto& view : FViews)
        if (view->shown == parent && view->rows.RemoveScopeRow(lParam))
            Line(ViewName(view->number) + " row delete scope=#" + std::to_string(item));
    FNodes.erase(item);
    // The parent may itself be gone already when it is being removed as part of a larger subtree.
    if (auto p = FNodes.find(parent); p != FNodes.end())
        std::erase(p->second.children, item);
}

// With deleteThis, the item and its whole subtree go. Otherwise only the children go, and the item
// is marked unexpanded, so its next selection or expand asks the snap-in again.
HRESULT TConsoleModel::NsDelete(HSCOPEITEM item, bool deleteThis) {
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return E_INVALIDARG;
    if (deleteThis && node->parent == 0)
        return E_INVALIDARG; // the static node stays
    // A view showing what goes is moved to the survivor: the parent when the item itself goes, or
    // else the item whose children went. Deleting #5 under #2 while a view shows #7 under #5
    // selects #2.
    HSCOPEITEM survivor = deleteThis ? node->parent : item;
    // Views that show what goes select the nearest item that stays, once the snap-in returns.
    for (auto& view : FViews) {
        // A view that shows the item itself keeps it when only the item's children go.
        bool shownGoes =
            view->shown != 0 && IsUnder(view->shown, item) && (deleteThis || view->shown != item);
        if (shownGoes)
            QueueSelectScopeItem(view->number, survivor);
    }
    std::vector<HSCOPEITEM> removed;
    // Views are queued to move before anything is erased, since QueueSelectScopeItem checks that
    // the survivor exists.
    if (deleteThis) {
        RemoveNode(item, removed);
    } else {
        std::vector<HSCOPEITEM> children = node->children;
        for (HSCOPEITEM child : children)
            RemoveNode(child, removed);
        FNodes[item].expandedOnce = false;
    }
    std::string line = deleteThis ? "ns delete #" + std::to_string(item)
                                  : "ns delete children of #" + std::to_string(item);
    Line(line + " (" + std::to_string(removed.size()) + " items)");
    return S_OK;
}

// Once both pointers are checked, the outputs are zeroed, so every later failure or S_FALSE leaves
// a zero handle and cookie.
HRESULT TConsoleModel::NsChild(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) {
    if (child == nullptr || cookie == nullptr)
        return E_POINTER;
    *child = 0;
    *cookie = 0;
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return E_INVALIDARG;
    // S_FALSE means the item has no children yet, which is not an error.
    if (node->children.empty())
        return S_FALSE;
    *child = node->children.front();
    *cookie = FNodes[*child].lParam;
    return S_OK;
}

HRESULT TConsoleModel::NsNext(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) {
    if (next == nullptr || cookie == nullptr)
        return E_POINTER;
    *next = 0;
    *cookie = 0;
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return E_INVALIDARG;
    // An item whose parent is not in FNodes, as the root's is, has no siblings and gives S_FALSE.
    const TScopeNode* parent = Node(node->parent);
    if (parent == nullptr)
        return S_FALSE;
    auto it = std::find(parent->children.begin(), parent->children.end(), item);
    if (it == parent->children.end() || ++it == parent->children.end())
        return S_FALSE;
    *next = *it;
    *cookie = FNodes[*next].lParam;
    return S_OK;
}

HRESULT TConsoleModel::UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) {
    Line("update-all-views data=" + ParamText(data) + " hint=" + ParamText(hint));
    // The view numbers are copied and each view is looked up again, since a handler may close
    // views and shift the vector.
    std::vector<int> numbers;
    for (auto& view : FViews)
        numbers.push_back(view->number);
    for (int number : numbers)
        if (TView* view = FindView(number))
            CheckedNotify("VIEW_CHANGE",
                          NotifyView(*view, dataObject, MMCN_VIEW_CHANGE, data, hint));
    return S_OK;
}

// An unknown view or item gives E_INVALIDARG. Outside a snap-in call the selection runs at once.
// Inside one it is posted, and the posted closure checks the view and item again, since either may
// be gone by the time it runs.
HRESULT TConsoleModel::QueueSelectScopeItem(int viewNumber, HSCOPEITEM item) {
    if (Node(item) == nullptr || FindView(viewNumber) == nullptr)
        return E_INVALIDARG;
    auto select = [this, viewNumber, item] {
        TView* view = FindView(viewNumber);
        if (view != nullptr && Node(item) != nullptr)
            DoSelect(*view, item);
    };
    if (!FCalls.IsBusy()) {
        select();
    } else {
        Line(ViewName(viewNumber) + " select #" + std::to_string(item) + " queued");
        FCalls.Post(select);
    }
    return S_OK;
}

// Selection

void TConsoleModel::ResetVerbs(TView& view) {
    // An empty map makes every verb read as the default TVerbState in DumpVerbs and RunVerb.
    view.verbStates.clear();
}

// Leaves the pane showing nothing. DoSelect fills it again for the new item.
void TConsoleModel::ClearPane(TView& view) {
    view.rows.Clear();
    view.columns.clear();
    view.shown = 0;
    view.viewOptions = 0;
}

void TConsoleModel::Deselect(TView& view) {
    // The last built menu is dropped because its entries refer to the old selection's data
    // objects.
    FLastMenu.clear();
    if (!view.selection.active)
        return;
    TSelection old = std::move(view.selection);
    view.selection = TSelection{};
    // The low word of the notification says scope (1) or result (0). A scope-pane selection and a
    // scope row in the result pane both count as scope.
    bool scope = !old.rows || old.scopeRow;
    // A shown item the snap-in deleted gets no more notifications: its cookie is gone.
    bool paneAlive = view.shown != 0 && Node(view.shown) != nullptr;
    // SELECT with high word 0 announces the deselect to the control bar and then to the component.
    // A row selection is always announced, but a scope-pane selection only while the shown item
    // still exists.
    if (old.dataObject && (old.rows || paneAlive)) {
        CheckedNotify("ControlbarNotify SELECT",
                      NotifyBar(view, MMCN_SELECT, MAKELONG(scope ? 1 : 0, 0),
                                reinterpret_cast<LPARAM>(old.ForMenus())));
        CheckedNotify("SELECT", NotifyView(view, old.dataObject.Get(), MMCN_SELECT,
                                           MAKELONG(scope ? 1 : 0, 0), 0));
    }
    // Selecting none clears the row states.
    if (old.rows)
        view.rows.SelectOnly({});
}

// Validates and throws for the script, then queues, so a select made during a snap-in call takes
// effect after the call returns.
void TConsoleModel::Select(int viewNumber, HSCOPEITEM item) {
    RequireSnapin();
    TView& view = View(viewNumber);
    if (Node(item) == nullptr)
        throw EHostError("no scope item #" + std::to_string(item));
    QueueSelectScopeItem(view.number, item);
}

void TConsoleModel::DoSelect(TView& view, HSCOPEITEM item) {
    int number = view.number;
    Line(ViewName(number) + " select #" + std::to_string(item));
    // (1) The old item: deselected and left.
    HSCOPEITEM old = view.shown;
    // The old shown handle was read before Deselect, and ClearPane later sets it to 0.
    Deselect(view);
    ComPtr<IDataObject> pane = std::move(view.paneData);
    // SHOW arg 0 with the old handle tells the component that item leaves the pane. It is skipped
    // when the item was deleted or never got a pane object.
    if (old != 0 && Node(old) != nullptr && pane)
        CheckedNotify("SHOW", NotifyView(view, pane.Get(), MMCN_SHOW, 0, old));
    pane = nullptr;
    ClearPane(view);
    // The target may have been deleted by the snap-in during the notifications above.
    if (Node(item) == nullptr)
        return;
    // (2) Expanded once before it is shown.
    if (!FNodes[item].expandedOnce)
        Expand(item, true);
    // Expand runs snap-in code that may delete the item or close this view, so both are checked
    // again before the view reference is used.
    if (Node(item) == nullptr || FindView(number) == nullptr)
        return;
    LPARAM cookie = FNodes[item].lParam;
    // (3) The result view type.
    LPOLESTR viewType = nullptr;
    // The options arrive as flags. Owner-data and multi-select are the ones read in this file.
    LONG options = 0;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = view.component->GetResultViewType(cookie, &viewType, &options);
    }
    std::string typeText = "list";
    // A null or callback view type means the default list. A real string belongs to the host and
    // is freed here.
    if (viewType != nullptr && viewType != MMC_CALLBACK) {
        typeText = Quote(Utf16ToUtf8(viewType));
        rt::CoTaskMemFree(viewType);
    }
    view.viewOptions = options;
    // Owner-data lists get their rows from the snap-in, so the host adds no scope rows to them.
    view.rows.SetOwnerData((options & MMC_VIEW_OPTIONS_OWNERDATALIST) != 0);
    Line(ViewName(number) + " viewtype " + typeText + " options=" + std::to_string(options) +
         (FAILED(hr) ? " -> " + HResultName(hr) : ""));
    // (4) Verbs start over; (5) child scope items are the first rows.
    ResetVerbs(view);
    view.shown = item;
    // Child scope items become the first rows, in the parent's order, before the snap-in adds its
    // own result rows during SHOW.
    if (!view.rows.IsOwnerData())
        for (HSCOPEITEM child : FNodes[item].children)
            view.rows.AddScopeRow(FNodes[child].lParam, FNodes[child].image);
    // (6)-(9) Shown and selected.
    ComPtr<IDataObject> data = ViewDataObject(view, cookie, CCT_SCOPE);
    // The pane object is kept so SelectRows can make the scope item the selection again, and so
    // CloseViewAt can send the closing SHOW.
    view.paneData = data;
    view.selection.active = true;
    view.selection.dataObject = data;
    // SHOW with arg 1 and the item's handle, then SELECT with MAKELONG(1, 1), which means scope
    // and selected, to the component and then to the control bar.
    CheckedNotify("SHOW", NotifyView(view, data.Get(), MMCN_SHOW, 1, item));
    CheckedNotify("SELECT", NotifyView(view, data.Get(), MMCN_SELECT, MAKELONG(1, 1), 0));
    // The control bar gets the pane's own data object here, while row selections pass ForMenus.
    CheckedNotify("ControlbarNotify SELECT", NotifyBar(view, MMCN_SELECT, MAKELONG(1, 1),
                                                       reinterpret_cast<LPARAM>(data.Get())));
    // (10) The view becomes the active one.
    if (FActiveView != number && FindView(number))
        ActivateView(number);
}

// Builds the data object for a set of rows. With one row, an owner-data list uses the row index as
// the cookie and others use the row's lParam, and a scope row asks for a scope object. With
// several rows, the component's multi-select object is used, wrapped in a composite when the
// caller asks for one.
ComPtr<IDataObject> TConsoleModel::RowsDataObject(TView& view, const std::vector<int>& indexes,
                                                  ComPtr<IDataObject>* composite) {
    if (indexes.size() == 1) {
        TResultRow row = view.rows.RowAt(indexes[0]);
        MMC_COOKIE cookie = view.rows.IsOwnerData() ? indexes[0] : row.lParam;
        return ViewDataObject(view, cookie, row.scope ? CCT_SCOPE : CCT_RESULT);
    }
    ComPtr<IDataObject> data = ViewDataObject(view, MMC_MULTI_SELECT_COOKIE, CCT_RESULT);
    if (data && composite) {
        auto* wrapper = new TCompositeDataObject(this, data.Get());
        *composite = ComPtr<IDataObject>::Attach(wrapper);
    }
    return data;
}

void TConsoleModel::SelectRows(int viewNumber, const std::vector<int>& indexes) {
    RequireSnapin();
    TView& view = View(viewNumber);
    if (view.shown == 0)
        throw EHostError("no scope item shown in " + ViewName(view.number));
    // Every index is checked before Deselect, so a bad index leaves the current selection
    // untouched.
    for (int index : indexes)
        if (index < 0 || index >= view.rows.Count())
            throw EHostError("no row " + std::to_string(index));
    // Several rows need the multi-select option from the view type. A single row or none is always
    // allowed.
    if (indexes.size() > 1 && !(view.viewOptions & MMC_VIEW_OPTIONS_MULTISELECT))
        throw EHostError("the list of " + ViewName(view.number) + " is not multi-select");
    Deselect(view);
    if (indexes.empty()) {
        // Nothing selected in the pane: the scope item of the pane is the selection again.
        CheckedNotify("DESELECT_ALL", NotifyView(view, nullptr, MMCN_DESELECT_ALL, 0, 0));
        ResetVerbs(view);
        // The pane object from DoSelect, which is null if the component's QueryDataObject failed.
        ComPtr<IDataObject> data = view.paneData;
        view.selection.active = true;
        view.selection.dataObject = data;
        CheckedNotify("SELECT", NotifyView(view, data.Get(), MMCN_SELECT, MAKELONG(1, 1), 0));
        CheckedNotify("ControlbarNotify SELECT", NotifyBar(view, MMCN_SELECT, MAKELONG(1, 1),
                                                           reinterpret_cast<LPARAM>(data.Get())));
        Line(ViewName(view.number) + " rows selected: none");
        return;
    }
    // The row states first: the snap-in reads them back through GetNextItem.
    view.rows.SelectOnly(indexes);
    ResetVerbs(view);
    TSelection selection;
    selection.active = true;
    selection.rows = true;
    selection.indexes = indexes;
    selection.multi = indexes.size() > 1;
    // Only a single row can be a scope row. A multiple selection is always a result selection.
    selection.scopeRow = !selection.multi && view.rows.RowAt(indexes[0]).scope;
    // The composite, when made, is what ForMenus hands to the control bar and the menus.
    selection.dataObject = RowsDataObject(view, indexes, &selection.composite);
    view.selection = selection;
    std::string list;
    for (int index : indexes)
        list += " " + std::to_string(index);
    Line(ViewName(view.number) + " rows selected:" + list);
    // The low word is 1 only for a single scope row, and the high word 1 means selected.
    LONG scope = selection.scopeRow ? 1 : 0;
    CheckedNotify("SELECT",
                  NotifyView(view, selection.dataObject.Get(), MMCN_SELECT, MAKELONG(scope, 1), 0));
    CheckedNotify("ControlbarNotify SELECT",
                  NotifyBar(view, MMCN_SELECT, MAKELONG(scope, 1),
                            reinterpret_cast<LPARAM>(selection.ForMenus())));
}

void TConsoleModel::DoubleClick(int viewNumber, int index) {
    RequireSnapin();
    TView& view = View(viewNumber);
    if (index < 0 || index >= view.rows.Count())
        throw EHostError("no row " + std::to_string(index));
    TResultRow row = view.rows.RowAt(index);
    // The row's own object, not the selection's, so a double click does not change the selection.
    ComPtr<IDataObject> data = RowsDataObject(view, {index}, nullptr);
    HRESULT hr = NotifyView(view, data.Get(), MMCN_DBLCLICK, 0, 0);
    Line("dblclick " + std::to_string(index) + " -> " + HResultName(hr));
    // S_FALSE on a scope row means the snap-in left it to the console. The child of the shown item
    // with the row's cookie is then selected, queued behind the current call.
    if (hr == S_FALSE && row.scope) {
        // Not handled: the console opens the scope item.
        for (auto& [id, node] : FNodes)
            if (node.parent == view.shown && node.lParam == row.lParam) {
                QueueSelectScopeItem(view.number, id);
                break;
            }
    }
}

// Owner-data lists are sorted by the snap-in through IResultOwnerData. Other lists are sorted here
// with the component's IResultDataCompare. Without a compare the rows keep their order and the log
// says so.
void TConsoleModel::SortRows(int viewNumber, int column, bool descending, LPARAM user) {
    TView& view = View(viewNumber);
    if (view.rows.IsOwnerData()) {
        ComPtr<IResultOwnerData> owner;
        TSnapinCall call(FCalls);
        view.component.As(&owner);
        HRESULT hr = owner ? owner->SortItems(column, descending ? 1 : 0, user) : E_NOINTERFACE;
        Line(ViewName(view.number) + " sort " + std::to_string(column) +
             (descending ? " desc" : " asc") + " -> " + HResultName(hr));
        return;
    }
    ComPtr<IResultDataCompare> compare;
    {
        TSnapinCall call(FCalls);
        view.component.As(&compare);
    }
    if (compare) {
        view.rows.Sort(
            [&](const TResultRow& a, const TResultRow& b) {
                // result goes in holding the column and comes back holding the comparison. A
                // compare that fails counts as equal.
                int result = column;
                TSnapinCall call(FCalls);
                HRESULT hr = compare->Compare(user, a.lParam, b.lParam, &result);
                return hr == S_OK ? result : 0;
            },
            descending);
    }
    Line(ViewName(view.number) + " sort " + std::to_string(column) +
         (descending ? " desc" : " asc") + (compare ? "" : " (no comparison)"));
}

void TConsoleModel::Expand(HSCOPEITEM item, bool expand) {
    RequireSnapin();
    if (Node(item) == nullptr)
        throw EHostError("no scope item #" + std::to_string(item));
    std::string name = (expand ? "expand #" : "collapse #") + std::to_string(item);
    // A second expand only marks the item open, since the snap-in already inserted its children. A
    // collapse always notifies.
    if (expand && FNodes[item].expandedOnce) {
        FNodes[item].open = true;
        Line(name + " (expanded before)");
        return;
    }
    ComPtr<IDataObject> data = ScopeDataObject(item);
    // Set before notifying, so an expand reached again while the snap-in handles this one returns
    // early instead of notifying twice.
    if (expand)
        FNodes[item].expandedOnce = true;
    HRESULT hr = NotifyData(data.Get(), MMCN_EXPAND, expand ? 1 : 0, item);
    // The snap-in may delete the item while handling the expand.
    if (Node(item))
        FNodes[item].open = expand;
    Line(name + " -> " + HResultName(hr));
}

// Accepts "#n" for a scope handle, or an absolute path of display names from the root #1. Empty
// parts are skipped, so "//A/" means "/A". Each item on the way is expanded once, so its children
// exist before they are searched.
HSCOPEITEM TConsoleModel::ResolvePath(std::string_view path) {
    RequireSnapin();
    if (!path.empty() && path[0] == '#') {
        // atoll reads the leading digits, so "#12x" names #12.
        HSCOPEITEM id = std::atoll(std::string(path.substr(1)).c_str());
        if (Node(id) == nullptr)
            throw EHostError("no scope item " + std::string(path));
        return id;
    }
    if (path.empty() || path[0] != '/')
        throw EHostError("not a path: " + std::string(path) +
                         " (a path starts at the root, as in /" + std::string(path) +
                         ", or names a handle, as in #2)");
    // Handle 1 is the root, and "/" alone resolves to it.
    HSCOPEITEM current = 1;
    size_t at = 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string part(path.substr(at, end - at));
        at = end + 1;
        if (part.empty())
            continue;
        // As in the console's tree, going down a path opens the items on the way.
        if (!FNodes[current].expandedOnce)
            Expand(current, true);
        // The expand may have removed the item being searched.
        if (Node(current) == nullptr)
            throw EHostError("no scope item " + std::string(path));
        HSCOPEITEM found = 0;
        // A copy, since ScopeText can call the snap-in while the children are compared.
        std::vector<HSCOPEITEM> children = FNodes[current].children;
        // Names come from ScopeText, possibly through GetDisplayInfo. With duplicate names, the
        // first child in insertion order wins.
        for (HSCOPEITEM child : children)
            if (ScopeText(child) == part) {
                found = child;
                break;
            }
        if (found == 0) {
            // Say what is there instead: a person mistyped a name or went a level wrong.
            std::string where(path.substr(0, end - part.size()));
            // For "/A/B" with no B, the prefix is "/A/" and becomes "/A". For "/X" the prefix is
            // "/" and stays.
            if (where.size() > 1)
                where.pop_back(); // "/A/" names "/A"
            std::string names;
            for (HSCOPEITEM child : children)
                names += (names.empty() ? "" : ", ") + Quote(ScopeText(child));
            throw EHostError("no scope item " + std::string(path) + ": " + where +
                             (names.empty() ? " holds no items" : " holds " + names));
        }
        current = found;
    }
    return current;
}

// Stored text wins. An item with callback text asks the component data's GetDisplayInfo with its
// cookie and handle. An unknown handle or any failure gives an empty string.
std::string TConsoleModel::ScopeText(HSCOPEITEM item) {
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return "";
    if (node->text)
        return Utf16ToUtf8(node->text->c_str());
    // Only SDI_STR is asked for, so the snap-in fills just the name.
    SCOPEDATAITEM request{};
    request.mask = SDI_STR;
    request.lParam = node->lParam;
    request.ID = item;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = FComponentData->GetDisplayInfo(&request);
    }
    // The snap-in's string stays valid only until its next GetDisplayInfo: copied at once.
    if (hr != S_OK || request.displayname == nullptr || request.displayname == MMC_CALLBACK)
        return "";
    return Utf16ToUtf8(request.displayname);
}

// Stored column text is used first. For a result row with its own first-column text, an unstored
// column gives "": texts ["a"] and column 2 gives "". Everything else asks the component's
// GetDisplayInfo with the row's id, index, column and cookie.
std::string TConsoleModel::RowText(TView& view, int index, int column) {
    TResultRow row = view.rows.RowAt(index);
    // A negative column becomes a huge size_t, so it never indexes texts.
    auto at = static_cast<size_t>(column);
    if (at < row.texts.size() && row.texts[at])
        return Utf16ToUtf8(row.texts[at]->c_str());
    if (!row.scope && !row.texts.empty() && at > 0 && row.texts[0])
        return ""; // a row with a text of its own: other columns only by SetItem
    RESULTDATAITEM request{};
    request.mask = RDI_STR;
    request.bScopeItem = row.scope ? TRUE : FALSE;
    request.itemID = row.id;
    request.nIndex = index;
    request.nCol = column;
    request.lParam = row.lParam;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = view.component->GetDisplayInfo(&request);
    }
    if (hr != S_OK || request.str == nullptr || request.str == MMC_CALLBACK)
        return "";
    return Utf16ToUtf8(request.str);
}

// Dumps

std::string TConsoleModel::NodeLine(const TScopeNode& node) {
    // Builds one tree line, e.g. #3 "Name" image=1/2 children=1 open. The children count and open
    // appear only when set.
    std::string line = "#" + std::to_string(node.id) + " " + Quote(ScopeText(node.id)) +
                       " image=" + std::to_string(node.image) + "/" +
                       std::to_string(node.openImage);
    if (node.cChildren)
        line += " children=" + std::to_string(node.cChildren);
    if (node.open)
        line += " open";
    return line;
}

void TConsoleModel::DumpTree() {
    RequireSnapin();
    // A std::function so the lambda can call itself. Each level indents by two spaces.
    std::function<void(HSCOPEITEM, int)> dump = [&](HSCOPEITEM item, int depth) {
        const TScopeNode* node = Node(item);
        if (node == nullptr)
            return;
        Line(std::string(static_cast<size_t>(depth) * 2, ' ') + NodeLine(*node));
        // A copy, since NodeLine's ScopeText can call the snap-in while the tree is walked.
        std::vector<HSCOPEITEM> children = node->children;
        for (HSCOPEITEM child : children)
            dump(child, depth + 1);
    };
    // The walk starts at handle 1, the static root.
    dump(1, 0);
}

void TConsoleModel::DumpRows(int viewNumber) {
    RequireSnapin();
    TView& view = View(viewNumber);
    // At least one column is printed, so a list without columns still shows each row's first text.
    int columns = std::max<int>(1, static_cast<int>(view.columns.size()));
    int count = view.rows.Count();
    Line(ViewName(view.number) + " rows " + std::to_string(count) +
         (view.rows.IsOwnerData() ? " owner-data" : ""));
    for (int i = 0; i < count; ++i) {
        TResultRow row = view.rows.RowAt(i);
        std::string line =
            ViewName(view.number) + " row " + std::to_string(i) + " id=" + std::to_string(row.id);
        // A scope row is named by the child of the shown item with the same cookie. An owner-data
        // row prints no cookie.
        if (row.scope) {
            for (auto& [id, node] : FNodes)
                if (node.parent == view.shown && node.lParam == row.lParam) {
                    line += " scope=#" + std::to_string(id);
                    break;
                }
        } else if (!view.rows.IsOwnerData()) {
            line += " param=" + ParamText(row.lParam);
        }
        line += " image=" + std::to_string(row.image);
        for (int c = 0; c < columns; ++c)
            line += " " + Quote(RowText(view, i, c));
        if (row.state & LVIS_SELECTED)
            line += " selected";
        Line(line);
    }
}

void TConsoleModel::DumpColumns(int viewNumber) {
    TView& view = View(viewNumber);
    Line(ViewName(view.number) + " columns " + std::to_string(view.columns.size()));
    for (size_t i = 0; i < view.columns.size(); ++i)
        Line(ViewName(view.number) + " column " + std::to_string(i) + " " +
             Quote(Utf16ToUtf8(view.columns[i].title.c_str())) + " " +
             std::to_string(view.columns[i].width) + " " +
             ColumnFormatName(view.columns[i].format));
}

void TConsoleModel::DumpVerbs(int viewNumber) {
    TView& view = View(viewNumber);
    // Walks the verb values from copy to print inclusive. This takes the enumeration's values in
    // that range as contiguous.
    for (uint32_t v = MMC_VERB_COPY; v <= MMC_VERB_PRINT; ++v) {
        auto verb = static_cast<MMC_CONSOLE_VERB>(v);
        // A verb the snap-in never set prints the default TVerbState.
        TVerbState state = view.verbStates.count(verb) ? view.verbStates[verb] : TVerbState{};
        Line(ViewName(view.number) + " verb " + VerbName(verb) + " hidden=" +
             std::to_string(state.hidden) + " enabled=" + std::to_string(state.enabled));
    }
}

void TConsoleModel::DumpToolbar(int viewNumber) {
    TView& view = View(viewNumber);
    // Controls appear in the control bar's order, each with its attached flag, and a toolbar also
    // shows its image count.
    const auto& controls = view.controlbar->Controls();
    Line(ViewName(view.number) + " controls " + std::to_string(controls.size()));
    for (TBarControl* control : controls) {
        std::string line = ViewName(view.number) + " " + control->Name() +
                           " attached=" + std::to_string(control->Attached());
        if (control->Type() == TOOLBAR)
            line += " images=" + std::to_string(control->Images().size());
        Line(line);
        for (const TBarButton& b : control->Buttons()) {
            std::string text = "  button " + std::to_string(b.command) + " " +
                               Quote(Utf16ToUtf8(b.text.c_str())) + " " +
                               Quote(Utf16ToUtf8(b.tooltip.c_str()));
            if (control->Type() == TOOLBAR)
                text += " image=" + std::to_string(b.bitmap) + " state=" + Hex32(b.state);
            else
                text +=
                    " enabled=" + std::to_string(b.enabled) + " hidden=" + std::to_string(b.hidden);
            Line(text);
        }
    }
}

// Collects menu items first from the view's component for viewData, then from the component data
// for scopeData. Each entry is marked with its source, view and data object, so RunCommand can
// send the command back to the same owner.
std::vector<TMenuEntry> TConsoleModel::BuildMenuFor(TView* view, IDataObject* viewData,
                                                    IDataObject* scopeData) {
    std::vector<TMenuEntry> entries;
    // An owner or data object that is null, or an owner without IExtendContextMenu, adds nothing.
    auto collect = [&](IUnknown* owner, IDataObject* data, bool fromView) {
        if (owner == nullptr || data == nullptr)
            return;
        ComPtr<IExtendContextMenu> menu;
        TSnapinCall call(FCalls);
        if (owner->QueryInterface(IID_IExtendContextMenu, menu.PutVoid()) != S_OK || !menu)
            return;
        auto* callback = new TMenuCallback(this);
        // The snap-in may clear bits in allowed. The host does not read the value back.
        LONG allowed = kInsertionAllowed;
        HRESULT hr = menu->AddMenuItems(data, callback, &allowed);
        // The entries are taken before the callback's last host reference is dropped.
        std::vector<TMenuEntry> added = callback->TakeEntries();
        callback->Release();
        CheckedNotify("AddMenuItems", hr);
        for (TMenuEntry& entry : added) {
            entry.fromView = fromView;
            entry.viewNumber = view ? view->number : -1;
            entry.dataObject = ComPtr<IDataObject>(data);
            entries.push_back(std::move(entry));
        }
    };
    if (view && viewData)
        collect(view->component.Get(), viewData, true);
    if (scopeData)
        collect(FComponentData.Get(), scopeData, false);
    return entries;
}

// With an explicit item, the menu is the component data's for that item. Otherwise a scope
// selection, in the scope pane or as a scope row, also asks the component data. A result selection
// asks the component, and for several rows the component data as well, with the same multi-select
// object.
std::vector<TMenuEntry> TConsoleModel::BuildMenu(TView& view, std::optional<HSCOPEITEM> item) {
    if (item) {
        ComPtr<IDataObject> data = ScopeDataObject(*item);
        return BuildMenuFor(nullptr, nullptr, data.Get());
    }
    if (!view.selection.active)
        throw EHostError("nothing selected in " + ViewName(view.number) +
                         " (select an item first, or name one: menu /)");
    const TSelection& selection = view.selection;
    if (!selection.rows || selection.scopeRow) {
        // A scope item, in either pane: the component data's menu.
        HSCOPEITEM target = view.shown;
        // A scope row maps back to the child of the shown item with the row's cookie. The loop
        // does not stop, so with repeated cookies the last match wins.
        if (selection.scopeRow) {
            TResultRow row = view.rows.RowAt(selection.indexes[0]);
            for (auto& [id, node] : FNodes)
                if (node.parent == view.shown && node.lParam == row.lParam)
                    target = id;
        }
        ComPtr<IDataObject> data = ScopeDataObject(target);
        return BuildMenuFor(nullptr, nullptr, data.Get());
    }
    return BuildMenuFor(&view, selection.ForMenus(),
                        selection.multi ? selection.ForMenus() : nullptr);
}

const std::vector<TMenuEntry>& TConsoleModel::ContextMenu(int viewNumber,
                                                          std::optional<HSCOPEITEM> item) {
    RequireSnapin();
    TView& view = View(viewNumber);
    // Kept so RunCommand chooses from the same entries the script was shown.
    FLastMenu = BuildMenu(view, item);
    return FLastMenu;
}

void TConsoleModel::DumpMenu(int viewNumber, std::optional<HSCOPEITEM> item) {
    ContextMenu(viewNumber, item);
    Line("menu " + std::to_string(FLastMenu.size()) + " items");
    for (const TMenuEntry& entry : FLastMenu) {
        if (entry.item.fFlags & MF_SEPARATOR) {
            Line("  separator");
            continue;
        }
        std::string line = "  " + std::to_string(entry.item.lCommandID) + " " +
                           Quote(Utf16ToUtf8(entry.name.c_str())) +
                           " at=" + InsertionPointName(entry.item.lInsertionPointID);
        if (entry.item.fFlags & (MF_GRAYED | MF_DISABLED))
            line += " disabled";
        if (entry.item.fFlags & MF_CHECKED)
            line += " checked";
        if (entry.item.fSpecialFlags & CCM_SPECIAL_DEFAULT_ITEM)
            line += " default";
        line += entry.fromView ? " from=" + ViewName(entry.viewNumber) : " from=data";
        if (!entry.status.empty())
            line += " hint=" + Quote(Utf16ToUtf8(entry.status.c_str()));
        Line(line);
    }
}

// Uses the menu last shown, or builds one for the current selection. Matching takes two passes
// over the menu: first an exact id or caption, then a caption with a leading + or ! for the new or
// task point. An item whose caption really begins with "+" is therefore found before a new-point
// item without it.
void TConsoleModel::RunCommand(int viewNumber, std::optional<LONG> id, const std::string& caption) {
    RequireSnapin();
    TView& view = View(viewNumber);
    // A copy, since FLastMenu is cleared before the command runs.
    std::vector<TMenuEntry> menu = FLastMenu.empty() ? BuildMenu(view, std::nullopt) : FLastMenu;
    // A caption as the menu shows it, or with the "+" or "!" that puts it at the new or the
    // task point (as the snap-in's definitions write it).
    auto matches = [&](const TMenuEntry& entry, bool prefixed) {
        // An id matches only in the first pass, so it is never tried against the prefixed form.
        if (id)
            return !prefixed && entry.item.lCommandID == *id;
        std::string name = Utf16ToUtf8(entry.name.c_str());
        if (!prefixed)
            return name == caption;
        // "+Task" matches an entry named "Task" at the primary new point, and "!Task" one at the
        // primary task point. Any other first character matches nothing in this pass.
        LONG point = caption.empty()     ? 0
                     : caption[0] == '+' ? CCM_INSERTIONPOINTID_PRIMARY_NEW
                     : caption[0] == '!' ? CCM_INSERTIONPOINTID_PRIMARY_TASK
                                         : 0;
        return point != 0 && entry.item.lInsertionPointID == point && name == caption.substr(1);
    };
    const TMenuEntry* chosen = nullptr;
    // The first entry to match wins, and separators are never chosen.
    for (bool prefixed : {false, true})
        for (const TMenuEntry& entry : menu)
            if (!chosen && !(entry.item.fFlags & MF_SEPARATOR) && matches(entry, prefixed))
                chosen = &entry;
    std::string name = id ? std::to_string(*id) : Quote(caption);
    if (chosen == nullptr) {
        std::string captions;
        for (const TMenuEntry& entry : menu)
            if (!(entry.item.fFlags & MF_SEPARATOR))
                captions += (captions.empty() ? "" : ", ") + std::to_string(entry.item.lCommandID) +
                            " " + Quote(Utf16ToUtf8(entry.name.c_str()));
        throw EHostError(
            "no menu item " + name +
            (captions.empty() ? ": the menu is empty" : "; the menu holds " + captions));
    }
    if (chosen->item.fFlags & (MF_GRAYED | MF_DISABLED))
        throw EHostError("menu item " + name + " is disabled");
    // The menu is used once. After this, ContextMenu or the next RunCommand builds it again.
    TMenuEntry entry = *chosen;
    FLastMenu.clear();
    // The command goes to the owner that added the item: this view's component, or the component
    // data.
    IUnknown* owner = entry.fromView ? static_cast<IUnknown*>(view.component.Get())
                                     : static_cast<IUnknown*>(FComponentData.Get());
    ComPtr<IExtendContextMenu> menuOwner;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        owner->QueryInterface(IID_IExtendContextMenu, menuOwner.PutVoid());
        hr = menuOwner ? menuOwner->Command(entry.item.lCommandID, entry.dataObject.Get())
                       : E_NOINTERFACE;
    }
    Line("command " + std::to_string(entry.item.lCommandID) + " -> " + HResultName(hr));
}

// Runs a verb on the view's selection. The verb must be enabled and not hidden, and a verb with no
// recorded state counts as the default TVerbState.
void TConsoleModel::RunVerb(int viewNumber, MMC_CONSOLE_VERB verb, const std::string& newName) {
    RequireSnapin();
    TView& view = View(viewNumber);
    if (!view.selection.active)
        throw EHostError("nothing selected in " + ViewName(view.number));
    TVerbState state = view.verbStates.count(verb) ? view.verbStates[verb] : TVerbState{};
    if (!state.enabled || state.hidden)
        throw EHostError("verb disabled");
    // A copy, since the notifications below may change view.selection.
    TSelection selection = view.selection;
    bool scopePane = !selection.rows;
    std::string name = "verb " + VerbName(verb);
    HRESULT hr = S_OK;
    switch (verb) {
    case MMC_VERB_DELETE:
    case MMC_VERB_RENAME: {
        std::u16string text = Utf8ToUtf16(newName);
        MMC_NOTIFY_TYPE event = verb == MMC_VERB_DELETE ? MMCN_DELETE : MMCN_RENAME;
        // The new name goes to the snap-in as a pointer into text, which lives until this case
        // ends.
        LPARAM param = verb == MMC_VERB_RENAME ? reinterpret_cast<LPARAM>(text.c_str()) : 0;
        // A scope-pane delete or rename goes to the component data with the shown item's object. A
        // result selection goes to the component with the selection's object.
        if (scopePane) {
            ComPtr<IDataObject> data = ScopeDataObject(view.shown);
            hr = NotifyData(data.Get(), event, 0, param);
        } else {
            hr = NotifyView(view, selection.dataObject.Get(), event, 0, param);
        }
        break;
    }
    case MMC_VERB_REFRESH:
        hr = NotifyView(view, selection.dataObject.Get(), MMCN_REFRESH, 0, 0);
        break;
    case MMC_VERB_PROPERTIES: {
        ComPtr<IExtendPropertySheet> sheet;
        // The scope pane's sheet comes from the component data with the shown item's object. A
        // result selection's sheet comes from the component.
        ComPtr<IDataObject> data = scopePane ? ScopeDataObject(view.shown) : selection.dataObject;
        {
            TSnapinCall call(FCalls);
            if (scopePane)
                FComponentData.As(&sheet);
            else
                view.component.As(&sheet);
        }
        if (!sheet)
            throw EHostError("no property sheets");
        {
            TSnapinCall call(FCalls);
            hr = sheet->QueryPagesFor(data.Get());
        }
        // Any answer other than S_OK, including S_FALSE, means there are no pages. That is logged,
        // not thrown.
        if (hr != S_OK) {
            Line("QueryPagesFor -> " + HResultName(hr) + ": no property pages");
            return;
        }
        // The handle given to the sheet is fixed memory holding a TNotifyTarget. It records where
        // later property changes go: the component data for the scope pane, or else this view,
        // plus whether the change concerns a scope item.
        HGLOBAL handle = rt::GlobalAlloc(GMEM_FIXED, sizeof(TNotifyTarget));
        if (handle == nullptr)
            throw EHostError("out of memory");
        auto* target = static_cast<TNotifyTarget*>(rt::GlobalLock(handle));
        *target = TNotifyTarget{scopePane ? 0 : 1, view.number, scopePane || selection.scopeRow,
                                kNotifyMagic};
        rt::GlobalUnlock(handle);
        // Recorded so NodeManagerNotify accepts only handles made here and Close can count the
        // ones still live.
        FNotifyHandles.push_back(handle);
        auto* callback = new TPropertySheetCallback(this);
        {
            TSnapinCall call(FCalls);
            hr = sheet->CreatePropertyPages(callback, reinterpret_cast<LONG_PTR>(handle),
                                            data.Get());
            // The host's own reference to the callback ends right after the call.
            callback->Release();
            Line("CreatePropertyPages -> " + HResultName(hr));
        }
        return;
    }
    case MMC_VERB_COPY:
        // Copy only stores the selection's data object and its view. Paste later asks QUERY_PASTE
        // and pastes only when the answer is S_OK.
        FClipboard = selection.dataObject;
        FClipboardView = view.number;
        Line("clipboard := " + ViewName(view.number) + " selection");
        return;
    case MMC_VERB_PASTE: {
        if (!FClipboard)
            throw EHostError("the clipboard is empty");
        ComPtr<IDataObject> source = FClipboard;
        // The clipboard object is passed as arg, and the selection's object is the target of the
        // paste.
        hr = NotifyView(view, selection.dataObject.Get(), MMCN_QUERY_PASTE,
                        reinterpret_cast<LPARAM>(source.Get()), 0);
        Line("QUERY_PASTE -> " + HResultName(hr));
        if (hr != S_OK)
            throw EHostError("paste refused");
        hr = NotifyView(view, selection.dataObject.Get(), MMCN_PASTE,
                        reinterpret_cast<LPARAM>(source.Get()), 0);
        break;
    }
    case MMC_VERB_PRINT:
        throw EHostError("printing is not supported by this console");
    default:
        throw EHostError("unknown verb");
    }
    Line(name + " -> " + HResultName(hr));
}

// Drags rows onto a scope item. Everything is checked before the first notification. QUERY_PASTE
// must answer S_OK, then PASTE fills moved, and a non-zero moved is passed back in CUTORMOVE.
void TConsoleModel::Drag(int viewNumber, const std::vector<int>& rows, HSCOPEITEM target) {
    RequireSnapin();
    TView& view = View(viewNumber);
    if (rows.empty())
        throw EHostError("no rows to drag");
    for (int index : rows)
        if (index < 0 || index >= view.rows.Count())
            throw EHostError("no row " + std::to_string(index));
    if (Node(target) == nullptr)
        throw EHostError("no scope item #" + std::to_string(target));
    // A single row needs no row state, since its own data object names it.
    if (rows.size() > 1) {
        // The snap-in reads a multiple selection back from the row states.
        view.rows.SelectOnly(rows);
    }
    ComPtr<IDataObject> source = RowsDataObject(view, rows, nullptr);
    // The drop target's object comes from the view's component, asked for by the target's cookie
    // as a scope object.
    ComPtr<IDataObject> drop = ViewDataObject(view, FNodes[target].lParam, CCT_SCOPE);
    HRESULT hr =
        NotifyView(view, drop.Get(), MMCN_QUERY_PASTE, reinterpret_cast<LPARAM>(source.Get()), 0);
    Line("QUERY_PASTE -> " + HResultName(hr));
    if (hr != S_OK)
        throw EHostError("drop refused");
    LPARAM moved = 0;
    hr = NotifyView(view, drop.Get(), MMCN_PASTE, reinterpret_cast<LPARAM>(source.Get()),
                    reinterpret_cast<LPARAM>(&moved));
    Line("PASTE -> " + HResultName(hr) + " moved=" + (moved ? "yes" : "no"));
    // CUTORMOVE is sent only when the snap-in reported a move and the view still exists.
    if (moved != 0 && FindView(view.number)) {
        hr = NotifyView(view, nullptr, MMCN_CUTORMOVE, moved, 0);
        Line("CUTORMOVE -> " + HResultName(hr));
    }
}

namespace {

// Only attached controls of the given type are searched. The first button with the command wins
// and is returned through button.
TBarControl* FindControl(TControlbar& bar, MMC_CONTROL_TYPE type, int commandId,
                         TBarButton** button) {
    for (TBarControl* control : bar.Controls()) {
        if (control->Type() != type || !control->Attached())
            continue;
        for (TBarButton& b : control->Buttons())
            if (b.command == commandId) {
                *button = &b;
                return control;
            }
    }
    return nullptr;
}

} // namespace

// A toolbar button must have TBSTATE_ENABLED and not TBSTATE_HIDDEN. The click goes to the
// control's owner with the selection's menu object and the command id.
void TConsoleModel::ClickButton(int viewNumber, int commandId) {
    RequireSnapin();
    TView& view = View(viewNumber);
    TBarButton* button = nullptr;
    TBarControl* toolbar = FindControl(*view.controlbar, TOOLBAR, commandId, &button);
    if (toolbar == nullptr)
        throw EHostError("no toolbar button " + std::to_string(commandId));
    if (!(button->state & TBSTATE_ENABLED) || (button->state & TBSTATE_HIDDEN))
        throw EHostError("toolbar button " + std::to_string(commandId) + " is disabled");
    ComPtr<IExtendControlbar> owner(toolbar->Owner());
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = owner->ControlbarNotify(
            MMCN_BTN_CLICK, reinterpret_cast<LPARAM>(view.selection.ForMenus()), commandId);
    }
    Line("button " + std::to_string(commandId) + " -> " + HResultName(hr));
}

void TConsoleModel::ClickMenuButton(int viewNumber, int commandId) {
    RequireSnapin();
    TView& view = View(viewNumber);
    TBarButton* button = nullptr;
    TBarControl* control = FindControl(*view.controlbar, MENUBUTTON, commandId, &button);
    if (control == nullptr)
        throw EHostError("no menu button " + std::to_string(commandId));
    if (!button->enabled || button->hidden)
        throw EHostError("menu button " + std::to_string(commandId) + " is disabled");
    ComPtr<IExtendControlbar> owner(control->Owner());
    // The menu-button data carries only the command id. Its two other fields are zero.
    MENUBUTTONDATA data{commandId, 0, 0};
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = owner->ControlbarNotify(MMCN_MENU_BTNCLICK,
                                     reinterpret_cast<LPARAM>(view.selection.ForMenus()),
                                     reinterpret_cast<LPARAM>(&data));
    }
    Line("menubutton " + std::to_string(commandId) + " -> " + HResultName(hr));
}

void TConsoleModel::ContextHelp(int viewNumber) {
    RequireSnapin();
    TView& view = View(viewNumber);
    // Uses the current selection's data object, which may be null when nothing is selected.
    HRESULT hr = NotifyView(view, view.selection.dataObject.Get(), MMCN_CONTEXTHELP, 0, 0);
    Line("contexthelp -> " + HResultName(hr));
}

// Passes count to the runtime's timers inside one snap-in call, so anything the timers post waits
// until they finish.
void TConsoleModel::Tick(int count) {
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = rt::FireTimers(count);
    }
    Line("tick " + std::to_string(count) + " timers=" + std::to_string(rt::TimerCount()) +
         (hr == S_OK ? "" : " -> " + HResultName(hr)));
}

// Fires only timers due by now and reports whether any were due, so a caller can poll it in a
// loop.
bool TConsoleModel::TickDue() {
    std::optional<rt::TTimerClock::time_point> due = rt::NextTimerDue();
    rt::TTimerClock::time_point now = rt::TTimerClock::now();
    if (!due || *due > now)
        return false;
    TSnapinCall call(FCalls);
    rt::FireDueTimers(now);
    return true;
}

// Handles a property change from a sheet. The handle must be one RunVerb made, still live and
// carrying the magic value. The notification is posted, and run at once only when no snap-in call
// is busy. A sheet that calls during CreatePropertyPages is therefore answered after that call
// returns.
HRESULT TConsoleModel::NodeManagerNotify(LONG_PTR handle, LPARAM param) {
    auto block = reinterpret_cast<HGLOBAL>(handle);
    if (std::find(FNotifyHandles.begin(), FNotifyHandles.end(), block) == FNotifyHandles.end() ||
        !rt::GlobalIsLive(block, sizeof(TNotifyTarget)))
        return E_INVALIDARG;
    const auto* stored = static_cast<const TNotifyTarget*>(rt::GlobalLock(block));
    TNotifyTarget target = *stored;
    rt::GlobalUnlock(block);
    // A live block of the right size with another value is rejected too.
    if (target.magic != kNotifyMagic)
        return E_INVALIDARG;
    std::string to = target.toView ? ViewName(target.viewNumber) : "data";
    Line("property-change to " + to + " param=" + ParamText(param) + " queued");
    // The target is copied into the closure, so the posted work no longer reads the global block.
    FCalls.Post([this, target, param, to] {
        HRESULT hr = E_UNEXPECTED;
        // arg 1 tells the receiver the change concerns a scope item.
        LPARAM arg = target.scope ? 1 : 0;
        if (!target.toView && FComponentData) {
            hr = NotifyData(nullptr, MMCN_PROPERTY_CHANGE, arg, param);
        } else if (TView* view = FindView(target.viewNumber)) {
            hr = NotifyView(*view, nullptr, MMCN_PROPERTY_CHANGE, arg, param);
        }
        Line("PROPERTY_CHANGE to " + to + " -> " + HResultName(hr));
    });
    // When a call is busy, the queue is left for that call's end to run.
    if (!FCalls.IsBusy())
        FCalls.RunQueued();
    return S_OK;
}

// Prints the list's counts and mask, then each image's size and hash. With a folder, each image is
// also written as a PNG named like scope_small_3.png. An image that cannot be converted stops the
// dump with an error.
void TConsoleModel::DumpImages(int viewNumber, bool scope, const std::string& pngFolder) {
    RequireSnapin();
    // A scope dump needs no view. A result dump throws for an unknown view.
    TImageList* list = scope ? FScopeImages : View(viewNumber).resultImages;
    std::string name =
        scope ? "images scope" : ViewName(View(viewNumber).number) + " images result";
    Line(name + " small=" + std::to_string(list->Small().size()) +
         " large=" + std::to_string(list->Large().size()) + " mask=" + Hex32(list->Mask()));
    auto dump = [&](const std::map<int, TImage>& images, const char* size) {
        for (const auto& [index, image] : images) {
            Line("  " + std::string(size) + " " + std::to_string(index) + " " +
                 std::to_string(image.width) + "x" + std::to_string(image.height) +
                 " hash=" + Hex32(Fnv1a(image.rgba)));
            if (pngFolder.empty())
                continue;
            HBITMAP bitmap = rt::CreateBitmapFromRgba(image.width, image.height, image.rgba.data(),
                                                      image.rgba.size());
            std::optional<std::string> png = bitmap ? rt::BitmapToPng(bitmap) : std::nullopt;
            // The bitmap is deleted before the PNG check, so a failed conversion does not keep it.
            if (bitmap)
                rt::DeleteObject(bitmap);
            if (!png)
                throw EHostError("cannot write the PNG of image " + std::to_string(index));
            std::string file = pngFolder + "/" + (scope ? "scope_" : "result_") + size + "_" +
                               std::to_string(index) + ".png";
            WriteFileAtomic(file, *png);
        }
    };
    dump(list->Small(), "small");
    dump(list->Large(), "large");
}

void TConsoleModel::DumpState() {
    // Growth since the last baseline, from LoadModule or AddSnapinFromFactory.
    TLeakReport growth = FLeakCheck.Growth();
    TView* view = FindView(FActiveView);
    std::string line =
        "state view=" + (view ? ViewName(view->number) : std::string("none")) +
        " shown=" + (view && view->shown ? "#" + std::to_string(view->shown) : "none") +
        " views=" + std::to_string(FViews.size()) + " nodes=" + std::to_string(FNodes.size());
    line += " taskmem=" + std::to_string(growth.taskMem) + " gdi=" + std::to_string(growth.gdi) +
            " hglobal=" + std::to_string(growth.hglobal) +
            " menus=" + std::to_string(growth.menus) + " timers=" + std::to_string(growth.timers);
    Line(line);
}

// Returns the current texts of retitled items still present and empties the list.
std::vector<std::pair<HSCOPEITEM, std::string>> TConsoleModel::TakeRetitled() {
    std::vector<std::pair<HSCOPEITEM, std::string>> texts;
    // std::exchange empties FRetitled before ScopeText can call the snap-in, so items retitled
    // during this loop wait for the next call.
    for (HSCOPEITEM item : std::exchange(FRetitled, {}))
        if (HasSnapin() && Node(item))
            texts.emplace_back(item, ScopeText(item));
    return texts;
}

void TConsoleModel::ShowAbout() {
    RequireSnapin();
    ComPtr<ISnapinAbout> about;
    // The module's separate about class for this snap-in is preferred. Otherwise the component
    // data itself is asked for the about interface.
    std::optional<CLSID> aboutId = FModule.AboutClass(FClassId);
    if (aboutId && FModule.IsLoaded()) {
        ComPtr<IClassFactory> factory;
        FModule.Factory(*aboutId, &factory);
        TSnapinCall call(FCalls);
        factory->CreateInstance(nullptr, IID_ISnapinAbout, about.PutVoid());
    } else {
        TSnapinCall call(FCalls);
        FComponentData.As(&about);
    }
    if (!about)
        throw EHostError("no about information");
    // Each string is fetched in its own snap-in call and freed by the host afterwards, on failure
    // too.
    auto text = [&](const char* what, HRESULT (ISnapinAbout::*get)(LPOLESTR*)) {
        LPOLESTR value = nullptr;
        HRESULT hr;
        {
            TSnapinCall call(FCalls);
            hr = (about.Get()->*get)(&value);
        }
        Line(std::string("about ") + what + " " + Quote(Utf16ToUtf8(value)) +
             (hr == S_OK ? "" : " -> " + HResultName(hr)));
        rt::CoTaskMemFree(value);
    };
    text("description", &ISnapinAbout::GetSnapinDescription);
    text("provider", &ISnapinAbout::GetProvider);
    text("version", &ISnapinAbout::GetSnapinVersion);
    // Reports an image as WxH, or "none" for a null bitmap or one whose size cannot be read.
    auto size = [](HBITMAP bitmap) {
        int w = 0, h = 0;
        if (bitmap == nullptr || !rt::BitmapSize(bitmap, &w, &h))
            return std::string("none");
        return std::to_string(w) + "x" + std::to_string(h);
    };
    HICON icon = nullptr;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = about->GetSnapinImage(&icon);
    }
    // The console owns the images it is handed.
    HBITMAP iconBitmap = icon ? rt::IconToBitmap(icon) : nullptr;
    Line("about image " + size(iconBitmap) + " -> " + HResultName(hr));
    if (iconBitmap)
        rt::DeleteObject(iconBitmap);
    if (icon)
        rt::DestroyIcon(icon);
    HBITMAP small = nullptr, smallOpen = nullptr, large = nullptr;
    COLORREF mask = 0;
    {
        TSnapinCall call(FCalls);
        hr = about->GetStaticFolderImage(&small, &smallOpen, &large, &mask);
    }
    Line("about folder small=" + size(small) + " open=" + size(smallOpen) +
         " large=" + size(large) + " mask=" + Hex32(mask) + " -> " + HResultName(hr));
    for (HBITMAP bitmap : {small, smallOpen, large})
        if (bitmap)
            rt::DeleteObject(bitmap);
    // The last reference to the about object is dropped inside a snap-in call.
    TSnapinCall call(FCalls);
    about = nullptr;
}

// Console file

void TConsoleModel::Save(const std::string& file) {
    // Writes the snap-in's stream into a growable global block. The stream is made with FALSE, so
    // it does not own the block, which outlives the stream.
    RequireSnapin();
    ComPtr<IPersistStream> persist;
    {
        TSnapinCall call(FCalls);
        FComponentData.As(&persist);
    }
    if (!persist)
        throw EHostError("the snap-in has no IPersistStream");
    HGLOBAL block = rt::GlobalAlloc(GMEM_MOVEABLE, 0);
    ComPtr<IStream> stream;
    // On failure, the block is freed and nothing is written.
    if (block == nullptr || rt::CreateStreamOnHGlobal(block, FALSE, stream.Put()) != S_OK) {
        rt::GlobalFree(block);
        throw EHostError("cannot make a stream");
    }
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = persist->Save(stream.Get(), TRUE);
    }
    // Stat gives the bytes actually written. The block may be larger, hence the minimum below.
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    stream = nullptr;
    std::string bytes;
    if (const void* p = rt::GlobalLock(block)) {
        bytes.assign(static_cast<const char*>(p),
                     std::min<size_t>(stat.cbSize, rt::GlobalSize(block)));
        rt::GlobalUnlock(block);
    }
    rt::GlobalFree(block);
    {
        TSnapinCall call(FCalls);
        persist = nullptr;
    }
    // Save's result is checked only after cleanup, so the block and the interface are released on
    // failure too.
    if (hr != S_OK)
        throw EHostError("IPersistStream.Save -> " + HResultName(hr));
    // The file stores the module path, class, preload flag and stream. Open reads these fields
    // back.
    TSavedConsole{FModule.Path(), FClassId, FPreload, bytes}.Write(file);
    Line("saved " + file + " stream=" + std::to_string(bytes.size()) + " bytes");
}

void TConsoleModel::Open(const std::string& file) {
    // The file is read before anything is released, so a bad file leaves the current snap-in in
    // place.
    TSavedConsole contents = TSavedConsole::Read(file);
    if (HasSnapin())
        ReleaseSnapin();
    // A loaded module must be the one the file names, otherwise this throws. A new load also
    // retakes the leak baseline.
    if (!FModule.IsLoaded())
        LoadModule(contents.library);
    else if (!FModule.IsModule(contents.library))
        throw EHostError(file + " needs " + contents.library + ", not the loaded " +
                         FModule.Path());
    ComPtr<IClassFactory> factory;
    FModule.Factory(contents.snapin, &factory);
    Line("open " + file);
    CreateSnapin(factory.Get(), contents.snapin, true, contents.preload, contents.stream);
}

void TConsoleModel::ShowDirty() {
    RequireSnapin();
    ComPtr<IPersistStream> persist;
    TSnapinCall call(FCalls);
    FComponentData.As(&persist);
    if (!persist)
        throw EHostError("the snap-in has no IPersistStream");
    // IsDirty's S_OK (dirty) and S_FALSE (clean) are both printed by name.
    Line("dirty -> " + HResultName(persist->IsDirty()));
}

} // namespace pw::host
