// The snap-in framework's COM side: the component data the console creates, the views it
// asks for, the data objects that carry items across the console, the about information,
// and the helpers at the COM boundary. Every interface operation catches every exception
// and answers a result code; results read back are tested for S_OK. The console's cookies,
// lParams and selection entries are resolved through the live-object table.
#pragma once

#include "platform/console/com/ComObject.h"
#include "platform/console/com/OleErrors.h"
#include "platform/console/mmc/Mmc.h"
#include "snapin/SnapinData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pw::snapin {

using com::TComImplements;
using com::TComObject;

class TSnapinComponent;

// --- COM boundary and helpers ---

// Raised by an operation that failed where the administrator has been told already, or that
// had nothing to act on: the boundary answers E_FAIL and shows nothing.
class ESilentFailure : public Exception {
public:
    using Exception::Exception;
};

// Shows e's message in an error box; a failing EOleSysError gives its code, an ESilentFailure
// E_FAIL without a box, anything else E_UNEXPECTED.
HRESULT HandleComException(const Exception& e) noexcept;

// Runs body inside the COM boundary: no exception leaves it.
template <typename F>
HRESULT ComBoundary(F&& body) noexcept {
    try {
        return body();
    } catch (const Exception& e) {
        return HandleComException(e);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// TRUE for the console's special data objects (-10..0).
BOOL IsSpecialDataObject(const IDataObject* dataObject);
// -10..-1.
bool IsSpecialCookie(MMC_COOKIE cookie);

// A new block of size bytes filled by GetDataHere of format cf; S_FALSE for a null object,
// E_OUTOFMEMORY, or the call's failure (the block then freed). *block is null unless S_OK.
HRESULT GetDataHereGlobal(IDataObject* dataObject, CLIPFORMAT cf, SIZE_T size, HGLOBAL* block);
// GetData of format cf; the caller releases the medium (rt::ReleaseStgMedium).
HRESULT GetDataGlobal(IDataObject* dataObject, CLIPFORMAT cf, STGMEDIUM* medium);

// The framework's record of a data object (SNAPIN_INTERNAL). The two references are live
// handles, resolved against the live objects when read.
struct SnapinInternalRecord {
    uint32_t DataType;
    uint32_t Pad;
    intptr_t Cookie;
    GUID ClassID;
    intptr_t ComponentData;
    intptr_t Component;
};
static_assert(sizeof(SnapinInternalRecord) == 48);

// The record of dataObject as a block (the caller frees it), or null for a foreign object.
HGLOBAL FetchInternalRecord(IDataObject* dataObject);

// Tells the console's node manager of a property change; the result of OleInitialize.
HRESULT NotifyPropertyChange(LONG_PTR handle, LPARAM param);
// E_INVALIDARG for null, E_FAIL when handle is no live block of 16 bytes, else frees it.
HRESULT FreeNotifyHandle(LONG_PTR handle);

struct TMenuFlags {
    LONG flags;
    LONG special;
};
// The context-menu flags of a menu item.
TMenuFlags MenuItemFlags(const TMenuItem& item);

// Loads both image lists into the console's list in chunks of 32 images; nothing when
// both are null or empty. Counts from whichever list is set.
void SetImageListStrips(IImageList* imageList, TImageList* small, TImageList* large);
// A strip of count size x size cells from image start on (blank cells past the list or for a
// null list); mask: the colour of the strip's bottom-left pixel. The caller frees the strip.
HBITMAP BuildImageStrip(TImageList* list, int start, int count, COLORREF& mask, int size);

// --- Clipboard formats and node types (set by every component data's construction) ---

struct TClipboardFormats {
    CLIPFORMAT SnapinInternal = 0;
    CLIPFORMAT DisplayName = 0;
    CLIPFORMAT NodeType = 0;
    CLIPFORMAT SzNodeType = 0;
    CLIPFORMAT SnapinClassId = 0;
    CLIPFORMAT ObjectTypesInMultiSelect = 0;
    CLIPFORMAT SnapinPreloads = 0;
    CLIPFORMAT MultiSelectSnapins = 0;
    CLIPFORMAT MmcMultiSelectDataObject = 0;
};
const TClipboardFormats& ClipboardFormats();

struct TNodeTypes {
    GUID RootNodeType = GUID_NULL;
    GUID ResultNodeType = GUID_NULL;
    GUID ScopeNodeType = GUID_NULL;
};
const TNodeTypes& NodeTypes();

// --- Data objects ---

class TDataObject : public TComImplements<TComObject, IDataObject> {
public:
    TDataObject() = default;

    DATA_OBJECT_TYPES DataType = CCT_UNINITIALIZED;
    MMC_COOKIE Cookie = 0;
    CLSID ClassID = GUID_NULL;
    // Live handles of the component data and of the view (0: none).
    intptr_t ComponentData = 0;
    intptr_t Component = 0;

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

    // Each writes its format into the medium.
    HRESULT WriteNodeType(STGMEDIUM* medium) const;
    HRESULT WriteClassID(STGMEDIUM* medium) const;
    HRESULT WriteNodeTypeString(STGMEDIUM* medium) const;
    HRESULT WriteDisplayName(STGMEDIUM* medium) const;
    HRESULT WriteInternal(STGMEDIUM* medium) const;
    HRESULT WritePreloads(STGMEDIUM* medium) const;
    // E_POINTER for null data, DV_E_TYMED for a medium other than global memory.
    static HRESULT WriteToMedium(const void* data, ULONG size, STGMEDIUM* medium);

private:
    // The node type of this object's item; false when its type has none.
    bool NodeTypeOf(GUID& type) const;
};

// --- The component data ---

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
    : public TComImplements<TComObject, IExtendPropertySheet, IExtendContextMenu, IComponentData>,
      public TObject {
public:
    // The construction sequence (snap-in data, formats, node types); run by the factory after
    // construction, or by the caller of an object made directly.
    void Initialize() override;

    // IComponentData
    HRESULT Initialize(IUnknown* console) override;
    HRESULT CreateComponent(IComponent** out) override;
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                   LPARAM param) override;
    HRESULT Destroy() override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject* a, IDataObject* b) override;
    // IExtendContextMenu
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                         LONG* allowed) override;
    HRESULT Command(LONG commandId, IDataObject* dataObject) override;
    // IExtendPropertySheet
    HRESULT CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                IDataObject* dataObject) override;
    HRESULT QueryPagesFor(IDataObject* dataObject) override;

    ComPtr<mmc::IConsole> Console;
    ComPtr<mmc::IConsole2> Console2;
    ComPtr<mmc::IConsoleNameSpace2> NameSpace;
    ComPtr<mmc::IImageList> ScopeImageList;
    ComPtr<mmc::IImageList> ResultImageList;
    TSnapinData* SnapinData() const { return FSnapinData; }
    // data is being destroyed: this component data no longer has it.
    void ForgetSnapinData(const TSnapinData* data) {
        if (FSnapinData == data)
            FSnapinData = nullptr;
    }
    bool ConsoleReady = false;
    bool Expanding = false;
    // The views by view index; a destroyed view leaves a null slot. Destroy keeps the list:
    // the views still alive then are told when this object goes.
    std::vector<TSnapinComponent*> Components;
    int CurrentView = 0;
    bool RebuildHeaders = true;
    TSnapinComponent* MultiSelectComponent = nullptr;

    intptr_t Handle() const { return FHandle.Value(); }
    // The live view at index (-1: the current view), else null.
    TSnapinComponent* View(int index) const;
    int ViewIndex(const TSnapinComponent* view) const;
    // view is destroyed: its slot empties, and when it was the current view a live one
    // becomes current.
    void RemoveView(const TSnapinComponent* view);
    // The index of the first live view; 0 when none is.
    int FirstLiveView() const;

    // Re-shows item (a scope or result item) in the namespace and every view; nothing
    // without a console or while expanding.
    virtual void UpdateItem(TObject* item, bool headersChanged);
    void LoadScopeImages();
    // The scope item view index (-1: current) shows; null without that view.
    TScopeItem* ShownScopeItem(int viewIndex) const;
    void SelectItem(TObject* item, int viewIndex);
    void UpdateMenuButtonState(TMenuItem* item);
    void UpdateToolbarButtonState(TSnapinToolbarButton* button);
    // Clears every view's references to item (it is being destroyed; handle was its own).
    void ScopeItemDestroying(TScopeItem* item, intptr_t handle);

    // The object a data object of this snap-in stands for: a scope item, a result item or a
    // selection list; null for anything else.
    TObject* DataObjectToObject(IDataObject* dataObject);
    // The object of a cookie: 0 the root, a live handle its object, else null.
    TObject* CookieToItem(MMC_COOKIE cookie) const;
    // The first selected object of a multi-selection data object as a new list; else null.
    std::unique_ptr<TSelectionList> SelectionFromDataObject(IDataObject* dataObject);
    // The selection list that the first data object of the console's multi-selection object
    // (CCF_MULTI_SELECT_SNAPINS) stands for; null for anything else.
    TSelectionList* MultiSelectList(IDataObject* dataObject);
    // Inserts item's children below parent in the namespace; a failure ends the loop.
    void InsertChildren(TScopeItem* item, HSCOPEITEM parent);
    void SetScopeItem(TScopeItem* item);

