// The management-console interfaces: those a snap-in implements and the console calls,
// and those the console implements and a snap-in calls, with their records, clipboard
// format names and constants. Methods are in their fixed order; identifiers not given
// by the console's own published values are ours (nothing here talks to another console).
#pragma once

#include "platform/console/com/ComInterfaces.h"

namespace pw::mmc {

using MMC_COOKIE = intptr_t;
using HSCOPEITEM = intptr_t;
using HRESULTITEM = intptr_t;

// QueryDataObject takes one of these to say which side of the console the cookie belongs to.
// CCT_UNINITIALIZED is the only value outside the run from 0x8000.
enum DATA_OBJECT_TYPES : uint32_t {
    CCT_SCOPE = 0x8000,
    CCT_RESULT = 0x8001,
    CCT_SNAPIN_MANAGER = 0x8002,
    CCT_UNINITIALIZED = 0xFFFF,
};

// These are the events for IComponentData::Notify, IComponent::Notify and
// IExtendControlbar::ControlbarNotify, and what arg and param mean depends on the event. The
// values have gaps, so a switch over them needs a default for any other value that arrives.
enum MMC_NOTIFY_TYPE : uint32_t {
    MMCN_ACTIVATE = 0x8001,
    MMCN_BTN_CLICK = 0x8003,
    MMCN_CUTORMOVE = 0x8007,
    MMCN_DBLCLICK = 0x8008,
    MMCN_DELETE = 0x8009,
    MMCN_DESELECT_ALL = 0x800A,
    MMCN_EXPAND = 0x800B,
    MMCN_MENU_BTNCLICK = 0x800D,
    MMCN_PASTE = 0x800F,
    MMCN_PROPERTY_CHANGE = 0x8010,
    MMCN_QUERY_PASTE = 0x8011,
    MMCN_REFRESH = 0x8012,
    MMCN_REMOVE_CHILDREN = 0x8013,
    MMCN_RENAME = 0x8014,
    MMCN_SELECT = 0x8015,
    MMCN_SHOW = 0x8016,
    MMCN_VIEW_CHANGE = 0x8017,
    MMCN_SNAPINHELP = 0x8018,
    MMCN_CONTEXTHELP = 0x8019,
    MMCN_INITOCX = 0x801A,
    MMCN_PRELOAD = 0x801F,
    MMCN_EXPANDSYNC = 0x8021,
};

// SetVerbState takes one of these. MMC_VERB_NONE is 0 and the real verbs start at 0x8000, so a
// zero verb can stand for no verb.
enum MMC_CONSOLE_VERB : uint32_t {
    MMC_VERB_NONE = 0,
    MMC_VERB_OPEN = 0x8000,
    MMC_VERB_COPY = 0x8001,
    MMC_VERB_PASTE = 0x8002,
    MMC_VERB_DELETE = 0x8003,
    MMC_VERB_PROPERTIES = 0x8004,
    MMC_VERB_RENAME = 0x8005,
    MMC_VERB_REFRESH = 0x8006,
    MMC_VERB_PRINT = 0x8007,
    MMC_VERB_CUT = 0x8008,
};

// Each value is a single bit. SetVerbState and SetButtonState take one bit at a time with a BOOL
// that turns it on or off. A state kept as a set can combine them, for example ENABLED | CHECKED =
// 3.
enum MMC_BUTTON_STATE : uint32_t {
    ENABLED = 1,
    CHECKED = 2,
    HIDDEN = 4,
    INDETERMINATE = 8,
    BUTTONPRESSED = 0x10,
};

// IControlbar::Create and Attach take this to say what kind of control the IUnknown is. Unlike the
// other enums here, it starts at 0.
enum MMC_CONTROL_TYPE : uint32_t {
    TOOLBAR = 0,
    MENUBUTTON = 1,
    COMBOBOXBAR = 2,
};

// Special data objects (-10..0) and cookies (-10..-1), compared as signed numbers.
inline constexpr MMC_COOKIE MMC_MULTI_SELECT_COOKIE = -2;
// These are pointer values, not objects: compare them and never dereference them. Because
// DOBJ_NULL is 0, a null data object also counts as special.
inline constexpr intptr_t DOBJ_NULL = 0;
inline constexpr intptr_t DOBJ_CUSTOMOCX = -1;
inline constexpr intptr_t DOBJ_CUSTOMWEB = -2;
// The pointer's bits are compared as a signed number. DOBJ_CUSTOMWEB (-2) and DOBJ_NULL (0) give
// true, while a value of -11 or 1 gives false.
inline bool IS_SPECIAL_DATAOBJECT(const com::IDataObject* d) {
    intptr_t value = reinterpret_cast<intptr_t>(d);
    return value >= -10 && value <= 0;
}
// Unlike the data-object range, 0 is left out, so cookie 0 is an ordinary cookie.
// MMC_MULTI_SELECT_COOKIE (-2) falls inside the range and is special.
constexpr bool IS_SPECIAL_COOKIE(MMC_COOKIE cookie) {
    return cookie >= -10 && cookie <= -1;
}

// A display text the console asks for through GetDisplayInfo.
inline const com::LPOLESTR MMC_CALLBACK =
    reinterpret_cast<com::LPOLESTR>(static_cast<intptr_t>(-1));

// Clipboard formats of the console, registered by these names.
inline constexpr char CCF_NODETYPE[] = "CCF_NODETYPE";
// Each name is a plain char string for RegisterClipboardFormatA. That function matches names
// without regard to case and hands out ids in order of first registration, so look the id up at
// run time and never store it as a constant.
inline constexpr char CCF_SZNODETYPE[] = "CCF_SZNODETYPE";
inline constexpr char CCF_DISPLAY_NAME[] = "CCF_DISPLAY_NAME";
inline constexpr char CCF_SNAPIN_CLASSID[] = "CCF_SNAPIN_CLASSID";
inline constexpr char CCF_SNAPIN_PRELOADS[] = "CCF_SNAPIN_PRELOADS";
// The data under CCF_OBJECT_TYPES_IN_MULTI_SELECT has the SMMCObjectTypes layout, and the data
// under CCF_MULTI_SELECT_SNAPINS has the SMMCDataObjects layout.
inline constexpr char CCF_OBJECT_TYPES_IN_MULTI_SELECT[] = "CCF_OBJECT_TYPES_IN_MULTI_SELECT";
inline constexpr char CCF_MULTI_SELECT_SNAPINS[] = "CCF_MULTI_SELECT_SNAPINS";
inline constexpr char CCF_MMC_MULTISELECT_DATAOBJECT[] = "CCF_MMC_MULTISELECT_DATAOBJECT";
// CCF_SZNODETYPE: a braced GUID (38 characters) and its NUL, in UTF-16.
inline constexpr size_t kSzNodeTypeBytes = 39 * sizeof(com::OLECHAR);
// This fixes OLECHAR at two bytes: 39 characters of 2 bytes each make 78. A wider OLECHAR stops
// the build here instead of mis-sizing the CCF_SZNODETYPE data.
static_assert(kSzNodeTypeBytes == 78);

// Scope items.
inline constexpr com::DWORD SDI_STR = 0x02;
// These are bits of SCOPEDATAITEM.mask, and each says which field the record carries. For example,
// SDI_STR | SDI_IMAGE = 0x06 means displayname and nImage are filled and the other fields are not
// to be read. No mask here uses bit 0x01.
inline constexpr com::DWORD SDI_IMAGE = 0x04;
inline constexpr com::DWORD SDI_OPENIMAGE = 0x08;
inline constexpr com::DWORD SDI_STATE = 0x10;
inline constexpr com::DWORD SDI_PARAM = 0x20;
// SDI_CHILDREN covers cChildren, SDI_PARAM covers lParam, and SDI_STATE covers nState.
inline constexpr com::DWORD SDI_CHILDREN = 0x40;

// Result items.
inline constexpr com::DWORD RDI_STR = 0x02;
// The RDI bits are not laid out like the SDI bits: RDI_STATE is 0x08, which is SDI_OPENIMAGE's
// value. A mask therefore cannot be copied from one record kind to the other.
inline constexpr com::DWORD RDI_IMAGE = 0x04;
inline constexpr com::DWORD RDI_STATE = 0x08;
inline constexpr com::DWORD RDI_PARAM = 0x10;
// RDI_INDEX says nIndex is meaningful.
inline constexpr com::DWORD RDI_INDEX = 0x20;
// This is a bit of RESULTDATAITEM.nState and of the add and remove sets that ModifyItemState
// takes.
inline constexpr com::UINT LVIS_SELECTED = 2;

// Context menus.
inline constexpr com::LONG CCM_INSERTIONPOINTID_PRIMARY_TOP = static_cast<com::LONG>(0xA0000000u);
// These start as unsigned literals because 0xA0000000 and above do not fit a signed 32-bit LONG.
// The cast keeps the bit pattern, so each value is negative: PRIMARY_NEW, 0xA0000001, reads as
// -1610612735.
inline constexpr com::LONG CCM_INSERTIONPOINTID_PRIMARY_NEW = static_cast<com::LONG>(0xA0000001u);
inline constexpr com::LONG CCM_INSERTIONPOINTID_PRIMARY_TASK = static_cast<com::LONG>(0xA0000002u);
inline constexpr com::LONG CCM_INSERTIONPOINTID_PRIMARY_VIEW = static_cast<com::LONG>(0xA0000003u);
// This goes in CONTEXTMENUITEM.fSpecialFlags, which is kept apart from fFlags.
inline constexpr com::LONG CCM_SPECIAL_DEFAULT_ITEM = 4;

// Toolbar button states.
inline constexpr com::BYTE TBSTATE_ENABLED = 0x04;
// These are bits of MMCBUTTON.fsState, and their values differ from MMC_BUTTON_STATE (ENABLED is
// 1, but TBSTATE_ENABLED is 0x04). One set has to be translated into the other, never cast.
inline constexpr com::BYTE TBSTATE_HIDDEN = 0x08;
inline constexpr com::BYTE TBSTATE_INDETERMINATE = 0x10;
inline constexpr com::BYTE TBSTATE_WRAP = 0x20;
// TBSTYLE_BUTTON is 0, so test fsType with == and not as a bit: fsType & TBSTYLE_BUTTON is always
// 0.
inline constexpr com::BYTE TBSTYLE_BUTTON = 0x00;
inline constexpr com::BYTE TBSTYLE_SEP = 0x01;

// Result view options.
inline constexpr com::LONG MMC_VIEW_OPTIONS_NONE = 0;
// GetResultViewType hands these bits back through options, and they combine: MULTISELECT |
// OWNERDATALIST is 6.
inline constexpr com::LONG MMC_VIEW_OPTIONS_NOLISTVIEWS = 1;
inline constexpr com::LONG MMC_VIEW_OPTIONS_MULTISELECT = 2;
inline constexpr com::LONG MMC_VIEW_OPTIONS_OWNERDATALIST = 4;

// Column formats.
inline constexpr int LVCFMT_LEFT = 0;
// These are the values for the format parameter of IHeaderCtrl::InsertColumn.
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;

// IConsoleNameSpace2::InsertItem and SetItem take this record, and so does
// IComponentData::GetDisplayInfo. Only the fields named in mask count. nImage and nOpenImage are
// indexes into the scope image list, and ID is the console's handle for the item.
struct SCOPEDATAITEM {
    com::DWORD mask;
    com::LPOLESTR displayname;
    int nImage;
    int nOpenImage;
    com::UINT nState;
    int cChildren;
    com::LPARAM lParam;
    HSCOPEITEM relativeID;
    HSCOPEITEM ID;
};

// IResultData::InsertItem, SetItem and GetNextItem take this record, and so does
// IComponent::GetDisplayInfo, with mask holding RDI_* bits. nCol says which column str is for, and
// itemID is the console's handle for the row.
struct RESULTDATAITEM {
    com::DWORD mask;
    com::BOOL bScopeItem;
    HRESULTITEM itemID;
    int nIndex;
    int nCol;
    com::LPOLESTR str;
    int nImage;
    com::UINT nState;
    com::LPARAM lParam;
};

// lInsertionPointID takes a CCM_INSERTIONPOINTID_* value. lCommandID is the number
// IExtendContextMenu::Command takes as commandId.
struct CONTEXTMENUITEM {
    com::LPWSTR strName;
    com::LPWSTR strStatusBarText;
    com::LONG lCommandID;
    com::LONG lInsertionPointID;
    com::LONG fFlags;
    com::LONG fSpecialFlags;
};

// nBitmap is an index into the images given to IToolbar::AddBitmap. idCommand is the id that
// SetButtonState takes. fsState holds TBSTATE_* bits and fsType holds one TBSTYLE_* value.
struct MMCBUTTON {
    int nBitmap;
    int idCommand;
    com::BYTE fsState;
    com::BYTE fsType;
    com::LPOLESTR lpButtonText;
    com::LPOLESTR lpTooltipText;
};

struct MENUBUTTONDATA {
    int idCommand;
    int x;
    int y;
};

// guid[1] stands for a trailing run of count GUIDs. The record is sized for count entries, so
// guid[i] is read for i up to count - 1, past the declared bound.
struct SMMCObjectTypes {
    com::DWORD count;
    com::GUID guid[1];
};
// 4 bytes of count plus one 16-byte GUID leave no padding between them.
static_assert(sizeof(SMMCObjectTypes) == 20);

// Read the pointers through the record: they follow the count with the pointer's alignment.
struct SMMCDataObjects {
    com::DWORD count;
    com::IDataObject* lpDataObject[1];
};
// This is 8 on a 64-bit build, where four bytes of padding follow count, and 4 on a 32-bit build.
static_assert(offsetof(SMMCDataObjects, lpDataObject) == sizeof(void*));

// RESULTFINDINFO is only declared, so FindItem can pass it by pointer but nothing here can read
// its fields.
struct RESULTFINDINFO;

// These declarations let an interface use one defined further down, such as IComponent** in
// IComponentData::CreateComponent.
class IConsole;
class IComponent;
class IContextMenuCallback;
class IControlbar;
class IPropertySheetCallback;

// Interfaces the snap-in implements.

class IComponentData : public com::IUnknown {
public:
    // kIid is the value QueryInterface compares against to find this interface. Every interface
    // below carries its own.
    static constexpr com::IID kIid = {
        0x955AB28A, 0x5218, 0x11D0, {0xA9, 0x85, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};

    // This takes a plain IUnknown, so a particular console interface has to be obtained from it
    // through QueryInterface with one of the IIDs at the end of this header.
    virtual com::HRESULT Initialize(com::IUnknown* console) = 0;
    // The IComponent handed out carries the result side: GetResultViewType and the GetDisplayInfo
    // that fills a RESULTDATAITEM.
    virtual com::HRESULT CreateComponent(IComponent** out) = 0;
    virtual com::HRESULT Notify(com::IDataObject* dataObject, MMC_NOTIFY_TYPE event,
                                com::LPARAM arg, com::LPARAM param) = 0;
    virtual com::HRESULT Destroy() = 0;
    virtual com::HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                         com::IDataObject** out) = 0;
    virtual com::HRESULT GetDisplayInfo(SCOPEDATAITEM* item) = 0;
    virtual com::HRESULT CompareObjects(com::IDataObject* a, com::IDataObject* b) = 0;

protected:
    // The destructor is protected and non-virtual, as in every interface here. No object can be
    // deleted through an interface pointer; its life ends through Release.
    ~IComponentData() = default;
};

class IComponent : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x2FE49FE4, 0xA714, 0x4191, {0xB1, 0x0B, 0xA9, 0x7D, 0xE4, 0xCF, 0xF7, 0xB9}};

    virtual com::HRESULT Initialize(IConsole* console) = 0;
    virtual com::HRESULT Notify(com::IDataObject* dataObject, MMC_NOTIFY_TYPE event,
                                com::LPARAM arg, com::LPARAM param) = 0;
    // Unlike IComponentData::Destroy, this one is given a cookie.
    virtual com::HRESULT Destroy(MMC_COOKIE cookie) = 0;
    virtual com::HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                         com::IDataObject** out) = 0;
    // options comes back holding MMC_VIEW_OPTIONS_* bits.
    virtual com::HRESULT GetResultViewType(MMC_COOKIE cookie, com::LPOLESTR* viewType,
                                           com::LONG* options) = 0;
    virtual com::HRESULT GetDisplayInfo(RESULTDATAITEM* item) = 0;
    virtual com::HRESULT CompareObjects(com::IDataObject* a, com::IDataObject* b) = 0;

