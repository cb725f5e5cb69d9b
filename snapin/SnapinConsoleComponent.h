// The console component: the glue between the snap-in framework (component data, about
// object, the scope-item tree) and the node layer (snap-in manager, scope nodes, actions).
// It binds each node to a scope item (text, icons, menus, toolbar, verbs, columns, rows),
// turns clicks and verbs into action executions, rebuilds what an action changed and polls
// once a second. Each action menu item and toolbar button points at its catalogue entry
// directly, so a command number reused by the module's pools never runs another action.
#pragma once

#include "platform/console/vcl/ExtCtrls.h"
#include "snapin/SnapinAbout.h"
#include "snapin/SnapinActions.h"
#include "snapin/SnapinComponent.h"
#include "snapin/SnapinData.h"
#include "snapin/SnapinNodes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pw::snapin {

// A context-menu item made for a catalogue entry (not owned); clicks run that entry.
class TSnapinActionMenuItem : public TMenuItem {
public:
    TSnapinActionMenuItem(TComponent* owner, TSnapinActionEntry* action)
        : TMenuItem(owner), Action(action) {}
    // Drops its command number from the entry.
    ~TSnapinActionMenuItem() override;

    TSnapinActionEntry* Action;
};

// The console component. Constructed in two phases, because Init calls the virtual
// CreateManager: use MakeComponent<T>() (or construct, then Init). Always made without
// owner; the component data or the about object holds it.
class TSnapinConsoleComponent : public TComponent, public ISnapinHost {
public:
    TSnapinConsoleComponent();
    // Frees the manager first (its nodes unbind while the items still exist), then the
    // snap-in data with the item tree, then the timer.
    ~TSnapinConsoleComponent() override;

    // The construction: snap-in data, manager, image lists, the root item ("Console",
    // image 0), the show and expand events and the timer (1000 ms, disabled). A derived
    // class that changes the root item calls this first.
    virtual void Init();

    TSnapinData* SnapinData() const { return FSnapinData; }
    // Null until Attach.
    TSnapinComponentData* ComponentData() const { return FComponentData; }
    TSnapinManager* Manager() const { return FManager.get(); }
    TSnapinManager& GetManager() override { return *FManager; }
    vcl::TTimer* Timer() const { return FTimer; }
    // Set once any item bound here switched to owner-data rows; never cleared. Binds only
    // nodes with a row query: the others list their child scope items.
    bool OwnerDataUsed() const { return FOwnerDataUsed; }

    // A TSnapinManager, initialised; the product adds its icons and configuration.
    virtual std::unique_ptr<TSnapinManager> CreateManager();
    // Runs after every menu or toolbar action and on every timer tick; nothing here.
    virtual void UpdateState() {}
    // Stores componentData (unless null), gives it to the snap-in data, makes the root
    // node a "root" and binds it to the root item, and watches the catalogue's changes.
    virtual void Attach(TSnapinComponentData* componentData);

    // Applies node to item: link, text and icons, menus and verbs, toolbar, columns,
    // sub-items and result rows.
    void BindScopeItem(TScopeItem* item, TSnapinScopeNode* node);
    // Unbinds everything under item, clears its children and makes them anew from node's.
    void RebuildScopeChildren(TScopeItem* item, TSnapinScopeNode* node);
    // The click handler of every action menu item and toolbar button; a click without a
    // target (or whose target has no node) executes nothing. UpdateState runs last always;
    // then an action that failed, or a click that executed nothing, raises ESilentFailure.
    void DispatchActionClick(TObject* sender);
    // The first button of the item whose toolbar the current view shows (climbing while
    // ParentToolbarButtons) whose action has that id (without case); null when none.
    TSnapinToolbarButton* FindToolbarButton(std::string_view id);
    // The node bound to item; null for null or an unbound item.
    static TSnapinScopeNode* NodeOf(const TScopeItem* item);
    // The catalogue entry a menu item or toolbar button of this component runs; null for
    // anything else.
    static TSnapinActionEntry* ActionOf(TObject* sender);

