// The console model: our stand-in for the management console, in process. It owns the
// console's units and wires them: the transcript (every fact it observes is one output line),
// the queue of the snap-in's calls, the module, the namespace, the views, the actions (menus,
// verbs, control bar buttons), the dumps and the leak check. Itself it keeps the snap-in's
// lifecycle (adding it, from a module or a saved console, and closing it), the console file,
// the about information and the timers, and the list of live console objects.
//
// Selection changes (SelectScopeItem, and those a namespace DeleteItem of a shown item
// causes) and property changes are queued and run when the outermost call into the snap-in
// returns (a select of the item a view's waiting select names is that one); every other call
// of the snap-in is served at once. Commands report failures by raising EHostError; nothing
// raised ever reaches the snap-in.
#pragma once

#include "platform/console/host/ConsoleServices.h"
#include "platform/console/host/HostError.h"
#include "platform/console/host/MenuEntry.h"
#include "platform/console/host/ViewRecord.h"
#include "platform/console/host/model/CallQueue.h"
#include "platform/console/host/model/ConsoleActions.h"
#include "platform/console/host/model/ConsoleDump.h"
#include "platform/console/host/model/ConsoleNamespace.h"
#include "platform/console/host/model/ConsoleTranscript.h"
#include "platform/console/host/model/ConsoleViews.h"
#include "platform/console/host/model/ConsoleWindow.h"
#include "platform/console/host/model/LeakCheck.h"
#include "platform/console/host/model/SnapinModule.h"
#include "platform/console/mmc/Mmc.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::host {

class THostObject;
class TComponentDataConsole;
class TNodeManagerFactory;

class TConsoleModel final : private IObjectHost {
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
    com::HRESULT RegisterModule(bool registering) { return FModule.Register(registering); }
    // Creates the snap-in's component data (clsid, else the class registered for the module).
    void AddSnapin(std::optional<com::CLSID> clsid);
    // The same from a factory of the caller's (in-process tests).
    void AddSnapinFromFactory(com::IClassFactory* factory, const com::CLSID& clsid);
    bool HasSnapin() const { return FNamespace.HasSnapin(); }
    void ShowAbout();
    int NewView() { return FViews.NewView(); }
    void CloseView(int number) { FViews.CloseView(number); }
    void ActivateView(int number) { FViews.ActivateView(number); }
    // Closes the snap-in and checks for leaks; unloads the module unless keepLoaded.
    TLeakReport Close(bool keepLoaded);

    // Navigation.
    mmc::HSCOPEITEM ResolvePath(std::string_view path) { return FNamespace.ResolvePath(path); }
    void Expand(mmc::HSCOPEITEM item, bool expand) { FNamespace.Expand(item, expand); }
    void Select(int viewNumber, mmc::HSCOPEITEM item) { FViews.Select(viewNumber, item); }
    void SelectRows(int viewNumber, const std::vector<int>& indexes, bool inList = false) {
        FViews.SelectRows(viewNumber, indexes, inList);
    }
    void FocusPane(int viewNumber, bool resultPane) { FViews.FocusPane(viewNumber, resultPane); }
    void DoubleClick(int viewNumber, int index) { FViews.DoubleClick(viewNumber, index); }
    void SortRows(int viewNumber, int column, bool descending, com::LPARAM user = 0) {
        FViews.SortRows(viewNumber, column, descending, user);
    }

    // Dumps.
    void DumpTree() { FDump.DumpTree(); }
    void DumpRows(int viewNumber) { FDump.DumpRows(viewNumber); }
    void DumpColumns(int viewNumber) { FDump.DumpColumns(viewNumber); }
    void DumpVerbs(int viewNumber) { FDump.DumpVerbs(viewNumber); }
    void DumpToolbar(int viewNumber) { FDump.DumpToolbar(viewNumber); }
    void DumpMenu(int viewNumber, std::optional<mmc::HSCOPEITEM> item) {
        FActions.DumpMenu(viewNumber, item);
    }
    // The context menu of a scope item, or of the view's selection; a following RunCommand
    // runs from it.
    const std::vector<TMenuEntry>& ContextMenu(int viewNumber,
                                               std::optional<mmc::HSCOPEITEM> item) {
        return FActions.ContextMenu(viewNumber, item);
    }
    void DumpImages(int viewNumber, bool scope, const std::string& pngFolder) {
        FDump.DumpImages(viewNumber, scope, pngFolder);
    }
    void DumpState() { FDump.DumpState(); }