protected:
    ~IComponent() = default;
};

class IExtendContextMenu : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x4F3B7A4F, 0xCFAC, 0x11CF, {0xB8, 0xE3, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0xB0}};

    // Items are added one at a time through callback->AddItem. The lCommandID of the item chosen
    // comes back as commandId in Command.
    virtual com::HRESULT AddMenuItems(com::IDataObject* dataObject, IContextMenuCallback* callback,
                                      com::LONG* allowed) = 0;
    virtual com::HRESULT Command(com::LONG commandId, com::IDataObject* dataObject) = 0;

protected:
    ~IExtendContextMenu() = default;
};

class IExtendPropertySheet : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x85DE64DC, 0xEF21, 0x11CF, {0xA2, 0x85, 0x00, 0xC0, 0x4F, 0xD8, 0xDB, 0xE6}};

    virtual com::HRESULT CreatePropertyPages(IPropertySheetCallback* callback, com::LONG_PTR handle,
                                             com::IDataObject* dataObject) = 0;
    virtual com::HRESULT QueryPagesFor(com::IDataObject* dataObject) = 0;

protected:
    ~IExtendPropertySheet() = default;
};

class IExtendControlbar : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x5A252E53, 0x6515, 0x43D8, {0x9E, 0x8A, 0xB3, 0x18, 0xCD, 0xD3, 0x86, 0x05}};

    // The IControlbar given here takes this same object as owner in its Create.
    virtual com::HRESULT SetControlbar(IControlbar* controlbar) = 0;
    virtual com::HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, com::LPARAM arg,
                                          com::LPARAM param) = 0;

