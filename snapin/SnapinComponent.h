// The view: one per console window. It shows the result pane of the scope item selected
// there, turns the console's notifications into the model's events, serves owner-data lists,
// the rows' context menus, the control bar, the verbs and the result-pane editing (delete,
// rename, paste). It never makes items itself: it reads the model and raises its events.
// SnapinComponent.cpp holds its COM side, notifications and display; SnapinComponentMenus.cpp
// its menus, control bar and verbs; SnapinComponentResults.cpp its owner-data rows and the
// editing in the result pane. Its component data knows it as an ISnapinView, made by
// TSnapinComponent::Factory().
#pragma once

#include "snapin/SnapinComponentData.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pw::snapin {

class TSnapinComponent
    : public TComImplements<TComObject, IComponent, IResultOwnerData, IResultDataCompare,
                            IExtendContextMenu, IExtendControlbar, IExtendPropertySheet>,
      public TObject,
      public ISnapinView {
public:
    explicit TSnapinComponent(TSnapinComponentData* componentData);

    // The factory of views of this class, for the component data.
    static ISnapinViewFactory& Factory();
    // view as a view of this class; null for null or a view of another class.
    static TSnapinComponent* Of(ISnapinView* view);

    // IComponent
    HRESULT Initialize(IConsole* console) override;
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                   LPARAM param) override;
    HRESULT Destroy(MMC_COOKIE cookie) override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* options) override;
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject* a, IDataObject* b) override;
    // IResultOwnerData
    HRESULT FindItem(mmc::RESULTFINDINFO* findInfo, int* found) override;
    HRESULT CacheHint(int start, int end) override;
    HRESULT SortItems(int column, DWORD options, LPARAM user) override;
    // IResultDataCompare
    HRESULT Compare(LPARAM user, MMC_COOKIE a, MMC_COOKIE b, int* result) override;
    // IExtendContextMenu
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                         LONG* allowed) override;
    HRESULT Command(LONG commandId, IDataObject* dataObject) override;
    // IExtendControlbar
    HRESULT SetControlbar(IControlbar* controlbar) override;
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    // IExtendPropertySheet
    HRESULT CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                IDataObject* dataObject) override;
    HRESULT QueryPagesFor(IDataObject* dataObject) override;

    ComPtr<mmc::IConsole> Console;
    ComPtr<mmc::IConsole2> Console2;
    ComPtr<mmc::IHeaderCtrl> HeaderCtrl;
    ComPtr<mmc::IResultData> ResultData;
    TSnapinComponentData* ComponentData() const { return FComponentData; }
    ComPtr<mmc::IConsoleVerb> ConsoleVerb;
    ComPtr<mmc::IImageList> ResultImages;
    bool Deleting = false;
    TScopeItem* ShownScopeItem() const override { return FShownScopeItem; }
    void SetShownScopeItem(TScopeItem* item) { FShownScopeItem = item; }
    bool InScopeShow = false;
    ComPtr<mmc::IControlbar> Controlbar;
    ComPtr<mmc::IToolbar> Toolbar;
    ComPtr<mmc::IMenuButton> MenuButton;
    TSnapinToolbarButtons* ShownToolbarButtons = nullptr;
    TMainMenu* ShownMainMenu = nullptr;
    TResultItem* OwnerDataRow() const { return FOwnerDataRow.get(); }
    ComPtr<IUnknown> OcxUnknown;
    TSelectionList* Selection() const override { return FSelection.get(); }
    intptr_t MenuTarget = 0; // a live handle

    intptr_t Handle() const override { return FHandle.Value(); }
    mmc::IComponent* Component() override { return this; }
    // The owner-data row index of scopeItem, fetched through OnOwnerData unless cached.
    TResultItem* OwnerDataItem(int rowIndex, TScopeItem* scopeItem) override;
    void ForgetOwnerDataRow() override;
    // A copy of that row, this view's index set, for a handler that may outlive a display
    // (each display refills the cache).
    std::unique_ptr<TResultItem> OwnerDataCopy(int rowIndex, TScopeItem* scopeItem);
    // Forgets item (being destroyed) and everything that points into it.
    void ForgetScopeItem(TScopeItem* item, intptr_t handle) override;
    // The component data is gone.
    void ForgetComponentData() override;
    // Re-shows one row in this view; sets a row's state here.
    void UpdateResultItem(TResultItem* item) override;
    void SetResultItemState(TResultItem* item, UINT state) override;
    void UpdateMenuButtonState(TMenuItem* item) override;
    void UpdateToolbarButtonState(TSnapinToolbarButton* button) override;
    // Rebuilds Selection: the shown scope item, then each selected row.
    void CollectSelection();
    // This view's index in the component data; -1 once destroyed.
    int ViewIndex() const;
    // The scope item, the selection list and the result item dataObject stands for, resolved
    // with this view as the current one.
    void ResolveDataObject(IDataObject* dataObject, TScopeItem*& scope, TSelectionList*& list,
                           TResultItem*& row);
    // What ResolveDataObject gave is one scope item listed as a row of this view's pane.
    bool IsScopeRow(TScopeItem* scope, TSelectionList* list, TResultItem* row) const;
    // Row n (from 0) of a selection list: a result item, a scope item listed as a row, or an
    // owner-data row fetched by the view that built the list; null past the end.
    TObject* SelectionItem(TSelectionList* list, int n);
    // The first selected row of the pane; null when none or when it is a scope item.
    TResultItem* SelectedResultItem();
    void FillResultItems(TScopeItem* item);
    void SetColumnHeaders(TScopeItem* item);
    void SetResultImages(bool useScopeImages);
    // Sets the verb states for a selection (or its end).
    void UpdateVerbs(bool deselectAll, LPARAM arg, bool multi, TResultItem* row, TScopeItem* scope);
    // The scope item whose menus and toolbars serve dataObject; sets MenuTarget.
    TScopeItem* ResolveMenuTarget(IDataObject* dataObject, bool& multi, bool& isScope);
    void BuildToolbar(TSnapinToolbarButtons* buttons, TImageList* images);
    void BuildMenuButton(TMainMenu* menu);