    // The window as a person sees it (read from the snap-in as TConsoleWindow says).
    TWindowShown Window(TView& view, int treeDepth, int rowLimit) {
        return FWindow.Window(view, treeDepth, rowLimit);
    }
    // The context menu as ContextMenu reads it.
    std::vector<TMenuItemShown> Menu(int viewNumber, std::optional<mmc::HSCOPEITEM> item) {
        return TConsoleWindow::Menu(ContextMenu(viewNumber, item));
    }
    std::vector<TBarControlShown> Controlbar(const TView& view) { return FWindow.Controlbar(view); }
    std::optional<std::string> Picture(const TView& view, const TPictureShown& picture) {
        return FWindow.Picture(view, picture);
    }

    // Actions.
    com::HRESULT RunCommand(int viewNumber, std::optional<com::LONG> id,
                            const std::string& caption) {
        return FActions.RunCommand(viewNumber, id, caption);
    }
    void RunVerb(int viewNumber, mmc::MMC_CONSOLE_VERB verb, const std::string& newName) {
        FActions.RunVerb(viewNumber, verb, newName);
    }
    void Drag(int viewNumber, const std::vector<int>& rows, mmc::HSCOPEITEM target) {
        FActions.Drag(viewNumber, rows, target);
    }
    com::HRESULT ClickButton(int viewNumber, int commandId) {
        return FActions.ClickButton(viewNumber, commandId);
    }
    com::HRESULT ClickMenuButton(int viewNumber, int commandId) {
        return FActions.ClickMenuButton(viewNumber, commandId);
    }
    void ContextHelp(int viewNumber) { FActions.ContextHelp(viewNumber); }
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
    std::vector<std::pair<mmc::HSCOPEITEM, std::string>> TakeRetitled() {
        return FNamespace.TakeRetitled();
    }
    // Counts the snap-ins started (added or opened from a file): item handles start afresh.
    int SnapinsStarted() const { return FSnapinsStarted; }

    int ActiveView() const { return FViews.ActiveView(); }
    TView* FindView(int number) { return FViews.FindView(number); }
    TView& View(int number) { return FViews.View(number); } // raises for an unknown view
    const TScopeNode* Node(mmc::HSCOPEITEM item) const { return FNamespace.Node(item); }
    std::string ScopeText(mmc::HSCOPEITEM item) { return FNamespace.ScopeText(item); }
    std::string RowText(TView& view, int index, int column) {
        return FViews.RowText(view, index, column);
    }
    int RowImage(TView& view, int index) { return FViews.RowImage(view, index); }
    TConsoleViews::TRowHead RowHead(TView& view, int index) { return FViews.RowHead(view, index); }
    const com::CLSID& SnapinClassId() const { return FClassId; }
    TImageList* ScopeImages() { return FNamespace.ScopeImages(); }

private:
    // IObjectHost
    void Line(std::string_view text) override;
    std::optional<com::HRESULT> Injected(const std::string& call) override {
        return FTranscript.Injected(call);
    }
    void Trace(const std::string& call, const std::string& args, com::HRESULT result) override {
        FTranscript.Trace(call, args, result);
    }
    std::string ParamText(com::LPARAM value) override { return FTranscript.ParamText(value); }
    void Track(THostObject* object) override;
    void Untrack(THostObject* object) override;

    void CreateSnapin(com::IClassFactory* factory, const com::CLSID& clsid, bool fromConsoleFile,
                      bool preload, const std::string& persisted);
    void ReleaseSnapin();

    TConsoleTranscript FTranscript;
    TCallQueue FCalls;
    TSnapinModule FModule;
    TLeakCheck FLeakCheck;
    TConsoleNamespace FNamespace;
    TConsoleViews FViews;
    TConsoleActions FActions;
    TConsoleDump FDump;
    TConsoleWindow FWindow;

    com::CLSID FClassId{};
    bool FPreload = false;
    bool FInProcess = false; // added from a factory of the caller's
    TComponentDataConsole* FDataConsole = nullptr;
    int FSnapinsStarted = 0;
    TNodeManagerFactory* FNodeManagerFactory = nullptr;
    com::DWORD FNodeManagerCookie = 0;

    std::vector<THostObject*> FObjects;
};

} // namespace pw::host
