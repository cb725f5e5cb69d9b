// The snap-in framework's data model: the snap-in data with its tree of scope items, each
// with its result pane (columns and rows), menus, toolbar buttons and events. Every change
// made through a property reaches the console at once through the component data; a
// collection between BeginUpdate and EndUpdate reports once at the end. Scope and result
// items carry a live handle (the cookie the console sees); the console's values are looked
// up, never cast.
#pragma once

#include "common/VerInfo.h"
#include "platform/console/mmc/Mmc.h"
#include "platform/console/vcl/ActnList.h"
#include "platform/console/vcl/Classes.h"
#include "platform/console/vcl/ImgList.h"
#include "platform/console/vcl/Menus.h"
#include "snapin/LiveObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pw::snapin {

using vcl::TAlignment;
using vcl::TBasicAction;
using vcl::TCollection;
using vcl::TCollectionItem;
using vcl::TComponent;
using vcl::TDelegate;
using vcl::TImageList;
using vcl::TMainMenu;
using vcl::TMenuItem;
using vcl::TNotifyEvent;
using vcl::TObject;
using vcl::TOperation;
using vcl::TOwnedCollection;
using vcl::TPersistent;
using vcl::TPopupMenu;
using vcl::TStringList;

class TResultItem;
class TScopeItem;
class TSnapinData;

// What the model needs of the component data that shows it: every change of an item goes out
// through it, and it knows the current view and what that view shows. The component data
// implements it; the model and the data objects know nothing else of it.
class ISnapinComponentData {
public:
    // The snap-in data it shows; null once that is gone.
    virtual TSnapinData* SnapinData() const = 0;
    // The index of the current view.
    virtual int CurrentViewIndex() const = 0;
    // Re-shows item (a scope or result item) in the namespace and every view.
    virtual void UpdateItem(TObject* item, bool headersChanged) = 0;
    virtual void UpdateMenuButtonState(TMenuItem* item) = 0;
    // item is being destroyed (handle was its own): nothing may point at it any more.
    virtual void ScopeItemDestroying(TScopeItem* item, intptr_t handle) = 0;
    virtual void LoadScopeImages() = 0;
    // The scope item view index (-1: current) shows; null without that view.
    virtual TScopeItem* ShownScopeItem(int viewIndex) const = 0;
    virtual void SelectItem(TObject* item, int viewIndex) = 0;
    // data is being destroyed: the component data no longer has it.
    virtual void ForgetSnapinData(const TSnapinData* data) = 0;

protected:
    ~ISnapinComponentData() = default;
};

enum class TViewType { vtListView, vtGUID, vtHTML };

using TSnapinDataResultRename =
    TDelegate<void(TObject* sender, const std::string& newName, bool& allowRename)>;
using TSnapinDataResultDelete = TDelegate<void(TObject* sender, bool& allowDelete)>;
using TSnapinDataResultProperties = TDelegate<void(TObject* sender, bool& changed)>;
using TSnapinDataScopeShow = TDelegate<void(TObject* sender, bool selecting)>;
using TSnapinDataScopeExpand = TDelegate<void(TObject* sender, bool expanding, bool& allow)>;
using TSnapinDataPasteQuery = TDelegate<void(TObject* sender, TObject* obj, bool& allow)>;
using TSnapinDataPaste = TDelegate<void(TObject* sender, TObject* obj, bool& performCut)>;
using TOnOwnerData = TDelegate<void(TObject* sender, TResultItem* item)>;
using TOnOwnerDataSort = TDelegate<void(TObject* sender, int col, int options)>;
using TOnOwnerDataCacheHint = TDelegate<void(TObject* sender, int startIndex, int endIndex)>;
using TOnInitOCX = TDelegate<void(TObject* sender, com::IUnknown* unk)>;

// --- Columns and result items ---

class TSnapinColumn : public TCollectionItem {
public:
    explicit TSnapinColumn(TCollection* collection) : TCollectionItem(collection) {}

    int Width() const { return FWidth; }
    void SetWidth(int width);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment alignment);

    // Copies width, caption and alignment into another column, without reports.
    void AssignTo(TPersistent* dest) override;
    // Reports the column to its collection unless it is in update mode.
    void NotifyChanged();