protected:
    ~IExtendControlbar() = default;
};

class IResultOwnerData : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x8E50D3C6, 0xA5DE, 0x4F59, {0x9D, 0x72, 0x21, 0x12, 0x34, 0x77, 0x55, 0x42}};

    virtual com::HRESULT FindItem(RESULTFINDINFO* findInfo, int* found) = 0;
    virtual com::HRESULT CacheHint(int start, int end) = 0;
    virtual com::HRESULT SortItems(int column, com::DWORD options, com::LPARAM user) = 0;

protected:
    ~IResultOwnerData() = default;
};

class IResultDataCompare : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0xF5C39246, 0xF779, 0x48C9, {0xA4, 0x58, 0xEB, 0xEB, 0xFD, 0x39, 0xA7, 0x99}};

    virtual com::HRESULT Compare(com::LPARAM user, MMC_COOKIE a, MMC_COOKIE b, int* result) = 0;

protected:
    ~IResultDataCompare() = default;
};

class ISnapinAbout : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x1245208C, 0xA151, 0x11D0, {0xA7, 0xD7, 0x00, 0xC0, 0x4F, 0xD9, 0x09, 0xDD}};

    virtual com::HRESULT GetSnapinDescription(com::LPOLESTR* text) = 0;
    virtual com::HRESULT GetProvider(com::LPOLESTR* text) = 0;
    virtual com::HRESULT GetSnapinVersion(com::LPOLESTR* text) = 0;
    virtual com::HRESULT GetSnapinImage(com::HICON* icon) = 0;
    virtual com::HRESULT GetStaticFolderImage(com::HBITMAP* small, com::HBITMAP* smallOpen,
                                              com::HBITMAP* large, com::COLORREF* mask) = 0;

