// The console as the component data sees it: IConsole2 and the namespace (IConsoleNameSpace2),
// served by the namespace and the views.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

// Serves the component data's IConsole2 and IConsoleNameSpace2. Unlike the component console, it
// holds no view number, because it speaks for the namespace shared by every view.
class TComponentDataConsole final : public mmc::IConsole2,
                                    public mmc::IConsoleNameSpace2,
                                    public THostObject {
public:
    // Keeps the raw scope and view-pane pointers. All namespace changes go to FScope, and all view
    // effects go to FViews.
    TComponentDataConsole(IObjectHost* host, IScopeItems* scope, IViewPanes* views)
        : THostObject(host), FScope(scope), FViews(views) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    // Counting is shared with THostObject, which deletes the object at zero.
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }

    // Of the IConsole2 methods, only the scope image list, UpdateAllViews, SelectScopeItem and
    // GetMainWindow do real work here. The result-pane ones refuse.
    com::HRESULT QueryScopeImageList(mmc::IImageList** out) override;
    com::HRESULT QueryResultImageList(mmc::IImageList** out) override;
    com::HRESULT QueryConsoleVerb(mmc::IConsoleVerb** out) override;
    com::HRESULT SetHeader(mmc::IHeaderCtrl* header) override;
    com::HRESULT UpdateAllViews(com::IDataObject* dataObject, com::LPARAM data,
                                com::LONG_PTR hint) override;
    com::HRESULT SelectScopeItem(mmc::HSCOPEITEM item) override;
    com::HRESULT GetMainWindow(com::HWND* window) override;

    // These namespace calls name scope items by HSCOPEITEM and forward to FScope.
    com::HRESULT InsertItem(mmc::SCOPEDATAITEM* item) override;
    com::HRESULT SetItem(mmc::SCOPEDATAITEM* item) override;
    com::HRESULT DeleteItem(mmc::HSCOPEITEM item, com::LONG deleteThis) override;
    com::HRESULT GetChildItem(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* child,
                              mmc::MMC_COOKIE* cookie) override;
    com::HRESULT GetNextItem(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* next,
                             mmc::MMC_COOKIE* cookie) override;

private:
    IScopeItems* FScope;
    IViewPanes* FViews;
};

} // namespace pw::host