private:
    int FWidth = 100;
    std::string FCaption;
    TAlignment FAlignment = TAlignment::taLeftJustify;
};

class TSnapinColumns : public TOwnedCollection {
public:
    explicit TSnapinColumns(TScopeItem* owner);
    TScopeItem* OwnerItem() const { return FOwnerItem; }
    TSnapinColumn* Add();
    TSnapinColumn* Items(int index) const;

protected:
    // The views rebuild the headers.
    void Update(TCollectionItem* item) override;

private:
    TScopeItem* FOwnerItem;
};

class TResultItem : public TCollectionItem {
public:
    // collection: null for a view's owner-data row cache.
    explicit TResultItem(TCollection* collection);
    ~TResultItem() override;

    // The cookie and lParam the console sees.
    intptr_t Handle() const { return FHandle.Value(); }

    const std::string& Text() const { return FText; }
    void SetText(const std::string& text);
    TStringList* SubItems() const { return FSubItems.get(); }
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    int LastView() const { return FLastView; }
    void SetLastView(int view) { FLastView = view; }
    bool Fetching = false;

    // The scope item of the collection, else the owner scope item (owner-data rows).
    TScopeItem* ScopeItem() const;
    TScopeItem* OwnerScopeItem() const { return FOwnerScopeItem; }
    // Raises "Not in 'Owner Data' mode" for a row that belongs to a collection.
    void SetOwnerScopeItem(TScopeItem* item);
    // The row's id in view index (-1: the current view); 0 for a view it has no slot for.
    mmc::HRESULTITEM GetViewId(int viewIndex) const;
    // Grows the ids by 10 slots until the index fits.
    void SetViewId(int viewIndex, mmc::HRESULTITEM id);
    mmc::HRESULTITEM LastViewId() const { return GetViewId(FLastView); }
    const std::vector<mmc::HRESULTITEM>& ViewIds() const { return FViewIds; }

    // Copies text, sub-items, image and owner scope item; not the view ids.
    void AssignTo(TPersistent* dest) override;
    // In a collection not in update mode: the component data re-shows the row.
    void NotifyChanged();

private:
    void SubItemsChanged(TObject* sender);
    int ResolveView(int viewIndex) const;

    TLiveHandle FHandle{this};
    std::string FText;
    std::unique_ptr<TStringList> FSubItems;
    int FImageIndex = -1;
    std::vector<mmc::HRESULTITEM> FViewIds;
    int FLastView = 0;
    TScopeItem* FOwnerScopeItem = nullptr;
};

class TResultItems : public TOwnedCollection {
public:
    explicit TResultItems(TScopeItem* owner);
    TResultItem* Add();
    TResultItem* Items(int index) const;
    TScopeItem* ScopeItem() const;

    int OwnerDataCount() const { return FOwnerDataCount; }
    // The owner-data count when the scope item has OnOwnerData, else the number of items.
    int RowCount() const;
    // Raises "Not in 'Owner Data' mode" without OnOwnerData; reports only a new value.
    void SetRowCount(int count);
    void Assign(TPersistent* source) override;

protected:
    void Update(TCollectionItem* item) override;

private:
    int FOwnerDataCount = 0;
};

// --- Toolbar buttons ---

class TSnapinToolbarButton;

class TSnapinToolbarActionLink : public vcl::TActionLink {
public:
    // Raises EInvalidCast when client is not a toolbar button.
    explicit TSnapinToolbarActionLink(TObject* client);
    TSnapinToolbarButton* Client() const { return FClient; }

    bool IsOnExecuteLinked() override;
    void SetOnExecute(const TNotifyEvent& handler) override;
    bool IsCaptionLinked() override;
    bool IsEnabledLinked() override;
    bool IsHintLinked() override;
    bool IsImageIndexLinked() override;
    bool IsVisibleLinked() override;
    void SetCaption(const std::string& caption) override;
    void SetEnabled(bool enabled) override;
    void SetHint(const std::string& hint) override;
    void SetImageIndex(int index) override;
    void SetVisible(bool visible) override;

protected:
    void AssignClient(TObject* client) override;

private:
    TSnapinToolbarButton* FClient = nullptr;
};