protected:
    ~ISnapinAbout() = default;
};

// Interfaces the console implements.

class IImageList : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0xE3BCBCF4, 0x01A9, 0x42C8, {0xBD, 0xDE, 0xC6, 0x08, 0x33, 0x51, 0x86, 0x15}};

    // small and large are HBITMAPs passed as LONG_PTR*; the console copies their pixels.
    virtual com::HRESULT ImageListSetStrip(com::LONG_PTR* small, com::LONG_PTR* large,
                                           com::LONG start, com::COLORREF mask) = 0;

protected:
    ~IImageList() = default;
};

class IConsoleVerb : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x0A5BA0BD, 0xCA4C, 0x4420, {0xA3, 0x7B, 0x04, 0xDE, 0xC4, 0x9B, 0x8D, 0x13}};

    // The call sets one verb and one state bit at a time, and on says whether that bit is set or
    // cleared.
    virtual com::HRESULT SetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state,
                                      com::BOOL on) = 0;

protected:
    ~IConsoleVerb() = default;
};

class IHeaderCtrl : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0xF45C690D, 0x34B3, 0x4FEF, {0x93, 0xD0, 0x84, 0x7F, 0xF2, 0xF9, 0xA3, 0x70}};

    // format takes an LVCFMT_* value, and the title is UTF-16 like the other console strings.
    virtual com::HRESULT InsertColumn(int column, const com::OLECHAR* title, int format,
                                      int width) = 0;
    virtual com::HRESULT DeleteColumn(int column) = 0;