protected:
    ~TSnapinComponent() override;

private:
    HRESULT NotifySpecial(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param);
    void Show(TScopeItem* scope, bool shown);
    void ViewChange(TScopeItem* scope, TResultItem* row, LPARAM arg);
    void DeleteItems(IDataObject* dataObject, TScopeItem* scope, TSelectionList* list,
                     TResultItem* row);
    HRESULT RenameItem(TScopeItem* scope, TResultItem* row, LPARAM param);
    // What a paste takes from the data object arg: its row, else its scope item.
    TObject* PasteSource(LPARAM arg, TSelectionList*& list);
    HRESULT QueryPaste(TScopeItem* scope, TResultItem* row, LPARAM arg);
    void Paste(TScopeItem* scope, TResultItem* row, LPARAM arg, LPARAM param);
    // Frees what a moving paste handed back (a data object of this snap-in).
    void EndMove(LPARAM arg);
    TPopupMenu* RowsMenu(TScopeItem* scope, bool multi) const;
    // The display text handed to the console: kept until the next request.
    LPOLESTR DisplayText(const std::string& text);

    TLiveHandle FHandle{this};
    TSnapinComponentData* FComponentData;
    TScopeItem* FShownScopeItem = nullptr;
    // The console was last told that the list is owner data (GetResultViewType): a list
    // that has become the other kind since is shown again, as the console then asks anew.
    bool FOwnerDataList = false;
    std::unique_ptr<TResultItem> FOwnerDataRow;
    std::unique_ptr<TSelectionList> FSelection;
    std::u16string FDisplayText;
};

// A view-type object given by name: a class id ("{...}") or "" unchanged, else the class id
// registered for the programmatic identifier ("" when it has none, the name itself when the
// registry cannot be read).
std::string ResolveViewTypeObject(const std::string& name);

// Makes the console's namespace children of item match its ScopeItems (view: the view that
// asks; its Deleting flag is set while stale children are deleted).
void SyncScopeChildren(TSnapinComponent* view, TScopeItem* item);

} // namespace pw::snapin
