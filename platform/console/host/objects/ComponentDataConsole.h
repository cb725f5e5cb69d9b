// The console as the component data sees it: IConsole2 and the namespace (IConsoleNameSpace2),
// served by the namespace and the views.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TComponentDataConsole final : public IConsole2,
                                    public IConsoleNameSpace2,
                                    public THostObject {
public:
    TComponentDataConsole(IObjectHost* host, IScopeItems* scope, IViewPanes* views)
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

} // namespace pw::host