protected:
    ~IHeaderCtrl() = default;
};

class IConsole : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x43136EB1, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};

    // Each list is filled through ImageListSetStrip. Scope items index the scope list through
    // nImage and nOpenImage, and result rows index the result list through nImage.
    virtual com::HRESULT QueryScopeImageList(IImageList** out) = 0;
    virtual com::HRESULT QueryResultImageList(IImageList** out) = 0;
    virtual com::HRESULT QueryConsoleVerb(IConsoleVerb** out) = 0;
    virtual com::HRESULT SetHeader(IHeaderCtrl* header) = 0;
    virtual com::HRESULT UpdateAllViews(com::IDataObject* dataObject, com::LPARAM data,
                                        com::LONG_PTR hint) = 0;
    virtual com::HRESULT SelectScopeItem(HSCOPEITEM item) = 0;
    virtual com::HRESULT GetMainWindow(com::HWND* window) = 0;

protected:
    ~IConsole() = default;
};

// IConsole2 adds no methods here, so an IConsole2* is used exactly like an IConsole*. Only the
// kIid that picks it out differs.
class IConsole2 : public IConsole {
public:
    static constexpr com::IID kIid = {
        0x103D842A, 0xAA63, 0x11D1, {0xA7, 0xE1, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};

protected:
    ~IConsole2() = default;
};

// This interface holds the scope tree. InsertItem and SetItem take a SCOPEDATAITEM, and the rest
// take HSCOPEITEM handles. GetChildItem and GetNextItem also hand back the cookie of the item they
// reach.
class IConsoleNameSpace2 : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x255F18CC, 0x65DB, 0x11D1, {0xA7, 0xDC, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};