protected:
    TSnapinComponentData();
    ~TSnapinComponentData() override;

    virtual TSnapinData* CreateSnapinData() = 0;
    virtual void Preload() {}
    virtual bool AllowSnapinManagerDataObject() { return true; }

private:
    TScopeItem* ScopeItemOf(IDataObject* dataObject);
    // The scope items whose context menus serve dataObject: for a multiple selection the
    // scope item whose pane holds it.
    std::vector<TScopeItem*> MenuItemsOf(IDataObject* dataObject);
    void NotifyScopeItem(TScopeItem* item, IDataObject* dataObject, MMC_NOTIFY_TYPE event,
                         LPARAM arg, LPARAM param);

    TLiveHandle FHandle{this};
    TSnapinData* FSnapinData = nullptr;
    std::u16string FDisplayBuffer;
};

// The rows a property request for a multiple selection is about (the sender of
// OnResultProperties then): result items, or scope items listed as rows.
class TSelectedRows : public TObject {
public:
    std::vector<TObject*> Items;
};

// --- The view ---

class TSnapinComponent
    : public TComImplements<TComObject, IComponent, IResultOwnerData, IResultDataCompare,
                            IExtendContextMenu, IExtendControlbar, IExtendPropertySheet>,
      public TObject {
public:
    explicit TSnapinComponent(TSnapinComponentData* componentData);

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
    TScopeItem* ShownScopeItem = nullptr;
    bool InScopeShow = false;
    ComPtr<mmc::IControlbar> Controlbar;
    ComPtr<mmc::IToolbar> Toolbar;
    ComPtr<mmc::IMenuButton> MenuButton;
    TSnapinToolbarButtons* ShownToolbarButtons = nullptr;
    TMainMenu* ShownMainMenu = nullptr;
    TResultItem* OwnerDataRow() const { return FOwnerDataRow.get(); }
    ComPtr<IUnknown> OcxUnknown;
    TSelectionList* Selection() const { return FSelection.get(); }
    intptr_t MenuTarget = 0; // a live handle

    intptr_t Handle() const { return FHandle.Value(); }
    // The owner-data row index of scopeItem, fetched through OnOwnerData unless cached.
    TResultItem* OwnerDataItem(int rowIndex, TScopeItem* scopeItem);
    // Forgets item (being destroyed) and everything that points into it.
    void ForgetScopeItem(TScopeItem* item, intptr_t handle);
    // The component data is gone.
    void ForgetComponentData();
    // Rebuilds Selection: the shown scope item, then each selected row.
    void CollectSelection();
    // This view's index in the component data; -1 once destroyed.
    int ViewIndex() const;
    // The scope item, the selection list and the result item dataObject stands for, resolved
    // with this view as the current one.
    void ResolveDataObject(IDataObject* dataObject, TScopeItem*& scope, TSelectionList*& list,
                           TResultItem*& row);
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
    void DeleteItems(TScopeItem* scope, TSelectionList* list, TResultItem* row);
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
// Re-shows one row in one view.
void UpdateResultItemInView(TSnapinComponent* view, int viewIndex, TResultItem* item);
void SetResultItemState(TSnapinComponent* view, int viewIndex, TResultItem* item, UINT state);

// --- About information ---

class TSnapinAbout : public TComImplements<TComObject, ISnapinAbout>, public TObject {
public:
    HRESULT GetSnapinDescription(LPOLESTR* text) override;
    HRESULT GetProvider(LPOLESTR* text) override;
    HRESULT GetSnapinVersion(LPOLESTR* text) override;
    HRESULT GetSnapinImage(HICON* icon) override;
    HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large,
                                 COLORREF* mask) override;

    TSnapinData* SnapinData() const { return FSnapinData; }

protected:
    TSnapinAbout() = default;
    ~TSnapinAbout() override = default;
    // The about object's own snap-in data (not owned here: the derived class keeps it).
    virtual TSnapinData* CreateSnapinData() = 0;
    TSnapinData* EnsureSnapinData();

private:
    // One of the version texts as task memory for the console.
    HRESULT VersionText(LPOLESTR* text, std::string (TSnapinData::*getter)() const);

    TSnapinData* FSnapinData = nullptr;
};

} // namespace pw::snapin
