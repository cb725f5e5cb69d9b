// What the component data asks of its views (one per console window), and the factory it
// makes them with. The component data lists its views, hands their handles out in data
// objects, reads their shown scope item, row cache and selection, and tells them when rows,
// buttons and menus change and when items or the component data go. It knows no view class:
// the snap-in names the factory when it makes its component data.
#pragma once

#include "platform/console/mmc/Mmc.h"
#include "snapin/SnapinData.h"

#include <cstdint>

namespace pw::snapin {

class TSelectionList;
class TSnapinComponentData;

class ISnapinView {
public:
    // The view's live handle, which the data objects it hands out carry.
    virtual intptr_t Handle() const = 0;
    // The view as the console holds it (no reference added).
    virtual mmc::IComponent* Component() = 0;
    // The scope item whose result pane the view shows; null when none.
    virtual TScopeItem* ShownScopeItem() const = 0;
    // The owner-data row rowIndex of scopeItem: the view's row cache, fetched unless cached.
    virtual TResultItem* OwnerDataItem(int rowIndex, TScopeItem* scopeItem) = 0;
    // The cached owner-data row no longer stands for its row: the next request fetches.
    virtual void ForgetOwnerDataRow() = 0;
    // The view's selection as it was last collected; null before.
    virtual TSelectionList* Selection() const = 0;
    // Re-shows one row of the shown pane; sets a row's state there (LVIS_*).
    virtual void UpdateResultItem(TResultItem* item) = 0;
    virtual void SetResultItemState(TResultItem* item, com::UINT state) = 0;
    // The view's menu button or toolbar shows the state of that entry, when it has them.
    virtual void UpdateMenuButtonState(TMenuItem* item) = 0;
    virtual void UpdateToolbarButtonState(TSnapinToolbarButton* button) = 0;
    // Forgets item (being destroyed; handle was its own) and everything that points into it.
    virtual void ForgetScopeItem(TScopeItem* item, intptr_t handle) = 0;
    // The component data is gone.
    virtual void ForgetComponentData() = 0;

protected:
    ~ISnapinView() = default;
};

class ISnapinViewFactory {
public:
    // A new view of componentData, not yet listed there, with no reference held.
    virtual ISnapinView* CreateView(TSnapinComponentData* componentData) = 0;

protected:
    ~ISnapinViewFactory() = default;
};

} // namespace pw::snapin