    virtual com::HRESULT InsertItem(SCOPEDATAITEM* item) = 0;
    virtual com::HRESULT SetItem(SCOPEDATAITEM* item) = 0;
    virtual com::HRESULT DeleteItem(HSCOPEITEM item, com::LONG deleteThis) = 0;
    virtual com::HRESULT GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) = 0;
    virtual com::HRESULT GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) = 0;

protected:
    ~IConsoleNameSpace2() = default;
};

// This interface holds the result list: rows by RESULTDATAITEM or by HRESULTITEM handle, each
// row's state bits such as LVIS_SELECTED, sorting, and a row count.
class IResultData : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x1CCB053A, 0xE93B, 0x4645, {0xBF, 0x84, 0xC8, 0x8D, 0xDC, 0x7A, 0x73, 0xE1}};

    virtual com::HRESULT InsertItem(RESULTDATAITEM* item) = 0;
    virtual com::HRESULT DeleteItem(HRESULTITEM item, int column) = 0;
    virtual com::HRESULT DeleteAllRsltItems() = 0;
    virtual com::HRESULT SetItem(RESULTDATAITEM* item) = 0;
    virtual com::HRESULT GetNextItem(RESULTDATAITEM* item) = 0;
    // add and remove are sets of state bits, for example LVIS_SELECTED.
    virtual com::HRESULT ModifyItemState(int index, HRESULTITEM item, com::UINT add,
                                         com::UINT remove) = 0;
    virtual com::HRESULT UpdateItem(HRESULTITEM item) = 0;
    virtual com::HRESULT Sort(int column, com::DWORD options, com::LPARAM user) = 0;
    virtual com::HRESULT SetItemCount(int count, com::DWORD options) = 0;

protected:
    ~IResultData() = default;
};

// Create makes a control of the given type for the owner and hands it out through out. Attach and
// Detach take that control back by its IUnknown.
class IControlbar : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0xFD7A6126, 0x473A, 0x4EAF, {0x9E, 0xA8, 0x9E, 0xDF, 0x25, 0xA5, 0x0F, 0xDC}};

    virtual com::HRESULT Create(MMC_CONTROL_TYPE type, IExtendControlbar* owner,
                                com::IUnknown** out) = 0;
    virtual com::HRESULT Attach(MMC_CONTROL_TYPE type, com::IUnknown* control) = 0;
    virtual com::HRESULT Detach(com::IUnknown* control) = 0;

protected:
    ~IControlbar() = default;
};

// InsertButton places an MMCBUTTON whose nBitmap refers to images given to AddBitmap.
// SetButtonState then finds the button by its idCommand.
class IToolbar : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x78E25FD8, 0x5849, 0x49E8, {0xA9, 0x96, 0x31, 0x9D, 0xDC, 0xE9, 0x2B, 0xED}};

    // The bitmap holds count images, each cx by cy pixels.
    virtual com::HRESULT AddBitmap(int count, com::HBITMAP bitmap, int cx, int cy,
                                   com::COLORREF mask) = 0;
    virtual com::HRESULT InsertButton(int index, MMCBUTTON* button) = 0;
    virtual com::HRESULT SetButtonState(int commandId, MMC_BUTTON_STATE state, com::BOOL on) = 0;