    // The snap-in data's and the items' events.
    void DoScopeShow(TObject* sender, bool selecting);
    void DoScopeExpand(TObject* sender, bool expanding, bool& allow);
    void DoScopeProperties(TObject* sender, bool& changed);
    void DoScopeRefresh(TObject* sender);
    void DoScopeDelete(TObject* sender, bool& allowDelete);
    void DoScopeRename(TObject* sender, const std::string& newName, bool& allowRename);
    void DoResultProperties(TObject* sender, bool& changed);
    void DoResultRefresh(TObject* sender);
    void DoResultDelete(TObject* sender, bool& allowDelete);
    void DoResultRename(TObject* sender, const std::string& newName, bool& allowRename);
    void DoPasteQuery(TObject* sender, TObject* obj, bool& allow);
    void DoPaste(TObject* sender, TObject* obj, bool& performCut);
    void DoOwnerData(TObject* sender, TResultItem* item);
    void DoTimer(TObject* sender);
    void DoActionChanged(TObject* sender);

private:
    // Steps 5 and 6 of the binding: verbs and menu items for one list of actions.
    void BindActions(TScopeItem* item, TSnapinActionEntryList* actions, bool results);
    // Step 9: owner-data rows for a node with a row query, once any item had rows.
    void BindResultRows(TScopeItem* item, TSnapinScopeNode* node);
    // Everything under item (and item itself when includingItem): the menu items and buttons
    // let go of their entries, and with unbindNodes the items and nodes of each other.
    void UnbindTree(TScopeItem* item, bool includingItem, bool unbindNodes);
    // item's action menu items and buttons drop their ids and entries.
    void ReleaseActionItems(TScopeItem* item);
    // node's RowFields prepared for row; null when row's index is outside node's rows.
    static TSnapinFieldSet* PreparedRowFields(TSnapinScopeNode* node, TResultItem* row);
    // The node of a result verb's row with its RowFields prepared; null when the sender is
    // no result item, its scope item has no node or the row is out of range.
    static TSnapinScopeNode* PrepareRow(TObject* sender, TResultItem*& row);

    TSnapinData* FSnapinData = nullptr; // owned as a component
    TSnapinComponentData* FComponentData = nullptr;
    std::unique_ptr<TSnapinManager> FManager;
    vcl::TTimer* FTimer = nullptr; // owned as a component
    bool FOwnerDataUsed = false;
};

// A console component of class T, constructed and initialised.
template <typename T = TSnapinConsoleComponent>
std::unique_ptr<T> MakeComponent() {
    auto component = std::make_unique<T>();
    component->Init();
    return component;
}

// The component data of a console snap-in: one console component per Initialize, and the
// console document carried through the console file (IPersistStream). Destroy stops every
// component's timer.
class TSnapinConsoleComponentData
    : public com::TComImplements<TSnapinComponentData, com::IPersistStream> {
public:
    // The document "<console/>", not dirty, no components; then the framework's sequence.
    void Initialize() override;
    using TSnapinComponentData::Initialize;

    // IComponentData: the framework's Destroy, then every console component's timer stops.
    com::HRESULT Destroy() override;

    // IPersistStream
    com::HRESULT GetClassID(com::CLSID* classId) override;
    com::HRESULT IsDirty() override;
    com::HRESULT Load(com::IStream* stream) override;
    com::HRESULT Save(com::IStream* stream, com::BOOL clearDirty) override;
    com::HRESULT GetSizeMax(com::ULARGE_INTEGER* size) override;

    TXmlDocument* Document() const { return FDocument.get(); }
    bool Dirty() const { return FDirty; }
    // In creation order, owned.
    const std::vector<std::unique_ptr<TSnapinConsoleComponent>>& ConsoleComponents() const {
        return FConsoleComponents;
    }

    // The class id of the console file.
    virtual void GetClassID(com::CLSID& classId);
    // A new console component (constructed and initialised, not attached).
    virtual std::unique_ptr<TSnapinConsoleComponent> CreateConsoleComponent();

    // Its views are TSnapinComponent's.
    TSnapinConsoleComponentData();

protected:
    // The components (and their timers) go before the document.
    ~TSnapinConsoleComponentData() override;

    TSnapinData* CreateSnapinData() override;
    void Preload() override {}
    bool AllowSnapinManagerDataObject() override { return true; }
    void* GetInterface(com::REFIID iid) override;

private:
    std::unique_ptr<TXmlDocument> FDocument;
    bool FDirty = false;
    std::vector<std::unique_ptr<TSnapinConsoleComponent>> FConsoleComponents;
};

// The about object of a console snap-in: a console component of its own, made on the first
// request and never attached (its timer never runs).
class TSnapinConsoleAbout : public TSnapinAbout {
public:
    TSnapinConsoleComponent* ConsoleComponent() const { return FConsoleComponent.get(); }

    virtual std::unique_ptr<TSnapinConsoleComponent> CreateConsoleComponent();

    TSnapinConsoleAbout() = default;

protected:
    ~TSnapinConsoleAbout() override;

    TSnapinData* CreateSnapinData() override;

private:
    std::unique_ptr<TSnapinConsoleComponent> FConsoleComponent;
};

} // namespace pw::snapin
