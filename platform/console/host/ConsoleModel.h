// The console model: our stand-in for the management console, in process. It loads a
// snap-in module, keeps the namespace, the views with their result panes, verbs, control
// bars and image lists, the clipboard and the property-change handles, and drives the
// snap-in the way the console does. Every fact it observes is one output line.
//
// Selection changes (SelectScopeItem, and those a namespace DeleteItem of a shown item
// causes) and property changes are queued and run when the outermost call into the snap-in
// returns; every other call of the snap-in is served at once. Commands report failures by
// raising EHostError; nothing raised ever reaches the snap-in.
#pragma once

#include "platform/base/Exception.h"
#include "platform/console/host/ResultList.h"
#include "platform/console/mmc/Mmc.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::host {

using namespace pw::mmc;

class EHostError : public pw::Exception {
public:
    using pw::Exception::Exception;
};

class THostObject;
class TScopeConsole;
class TViewConsole;
class TConsoleVerbs;
class TImageList;
class TControlbar;
class TToolbar;
class TMenuButton;
class TCompositeDataObject;
class TNodeManagerFactory;

struct TImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

struct TScopeNode {
    HSCOPEITEM id = 0;
    HSCOPEITEM parent = 0;
    std::vector<HSCOPEITEM> children;
    LPARAM lParam = 0;
    std::optional<std::u16string> text; // nothing: asked for by GetDisplayInfo
    int image = 0, openImage = 0;
    int cChildren = 0;
    bool expandedOnce = false; // MMCN_EXPAND(1) was sent
    bool open = false;
};

struct TColumn {
    std::u16string title;
    int format = LVCFMT_LEFT;
    int width = 0;
};

struct TVerbState {
    bool enabled = false;
    bool hidden = false;
};

// What a view has selected: the scope item of its pane, or rows of the pane.
struct TSelection {
    bool active = false;
    bool rows = false;     // rows of the result pane (else the scope item of the pane)
    bool scopeRow = false; // a single row that is a scope item
    bool multi = false;
    std::vector<int> indexes;
    ComPtr<IDataObject> dataObject; // the snap-in's data object for Notify
    ComPtr<IDataObject> composite;  // multi: the console's composite for menus and bars
    IDataObject* ForMenus() const { return composite ? composite.Get() : dataObject.Get(); }
};

struct TView {
    int number = 0; // v0, v1, ...: never reused
    ComPtr<IComponent> component;
    ComPtr<IExtendControlbar> controlbarOwner; // the component's, when it has one
    TViewConsole* console = nullptr;           // the model's reference (released on close)
    TConsoleVerbs* verbs = nullptr;
    TImageList* resultImages = nullptr;
    TControlbar* controlbar = nullptr;
    std::vector<TColumn> columns;
    TResultList rows;
    std::map<MMC_CONSOLE_VERB, TVerbState> verbStates;
    HSCOPEITEM shown = 0;
    LONG viewOptions = 0;
    ComPtr<IDataObject> paneData; // the snap-in's data object of the shown scope item
    TSelection selection;
};

struct TMenuEntry {
    CONTEXTMENUITEM item{};
    std::u16string name, status;
    bool fromView = false; // else the component data
    int viewNumber = 0;
    ComPtr<IDataObject> dataObject;
};

struct TFault {
    std::string call; // "Interface.Method", or "registry" for the read-only switch
    HRESULT result = E_FAIL;
    int after = 0;
    int times = 1;
    int seen = 0;
};

struct TLeakReport {
    size_t taskMem = 0, gdi = 0, hglobal = 0, badFree = 0, notify = 0, menus = 0, timers = 0;
    size_t objects = 0, refs = 0;
    bool Clean() const {
        return taskMem + gdi + hglobal + badFree + notify + menus + timers + objects + refs == 0;
    }
    std::string Text() const;
};

class TConsoleModel {
public:
    using TLineSink = std::function<void(std::string_view line)>;

    explicit TConsoleModel(TLineSink sink);
    ~TConsoleModel();
    TConsoleModel(const TConsoleModel&) = delete;
    TConsoleModel& operator=(const TConsoleModel&) = delete;

    // Told the real path of a module as it loads, before any line names it.
    std::function<void(const std::string& path)> onModuleLoaded;

