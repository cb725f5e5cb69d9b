// A tiny snap-in written in the test itself: a component data and its views that log every
// call the console makes, and hooks that let a test act inside a call (the way a snap-in
// calls back into the console from a notification).
#pragma once

#include "platform/console/mmc/Mmc.h"
#include "platform/console/runtime/Runtime.h"

#include <functional>
#include <string>
#include <vector>

namespace pw::host::test {

std::string CookieName(mmc::MMC_COOKIE cookie);

// Counts references like a COM object and deletes itself at the last Release.
template <class... Interfaces>
class TFakeObject : public Interfaces... {
public:
    // Pre-increments, so the count returned is the one after this reference; an object starts at
    // 1, so its first AddRef answers 2.
    com::ULONG AddRef() override { return ++FRefs; }
    com::ULONG Release() override {
        // The count is copied to a local before the delete, because after delete this the member
        // is gone and the return must not read FRefs.
        com::ULONG left = --FRefs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Protected and virtual: outside code cannot delete a fake directly, and the delete this in
    // Release still runs the derived class's destructor.
    virtual ~TFakeObject() = default;

private:
    // Starts at 1 because the creator owns the first reference, so a new object is deleted by one
    // Release with no AddRef before it.
    com::ULONG FRefs = 1;
};

// The inline members each answer with a fixed code: DV_E_FORMATETC for GetData,
// OLE_E_ADVISENOTSUPPORTED for the advise calls, E_NOTIMPL for the rest; only QueryInterface and
// GetDataHere are not answered inline.
class TFakeDataObject final : public TFakeObject<com::IDataObject> {
public:
    static constexpr com::IID kIid = {
        0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

    // Keeps the cookie and type by value; the new object carries the single reference TFakeObject
    // starts with, and whoever receives it must Release it.
    TFakeDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type)
        : Cookie(cookie), Type(type) {}
    // The fake data object behind any data object, or null.
    static TFakeDataObject* From(com::IDataObject* data);

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    // GetData refuses every format, so any data this fake gives can only come through GetDataHere,
    // into a medium the caller provides.
    com::HRESULT GetData(com::FORMATETC*, com::STGMEDIUM*) override { return com::DV_E_FORMATETC; }
    com::HRESULT GetDataHere(com::FORMATETC* format, com::STGMEDIUM* medium) override;
    com::HRESULT QueryGetData(com::FORMATETC*) override { return com::E_NOTIMPL; }
    com::HRESULT GetCanonicalFormatEtc(com::FORMATETC*, com::FORMATETC*) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT SetData(com::FORMATETC*, com::STGMEDIUM*, com::BOOL) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT EnumFormatEtc(com::DWORD, com::IEnumFORMATETC**) override {
        return com::E_NOTIMPL;
    }
    com::HRESULT DAdvise(com::FORMATETC*, com::DWORD, com::IAdviseSink*, com::DWORD*) override {
        return com::OLE_E_ADVISENOTSUPPORTED;
    }
    com::HRESULT DUnadvise(com::DWORD) override { return com::OLE_E_ADVISENOTSUPPORTED; }
    com::HRESULT EnumDAdvise(com::IEnumSTATDATA**) override {
        return com::OLE_E_ADVISENOTSUPPORTED;
    }

    // Public so a test reads them back after From, as the multiple-selection test checks that
    // Cookie is MMC_MULTI_SELECT_COOKIE.
    mmc::MMC_COOKIE Cookie;
    mmc::DATA_OBJECT_TYPES Type;
};

// Declared ahead because the components hold a reference to the state, and the state holds
// pointers to the views.
struct TFakeState;

class TFakeComponent final
    : public TFakeObject<mmc::IComponent, mmc::IExtendContextMenu, mmc::IExtendControlbar,
                         mmc::IExtendPropertySheet, mmc::IResultDataCompare> {
public:
    explicit TFakeComponent(TFakeState& state) : FState(state) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::HRESULT Initialize(mmc::IConsole* console) override;
    com::HRESULT Notify(com::IDataObject* data, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                        com::LPARAM param) override;
    com::HRESULT Destroy(mmc::MMC_COOKIE cookie) override;
    com::HRESULT QueryDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                                 com::IDataObject** out) override;
    com::HRESULT GetResultViewType(mmc::MMC_COOKIE cookie, com::LPOLESTR* viewType,
                                   com::LONG* options) override;
    com::HRESULT GetDisplayInfo(mmc::RESULTDATAITEM* item) override;
    com::HRESULT CompareObjects(com::IDataObject*, com::IDataObject*) override {
        return com::S_FALSE;
    }
    com::HRESULT AddMenuItems(com::IDataObject* data, mmc::IContextMenuCallback* callback,
                              com::LONG* allowed) override;
    com::HRESULT Command(com::LONG id, com::IDataObject* data) override;
    com::HRESULT SetControlbar(mmc::IControlbar* bar) override;
    com::HRESULT ControlbarNotify(mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                                  com::LPARAM param) override;
    com::HRESULT CreatePropertyPages(mmc::IPropertySheetCallback* callback, com::LONG_PTR handle,
                                     com::IDataObject* data) override;
    // The view offers pages for any data object, while the component data answers S_FALSE, which
    // is why the property test sees only view.CreatePropertyPages.
    com::HRESULT QueryPagesFor(com::IDataObject*) override { return com::S_OK; }
    com::HRESULT Compare(com::LPARAM, mmc::MMC_COOKIE a, mmc::MMC_COOKIE b, int* result) override;