protected:
    ~IToolbar() = default;
};

// Buttons here are text only: AddButton takes a command id, a label and a tooltip, with no image.
class IMenuButton : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0xD086A09F, 0xDE93, 0x4A15, {0x8B, 0x31, 0x1F, 0x20, 0xCD, 0x62, 0x2B, 0xD7}};

    virtual com::HRESULT AddButton(int commandId, com::LPOLESTR text, com::LPOLESTR tooltip) = 0;
    virtual com::HRESULT SetButtonState(int commandId, MMC_BUTTON_STATE state, com::BOOL on) = 0;

protected:
    ~IMenuButton() = default;
};

class IContextMenuCallback : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x038F57A4, 0x6E78, 0x493B, {0x86, 0x98, 0xE5, 0xF9, 0xA7, 0x63, 0xE4, 0x6A}};

    // The console copies the strings.
    virtual com::HRESULT AddItem(CONTEXTMENUITEM* item) = 0;

protected:
    ~IContextMenuCallback() = default;
};

// Passed to CreatePropertyPages; the snap-in only hands it on.
class IPropertySheetCallback : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0x8ADB1008, 0x79CB, 0x41DE, {0xA4, 0x88, 0x81, 0x05, 0xAB, 0xF5, 0x1F, 0xD6}};

protected:
    ~IPropertySheetCallback() = default;
};

// The console's node manager, made with CoCreateInstance(CLSID_NodeManager): a property
// dialog reports a change through it with the notification handle it was given.
inline constexpr com::CLSID CLSID_NodeManager = {
    0x43136EB5, 0xD36C, 0x11CF, {0xAD, 0xBC, 0x00, 0xAA, 0x00, 0xA8, 0x00, 0x33}};

class INodeManagerNotify : public com::IUnknown {
public:
    static constexpr com::IID kIid = {
        0xD700DD8E, 0x2646, 0x11D0, {0xA2, 0xA7, 0x00, 0xC0, 0x4F, 0xD9, 0x09, 0xDD}};

    // handle is the notification handle the existing comment above the CLSID mentions.
    virtual com::HRESULT Notify(com::LONG_PTR handle, com::LPARAM param) = 0;

protected:
    ~INodeManagerNotify() = default;
};

// Each IID_ name is a reference bound to its class's kIid, so both spellings name the same object.
inline constexpr const com::IID& IID_IComponentData = IComponentData::kIid;
inline constexpr const com::IID& IID_IComponent = IComponent::kIid;
inline constexpr const com::IID& IID_IExtendContextMenu = IExtendContextMenu::kIid;
inline constexpr const com::IID& IID_IExtendPropertySheet = IExtendPropertySheet::kIid;
inline constexpr const com::IID& IID_IExtendControlbar = IExtendControlbar::kIid;
inline constexpr const com::IID& IID_IResultOwnerData = IResultOwnerData::kIid;
inline constexpr const com::IID& IID_IResultDataCompare = IResultDataCompare::kIid;
inline constexpr const com::IID& IID_ISnapinAbout = ISnapinAbout::kIid;
inline constexpr const com::IID& IID_IImageList = IImageList::kIid;
inline constexpr const com::IID& IID_IConsoleVerb = IConsoleVerb::kIid;
inline constexpr const com::IID& IID_IHeaderCtrl = IHeaderCtrl::kIid;
inline constexpr const com::IID& IID_IConsole = IConsole::kIid;
inline constexpr const com::IID& IID_IConsole2 = IConsole2::kIid;
inline constexpr const com::IID& IID_IConsoleNameSpace2 = IConsoleNameSpace2::kIid;
inline constexpr const com::IID& IID_IResultData = IResultData::kIid;
inline constexpr const com::IID& IID_IControlbar = IControlbar::kIid;
inline constexpr const com::IID& IID_IToolbar = IToolbar::kIid;
inline constexpr const com::IID& IID_IMenuButton = IMenuButton::kIid;
inline constexpr const com::IID& IID_IContextMenuCallback = IContextMenuCallback::kIid;
inline constexpr const com::IID& IID_IPropertySheetCallback = IPropertySheetCallback::kIid;
inline constexpr const com::IID& IID_INodeManagerNotify = INodeManagerNotify::kIid;

} // namespace pw::mmc
