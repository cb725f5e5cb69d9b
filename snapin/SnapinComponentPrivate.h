// What the view's units share among themselves (SnapinComponent.cpp, its menus and control
// bar, its result-pane editing); no header outside snapin/ includes it.
#pragma once

#include "snapin/SnapinComponentData.h"

#include <cstdint>

namespace pw::snapin {

// The live handle of a scope item, a result item or a selection list; 0 for anything else.
inline intptr_t HandleOf(const TObject* object) {
    if (auto* scope = dynamic_cast<const TScopeItem*>(object))
        return scope->Handle();
    if (auto* row = dynamic_cast<const TResultItem*>(object))
        return row->Handle();
    if (auto* list = dynamic_cast<const TSelectionList*>(object))
        return list->Handle();
    return 0;
}

} // namespace pw::snapin