    // Public so tests and hooks call the console back through a view, as in
    // s.views[0]->ResultData->DeleteItem or View().Header->InsertColumn.
    com::ComPtr<mmc::IConsole2> Console;
    com::ComPtr<mmc::IResultData> ResultData;
    com::ComPtr<mmc::IHeaderCtrl> Header;
    com::ComPtr<mmc::IConsoleVerb> Verbs;
    com::ComPtr<mmc::IControlbar> Controlbar;

private:
    // A reference: the state must outlive every view made over it.
    TFakeState& FState;
};

class TFakeComponentData final
    : public TFakeObject<mmc::IComponentData, mmc::IExtendContextMenu, mmc::IExtendPropertySheet> {
public:
    // Shares the same state as its views, so one log holds the data.* and view.* lines in the
    // order they happened.
    explicit TFakeComponentData(TFakeState& state) : FState(state) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::HRESULT Initialize(com::IUnknown* console) override;
    com::HRESULT CreateComponent(mmc::IComponent** out) override;
    com::HRESULT Notify(com::IDataObject* data, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                        com::LPARAM param) override;
    com::HRESULT Destroy() override;
    com::HRESULT QueryDataObject(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type,
                                 com::IDataObject** out) override;
    com::HRESULT GetDisplayInfo(mmc::SCOPEDATAITEM* item) override;
    com::HRESULT CompareObjects(com::IDataObject*, com::IDataObject*) override {
        return com::S_FALSE;
    }
    com::HRESULT AddMenuItems(com::IDataObject* data, mmc::IContextMenuCallback* callback,
                              com::LONG* allowed) override;
    com::HRESULT Command(com::LONG id, com::IDataObject* data) override;
    com::HRESULT CreatePropertyPages(mmc::IPropertySheetCallback*, com::LONG_PTR,
                                     com::IDataObject*) override {
        return com::S_FALSE;
    }
    // S_FALSE here and from CreatePropertyPages, so the component data never adds pages of its
    // own.
    com::HRESULT QueryPagesFor(com::IDataObject*) override { return com::S_FALSE; }

private:
    TFakeState& FState;
};

// What the fake does and what it saw; shared by the component data and its views.
struct TFakeState {
    // Every call the fakes see, in order; tests take it and compare line by line, e.g.
    // "view.Notify SHOW scope:0 arg=1 param=1" followed by "view.Notify SHOW done".
    std::vector<std::string> log;
    // What the views' GetDisplayInfo was asked, one entry a call: "row INDEX col COLUMN" and
    // the mask's " str" and " image".
    std::vector<std::string> displayAsked;
    com::ComPtr<mmc::IConsole> console;
    com::ComPtr<mmc::IConsoleNameSpace2> nameSpace;
    // Raw pointers that hold no reference; tests reach the first view as views[0].
    std::vector<TFakeComponent*> views;
    // Answered when a view is asked its result view type; tests set MMC_VIEW_OPTIONS_NONE to allow
    // one row only, or OWNERDATALIST for rows that are only indexes, then re-create the root's
    // children so the view is asked again.
    com::LONG viewOptions = mmc::MMC_VIEW_OPTIONS_MULTISELECT;
    // Called after logging a notification; its result is the notification's.
    std::function<com::HRESULT(bool view, com::IDataObject* data, mmc::MMC_NOTIFY_TYPE event,
                               com::LPARAM arg, com::LPARAM param)>
        onNotify;
    // For the control bar's notifications; a test takes the composite data object from param of a
    // SELECT whose arg has a nonzero high word.
    std::function<com::HRESULT(mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg, com::LPARAM param)>
        onBar;
    // Gets the handle given to CreatePropertyPages; the property test notifies the node manager
    // with it, then frees it as a global block and answers S_FALSE.
    std::function<com::HRESULT(com::LONG_PTR handle, com::IDataObject* data)> onProperties;
    std::function<void(com::LONG id)> onCommand;
    com::HRESULT commandResult = com::S_OK; // what the component data's Command answers
    com::LONG commandFlags = 0; // the fFlags of the scope item's menu item (MF_GRAYED: disabled)
    // When set, the console reference is kept past Destroy, so the leak report of Close counts at
    // least one reference.
    bool keepConsoleAtDestroy = false;

    // Takes the line by value and moves it in, so a temporary is stored without a copy.
    void Log(std::string line) { log.push_back(std::move(line)); }
};

// A class factory for TFakeComponentData over state.
class TFakeFactory final : public TFakeObject<com::IClassFactory> {
public:
    // Holds the state by reference; each component data it creates shares it, so it must outlive
    // them.
    explicit TFakeFactory(TFakeState& state) : FState(state) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::HRESULT CreateInstance(com::IUnknown* outer, com::REFIID iid, void** out) override;
    // Locking is not counted; every call answers S_OK.
    com::HRESULT LockServer(com::BOOL) override { return com::S_OK; }

private:
    TFakeState& FState;
};

inline constexpr com::CLSID kFakeClassId = {
    0x0FA4E000, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

} // namespace pw::host::test
