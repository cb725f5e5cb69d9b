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

using namespace pw::mmc;

std::string CookieName(MMC_COOKIE cookie);

// Counts references like a COM object and deletes itself at the last Release.
template <class... Interfaces>
class TFakeObject : public Interfaces... {
public:
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override {
        ULONG left = --FRefs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~TFakeObject() = default;

private:
    ULONG FRefs = 1;
};

class TFakeDataObject final : public TFakeObject<IDataObject> {
public:
    static constexpr IID kIid = {
        0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

    TFakeDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type) : Cookie(cookie), Type(type) {}
    // The fake data object behind any data object, or null.
    static TFakeDataObject* From(IDataObject* data);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    MMC_COOKIE Cookie;
    DATA_OBJECT_TYPES Type;
};

struct TFakeState;

class TFakeComponent final : public TFakeObject<IComponent, IExtendContextMenu, IExtendControlbar,
                                                IExtendPropertySheet, IResultDataCompare> {
public:
    explicit TFakeComponent(TFakeState& state) : FState(state) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT Initialize(IConsole* console) override;
    HRESULT Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    HRESULT Destroy(MMC_COOKIE cookie) override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* options) override;
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject*, IDataObject*) override { return S_FALSE; }
    HRESULT AddMenuItems(IDataObject* data, IContextMenuCallback* callback, LONG* allowed) override;
    HRESULT Command(LONG id, IDataObject* data) override;
    HRESULT SetControlbar(IControlbar* bar) override;
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                IDataObject* data) override;
    HRESULT QueryPagesFor(IDataObject*) override { return S_OK; }
    HRESULT Compare(LPARAM, MMC_COOKIE a, MMC_COOKIE b, int* result) override;

    ComPtr<IConsole2> Console;
    ComPtr<IResultData> ResultData;
    ComPtr<IHeaderCtrl> Header;
    ComPtr<IConsoleVerb> Verbs;
    ComPtr<IControlbar> Controlbar;

private:
    TFakeState& FState;
};

class TFakeComponentData final
    : public TFakeObject<IComponentData, IExtendContextMenu, IExtendPropertySheet> {
public:
    explicit TFakeComponentData(TFakeState& state) : FState(state) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT Initialize(IUnknown* console) override;
    HRESULT CreateComponent(IComponent** out) override;
    HRESULT Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    HRESULT Destroy() override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject*, IDataObject*) override { return S_FALSE; }
    HRESULT AddMenuItems(IDataObject* data, IContextMenuCallback* callback, LONG* allowed) override;
    HRESULT Command(LONG id, IDataObject* data) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback*, LONG_PTR, IDataObject*) override {
        return S_FALSE;
    }
    HRESULT QueryPagesFor(IDataObject*) override { return S_FALSE; }

private:
    TFakeState& FState;
};

// What the fake does and what it saw; shared by the component data and its views.
struct TFakeState {
    std::vector<std::string> log;
    // What the views' GetDisplayInfo was asked, one entry a call: "row INDEX col COLUMN" and
    // the mask's " str" and " image".
    std::vector<std::string> displayAsked;
    ComPtr<IConsole> console;
    ComPtr<IConsoleNameSpace2> nameSpace;
    std::vector<TFakeComponent*> views;
    LONG viewOptions = MMC_VIEW_OPTIONS_MULTISELECT;
    // Called after logging a notification; its result is the notification's.
    std::function<HRESULT(bool view, IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg,
                          LPARAM param)>
        onNotify;
    std::function<HRESULT(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)> onBar;
    std::function<HRESULT(LONG_PTR handle, IDataObject* data)> onProperties;
    std::function<void(LONG id)> onCommand;
    HRESULT commandResult = S_OK; // what the component data's Command answers
    LONG commandFlags = 0;        // the fFlags of the scope item's menu item (MF_GRAYED: disabled)
    bool keepConsoleAtDestroy = false;

    void Log(std::string line) { log.push_back(std::move(line)); }
};

// A class factory for TFakeComponentData over state.
class TFakeFactory final : public TFakeObject<IClassFactory> {
public:
    explicit TFakeFactory(TFakeState& state) : FState(state) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    TFakeState& FState;
};

inline constexpr CLSID kFakeClassId = {
    0x0FA4E000, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

} // namespace pw::host::test
