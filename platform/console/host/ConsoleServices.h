// The console as its objects see it: what the objects a snap-in calls are served through.
// Each object takes the pieces it needs: every object the transcript and the list of live
// objects; the consoles the namespace and the views; the node manager the property changes.
// Nothing here raises into an object that it would pass on to the snap-in: the objects catch.
#pragma once

#include "platform/console/host/ViewRecord.h"
#include "platform/console/mmc/Mmc.h"

#include <optional>
#include <string>
#include <string_view>

namespace pw::host {

using namespace pw::mmc;

class THostObject;
class TImageList;

// The transcript and the live objects (whose references the leak check counts).
class IObjectHost {
public:
    virtual void Line(std::string_view text) = 0;
    // The injected result of call, or nothing when it runs as usual.
    virtual std::optional<HRESULT> Injected(const std::string& call) = 0;
    virtual void Trace(const std::string& call, const std::string& args, HRESULT result) = 0;
    virtual std::string ParamText(LPARAM value) = 0;
    virtual void Track(THostObject* object) = 0;
    virtual void Untrack(THostObject* object) = 0;

protected:
    ~IObjectHost() = default;
};

// The namespace as IConsoleNameSpace2 serves it, and the scope pane's images.
class IScopeItems {
public:
    virtual HRESULT NsInsert(SCOPEDATAITEM* item) = 0;
    virtual HRESULT NsSet(const SCOPEDATAITEM& item) = 0;
    virtual HRESULT NsDelete(HSCOPEITEM item, bool deleteThis) = 0;
    virtual HRESULT NsChild(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) = 0;
    virtual HRESULT NsNext(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) = 0;
    virtual TImageList* ScopeImages() = 0;

protected:
    ~IScopeItems() = default;
};

// The views as the consoles serve them: a view's pane, and what reaches every view.
class IViewPanes {
public:
    virtual TView* FindView(int number) = 0;
    virtual int ActiveView() const = 0;
    virtual HRESULT UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) = 0;
    // activate: the view becomes the active one (a person's selection); a view's own console
    // selects in its view and leaves another view active.
    virtual HRESULT QueueSelectScopeItem(int viewNumber, HSCOPEITEM item, bool activate) = 0;
    virtual void SortRows(int viewNumber, int column, bool descending, LPARAM user) = 0;
    // Rows of the view's pane were added or went (rowsWent), or its item count changed.
    virtual void RowsChanged(int viewNumber, bool rowsWent) = 0;

protected:
    ~IViewPanes() = default;
};

// A property sheet's change, told through the node manager with the handle the console gave.
class IPropertyChanges {
public:
    virtual HRESULT NodeManagerNotify(LONG_PTR handle, LPARAM param) = 0;

protected:
    ~IPropertyChanges() = default;
};

} // namespace pw::host
