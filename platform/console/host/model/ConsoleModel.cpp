/*
 * Hosts one snap-in at a time and drives it through its life: loading its module, creating its
 * IComponentData, starting the namespace and first view, saving it to and reopening it from a
 * console file, firing timers, and closing with a leak report. The constructor wires the
 * transcript, call queue, module, namespace, views, actions and dump to one another. The views
 * watch the namespace, and a change of selection makes the actions forget their last menu. Calls
 * into the snap-in are made inside a TSnapinCall scope on FCalls. FObjects holds the host objects
 * handed out, so Close can sum their references and the destructor can orphan them.
 */
#include "platform/console/host/model/ConsoleModel.h"

#include "platform/console/host/HostText.h"
#include "platform/console/host/model/SavedConsole.h"
#include "platform/console/host/objects/ComponentDataConsole.h"
#include "platform/console/host/objects/ImageList.h"
#include "platform/console/host/objects/NodeManagerFactory.h"
#include "platform/console/runtime/Runtime.h"

#include <algorithm>
#include <cstring>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

// Registers a node-manager class factory under CLSID_NodeManager, bound to this model and its
// actions. The destructor revokes the registration through the saved cookie.
TConsoleModel::TConsoleModel(TLineSink sink)
    : FTranscript(std::move(sink)), FCalls(FTranscript), FModule(FCalls, FTranscript),
      FNamespace(FTranscript, FCalls), FViews(FTranscript, FCalls, *this, FNamespace),
      FActions(FTranscript, FCalls, *this, FNamespace, FViews),
      FDump(FTranscript, FNamespace, FViews, FLeakCheck), FWindow(FNamespace, FViews) {
    FNamespace.SetWatcher(&FViews);
    // A menu shown for an earlier selection must not run commands after the selection changes.
    FViews.onDeselect = [this] { FActions.ForgetMenu(); };
    FNodeManagerFactory = new TNodeManagerFactory(this, &FActions);
    FNodeManagerCookie = rt::CoRegisterClassObject(CLSID_NodeManager, FNodeManagerFactory);
}

// Closes a still-open snap-in or module while swallowing any error, because a destructor must not
// throw. The factory is then orphaned before the model drops its reference to it.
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
    // Moving the list out first means any Untrack made while orphaning cannot change the vector
    // being walked.
    for (THostObject* object : left) {
        object->Orphan();
        // Orphans are deleted only when the module is neither loaded nor kept loaded. If the
        // library stays in memory, they are left orphaned.
        if (!FModule.IsLoaded() && !FModule.WasKeptLoaded())
            object->DeleteOrphan();
    }
}

void TConsoleModel::Line(std::string_view text) {
    FTranscript.Line(text);
}

void TConsoleModel::Track(THostObject* object) {
    FObjects.push_back(object);
}

void TConsoleModel::Untrack(THostObject* object) {
    std::erase(FObjects, object);
}

// Module

void TConsoleModel::LoadModule(const std::string& path) {
    FModule.Load(path);
    // The baseline is taken right after the load, so later growth counts only what happens from
    // then on.
    FLeakCheck.TakeBaseline();
    if (onModuleLoaded)
        onModuleLoaded(FModule.Path());
    Line("loaded " + FModule.Path());
}

// Without a class id, the module's registered snap-in is used. The method raises when no module is
// loaded, when a snap-in is already added, or when no snap-in is registered.
void TConsoleModel::AddSnapin(std::optional<CLSID> clsid) {
    if (!FModule.IsLoaded())
        throw EHostError("no module loaded");
    if (HasSnapin())
        throw EHostError("a snap-in is added already");
    if (!clsid)
        clsid = FModule.RegisteredSnapin();
    if (!clsid)
        throw EHostError("no registered snap-in in " + FModule.Path());
    ComPtr<IClassFactory> factory;
    FModule.Factory(*clsid, &factory);
    CreateSnapin(factory.Get(), *clsid, false, false, {});
}

// For a factory already in this process no module is loaded, so the baseline is taken here.
// FInProcess makes Close still produce a report.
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
    // The format is registered by name to get its id. The host allocates the medium, because
    // GetDataHere writes into a block the caller supplies. The answer holds the whole block, which
    // can be larger than size. It is empty unless the call gave S_OK and the lock succeeded. The
    // block is freed in every case that does not throw.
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
    if (result)
        *result = hr;
    std::optional<std::string> bytes;
    if (hr == S_OK) {
        const void* p = rt::GlobalLock(block);
        if (p)
            bytes = std::string(static_cast<const char*>(p), rt::GlobalSize(block));
        rt::GlobalUnlock(block);
    }
    rt::GlobalFree(block);
    return bytes;
}

// Reads the bytes as UTF-16 code units and drops an odd trailing byte, so 5 bytes give 2 units.
std::string Utf16Bytes(const std::string& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return Utf16ToUtf8(text.c_str(), text.size());
}

} // namespace

