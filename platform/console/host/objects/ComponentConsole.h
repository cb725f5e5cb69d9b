// The console as one view's component sees it: IConsole2, the result list (IResultData) and
// the header (IHeaderCtrl), served by the views.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

// Serves IConsole2, IResultData and IHeaderCtrl for one view, which is named by FViewNumber and
// not held by pointer. The result-pane, header and namespace-facing calls all land in the one
// object.
class TComponentConsole final : public mmc::IConsole2,
                                public mmc::IResultData,
                                public mmc::IHeaderCtrl,
                                public THostObject {
public:
    // Keeps the scope and view-pane pointers exactly as given. The view number is kept so the view
    // can be found again on each call, not captured once.
    TComponentConsole(IObjectHost* host, IScopeItems* scope, IViewPanes* views, int viewNumber)
        : THostObject(host), FScope(scope), FViews(views), FViewNumber(viewNumber) {}

    // QueryInterface decides which of the three interfaces a caller gets. Because of the multiple
    // inheritance, each interface pointer is a different base subobject.
    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    // Counting is shared with THostObject. DoRelease deletes the object when the count drops to
    // zero.
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }

    com::HRESULT QueryScopeImageList(mmc::IImageList** out) override;
    com::HRESULT QueryResultImageList(mmc::IImageList** out) override;
    com::HRESULT QueryConsoleVerb(mmc::IConsoleVerb** out) override;
    com::HRESULT SetHeader(mmc::IHeaderCtrl* header) override;
    com::HRESULT UpdateAllViews(com::IDataObject* dataObject, com::LPARAM data,
                                com::LONG_PTR hint) override;
    com::HRESULT SelectScopeItem(mmc::HSCOPEITEM item) override;
    com::HRESULT GetMainWindow(com::HWND* window) override;

    // Inserts a result-pane item (RESULTDATAITEM). This differs from the namespace InsertItem on
    // TComponentDataConsole, which takes a SCOPEDATAITEM.
    com::HRESULT InsertItem(mmc::RESULTDATAITEM* item) override;
    com::HRESULT DeleteItem(mmc::HRESULTITEM item, int column) override;
    com::HRESULT DeleteAllRsltItems() override;
    com::HRESULT SetItem(mmc::RESULTDATAITEM* item) override;
    // This is IResultData's GetNextItem, which walks result items. It is not the namespace walk
    // with the same name.
    com::HRESULT GetNextItem(mmc::RESULTDATAITEM* item) override;
    com::HRESULT ModifyItemState(int index, mmc::HRESULTITEM item, com::UINT add,
                                 com::UINT remove) override;
    com::HRESULT UpdateItem(mmc::HRESULTITEM item) override;
    com::HRESULT Sort(int column, com::DWORD options, com::LPARAM user) override;
    com::HRESULT SetItemCount(int count, com::DWORD options) override;

    // InsertColumn and DeleteColumn are this object's IHeaderCtrl side. They shape the view's
    // result columns.
    com::HRESULT InsertColumn(int column, const com::OLECHAR* title, int format,
                              int width) override;
    com::HRESULT DeleteColumn(int column) override;

private:
    // Looks up this object's view from FViewNumber.
    TView* ViewOrNull();
    IScopeItems* FScope;
    IViewPanes* FViews;
    int FViewNumber;
};

} // namespace pw::host
