// The console's side of the interfaces: the objects a snap-in calls. Each forwards to the
// piece of the console it serves (ConsoleServices.h), catches everything (nothing raised
// reaches the snap-in), answers an injected fault and traces itself. An object outlives the
// console only when the snap-in still holds it; it then answers E_UNEXPECTED.
#pragma once

#include "platform/console/host/ConsoleServices.h"
#include "platform/console/host/MenuEntry.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pw::host {

struct TImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Reference counting and the console's list of live objects (the leak check's refs).
class THostObject {
public:
    THostObject(const THostObject&) = delete;
    THostObject& operator=(const THostObject&) = delete;

    ULONG RefCount() const { return FRefs; }
    void Orphan() { FHost = nullptr; }
    void DeleteOrphan() { delete this; }

protected:
    explicit THostObject(IObjectHost* host, bool tracked = true);
    virtual ~THostObject();

    ULONG DoAddRef() { return ++FRefs; }
    ULONG DoRelease();
    // Runs body (which fills args for the trace) unless a fault is injected for name.
    template <class Body>
    HRESULT Serve(const char* name, Body&& body);

    IObjectHost* FHost; // nothing once the console is gone

private:
    ULONG FRefs = 1;
    bool FTracked;
};

// The console as the component data sees it: IConsole2 and the namespace.
class TScopeConsole final : public IConsole2, public IConsoleNameSpace2, public THostObject {
public:
    TScopeConsole(IObjectHost* host, IScopeItems* scope, IViewPanes* views)
        : THostObject(host), FScope(scope), FViews(views) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }

    HRESULT QueryScopeImageList(IImageList** out) override;
    HRESULT QueryResultImageList(IImageList** out) override;
    HRESULT QueryConsoleVerb(IConsoleVerb** out) override;
    HRESULT SetHeader(IHeaderCtrl* header) override;
    HRESULT UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) override;
    HRESULT SelectScopeItem(HSCOPEITEM item) override;
    HRESULT GetMainWindow(HWND* window) override;

    HRESULT InsertItem(SCOPEDATAITEM* item) override;
    HRESULT SetItem(SCOPEDATAITEM* item) override;
    HRESULT DeleteItem(HSCOPEITEM item, LONG deleteThis) override;
    HRESULT GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) override;
    HRESULT GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) override;

private:
    IScopeItems* FScope;
    IViewPanes* FViews;
};

// The console as one view's component sees it: IConsole2, the result list and the header.
class TViewConsole final : public IConsole2,
                           public IResultData,
                           public IHeaderCtrl,
                           public THostObject {
public:
    TViewConsole(IObjectHost* host, IScopeItems* scope, IViewPanes* views, int viewNumber)
        : THostObject(host), FScope(scope), FViews(views), FViewNumber(viewNumber) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }

    HRESULT QueryScopeImageList(IImageList** out) override;
    HRESULT QueryResultImageList(IImageList** out) override;
    HRESULT QueryConsoleVerb(IConsoleVerb** out) override;
    HRESULT SetHeader(IHeaderCtrl* header) override;
    HRESULT UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) override;
    HRESULT SelectScopeItem(HSCOPEITEM item) override;
    HRESULT GetMainWindow(HWND* window) override;

    HRESULT InsertItem(RESULTDATAITEM* item) override;
    HRESULT DeleteItem(HRESULTITEM item, int column) override;
    HRESULT DeleteAllRsltItems() override;
    HRESULT SetItem(RESULTDATAITEM* item) override;
    HRESULT GetNextItem(RESULTDATAITEM* item) override;
    HRESULT ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove) override;
    HRESULT UpdateItem(HRESULTITEM item) override;
    HRESULT Sort(int column, DWORD options, LPARAM user) override;
    HRESULT SetItemCount(int count, DWORD options) override;

    HRESULT InsertColumn(int column, const OLECHAR* title, int format, int width) override;
    HRESULT DeleteColumn(int column) override;

private:
    TView* ViewOrNull();
    IScopeItems* FScope;
    IViewPanes* FViews;
    int FViewNumber;
};

class TConsoleVerbs final : public IConsoleVerb, public THostObject {
public:
    TConsoleVerbs(IObjectHost* host, IViewPanes* views, int viewNumber)
        : THostObject(host), FViews(views), FViewNumber(viewNumber) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT SetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) override;

private:
    IViewPanes* FViews;
    int FViewNumber;
};

// An image list: the pixels are copied when the snap-in hands them over.
class TImageList final : public IImageList, public THostObject {
public:
    TImageList(IObjectHost* host, std::string name) : THostObject(host), FName(name) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT ImageListSetStrip(LONG_PTR* small, LONG_PTR* large, LONG start, COLORREF mask) override;

    const std::map<int, TImage>& Small() const { return FSmall; }
    const std::map<int, TImage>& Large() const { return FLarge; }
    COLORREF Mask() const { return FMask; }

private:
    std::string FName;
    std::map<int, TImage> FSmall, FLarge;
    COLORREF FMask = 0;
};

