// The component data: the COM object the console creates for the snap-in. It holds the
// console's interfaces, makes one view per console window, hands out data objects, inserts
// scope items into the namespace as they expand and pushes every change of the model to the
// namespace and the views. Abstract: a deriving class makes the snap-in data, and names the
// factory of its views (snapin/SnapinView.h) when it is made.
#pragma once

#include "snapin/DataObject.h"
#include "snapin/SnapinData.h"
#include "snapin/SnapinView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pw::snapin {

// A view's selection: entry 0 the shown scope item's handle, then per selected row its item's
// handle or its row index.
class TSelectionList : public TObject {
public:
    intptr_t Handle() const { return FHandle.Value(); }
    std::vector<intptr_t> Entries;

private:
    TLiveHandle FHandle{this};
};

class TSnapinComponentData
    : public com::TComImplements<com::TComObject, mmc::IExtendPropertySheet,
                                 mmc::IExtendContextMenu, mmc::IComponentData>,
      public TObject,
      public ISnapinComponentData {
public:
    // The construction sequence (snap-in data, formats, node types); run by the factory after
    // construction, or by the caller of an object made directly.
    void Initialize() override;

    // IComponentData
    com::HRESULT Initialize(com::IUnknown* console) override;
    com::HRESULT CreateComponent(mmc::IComponent** out) override;
    com::HRESULT Notify(com::IDataObject* dataObject, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                        com::LPARAM param) override;
    com::HRESULT Destroy() override;
    com::HRESULT QueryDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                                 com::IDataObject** out) override;
    com::HRESULT GetDisplayInfo(mmc::SCOPEDATAITEM* item) override;
    com::HRESULT CompareObjects(com::IDataObject* a, com::IDataObject* b) override;
    // IExtendContextMenu
    com::HRESULT AddMenuItems(com::IDataObject* dataObject, mmc::IContextMenuCallback* callback,
                              com::LONG* allowed) override;
    com::HRESULT Command(com::LONG commandId, com::IDataObject* dataObject) override;
    // IExtendPropertySheet
    com::HRESULT CreatePropertyPages(mmc::IPropertySheetCallback* callback, com::LONG_PTR handle,
                                     com::IDataObject* dataObject) override;
    com::HRESULT QueryPagesFor(com::IDataObject* dataObject) override;
    // The property sheet of a scope item, in the tree or shown as a row: its OnScopeProperties
    // shows the dialog, and a change is told through handle (which stays the caller's to
    // free). Nothing for null or an item without the handler.
    void ShowScopeProperties(TScopeItem* item, com::LONG_PTR handle);

    com::ComPtr<mmc::IConsole> Console;
    com::ComPtr<mmc::IConsole2> Console2;
    com::ComPtr<mmc::IConsoleNameSpace2> NameSpace;
    com::ComPtr<mmc::IImageList> ScopeImageList;
    com::ComPtr<mmc::IImageList> ResultImageList;
    TSnapinData* SnapinData() const override { return FSnapinData; }
    // data is being destroyed: this component data no longer has it.
    void ForgetSnapinData(const TSnapinData* data) override {
        if (FSnapinData == data)
            FSnapinData = nullptr;
    }
    bool ConsoleReady = false;
    bool Expanding = false;
    // The views by view index; a destroyed view leaves a null slot. Destroy keeps the list:
    // the views still alive then are told when this object goes.
    std::vector<ISnapinView*> Components;
    int CurrentView = 0;
    int CurrentViewIndex() const override { return CurrentView; }
    bool RebuildHeaders = true;
    ISnapinView* MultiSelectComponent = nullptr;

    intptr_t Handle() const { return FHandle.Value(); }
    // The live view at index (-1: the current view), else null.
    ISnapinView* View(int index) const;
    int ViewIndex(const ISnapinView* view) const;
    // view is destroyed: its slot empties, and when it was the current view a live one
    // becomes current.
    void RemoveView(const ISnapinView* view);
    // The index of the first live view; 0 when none is.
    int FirstLiveView() const;

    // Re-shows item (a scope or result item) in the namespace and every view; nothing
    // without a console or while expanding.
    void UpdateItem(TObject* item, bool headersChanged) override;
    void LoadScopeImages() override;
    // The scope item view index (-1: current) shows; null without that view.
    TScopeItem* ShownScopeItem(int viewIndex) const override;
    void SelectItem(TObject* item, int viewIndex) override;
    void UpdateMenuButtonState(TMenuItem* item) override;
    void UpdateToolbarButtonState(TSnapinToolbarButton* button);
    // Clears every view's references to item (it is being destroyed; handle was its own).
    void ScopeItemDestroying(TScopeItem* item, intptr_t handle) override;

    // The object a data object of this snap-in stands for: a scope item, a result item or a
    // selection list; null for anything else.
    TObject* DataObjectToObject(com::IDataObject* dataObject);
    // The object of a cookie: 0 the root, a live handle its object, else null.
    TObject* CookieToItem(mmc::MMC_COOKIE cookie) const;
    // The first selected object of a multi-selection data object as a new list; else null.
    std::unique_ptr<TSelectionList> SelectionFromDataObject(com::IDataObject* dataObject);
    // The selection list that the first data object of the console's multi-selection object
    // (CCF_MULTI_SELECT_SNAPINS) stands for; null for anything else.
    TSelectionList* MultiSelectList(com::IDataObject* dataObject);
    // Inserts item's children below parent in the namespace; a failure ends the loop.
    void InsertChildren(TScopeItem* item, mmc::HSCOPEITEM parent);
    void SetScopeItem(TScopeItem* item);

protected:
    // The views are made by views.
    explicit TSnapinComponentData(ISnapinViewFactory& views);
    ~TSnapinComponentData() override;

    virtual TSnapinData* CreateSnapinData() = 0;
    virtual void Preload() {}
    virtual bool AllowSnapinManagerDataObject() { return true; }

private:
    TScopeItem* ScopeItemOf(com::IDataObject* dataObject);
    // The scope items whose context menus serve dataObject: none for a multiple selection
    // (the view serves the rows' menu for several rows).
    std::vector<TScopeItem*> MenuItemsOf(com::IDataObject* dataObject);
    void NotifyScopeItem(TScopeItem* item, com::IDataObject* dataObject, mmc::MMC_NOTIFY_TYPE event,
                         com::LPARAM arg, com::LPARAM param);

    TLiveHandle FHandle{this};
    ISnapinViewFactory& FViews;
    TSnapinData* FSnapinData = nullptr;
    std::u16string FDisplayBuffer;
};

// The rows a property request for a multiple selection is about (the sender of
// OnResultProperties then): result items, or scope items listed as rows.
class TSelectedRows : public TObject {
public:
    std::vector<TObject*> Items;
};

} // namespace pw::snapin
