// The console as one view's component sees it: IConsole2, the result list (IResultData) and
// the header (IHeaderCtrl), served by the views.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TComponentConsole final : public IConsole2,
                                public IResultData,
                                public IHeaderCtrl,
                                public THostObject {
public:
    TComponentConsole(IObjectHost* host, IScopeItems* scope, IViewPanes* views, int viewNumber)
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

} // namespace pw::host