class TSnapinToolbarButton : public TCollectionItem {
public:
    // Takes the lowest free command id of the module.
    explicit TSnapinToolbarButton(TCollection* collection);
    // Frees the link and gives the id back.
    ~TSnapinToolbarButton() override;

    bool Wrap = false;
    bool Visible = true;
    bool Enabled = true;
    int ImageIndex = -1;
    std::string Caption;
    std::string Hint;
    TNotifyEvent OnClick;
    // What the button stands for to the code that made it (not owned; copied by AssignTo).
    TObject* Data = nullptr;
    uint16_t CommandId() const { return FCommandId; }
    TSnapinToolbarActionLink* ActionLink() const { return FActionLink.get(); }

    virtual void Click();
    virtual void ActionChange(TObject* sender, bool checkDefaults);
    void DoActionChange(TObject* sender);
    TBasicAction* GetAction() const;
    void SetAction(TBasicAction* action);

    bool IsCaptionStored() const;
    bool IsEnabledStored() const;
    bool IsHintStored() const;
    bool IsImageIndexStored() const;
    bool IsVisibleStored() const;
    bool IsOnClickStored() const;

    // Copies the properties and the action (a button of another collection keeps its id).
    void AssignTo(TPersistent* dest) override;

private:
    uint16_t FCommandId;
    std::unique_ptr<TSnapinToolbarActionLink> FActionLink;
};

class TSnapinToolbarButtons : public TOwnedCollection {
public:
    explicit TSnapinToolbarButtons(TPersistent* owner);
    TSnapinToolbarButton* Add();
    TSnapinToolbarButton* Items(int index) const;
    // Clicks the first button with that command id; false when none has it.
    bool ClickCommand(uint16_t id);
};

// The module's pool of toolbar command ids (bit n: a live button has id n).
vcl::TBits& ToolbarCommandIds();

// --- Snap-in data and scope items ---

class TScopeItems : public TOwnedCollection {
public:
    TScopeItems(TScopeItem* owner, TSnapinData* snapinData);
    TScopeItem* Add();
    TScopeItem* Items(int index) const;
    TSnapinData* SnapinData() const { return FSnapinData; }
    TScopeItem* OwnerItem() const { return FOwnerItem; }

protected:
    void Update(TCollectionItem* item) override;

private:
    TSnapinData* FSnapinData;
    TScopeItem* FOwnerItem;
};

class TScopeItem : public TCollectionItem {
public:
    // The root of snapinData's tree (in no collection).
    explicit TScopeItem(TSnapinData* snapinData);
    // A child for collection (a TScopeItems), made by its Add.
    explicit TScopeItem(TCollection* collection);
    // Leaves the live table and clears the views' references to it first.
    ~TScopeItem() override;

    // The cookie and lParam the console sees; the root's cookie is 0 in the console.
    intptr_t Handle() const { return FHandle.Value(); }

