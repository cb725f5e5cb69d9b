// The console's views: each one a component of the snap-in with its result pane, verbs and
// control bar, numbered v0, v1, ... (never reused); which one is active; selecting a scope
// item in a view (the console's sequence of notifications) and rows of its pane, sorting,
// double clicks. It keeps the panes in step with the namespace (IScopeWatcher) and serves
// the views' consoles (IViewPanes).
#pragma once

#include "platform/console/host/ConsoleServices.h"
#include "platform/console/host/ViewRecord.h"
#include "platform/console/host/model/CallQueue.h"
#include "platform/console/host/model/ConsoleNamespace.h"
#include "platform/console/host/model/ConsoleTranscript.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pw::host {

class TConsoleViews final : public IViewPanes, public IScopeWatcher {
public:
    TConsoleViews(TConsoleTranscript& transcript, TCallQueue& calls, IObjectHost& host,
                  TConsoleNamespace& nameSpace)
        : FTranscript(transcript), FCalls(calls), FHost(host), FNamespace(nameSpace) {}
    TConsoleViews(const TConsoleViews&) = delete;
    TConsoleViews& operator=(const TConsoleViews&) = delete;

    // Told before a view's selection is left (what was built on it no longer holds).
    std::function<void()> onDeselect;

    // Opens a view of the snap-in; raises when its component fails.
    int NewView();
    void CloseView(int number);
    // Closes every view, as the snap-in goes.
    void CloseAll();
    void ActivateView(int number);
    size_t Count() const { return FViews.size(); }
    TView& View(int number); // raises for an unknown view; -1 is the active one

    void Select(int viewNumber, mmc::HSCOPEITEM item);
    // inList: the rows were chosen in the list, which has the focus (a click or a key there),
    // so that with none selected, or none left after a delete, the selection is the list's
    // (no verbs), not the tree's item; else none selected is the pane's scope item.
    void SelectRows(int viewNumber, const std::vector<int>& indexes, bool inList = false);
    // The focus moves to the view's tree (resultPane false) or its list, as a console's
    // selection follows the pane that has the focus: the tree's item, or the rows marked in
    // the list, become the selection; the list keeps its rows marked while the tree has it.
    // A list with no row marked is selected itself: no verbs, the shown item's menu.
    // Raises when the view shows no scope item.
    void FocusPane(int viewNumber, bool resultPane);
    void DoubleClick(int viewNumber, int index);
    // A column's text: the one the snap-in set, else the component's (GetDisplayInfo); empty
    // when the call fails.
    std::string RowText(TView& view, int index, int column);
    // A row's image: the one it was inserted or set with, or for an owner-data row the
    // component's (GetDisplayInfo with RDI_IMAGE); 0 when the call fails.
    int RowImage(TView& view, int index);
    // A row's image and first column's text, as a console's list asks for them: for an
    // owner-data row in one GetDisplayInfo (RDI_STR and RDI_IMAGE), an empty text and image 0
    // when it fails; for another row as RowImage and RowText give them.
    struct TRowHead {
        int image = 0;
        std::string text;
    };
    TRowHead RowHead(TView& view, int index);

    // Calls of a view's component.
    com::ComPtr<com::IDataObject> ViewDataObject(TView& view, mmc::MMC_COOKIE cookie,
                                                 mmc::DATA_OBJECT_TYPES type);
    // The data object of rows: one row's, or the multi-select one (and its composite).
    com::ComPtr<com::IDataObject> RowsDataObject(TView& view, const std::vector<int>& indexes,
                                                 com::ComPtr<com::IDataObject>* composite);
    com::HRESULT NotifyView(TView& view, com::IDataObject* data, mmc::MMC_NOTIFY_TYPE event,
                            com::LPARAM arg, com::LPARAM param);

    // IViewPanes
    TView* FindView(int number) override;
    int ActiveView() const override { return FActiveView; }
    com::HRESULT UpdateAllViews(com::IDataObject* dataObject, com::LPARAM data,
                                com::LONG_PTR hint) override;
    com::HRESULT QueueSelectScopeItem(int viewNumber, mmc::HSCOPEITEM item,
                                      bool activate = true) override;
    void SortRows(int viewNumber, int column, bool descending, com::LPARAM user = 0) override;
    void RowsChanged(int viewNumber, bool rowsWent) override;

    // IScopeWatcher
    void ScopeItemInserted(const TScopeNode& node) override;
    void ScopeItemParamChanged(const TScopeNode& node, com::LPARAM old) override;
    void ScopeItemRemoved(mmc::HSCOPEITEM item, mmc::HSCOPEITEM parent,
                          com::LPARAM lParam) override;
    void ScopeItemsDeleting(mmc::HSCOPEITEM item, bool deleteThis,
                            mmc::HSCOPEITEM survivor) override;

private:
    void CloseViewAt(size_t position);
    void DoSelect(TView& view, mmc::HSCOPEITEM item, bool activate);
    // Tells the snap-in that the selection is left; keepMarks leaves the rows marked.
    void Deselect(TView& view, bool keepMarks = false);
    // The rows of indexes (none: the pane's scope item) become the selection, told to the
    // snap-in; the old selection is left already.
    void ApplyRowSelection(TView& view, const std::vector<int>& indexes);
    void SelectPaneItem(TView& view);
    // The list with the focus and no row selected: the snap-in hears that nothing is, and no
    // verb is offered.
    void SelectEmptyList(TView& view);
    // The selection follows its rows after the pane's rows changed; one that lost rows is
    // made anew from those left once the snap-in returns (ReselectLeftRows).
    void FollowRows(TView& view, bool rowsWent);
    std::vector<int> RowsLeft(const TView& view) const;
    void ReselectLeftRows(int viewNumber);
    void ClearPane(TView& view);
    void ResetVerbs(TView& view);
    com::HRESULT NotifyBar(TView& view, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                           com::LPARAM param);
    // What mask names of row's column, from the view's component; nothing when the call fails.
    std::optional<mmc::RESULTDATAITEM> DisplayInfo(TView& view, const TResultRow& row, int index,
                                                   int column, com::DWORD mask);

    TConsoleTranscript& FTranscript;
    TCallQueue& FCalls;
    IObjectHost& FHost;
    TConsoleNamespace& FNamespace;
    std::vector<std::unique_ptr<TView>> FViews;
    // A select waiting in the call queue; the queued change holds it, so one the queue
    // forgot is gone too.
    struct TWaitingSelect {
        mmc::HSCOPEITEM item = 0;
        bool activate = false;
    };
    // Each view's select queued last, until it starts: one for the same item joins it.
    std::map<int, std::weak_ptr<TWaitingSelect>> FWaitingSelects;
    int FNextViewNumber = 0;
    int FActiveView = -1;
};

} // namespace pw::host
