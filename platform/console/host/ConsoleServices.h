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

class THostObject;
class TImageList;

// The transcript and the live objects (whose references the leak check counts).
class IObjectHost {
public:
    virtual void Line(std::string_view text) = 0;
    // The injected result of call, or nothing when it runs as usual.
    virtual std::optional<com::HRESULT> Injected(const std::string& call) = 0;
    virtual void Trace(const std::string& call, const std::string& args, com::HRESULT result) = 0;
    virtual std::string ParamText(com::LPARAM value) = 0;
    virtual void Track(THostObject* object) = 0;
    virtual void Untrack(THostObject* object) = 0;

protected:
    ~IObjectHost() = default;
};

// The namespace as IConsoleNameSpace2 serves it, and the scope pane's images.
class IScopeItems {
public:
    virtual com::HRESULT NsInsert(mmc::SCOPEDATAITEM* item) = 0;
    virtual com::HRESULT NsSet(const mmc::SCOPEDATAITEM& item) = 0;
    virtual com::HRESULT NsDelete(mmc::HSCOPEITEM item, bool deleteThis) = 0;
    virtual com::HRESULT NsChild(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* child,
                                 mmc::MMC_COOKIE* cookie) = 0;
    virtual com::HRESULT NsNext(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* next,
                                mmc::MMC_COOKIE* cookie) = 0;
    virtual TImageList* ScopeImages() = 0;

protected:
    ~IScopeItems() = default;
};

// The views as the consoles serve them: a view's pane, and what reaches every view.
class IViewPanes {
public:
    virtual TView* FindView(int number) = 0;
    virtual int ActiveView() const = 0;
    virtual com::HRESULT UpdateAllViews(com::IDataObject* dataObject, com::LPARAM data,
                                        com::LONG_PTR hint) = 0;
    // activate: the view becomes the active one (a person's selection); a view's own console
    // selects in its view and leaves another view active.
    virtual com::HRESULT QueueSelectScopeItem(int viewNumber, mmc::HSCOPEITEM item,
                                              bool activate) = 0;
    virtual void SortRows(int viewNumber, int column, bool descending, com::LPARAM user) = 0;
    // Rows of the view's pane were added or went (rowsWent), or its item count changed.
    virtual void RowsChanged(int viewNumber, bool rowsWent) = 0;

protected:
    ~IViewPanes() = default;
};

// A property sheet's change, told through the node manager with the handle the console gave.
class IPropertyChanges {
public:
    virtual com::HRESULT NodeManagerNotify(com::LONG_PTR handle, com::LPARAM param) = 0;

protected:
    ~IPropertyChanges() = default;
};

} // namespace pw::host