    const std::string& Text() const { return FText; }
    void SetText(const std::string& text);
    TObject* Data = nullptr;
    TSnapinData* SnapinData() const { return FSnapinData; }
    const std::string& ViewTypeHTML() const { return FViewTypeHTML; }
    void SetViewTypeHTML(const std::string& url);
    const std::string& ViewTypeObject() const { return FViewTypeObject; }
    void SetViewTypeObject(const std::string& classId);
    bool ViewTypeIsObject() const { return FViewTypeIsObject; }
    TViewType ViewType() const;
    bool RefreshEnabled() const { return FRefreshEnabled; }
    void SetRefreshEnabled(bool enabled);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    int OpenImageIndex = -1;
    TSnapinColumns* Columns() const { return FColumns.get(); }
    TPopupMenu* ContextMenu() const { return FContextMenu; }
    void SetContextMenu(TPopupMenu* menu);
    TPopupMenu* ResultItemsContextMenu() const { return FResultItemsContextMenu; }
    void SetResultItemsContextMenu(TPopupMenu* menu);
    // Takes menu over: it is freed with this item (and then forgotten by every item that
    // shows it). Returns the menu.
    TPopupMenu* AdoptMenu(std::unique_ptr<TPopupMenu> menu);
    TScopeItems* ScopeItems() const { return FScopeItems.get(); }
    TResultItems* ResultItems() const { return FResultItems.get(); }
    TStringList* SubItems() const { return FSubItems.get(); }
    TSnapinToolbarButtons* ToolbarButtons() const { return FToolbarButtons.get(); }
    // Copies the buttons of source; a non-empty set clears ParentToolbarButtons.
    void SetToolbarButtons(TSnapinToolbarButtons* source);
    bool ParentToolbarButtons() const { return FParentToolbarButtons; }
    // True is accepted only while ToolbarButtons is empty.
    void SetParentToolbarButtons(bool value);
    mmc::HSCOPEITEM ItemID = 0;
    bool ParentMainMenu() const { return FParentMainMenu; }
    // Accepted only when it changes and is False or MainMenu is null.
    void SetParentMainMenu(bool value);
    TMainMenu* MainMenu() const { return FMainMenu; }
    // Hooks the menu's OnChange (keeping the former handler) and clears ParentMainMenu; the
    // former menu gets its own handler back.
    void SetMainMenu(TMainMenu* menu);
    bool MultiSelect = true;

    TOnOwnerData OnOwnerData;
    TOnOwnerDataSort OnOwnerDataSort;
    TOnOwnerDataCacheHint OnOwnerDataCacheHint;
    TNotifyEvent OnResultDblClick;
    TSnapinDataResultDelete OnResultDelete;
    TSnapinDataResultProperties OnResultProperties;
    TNotifyEvent OnResultRefresh;
    TSnapinDataResultRename OnResultRename;
    TSnapinDataResultProperties OnScopeProperties;
    TOnInitOCX OnInitOCX;
    TNotifyEvent OnResultPrint;
    bool CanCopy = false;
    bool CanCopyResult = false;
    TNotifyEvent OnScopeRefresh;
    TSnapinDataPasteQuery OnPasteQuery;
    TSnapinDataPaste OnPaste;
    TSnapinDataResultDelete OnScopeDelete;
    TSnapinDataResultRename OnScopeRename;
    bool AllowMultiselectResultProperties = true;
    TPopupMenu* ResultItemsMultiSelectContextMenu() const {
        return FResultItemsMultiSelectContextMenu;
    }
    void SetResultItemsMultiSelectContextMenu(TPopupMenu* menu);
    bool ParentMultiselectToolbarButtons() const { return FParentMultiselectToolbarButtons; }
    void SetParentMultiselectToolbarButtons(bool value);
    bool ParentMultiselectMainMenu() const { return FParentMultiselectMainMenu; }
    void SetParentMultiselectMainMenu(bool value);
    TMainMenu* MultiSelectMainMenu() const { return FMultiSelectMainMenu; }
    void SetMultiSelectMainMenu(TMainMenu* menu);
    TSnapinToolbarButtons* MultiselectToolbarButtons() const {
        return FMultiselectToolbarButtons.get();
    }
    void SetMultiselectToolbarButtons(TSnapinToolbarButtons* source);

    bool IsMainMenuStored() const { return !FParentMainMenu; }
    bool IsToolbarButtonsStored() const { return !FParentToolbarButtons; }
    bool IsMultiSelectMainMenuStored() const { return !FParentMultiselectMainMenu; }
    bool IsMultiselectToolbarButtonsStored() const { return !FParentMultiselectToolbarButtons; }