    // Lifecycle.
    void LoadModule(const std::string& path);
    bool IsModuleLoaded() const { return FModule != nullptr; }
    const std::string& ModulePath() const { return FModulePath; }
    HRESULT RegisterModule(bool registering);
    // Creates the snap-in's component data (clsid, else the class registered for the module).
    void AddSnapin(std::optional<CLSID> clsid);
    // The same from a factory of the caller's (in-process tests).
    void AddSnapinFromFactory(IClassFactory* factory, const CLSID& clsid);
    bool HasSnapin() const { return static_cast<bool>(FComponentData); }
    void ShowAbout();
    int NewView();
    void CloseView(int number);
    void ActivateView(int number);
    // Closes the snap-in and checks for leaks; unloads the module unless keepLoaded.
    TLeakReport Close(bool keepLoaded);

    // Navigation.
    HSCOPEITEM ResolvePath(std::string_view path);
    void Expand(HSCOPEITEM item, bool expand);
    void Select(int viewNumber, HSCOPEITEM item);
    void SelectRows(int viewNumber, const std::vector<int>& indexes);
    void DoubleClick(int viewNumber, int index);
    void SortRows(int viewNumber, int column, bool descending, LPARAM user = 0);

    // Dumps.
    void DumpTree();
    void DumpRows(int viewNumber);
    void DumpColumns(int viewNumber);
    void DumpVerbs(int viewNumber);
    void DumpToolbar(int viewNumber);
    void DumpMenu(int viewNumber, std::optional<HSCOPEITEM> item);
    // The context menu of a scope item, or of the view's selection; a following RunCommand
    // runs from it.
    const std::vector<TMenuEntry>& ContextMenu(int viewNumber, std::optional<HSCOPEITEM> item);
    void DumpImages(int viewNumber, bool scope, const std::string& pngFolder);
    void DumpState();

    // Actions.
    void RunCommand(int viewNumber, std::optional<LONG> id, const std::string& caption);
    void RunVerb(int viewNumber, MMC_CONSOLE_VERB verb, const std::string& newName);
    void Drag(int viewNumber, const std::vector<int>& rows, HSCOPEITEM target);
    void ClickButton(int viewNumber, int commandId);
    void ClickMenuButton(int viewNumber, int commandId);
    void ContextHelp(int viewNumber);
    void Tick(int count);
    // Fires the timers that are due (interactive mode); false when none is.
    bool TickDue();

    // Console file.
    void Save(const std::string& file);
    void Open(const std::string& file);
    void ShowDirty();

    // Test aids.
    void SetTrace(bool on) { FTrace = on; }
    void AddFault(TFault fault);
    // The items whose text the snap-in changed to a callback since the last call, with the
    // text they give now (what a console's tree would show); items since removed are left out.
    std::vector<std::pair<HSCOPEITEM, std::string>> TakeRetitled();
    // Counts the snap-ins started (added or opened from a file): item handles start afresh.
    int SnapinsStarted() const { return FSnapinsStarted; }

    int ActiveView() const { return FActiveView; }
    TView* FindView(int number);
    TView& View(int number); // raises for an unknown view
    const TScopeNode* Node(HSCOPEITEM item) const;
    std::string ScopeText(HSCOPEITEM item);
    std::string RowText(TView& view, int index, int column);
    const CLSID& SnapinClassId() const { return FClassId; }

    // Served for the console objects (the snap-in's calls).
    void Line(std::string_view text);
    std::optional<HRESULT> Injected(const std::string& call);
    void Trace(const std::string& call, const std::string& args, HRESULT result);
    std::string ParamText(LPARAM value);
    void Track(THostObject* object);
    void Untrack(THostObject* object);
    HRESULT NsInsert(SCOPEDATAITEM* item);
    HRESULT NsSet(const SCOPEDATAITEM& item);
    HRESULT NsDelete(HSCOPEITEM item, bool deleteThis);
    HRESULT NsChild(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie);
    HRESULT NsNext(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie);
    HRESULT UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint);
    HRESULT QueueSelectScopeItem(int viewNumber, HSCOPEITEM item);
    HRESULT NodeManagerNotify(LONG_PTR handle, LPARAM param);
    TImageList* ScopeImages() { return FScopeImages; }
    std::string ViewName(int number) const { return "v" + std::to_string(number); }

