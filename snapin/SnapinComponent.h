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
    : public com::TComImplements<com::TComObject, mmc::IComponent, mmc::IResultOwnerData,
                                 mmc::IResultDataCompare, mmc::IExtendContextMenu,
                                 mmc::IExtendControlbar, mmc::IExtendPropertySheet>,
      public TObject,
      public ISnapinView {
public:
    explicit TSnapinComponent(TSnapinComponentData* componentData);

    // The factory of views of this class, for the component data.
    static ISnapinViewFactory& Factory();
    // view as a view of this class; null for null or a view of another class.
    static TSnapinComponent* Of(ISnapinView* view);

    // IComponent
    com::HRESULT Initialize(mmc::IConsole* console) override;
    com::HRESULT Notify(com::IDataObject* dataObject, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                        com::LPARAM param) override;
    com::HRESULT Destroy(mmc::MMC_COOKIE cookie) override;
    com::HRESULT QueryDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                                 com::IDataObject** out) override;
    com::HRESULT GetResultViewType(mmc::MMC_COOKIE cookie, com::LPOLESTR* viewType,
                                   com::LONG* options) override;
    com::HRESULT GetDisplayInfo(mmc::RESULTDATAITEM* item) override;
    com::HRESULT CompareObjects(com::IDataObject* a, com::IDataObject* b) override;
    // IResultOwnerData
    com::HRESULT FindItem(mmc::RESULTFINDINFO* findInfo, int* found) override;
    com::HRESULT CacheHint(int start, int end) override;
    com::HRESULT SortItems(int column, com::DWORD options, com::LPARAM user) override;
    // IResultDataCompare
    com::HRESULT Compare(com::LPARAM user, mmc::MMC_COOKIE a, mmc::MMC_COOKIE b,
                         int* result) override;
    // IExtendContextMenu
    com::HRESULT AddMenuItems(com::IDataObject* dataObject, mmc::IContextMenuCallback* callback,
                              com::LONG* allowed) override;
    com::HRESULT Command(com::LONG commandId, com::IDataObject* dataObject) override;
    // IExtendControlbar
    com::HRESULT SetControlbar(mmc::IControlbar* controlbar) override;
    com::HRESULT ControlbarNotify(mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                                  com::LPARAM param) override;
    // IExtendPropertySheet
    com::HRESULT CreatePropertyPages(mmc::IPropertySheetCallback* callback, com::LONG_PTR handle,
                                     com::IDataObject* dataObject) override;
    com::HRESULT QueryPagesFor(com::IDataObject* dataObject) override;

    com::ComPtr<mmc::IConsole> Console;
    com::ComPtr<mmc::IConsole2> Console2;
    com::ComPtr<mmc::IHeaderCtrl> HeaderCtrl;
    com::ComPtr<mmc::IResultData> ResultData;
    TSnapinComponentData* ComponentData() const { return FComponentData; }
    com::ComPtr<mmc::IConsoleVerb> ConsoleVerb;
    com::ComPtr<mmc::IImageList> ResultImages;
    bool Deleting = false;
    TScopeItem* ShownScopeItem() const override { return FShownScopeItem; }
    void SetShownScopeItem(TScopeItem* item) { FShownScopeItem = item; }
    bool InScopeShow = false;
    com::ComPtr<mmc::IControlbar> Controlbar;
    com::ComPtr<mmc::IToolbar> Toolbar;
    com::ComPtr<mmc::IMenuButton> MenuButton;
    TSnapinToolbarButtons* ShownToolbarButtons = nullptr;
    TMainMenu* ShownMainMenu = nullptr;
    TResultItem* OwnerDataRow() const { return FOwnerDataRow.get(); }
    com::ComPtr<com::IUnknown> OcxUnknown;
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
    void SetResultItemState(TResultItem* item, com::UINT state) override;
    void UpdateMenuButtonState(TMenuItem* item) override;
    void UpdateToolbarButtonState(TSnapinToolbarButton* button) override;
    // Rebuilds Selection: the shown scope item, then each selected row.
    void CollectSelection();
    // This view's index in the component data; -1 once destroyed.
    int ViewIndex() const;
    // The scope item, the selection list and the result item dataObject stands for, resolved
    // with this view as the current one.
    void ResolveDataObject(com::IDataObject* dataObject, TScopeItem*& scope, TSelectionList*& list,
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
    void UpdateVerbs(bool deselectAll, com::LPARAM arg, bool multi, TResultItem* row,
                     TScopeItem* scope);
    // The scope item whose menus and toolbars serve dataObject; sets MenuTarget.
    TScopeItem* ResolveMenuTarget(com::IDataObject* dataObject, bool& multi, bool& isScope);
    void BuildToolbar(TSnapinToolbarButtons* buttons, TImageList* images);
    void BuildMenuButton(TMainMenu* menu);

protected:
    ~TSnapinComponent() override;

private:
    com::HRESULT NotifySpecial(mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg, com::LPARAM param);
    void Show(TScopeItem* scope, bool shown);
    void ViewChange(TScopeItem* scope, TResultItem* row, com::LPARAM arg);
    void DeleteItems(com::IDataObject* dataObject, TScopeItem* scope, TSelectionList* list,
                     TResultItem* row);
    com::HRESULT RenameItem(TScopeItem* scope, TResultItem* row, com::LPARAM param);
    // What a paste takes from the data object arg: its row, else its scope item.
    TObject* PasteSource(com::LPARAM arg, TSelectionList*& list);
    com::HRESULT QueryPaste(TScopeItem* scope, TResultItem* row, com::LPARAM arg);
    void Paste(TScopeItem* scope, TResultItem* row, com::LPARAM arg, com::LPARAM param);
    // Frees what a moving paste handed back (a data object of this snap-in).
    void EndMove(com::LPARAM arg);
    TPopupMenu* RowsMenu(TScopeItem* scope, bool multi) const;
    // The display text handed to the console: kept until the next request.
    com::LPOLESTR DisplayText(const std::string& text);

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
