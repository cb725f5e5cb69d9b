// A view of the console: its component, the objects the console gave it (its console, verbs,
// result images and control bar), the columns and rows of its result pane, the verb states,
// the scope item it shows and what is selected. Plain data: the views unit keeps them.
#pragma once

#include "platform/console/host/ResultList.h"
#include "platform/console/mmc/Mmc.h"

#include <map>
#include <string>
#include <vector>

namespace pw::host {

class TComponentConsole;
class TConsoleVerbs;
class TImageList;
class TControlbar;

struct TColumn {
    std::u16string title;
    int format = mmc::LVCFMT_LEFT;
    int width = 0;
};

struct TVerbState {
    bool enabled = false;
    bool hidden = false;
};

// What a view has selected: the scope item of its pane, or rows of the pane.
struct TSelection {
    bool active = false;
    bool rows = false;     // rows of the result pane (else the scope item of the pane)
    bool scopeRow = false; // a single row that is a scope item
    bool multi = false;
    std::vector<int> indexes;
    // The rows' item ids (rows of an ordinary list), which follow a row that moves.
    std::vector<mmc::HRESULTITEM> rowIds;
    // Selected rows went (deleted, or the list refilled): the selection is made anew from
    // those left once the snap-in returns.
    bool rowsGone = false;
    // The list has the focus and no row is selected: the selection is the list's, which
    // offers no verbs (the snap-in was told DESELECT_ALL); its menu is the shown item's.
    bool emptyList = false;
    com::ComPtr<com::IDataObject> dataObject; // the snap-in's data object for Notify
    com::ComPtr<com::IDataObject> composite;  // multi: the console's composite for menus and bars
    com::IDataObject* ForMenus() const { return composite ? composite.Get() : dataObject.Get(); }
};

struct TView {
    int number = 0; // v0, v1, ...: never reused
    com::ComPtr<mmc::IComponent> component;
    com::ComPtr<mmc::IExtendControlbar> controlbarOwner; // the component's, when it has one
    TComponentConsole* console = nullptr; // the model's reference (released on close)
    TConsoleVerbs* verbs = nullptr;
    TImageList* resultImages = nullptr;
    TControlbar* controlbar = nullptr;
    std::vector<TColumn> columns;
    TResultList rows;
    std::map<mmc::MMC_CONSOLE_VERB, TVerbState> verbStates;
    mmc::HSCOPEITEM shown = 0;
    com::LONG viewOptions = 0;
    com::ComPtr<com::IDataObject> paneData; // the snap-in's data object of the shown scope item
    TSelection selection;
    // The list has the focus, as a front end that knows the focus (a browser's page) last
    // told: with no row left selected there, the selection is the list's, not the tree's.
    bool listFocused = false;
};

// How a view is named in the transcript: v0, v1, ...
inline std::string ViewName(int number) {
    return "v" + std::to_string(number);
}

} // namespace pw::host