// Cuts a strip of square cells (or of cellWidth) out of bitmap into images from start on.
// False when the bitmap is unknown.
bool CopyStrip(HBITMAP bitmap, int start, int cellWidth, int cellHeight,
               std::map<int, TImage>& images, int* count);

struct TBarButton {
    int bitmap = 0;
    int command = 0;
    BYTE state = 0;
    BYTE type = 0;
    std::u16string text, tooltip;
    bool enabled = true, hidden = false; // menu buttons
};

// A toolbar or menu button on a view's control bar.
class TBarControl : public THostObject {
public:
    TBarControl(IObjectHost* host, int viewNumber, MMC_CONTROL_TYPE type, int number,
                IExtendControlbar* owner)
        : THostObject(host), FViewNumber(viewNumber), FType(type), FNumber(number), FOwner(owner) {}

    MMC_CONTROL_TYPE Type() const { return FType; }
    int Number() const { return FNumber; }
    bool Attached() const { return FAttached; }
    void SetAttached(bool attached) { FAttached = attached; }
    IExtendControlbar* Owner() const { return FOwner.Get(); }
    void ReleaseOwner() { FOwner = nullptr; }
    std::vector<TBarButton>& Buttons() { return FButtons; }
    std::map<int, TImage>& Images() { return FImages; }
    virtual IUnknown* Unknown() = 0;
    std::string Name() const;

protected:
    int FViewNumber;
    MMC_CONTROL_TYPE FType;
    int FNumber;
    ComPtr<IExtendControlbar> FOwner;
    bool FAttached = false;
    std::vector<TBarButton> FButtons;
    std::map<int, TImage> FImages;
};

class TToolbar final : public IToolbar, public TBarControl {
public:
    TToolbar(IObjectHost* host, int viewNumber, int number, IExtendControlbar* owner)
        : TBarControl(host, viewNumber, TOOLBAR, number, owner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT AddBitmap(int count, HBITMAP bitmap, int cx, int cy, COLORREF mask) override;
    HRESULT InsertButton(int index, MMCBUTTON* button) override;
    HRESULT SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) override;
    IUnknown* Unknown() override { return static_cast<IToolbar*>(this); }
};

class TMenuButton final : public IMenuButton, public TBarControl {
public:
    TMenuButton(IObjectHost* host, int viewNumber, int number, IExtendControlbar* owner)
        : TBarControl(host, viewNumber, MENUBUTTON, number, owner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT AddButton(int commandId, LPOLESTR text, LPOLESTR tooltip) override;
    HRESULT SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) override;
    IUnknown* Unknown() override { return static_cast<IMenuButton*>(this); }
};

class TControlbar final : public IControlbar, public THostObject {
public:
    TControlbar(IObjectHost* host, int viewNumber) : THostObject(host), FViewNumber(viewNumber) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT Create(MMC_CONTROL_TYPE type, IExtendControlbar* owner, IUnknown** out) override;
    HRESULT Attach(MMC_CONTROL_TYPE type, IUnknown* control) override;
    HRESULT Detach(IUnknown* control) override;

    // The controls made so far, in creation order (the control bar holds a reference).
    const std::vector<TBarControl*>& Controls() const { return FControls; }
    // Releases every control and its owner.
    void ReleaseControls();

private:
    TBarControl* Find(IUnknown* control);

    int FViewNumber;
    int FNextNumber = 1;
    std::vector<TBarControl*> FControls;
};

// Collects the items of one context menu; the strings are copied as they come.
class TMenuCallback final : public IContextMenuCallback, public THostObject {
public:
    explicit TMenuCallback(IObjectHost* host) : THostObject(host) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT AddItem(CONTEXTMENUITEM* item) override;

    std::vector<TMenuEntry> TakeEntries() { return std::move(FEntries); }

private:
    std::vector<TMenuEntry> FEntries;
};

class TPropertySheetCallback final : public IPropertySheetCallback, public THostObject {
public:
    explicit TPropertySheetCallback(IObjectHost* host) : THostObject(host) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
};

// The data object of a multiple selection: CCF_MULTI_SELECT_SNAPINS names the snap-in's
// own multi-select data object; nothing is served by GetDataHere.
class TCompositeDataObject final : public IDataObject, public THostObject {
public:
    TCompositeDataObject(IObjectHost* host, IDataObject* inner)
        : THostObject(host), FInner(inner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

private:
    ComPtr<IDataObject> FInner;
};

class TNodeManager final : public INodeManagerNotify, public THostObject {
public:
    TNodeManager(IObjectHost* host, IPropertyChanges* changes)
        : THostObject(host), FChanges(changes) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT Notify(LONG_PTR handle, LPARAM param) override;

private:
    IPropertyChanges* FChanges;
};

// Registered in the class table for CLSID_NodeManager while the model lives.
class TNodeManagerFactory final : public IClassFactory, public THostObject {
public:
    TNodeManagerFactory(IObjectHost* host, IPropertyChanges* changes)
        : THostObject(host, false), FChanges(changes) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    IPropertyChanges* FChanges;
};

} // namespace pw::host
