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

#include "platform/console/host/CallQueue.h"
#include "platform/console/host/ConsoleServices.h"
#include "platform/console/host/ConsoleTranscript.h"
#include "platform/console/host/ConsoleView.h"
#include "platform/console/host/HostError.h"
#include "platform/console/host/LeakCheck.h"
#include "platform/console/host/MenuEntry.h"
#include "platform/console/host/ResultList.h"
#include "platform/console/host/SnapinModule.h"
#include "platform/console/mmc/Mmc.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::host {

using namespace pw::mmc;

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

class TConsoleModel final : private IObjectHost,
                            private IScopeItems,
                            private IViewPanes,
                            private IPropertyChanges {
public:
    using TLineSink = TConsoleTranscript::TLineSink;

    explicit TConsoleModel(TLineSink sink);
    ~TConsoleModel();
    TConsoleModel(const TConsoleModel&) = delete;
    TConsoleModel& operator=(const TConsoleModel&) = delete;

    // Told the real path of a module as it loads, before any line names it.
    std::function<void(const std::string& path)> onModuleLoaded;

    // Lifecycle.
    void LoadModule(const std::string& path);
    bool IsModuleLoaded() const { return FModule.IsLoaded(); }
    const std::string& ModulePath() const { return FModule.Path(); }
    HRESULT RegisterModule(bool registering) { return FModule.Register(registering); }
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
    void SortRows(int viewNumber, int column, bool descending, LPARAM user = 0) override;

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
    void SetTrace(bool on) { FTranscript.SetTrace(on); }
    void AddFault(TFault fault) { FTranscript.AddFault(std::move(fault)); }
    // The items whose text the snap-in changed to a callback since the last call, with the
    // text they give now (what a console's tree would show); items since removed are left out.
    std::vector<std::pair<HSCOPEITEM, std::string>> TakeRetitled();
    // Counts the snap-ins started (added or opened from a file): item handles start afresh.
    int SnapinsStarted() const { return FSnapinsStarted; }

    int ActiveView() const override { return FActiveView; }
    TView* FindView(int number) override;
    TView& View(int number); // raises for an unknown view
    const TScopeNode* Node(HSCOPEITEM item) const;
    std::string ScopeText(HSCOPEITEM item);
    std::string RowText(TView& view, int index, int column);
    const CLSID& SnapinClassId() const { return FClassId; }

    TImageList* ScopeImages() override { return FScopeImages; }
    std::string ViewName(int number) const { return pw::host::ViewName(number); }

private:
    // IObjectHost
    void Line(std::string_view text) override;
    std::optional<HRESULT> Injected(const std::string& call) override {
        return FTranscript.Injected(call);
    }
    void Trace(const std::string& call, const std::string& args, HRESULT result) override {
        FTranscript.Trace(call, args, result);
    }
    std::string ParamText(LPARAM value) override { return FTranscript.ParamText(value); }
    void Track(THostObject* object) override;
    void Untrack(THostObject* object) override;
    // IScopeItems
    HRESULT NsInsert(SCOPEDATAITEM* item) override;
    HRESULT NsSet(const SCOPEDATAITEM& item) override;
    HRESULT NsDelete(HSCOPEITEM item, bool deleteThis) override;
    HRESULT NsChild(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) override;
    HRESULT NsNext(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) override;
    // IViewPanes
    HRESULT UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) override;
    HRESULT QueueSelectScopeItem(int viewNumber, HSCOPEITEM item) override;
    // IPropertyChanges
    HRESULT NodeManagerNotify(LONG_PTR handle, LPARAM param) override;

    TView* ViewOrActive(int number);
    void RequireSnapin() const;
    void CreateSnapin(IClassFactory* factory, const CLSID& clsid, bool fromConsoleFile,
                      bool preload, const std::string& persisted);
    void ReleaseSnapin();
    void CloseViewAt(size_t position);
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
    std::string NodeLine(const TScopeNode& node);

    TConsoleTranscript FTranscript;
    TCallQueue FCalls;
    TSnapinModule FModule;
    TLeakCheck FLeakCheck;

    CLSID FClassId{};
    bool FPreload = false;
    bool FInProcess = false; // added from a factory of the caller's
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
};

} // namespace pw::host