// Fresh adds ask the snap-in-manager data object for a display name, a class id check and a
// preload flag. Console-file opens skip this and load the persisted stream after Initialize
// instead. A failed Initialize or a missing IPersistStream releases the snap-in before raising.
void TConsoleModel::CreateSnapin(IClassFactory* factory, const CLSID& clsid, bool fromConsoleFile,
                                 bool preload, const std::string& persisted) {
    ComPtr<IComponentData> data;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = factory->CreateInstance(nullptr, IID_IComponentData, data.PutVoid());
    }
    if (hr != S_OK || !data)
        throw EHostError("CreateInstance IComponentData -> " + HResultName(hr));
    FClassId = clsid;
    FPreload = preload;
    std::optional<std::string> displayName;
    if (!fromConsoleFile) {
        ComPtr<IDataObject> manager;
        {
            TSnapinCall call(FCalls);
            hr = data->QueryDataObject(0, CCT_SNAPIN_MANAGER, manager.Put());
        }
        if (hr == S_OK && manager) {
            if (auto bytes = DataHere(FCalls, manager.Get(), CCF_DISPLAY_NAME, 256, nullptr))
                displayName = Utf16Bytes(*bytes);
            if (auto bytes = DataHere(FCalls, manager.Get(), CCF_SNAPIN_CLASSID, 16, nullptr);
                bytes && bytes->size() >= 16) {
                CLSID reported;
                std::memcpy(&reported, bytes->data(), 16);
                // A mismatch is only logged, and the requested clsid stays FClassId.
                if (!(reported == clsid))
                    Line("snapin reports class " + rt::GuidToString(reported));
            }
            if (auto bytes = DataHere(FCalls, manager.Get(), CCF_SNAPIN_PRELOADS, 4, nullptr);
                bytes && bytes->size() >= 4) {
                int32_t value = 0;
                std::memcpy(&value, bytes->data(), 4);
                // Any nonzero value turns preload on, overriding the preload argument.
                FPreload = value != 0;
            }
        } else {
            Line("snapin manager data object -> " + HResultName(hr));
        }
    }
    // The data console and the scope image list must exist before Initialize, which hands the
    // snap-in FDataConsole as its IConsole2.
    FDataConsole = new TComponentDataConsole(this, &FNamespace, &FViews);
    FNamespace.Start(data, new TImageList(this, "images scope"));
    {
        TSnapinCall call(FCalls);
        hr = data->Initialize(static_cast<IConsole2*>(FDataConsole));
    }
    if (FAILED(hr)) {
        ReleaseSnapin();
        throw EHostError("IComponentData.Initialize -> " + HResultName(hr));
    }
    if (fromConsoleFile) {
        ComPtr<IPersistStream> persist;
        {
            TSnapinCall call(FCalls);
            hr = data.As(&persist);
        }
        if (!persist) {
            ReleaseSnapin();
            throw EHostError("the snap-in has no IPersistStream");
        }
        // Passing TRUE to CreateStreamOnHGlobal makes the stream free the block when it is
        // released. A failed Load is only logged, and the snap-in keeps running.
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
        Line("IPersistStream.Load -> " + HResultName(hr));
    }
    HSCOPEITEM root = FNamespace.AddRoot();
    ComPtr<IDataObject> rootData = FNamespace.ScopeDataObject(root);
    // When no name came from the manager data object, either because the object was skipped for a
    // console file or because it gave none, the root's data object is asked. With neither source,
    // the root text is empty.
    if (!displayName && rootData)
        if (auto bytes = DataHere(FCalls, rootData.Get(), CCF_DISPLAY_NAME, 256, nullptr))
            displayName = Utf16Bytes(*bytes);
    FNamespace.SetRootText(root, Utf8ToUtf16(displayName.value_or("")));
    ++FSnapinsStarted;
    Line("snapin " + rt::GuidToString(clsid) + " " + Quote(displayName.value_or("")) +
         " preload=" + std::to_string(FPreload));
    Line("ns static #" + std::to_string(root));
    if (rootData) {
        HRESULT typeResult = S_OK;
        // Only the node type's failure is logged. The type text is optional and prints empty when
        // it is absent.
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
    // MMCN_PRELOAD is sent only for a snap-in opened from a console file with preload set.
    if (fromConsoleFile && FPreload) {
        hr = FNamespace.NotifyData(rootData.Get(), MMCN_PRELOAD, root, 0);
        Line("PRELOAD -> " + HResultName(hr));
    }
    FViews.NewView();
}

// Views close first, and then the call queue, the last menu and the clipboard are dropped before
// Destroy. The queue is cleared again after the component data is released, so calls queued during
// teardown are dropped too.
void TConsoleModel::ReleaseSnapin() {
    FViews.CloseAll();
    FCalls.Clear();
    FActions.Forget();
    if (FNamespace.HasSnapin()) {
        HRESULT hr;
        {
            TSnapinCall call(FCalls);
            hr = FNamespace.ComponentData()->Destroy();
        }
        FTranscript.CheckedNotify("IComponentData.Destroy", hr);
        // Releasing the component data can enter snap-in code, so it also runs inside a call
        // scope.
        TSnapinCall call(FCalls);
        FNamespace.ReleaseComponentData();
    }
    FCalls.Clear();
    if (FDataConsole)
        FDataConsole->Release();
    FDataConsole = nullptr;
    FNamespace.Clear();
}