    // The parent item; null for the root.
    TScopeItem* ParentItem() const;
    // Nothing while the item's collection updates; else the component data re-shows it.
    void NotifyChanged(bool headersChanged);
    void AssignTo(TPersistent* dest) override;
    void DoHelp();

private:
    friend class TSnapinData;
    void Construct();
    void MainMenuChanged(TObject* sender, TMenuItem* source, bool rebuild);
    void MultiSelectMainMenuChanged(TObject* sender, TMenuItem* source, bool rebuild);
    void HookMenu(TMainMenu*& field, vcl::TMenuChangeEvent& kept, TMainMenu* menu,
                  void (TScopeItem::*handler)(TObject*, TMenuItem*, bool));
    void UnhookMenu(TMainMenu*& field, vcl::TMenuChangeEvent& kept,
                    void (TScopeItem::*handler)(TObject*, TMenuItem*, bool));
    void UpdateTopLevelButtons(TMainMenu* menu);
    // Drops every reference to component (being removed), here and below.
    void ForgetComponent(TComponent* component);
    void WatchComponent(TComponent* component);
    bool IsLoading() const;

    TLiveHandle FHandle{this};
    std::string FText;
    TSnapinData* FSnapinData = nullptr;
    std::string FViewTypeHTML;
    std::string FViewTypeObject;
    bool FViewTypeIsObject = false;
    bool FRefreshEnabled = true;
    int FImageIndex = -1;
    std::unique_ptr<TSnapinColumns> FColumns;
    TPopupMenu* FContextMenu = nullptr;
    TPopupMenu* FResultItemsContextMenu = nullptr;
    std::unique_ptr<TScopeItems> FScopeItems;
    std::unique_ptr<TResultItems> FResultItems;
    std::unique_ptr<TStringList> FSubItems;
    std::unique_ptr<TSnapinToolbarButtons> FToolbarButtons;
    bool FParentToolbarButtons = false;
    bool FParentMainMenu = false;
    TMainMenu* FMainMenu = nullptr;
    vcl::TMenuChangeEvent FOldMainMenuChange;
    vcl::TMenuChangeEvent FOldMultiSelectMainMenuChange;
    TPopupMenu* FResultItemsMultiSelectContextMenu = nullptr;
    bool FParentMultiselectToolbarButtons = false;
    bool FParentMultiselectMainMenu = false;
    TMainMenu* FMultiSelectMainMenu = nullptr;
    std::unique_ptr<TSnapinToolbarButtons> FMultiselectToolbarButtons;
    std::vector<std::unique_ptr<TPopupMenu>> FOwnedMenus;
};

class TSnapinData : public TComponent {
public:
    // Makes the root item and reads the version resource of this module; raises "Unable to
    // load version info resource" when it has none.
    explicit TSnapinData(TComponent* owner);
    ~TSnapinData() override;

    TScopeItem* ScopeItem() const { return FScopeItem; }
    TImageList* ScopeSmallImages() const { return FScopeSmallImages; }
    void SetScopeSmallImages(TImageList* images);
    TImageList* ScopeLargeImages() const { return FScopeLargeImages; }
    void SetScopeLargeImages(TImageList* images);
    TImageList* ResultSmallImages() const { return FResultSmallImages; }
    void SetResultSmallImages(TImageList* images);
    TImageList* ResultLargeImages() const { return FResultLargeImages; }
    void SetResultLargeImages(TImageList* images);
    ISnapinComponentData* ComponentData() const { return FComponentData; }
    // Raises EInvalidCast for an object that is no component data.
    void SetComponentData(TObject* componentData);
    TVersionInfo& VersionInfo() const { return *FVersionInfo; }
    TNotifyEvent OnHelp;
    TSnapinDataScopeShow OnScopeShow;
    TSnapinDataScopeExpand OnScopeExpand;

    std::string GetCompanyName() const;
    std::string GetFileDescription() const;
    std::string GetFileVersion() const;
    // The scope item the current view shows; null without a view.
    TScopeItem* CurrentScopeItem() const;
    void SelectItem(TObject* item);
    void DoHelp();

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TScopeItem;
    TScopeItem* FScopeItem = nullptr;
    TImageList* FScopeSmallImages = nullptr;
    ISnapinComponentData* FComponentData = nullptr;
    TImageList* FScopeLargeImages = nullptr;
    TImageList* FResultSmallImages = nullptr;
    TImageList* FResultLargeImages = nullptr;
    std::unique_ptr<TVersionInfo> FVersionInfo;
};

} // namespace pw::snapin