private:
    friend class TSnapinCall;

    TView* ViewOrActive(int number);
    void RequireSnapin() const;
    void CreateSnapin(IClassFactory* factory, const CLSID& clsid, bool fromConsoleFile,
                      bool preload, const std::string& persisted);
    void ReleaseSnapin();
    void CloseViewAt(size_t position);
    void RunQueued();
    void DoSelect(TView& view, HSCOPEITEM item);
    void Deselect(TView& view);
    void ClearPane(TView& view);
    void ResetVerbs(TView& view);
    void RemoveNode(HSCOPEITEM item, std::vector<HSCOPEITEM>& removed);
    bool IsUnder(HSCOPEITEM item, HSCOPEITEM ancestor) const;
    ComPtr<IDataObject> ScopeDataObject(HSCOPEITEM item);
    ComPtr<IDataObject> ViewDataObject(TView& view, MMC_COOKIE cookie, DATA_OBJECT_TYPES type);
    ComPtr<IDataObject> RowsDataObject(TView& view, const std::vector<int>& indexes,
                                       ComPtr<IDataObject>* composite);
    HRESULT NotifyData(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param);
    HRESULT NotifyView(TView& view, IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg,
                       LPARAM param);
    HRESULT NotifyBar(TView& view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param);
    std::vector<TMenuEntry> BuildMenu(TView& view, std::optional<HSCOPEITEM> item);
    std::vector<TMenuEntry> BuildMenuFor(TView* view, IDataObject* viewData,
                                         IDataObject* scopeData);
    void CheckedNotify(const char* what, HRESULT hr);
    IClassFactory* ModuleFactory(const CLSID& clsid, ComPtr<IClassFactory>* out);
    std::optional<CLSID> RegisteredSnapinOfModule();
    std::string NodeLine(const TScopeNode& node);
    void TakeBaseline();

    TLineSink FSink;
    bool FTrace = false;
    std::vector<TFault> FFaults;
    std::map<LPARAM, int> FParamTokens;

    void* FModule = nullptr;
    std::string FModulePath;
    using TDllGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using TDllCanUnloadNow = HRESULT (*)();
    using TDllRegister = HRESULT (*)();
    TDllGetClassObject FGetClassObject = nullptr;
    TDllCanUnloadNow FCanUnloadNow = nullptr;
    TDllRegister FRegister = nullptr, FUnregister = nullptr;

    CLSID FClassId{};
    bool FPreload = false;
    bool FInProcess = false;  // added from a factory of the caller's
    bool FKeptLoaded = false; // closed without unloading: its code may still run
    ComPtr<IComponentData> FComponentData;
    TScopeConsole* FScopeConsole = nullptr;
    TImageList* FScopeImages = nullptr;
    TImageList* FScopeResultImages = nullptr;
    std::map<HSCOPEITEM, TScopeNode> FNodes;
    std::vector<HSCOPEITEM> FRetitled; // set to a callback text, in order, once each
    int FSnapinsStarted = 0;
    HSCOPEITEM FNextScopeId = 1;
    bool FRootUsesCallback = false;
    std::vector<std::unique_ptr<TView>> FViews;
    int FNextViewNumber = 0;
    int FActiveView = -1;
    ComPtr<IDataObject> FClipboard;
    int FClipboardView = -1;
    std::vector<TMenuEntry> FLastMenu;
    std::vector<HGLOBAL> FNotifyHandles;
    TNodeManagerFactory* FNodeManagerFactory = nullptr;
    DWORD FNodeManagerCookie = 0;

    std::vector<THostObject*> FObjects;
    int FCallDepth = 0;
    bool FRunningQueue = false;
    std::deque<std::function<void()>> FQueued;

    struct TBaseline {
        size_t taskMem = 0, gdi = 0, hglobal = 0, badFree = 0, menus = 0, timers = 0;
    } FBaseline;
};

// Brackets one call into the snap-in; the outermost one runs the queued changes at its end.
class TSnapinCall {
public:
    explicit TSnapinCall(TConsoleModel& model) : FModel(model) { ++FModel.FCallDepth; }
    ~TSnapinCall();
    TSnapinCall(const TSnapinCall&) = delete;
    TSnapinCall& operator=(const TSnapinCall&) = delete;

private:
    TConsoleModel& FModel;
};

} // namespace pw::host