// Returns an empty report when neither a module nor an in-process snap-in is present. Otherwise
// the report holds the leak growth, the notify handles never freed, objects=1 when the module
// refuses to unload, and the summed reference counts of still-tracked host objects. The module is
// then unloaded, or kept loaded if asked.
TLeakReport TConsoleModel::Close(bool keepLoaded) {
    if (HasSnapin())
        ReleaseSnapin();
    TLeakReport report;
    if (!FModule.IsLoaded() && !FInProcess)
        return report;
    FInProcess = false;
    report = FLeakCheck.Growth();
    report.notify = FActions.TakeLiveNotifyHandles();
    if (FModule.IsLoaded())
        report.objects = FModule.CanUnloadNow() ? 0 : 1;
    for (THostObject* object : FObjects)
        report.refs += object->RefCount();
    Line(report.Text());
    FModule.Unload(keepLoaded);
    return report;
}

// Timers

void TConsoleModel::Tick(int count) {
    // Logs the number of timers left after firing, and adds the result only when it is not S_OK.
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = rt::FireTimers(count);
    }
    Line("tick " + std::to_string(count) + " timers=" + std::to_string(rt::TimerCount()) +
         (hr == S_OK ? "" : " -> " + HResultName(hr)));
}

// Fires only timers whose due time has passed. When none is due, it fires nothing and returns
// false, so a caller can poll it.
bool TConsoleModel::TickDue() {
    std::optional<rt::TTimerClock::time_point> due = rt::NextTimerDue();
    rt::TTimerClock::time_point now = rt::TTimerClock::now();
    if (!due || *due > now)
        return false;
    TSnapinCall call(FCalls);
    rt::FireDueTimers(now);
    return true;
}

void TConsoleModel::ShowAbout() {
    FNamespace.RequireSnapin();
    ComPtr<ISnapinAbout> about;
    // A separate about class from the module is preferred. Otherwise, or when no module is loaded,
    // the component data itself is asked for ISnapinAbout.
    std::optional<CLSID> aboutId = FModule.AboutClass(FClassId);
    if (aboutId && FModule.IsLoaded()) {
        ComPtr<IClassFactory> factory;
        FModule.Factory(*aboutId, &factory);
        TSnapinCall call(FCalls);
        factory->CreateInstance(nullptr, IID_ISnapinAbout, about.PutVoid());
    } else {
        TSnapinCall call(FCalls);
        FNamespace.ComponentData().As(&about);
    }
    if (!about)
        throw EHostError("no about information");
    // Each returned string is freed with CoTaskMemFree after it is logged, whatever the call
    // returned.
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
    // The folder bitmaps also belong to the console, so each one is deleted once its size is
    // logged.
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
    // The last reference is dropped inside a call scope, because it runs the snap-in's Release.
    TSnapinCall call(FCalls);
    about = nullptr;
}

// Console file

void TConsoleModel::Save(const std::string& file) {
    FNamespace.RequireSnapin();
    ComPtr<IPersistStream> persist;
    {
        TSnapinCall call(FCalls);
        FNamespace.ComponentData().As(&persist);
    }
    if (!persist)
        throw EHostError("the snap-in has no IPersistStream");
    // FALSE keeps the block alive after the stream is released. TRUE in Save asks the snap-in to
    // clear its dirty flag.
    HGLOBAL block = rt::GlobalAlloc(GMEM_MOVEABLE, 0);
    ComPtr<IStream> stream;
    if (block == nullptr || rt::CreateStreamOnHGlobal(block, FALSE, stream.Put()) != S_OK) {
        rt::GlobalFree(block);
        throw EHostError("cannot make a stream");
    }
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = persist->Save(stream.Get(), TRUE);
    }
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    stream = nullptr;
    std::string bytes;
    // The block can be larger than what was written, so only stat.cbSize bytes are kept, capped by
    // the block's size.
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
    // A failed Save raises only after the block and the interface are released.
    if (hr != S_OK)
        throw EHostError("IPersistStream.Save -> " + HResultName(hr));
    // The console file records the module path, class id, preload flag and stream bytes, which
    // Open reads back.
    TSavedConsole{FModule.Path(), FClassId, FPreload, bytes}.Write(file);
    Line("saved " + file + " stream=" + std::to_string(bytes.size()) + " bytes");
}

void TConsoleModel::Open(const std::string& file) {
    // The file is read before the current snap-in is released, so an unreadable file leaves that
    // snap-in in place. A file that needs a different module raises after the release, leaving no
    // snap-in.
    TSavedConsole contents = TSavedConsole::Read(file);
    if (HasSnapin())
        ReleaseSnapin();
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
    FNamespace.RequireSnapin();
    ComPtr<IPersistStream> persist;
    TSnapinCall call(FCalls);
    FNamespace.ComponentData().As(&persist);
    if (!persist)
        throw EHostError("the snap-in has no IPersistStream");
    // S_OK means the snap-in reports unsaved changes, and S_FALSE means it reports none.
    Line("dirty -> " + HResultName(persist->IsDirty()));
}

} // namespace pw::host
