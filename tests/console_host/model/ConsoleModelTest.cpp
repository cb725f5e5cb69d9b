// The console model over a snap-in written in the test: the order of the console's calls
// when an item is selected, selection changes queued while the snap-in is inside a call,
// the ends of the header's and the result list's loops, the composite data object of a
// multiple selection, property changes through the node manager, and the leak check.
#include "console_host/ConsoleModelFixture.h"

#include "platform/console/host/web/WindowJson.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace pw::host::test {

using namespace pw::mmc;
using namespace pw::com;
namespace {

namespace rt = pw::rt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(ConsoleModel, SelectingRunsTheConsoleSequenceInOrder) {
    TakeLog();
    model->Select(-1, 1);
    EXPECT_THAT(TakeLog(),
                ElementsAre("data.Notify EXPAND scope:0 arg=1 param=1", "data.Notify EXPAND done",
                            "view.GetResultViewType 0", "view.QueryDataObject 0 scope",
                            "view.Notify SHOW scope:0 arg=1 param=1", "view.Notify SHOW done",
                            "view.Notify SELECT scope:0 arg=65537 param=0",
                            "view.Notify SELECT done",
                            "bar.ControlbarNotify SELECT scope:0 arg=65537"));
    // The two children are the pane's first rows, asked for by the view.
    model->DumpRows(-1);
    EXPECT_TRUE(Printed("v0 row 0 id=1 scope=#2 image=0 \"row 7 col 0\""));

    // Another item: the old one is deselected and left first, the new one expanded once.
    model->Select(-1, 2);
    EXPECT_THAT(TakeLog(),
                ElementsAre("bar.ControlbarNotify SELECT scope:0 arg=1",
                            "view.Notify SELECT scope:0 arg=1 param=0", "view.Notify SELECT done",
                            "view.Notify SHOW scope:0 arg=0 param=1", "view.Notify SHOW done",
                            "data.Notify EXPAND scope:7 arg=1 param=2", "data.Notify EXPAND done",
                            "view.GetResultViewType 7", "view.QueryDataObject 7 scope",
                            "view.Notify SHOW scope:7 arg=1 param=2", "view.Notify SHOW done",
                            "view.Notify SELECT scope:7 arg=65537 param=0",
                            "view.Notify SELECT done",
                            "bar.ControlbarNotify SELECT scope:7 arg=65537"));
}

TEST_F(ConsoleModel, SelectionChangesWaitUntilTheSnapinReturns) {
    model->Select(-1, 1);
    model->Select(-1, 2);
    TakeLog();
    // A timer of the snap-in deletes the shown item and then selects another one.
    bool shownInside = false;
    UINT timer = rt::SetTimer(1000, [&] {
        state.Log("timer deletes #2");
        EXPECT_EQ(state.nameSpace->DeleteItem(2, TRUE), S_OK);
        EXPECT_EQ(state.console->SelectScopeItem(3), S_OK);
        shownInside = std::any_of(state.log.begin(), state.log.end(), [](const std::string& l) {
            return l.find("SHOW") != std::string::npos;
        });
        state.Log("timer done");
    });
    model->Tick(1);
    rt::KillTimer(timer);
    EXPECT_FALSE(shownInside);
    std::vector<std::string> log = TakeLog();
    // First the parent (the queued change of the deletion), then the item asked for; the
    // deleted item is never told that it was left.
    EXPECT_THAT(
        log, ElementsAre("timer deletes #2", "timer done", "view.GetResultViewType 0",
                         "view.QueryDataObject 0 scope", "view.Notify SHOW scope:0 arg=1 param=1",
                         "view.Notify SHOW done", "view.Notify SELECT scope:0 arg=65537 param=0",
                         "view.Notify SELECT done", "bar.ControlbarNotify SELECT scope:0 arg=65537",
                         "bar.ControlbarNotify SELECT scope:0 arg=1",
                         "view.Notify SELECT scope:0 arg=1 param=0", "view.Notify SELECT done",
                         "view.Notify SHOW scope:0 arg=0 param=1", "view.Notify SHOW done",
                         "data.Notify EXPAND scope:8 arg=1 param=3", "data.Notify EXPAND done",
                         "view.GetResultViewType 8", "view.QueryDataObject 8 scope",
                         "view.Notify SHOW scope:8 arg=1 param=3", "view.Notify SHOW done",
                         "view.Notify SELECT scope:8 arg=65537 param=0", "view.Notify SELECT done",
                         "bar.ControlbarNotify SELECT scope:8 arg=65537"));
    EXPECT_TRUE(Printed("v0 select #1 queued"));
    EXPECT_TRUE(Printed("ns delete #2 (1 items)"));
}

// Inside one call (a timer here) the snap-in asks for a selection in the view showing #2,
// or deletes that item: a select that waits already for the same item is the same
// one, so the item is shown once; a select of another item in between, or one asked for
// while the item is being shown, still runs.
TEST_F(ConsoleModel, TheSameSelectWaitingTwiceRunsOnce) {
    struct TCase {
        const char* label;
        std::function<void()> inside;
        bool askAgainWhileShown;
        std::vector<std::string> shown;
    } const cases[] = {
        {"asked twice",
         [this] {
             EXPECT_EQ(state.console->SelectScopeItem(1), S_OK);
             EXPECT_EQ(state.console->SelectScopeItem(1), S_OK);
         },
         false,
         {"scope:0"}},
        {"another item between",
         [this] {
             for (HSCOPEITEM item : {1, 3, 1})
                 EXPECT_EQ(state.console->SelectScopeItem(item), S_OK);
         },
         false,
         {"scope:0", "scope:8", "scope:0"}},
        {"asked again while it is shown",
         [this] { EXPECT_EQ(state.console->SelectScopeItem(1), S_OK); },
         true,
         {"scope:0", "scope:0"}},
        // Last: #2 goes.
        {"asked, then the shown item deleted",
         [this] {
             EXPECT_EQ(state.console->SelectScopeItem(1), S_OK);
             EXPECT_EQ(state.nameSpace->DeleteItem(2, TRUE), S_OK);
         },
         false,
         {"scope:0"}},
    };
    model->Select(-1, 1); // expanded: #2 and #3 are its children
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        model->Select(-1, 2);
        bool askedAgain = false;
        hook = [&](bool view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) -> HRESULT {
            if (c.askAgainWhileShown && !askedAgain && view && event == MMCN_SHOW && arg != 0 &&
                param == 1) {
                askedAgain = true;
                EXPECT_EQ(state.console->SelectScopeItem(1), S_OK);
            }
            return S_OK;
        };
        TakeLog();
        UINT timer = rt::SetTimer(1000, [&] { c.inside(); });
        model->Tick(1);
        rt::KillTimer(timer);
        hook = nullptr;
        std::vector<std::string> shown;
        for (const std::string& line : TakeLog())
            if (line.starts_with("view.Notify SHOW ") && line.find(" arg=1 ") != std::string::npos)
                shown.push_back(line.substr(17, line.find(' ', 17) - 17));
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(ConsoleModel, DeletingEveryColumnEndsWhenNoneIsLeft) {
    model->Select(-1, 1);
    std::u16string a = u"A", b = u"B";
    ASSERT_EQ(View().Header->InsertColumn(0, a.c_str(), LVCFMT_LEFT, 50), S_OK);
    ASSERT_EQ(View().Header->InsertColumn(1, b.c_str(), LVCFMT_RIGHT, 60), S_OK);
    EXPECT_EQ(View().Header->InsertColumn(3, b.c_str(), LVCFMT_RIGHT, 60), E_INVALIDARG);
    int deleted = 0;
    HRESULT hr;
    while ((hr = View().Header->DeleteColumn(0)) == S_OK && deleted < 10)
        ++deleted;
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(ConsoleModel, WalkingTheSelectedRowsEndsWithIndexMinusOne) {
    model->Select(-1, 1);
    InsertRows(3); // rows 2, 3, 4 after the two scope rows
    model->SelectRows(-1, {2, 4});
    std::vector<int> found;
    RESULTDATAITEM item{};
    item.mask = RDI_STATE | RDI_PARAM;
    item.nIndex = -1;
    item.nState = LVIS_SELECTED;
    HRESULT hr;
    while ((hr = View().ResultData->GetNextItem(&item)) == S_OK && found.size() < 10)
        found.push_back(item.nIndex);
    EXPECT_THAT(found, ElementsAre(2, 4));
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(item.nIndex, -1);
    // Unknown ids are refused.
    EXPECT_EQ(View().ResultData->UpdateItem(99), E_INVALIDARG);
    EXPECT_EQ(View().ResultData->DeleteItem(99, 0), E_INVALIDARG);
}

TEST_F(ConsoleModel, AMultipleSelectionComesAsACompositeForTheControlBar) {
    model->Select(-1, 1);
    InsertRows(2);
    ComPtr<IDataObject> composite;
    state.onBar = [&](MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
        if (event == MMCN_SELECT && HIWORD(static_cast<uint32_t>(arg)))
            composite = ComPtr<IDataObject>(reinterpret_cast<IDataObject*>(param));
        return S_OK;
    };
    TakeLog();
    model->SelectRows(-1, {2, 3});
    // The scope item of the pane is deselected first.
    EXPECT_THAT(TakeLog(), ElementsAre("bar.ControlbarNotify SELECT scope:0 arg=1",
                                       "view.Notify SELECT scope:0 arg=1 param=0",
                                       "view.Notify SELECT done", "view.QueryDataObject -2 result",
                                       "view.Notify SELECT result:-2 arg=65536 param=0",
                                       "view.Notify SELECT done",
                                       "bar.ControlbarNotify SELECT console arg=65536"));
    ASSERT_TRUE(composite);
    FORMATETC format{rt::RegisterClipboardFormatA(CCF_MULTI_SELECT_SNAPINS), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    ASSERT_EQ(composite->GetData(&format, &medium), S_OK);
    const auto* objects = static_cast<const SMMCDataObjects*>(rt::GlobalLock(medium.hGlobal));
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->count, 1u);
    TFakeDataObject* inner = TFakeDataObject::From(objects->lpDataObject[0]);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->Cookie, MMC_MULTI_SELECT_COOKIE);
    rt::GlobalUnlock(medium.hGlobal);
    rt::ReleaseStgMedium(&medium);
    // The composite carries no record of any snap-in.
    format.cfFormat = rt::RegisterClipboardFormatA("SNAPIN_INTERNAL");
    HGLOBAL block = rt::GlobalAlloc(GMEM_MOVEABLE, 32);
    STGMEDIUM here{};
    here.tymed = TYMED_HGLOBAL;
    here.hGlobal = block;
    EXPECT_EQ(composite->GetDataHere(&format, &here), DV_E_FORMATETC);
    rt::GlobalFree(block);
    composite = nullptr;
    // A list that is not multi-select takes one row only.
    state.viewOptions = MMC_VIEW_OPTIONS_NONE;
    model->Select(-1, 2);
    model->Select(-1, 1);
    EXPECT_THROW(model->SelectRows(-1, {0, 1}), EHostError);
}

TEST_F(ConsoleModel, APropertyChangeReachesTheViewAfterThePagesAreDone) {
    model->Select(-1, 1);
    InsertRows(1);
    hook = [&](bool view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM) {
        if (view && event == MMCN_SELECT && HIWORD(static_cast<uint32_t>(arg))) {
            View().Verbs->SetVerbState(MMC_VERB_PROPERTIES, HIDDEN, FALSE);
            View().Verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, TRUE);
        }
        return S_OK;
    };
    HRESULT notified = E_FAIL;
    state.onProperties = [&](LONG_PTR handle, IDataObject*) {
        ComPtr<INodeManagerNotify> manager;
        EXPECT_EQ(rt::CoCreateInstance(CLSID_NodeManager, nullptr, 3, IID_INodeManagerNotify,
                                       manager.PutVoid()),
                  S_OK);
        if (manager)
            notified = manager->Notify(handle, 77);
        EXPECT_TRUE(rt::GlobalIsLive(reinterpret_cast<HGLOBAL>(handle), 16));
        rt::GlobalFree(reinterpret_cast<HGLOBAL>(handle));
        return S_FALSE;
    };
    model->SelectRows(-1, {2});
    TakeLog();
    model->RunVerb(-1, MMC_VERB_PROPERTIES, "");
    EXPECT_EQ(notified, S_OK);
    EXPECT_THAT(TakeLog(),
                ElementsAre("view.CreatePropertyPages result:101", "view.CreatePropertyPages done",
                            "view.Notify PROPERTY_CHANGE null arg=0 param=77",
                            "view.Notify PROPERTY_CHANGE done"));
    // A handle that is no longer live is refused.
    ComPtr<INodeManagerNotify> manager;
    rt::CoCreateInstance(CLSID_NodeManager, nullptr, 3, IID_INodeManagerNotify, manager.PutVoid());
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->Notify(12345, 1), E_INVALIDARG);
    manager = nullptr;
    EXPECT_TRUE(model->Close(false).Clean());
}

TEST_F(ConsoleModel, TheLeakCheckCountsWhatTheSnapinKept) {
    model->Select(-1, 1);
    state.keepConsoleAtDestroy = true;
    void* leaked = rt::CoTaskMemAlloc(8);
    TLeakReport report = model->Close(false);
    rt::CoTaskMemFree(leaked);
    EXPECT_EQ(report.taskMem, 1u);
    EXPECT_GE(report.refs, 1u);
    EXPECT_THAT(lines.back(), HasSubstr("leaks: taskmem=1"));
}

TEST_F(ConsoleModel, CommandsGoBackToTheObjectThatAddedThem) {
    model->Select(-1, 1);
    InsertRows(2);
    model->SelectRows(-1, {2, 3});
    TakeLog();
    model->DumpMenu(-1, std::nullopt);
    // Rows: the view's items; a multiple selection adds the component data's, both given the
    // composite.
    EXPECT_THAT(TakeLog(), ElementsAre("view.AddMenuItems console", "data.AddMenuItems console"));
    EXPECT_TRUE(Printed("  21 \"Row Thing\" at=task from=v0"));
    EXPECT_TRUE(Printed("  11 \"Scope Thing\" at=top from=data hint=\"does a thing\""));
    model->RunCommand(-1, 11, "");
    EXPECT_THAT(TakeLog(), ElementsAre("data.Command 11 console"));
    model->RunCommand(-1, std::nullopt, "Row Thing");
    EXPECT_THAT(TakeLog(), ElementsAre("view.AddMenuItems console", "data.AddMenuItems console",
                                       "view.Command 21 console"));
    EXPECT_THROW(model->RunCommand(-1, 99, ""), EHostError);
}

// The selection follows the pane that has the focus: with a row selected, the tree's item is
// what the menu and the verbs act on once the tree has the focus, and the row, still marked,
// is again once the list has it.
TEST_F(ConsoleModel, TheFocusedPaneGivesTheSelection) {
    hook = [&](bool view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM) {
        if (view && event == MMCN_SELECT && HIWORD(static_cast<uint32_t>(arg))) {
            View().Verbs->SetVerbState(MMC_VERB_DELETE, HIDDEN, FALSE);
            View().Verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, TRUE);
        }
        return S_OK;
    };
    model->Select(-1, 1);
    InsertRows(2);
    model->SelectRows(-1, {2});
    TakeLog();
    model->FocusPane(-1, false);
    // The row is left (and told so), the pane's item selected; the row stays marked.
    EXPECT_THAT(TakeLog(), ElementsAre("bar.ControlbarNotify SELECT result:101 arg=0",
                                       "view.Notify SELECT result:101 arg=0 param=0",
                                       "view.Notify SELECT done",
                                       "view.Notify SELECT scope:0 arg=65537 param=0",
                                       "view.Notify SELECT done",
                                       "bar.ControlbarNotify SELECT scope:0 arg=65537"));
    EXPECT_TRUE(model->View(-1).rows.RowAt(2).state & LVIS_SELECTED);
    model->DumpMenu(-1, std::nullopt);
    EXPECT_THAT(TakeLog(), ElementsAre("data.AddMenuItems scope:0"));
    model->RunVerb(-1, MMC_VERB_DELETE, "");
    EXPECT_THAT(TakeLog(),
                ElementsAre("data.Notify DELETE scope:0 arg=0 param=0", "data.Notify DELETE done"));
    // Again the same pane: nothing happens.
    model->FocusPane(-1, false);
    EXPECT_TRUE(TakeLog().empty());

    model->FocusPane(-1, true);
    std::vector<std::string> log = TakeLog();
    EXPECT_THAT(log, ::testing::Contains("view.Notify SELECT result:101 arg=65536 param=0"));
    model->DumpMenu(-1, std::nullopt);
    EXPECT_THAT(TakeLog(), ElementsAre("view.AddMenuItems result:101"));
    model->RunVerb(-1, MMC_VERB_DELETE, "");
    EXPECT_THAT(TakeLog(), ElementsAre("view.Notify DELETE result:101 arg=0 param=0",
                                       "view.Notify DELETE done"));
}

// The list has the focus and its selected row is deleted (Delete, then Yes): nothing is
// selected there then, so a second Delete has nothing to act on. It never reaches the item
// the list belongs to, which the tree shows. The same for the list focused with no row
// marked; a front end that tells no focus (the terminal) selects the pane's item as before.
TEST_F(ConsoleModel, AListWithTheFocusAndNoRowSelectedOffersNoVerbs) {
    // Every selection offers Delete, as the gateway snap-in does for a gateway and a host;
    // a row's Delete deletes it.
    hook = [&](bool view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM) {
        if (view && event == MMCN_SELECT && HIWORD(static_cast<uint32_t>(arg))) {
            View().Verbs->SetVerbState(MMC_VERB_DELETE, HIDDEN, FALSE);
            View().Verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, TRUE);
        }
        if (view && event == MMCN_DELETE)
            View().ResultData->DeleteItem(model->View(-1).rows.RowAt(2).id, 0);
        return S_OK;
    };
    struct TCase {
        const char* label;
        std::function<void()> reach; // from a row selected in the list
        bool inList;
        bool wantEmptyList;
    } const cases[] = {
        {"the selected row deleted", [&] { model->RunVerb(-1, MMC_VERB_DELETE, ""); }, true, true},
        {"the rows let go by a click in the list", [&] { model->SelectRows(-1, {}, true); }, true,
         true},
        {"the list focused with no row marked",
         [&] {
             model->SelectRows(-1, {});
             model->FocusPane(-1, true);
         },
         true, true},
        {"the terminal's row deleted", [&] { model->RunVerb(-1, MMC_VERB_DELETE, ""); }, false,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        model->Select(-1, 1);
        InsertRows(2);
        model->SelectRows(-1, {2}, c.inList);
        c.reach();
        TView& view = model->View(-1);
        EXPECT_TRUE(view.selection.active);
        EXPECT_FALSE(view.selection.rows);
        EXPECT_EQ(view.selection.emptyList, c.wantEmptyList);
        EXPECT_TRUE(view.rows.SelectedIndexes().empty());
        TakeLog();
        if (!c.wantEmptyList) {
            model->RunVerb(-1, MMC_VERB_DELETE, "");
            EXPECT_THAT(TakeLog(), ElementsAre("data.Notify DELETE scope:0 arg=0 param=0",
                                               "data.Notify DELETE done"));
            continue;
        }
        EXPECT_FALSE(view.verbStates[MMC_VERB_DELETE].enabled);
        EXPECT_THROW(model->RunVerb(-1, MMC_VERB_DELETE, ""), EHostError);
        EXPECT_TRUE(TakeLog().empty()) << "the tree's item was told to delete itself";
        // Its menu is the shown item's; the tree focused again, the item offers its verbs.
        model->DumpMenu(-1, std::nullopt);
        EXPECT_THAT(TakeLog(), ElementsAre("data.AddMenuItems scope:0"));
        model->FocusPane(-1, false);
        EXPECT_FALSE(view.selection.emptyList);
        EXPECT_TRUE(view.verbStates[MMC_VERB_DELETE].enabled);
        model->FocusPane(-1, true);
        EXPECT_TRUE(view.selection.emptyList);
        // A row chosen again is the selection.
        model->SelectRows(-1, {2}, true);
        EXPECT_TRUE(view.selection.rows);
        EXPECT_FALSE(view.selection.emptyList);
    }
}

// A row's image: an owner-data row exists only as its index, so its image is asked of the
// view's component, as its texts are; a row inserted with an image shows that one, and a
// scope row its item's.
TEST_F(ConsoleModel, ARowShowsTheImageItWasGiven) {
    struct TCase {
        const char* label;
        bool ownerData;
        std::vector<int> wantImages;
        std::vector<std::string> wantDump;
    } const cases[] = {
        {"owner data",
         true,
         {40, 41, 42},
         {"v0 rows 3 owner-data", "v0 row 0 id=0 image=40 \"row 0 col 0\"",
          "v0 row 1 id=1 image=41 \"row 0 col 0\"", "v0 row 2 id=2 image=42 \"row 0 col 0\""}},
        {"an ordinary list",
         false,
         {0, 0, 3, 4},
         {"v0 rows 4", "v0 row 0 id=1 scope=#4 image=0 \"row 7 col 0\"",
          "v0 row 1 id=2 scope=#5 image=0 \"row 8 col 0\"",
          "v0 row 2 id=3 param=101 image=3 \"row 101 col 0\"",
          "v0 row 3 id=4 param=102 image=4 \"row 102 col 0\""}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        state.viewOptions = c.ownerData ? MMC_VIEW_OPTIONS_OWNERDATALIST : MMC_VIEW_OPTIONS_NONE;
        // The root's children made anew as it is shown, so that the view asks its type again.
        ASSERT_EQ(state.nameSpace->DeleteItem(1, FALSE), S_OK);
        model->Select(-1, 1);
        TView& view = model->View(-1);
        ASSERT_EQ(view.rows.IsOwnerData(), c.ownerData);
        if (c.ownerData) {
            ASSERT_EQ(View().ResultData->SetItemCount(3, 0), S_OK);
        } else {
            for (int i = 1; i <= 2; ++i) {
                RESULTDATAITEM item{};
                item.mask = RDI_STR | RDI_IMAGE | RDI_PARAM;
                item.str = MMC_CALLBACK;
                item.nImage = 2 + i;
                item.lParam = 100 + i;
                ASSERT_EQ(View().ResultData->InsertItem(&item), S_OK);
            }
        }
        std::vector<int> images;
        for (int i = 0; i < view.rows.Count(); ++i)
            images.push_back(model->RowImage(view, i));
        EXPECT_EQ(images, c.wantImages);
        lines.clear();
        model->DumpRows(-1);
        EXPECT_EQ(lines, c.wantDump);
    }
}

// An owner-data row is only its index: the terminal's dump and the page's window ask the
// component for its image and first text in one call, as a console's list does, and for
// each further column's text alone.
TEST_F(ConsoleModel, AnOwnerDataRowIsAskedOnceForItsImageAndFirstText) {
    struct TCase {
        const char* label;
        std::function<void()> read;
    } const cases[] = {
        {"dump", [this] { model->DumpRows(-1); }},
        {"window", [this] { web::WindowJson(*model, model->ActiveView()); }},
    };
    state.viewOptions = MMC_VIEW_OPTIONS_OWNERDATALIST;
    model->Select(-1, 1);
    ASSERT_TRUE(model->View(-1).rows.IsOwnerData());
    ASSERT_EQ(View().ResultData->SetItemCount(2, 0), S_OK);
    const std::u16string name = u"Name", size = u"Size";
    for (int columns = 1; columns <= 2; ++columns) {
        if (columns == 2) {
            ASSERT_EQ(View().Header->InsertColumn(0, name.c_str(), LVCFMT_LEFT, 50), S_OK);
            ASSERT_EQ(View().Header->InsertColumn(1, size.c_str(), LVCFMT_LEFT, 50), S_OK);
        }
        std::vector<std::string> want;
        for (int row = 0; row < 2; ++row) {
            want.push_back("row " + std::to_string(row) + " col 0 str image");
            if (columns == 2)
                want.push_back("row " + std::to_string(row) + " col 1 str");
        }
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", columns " + std::to_string(columns));
            state.displayAsked.clear();
            c.read();
            EXPECT_EQ(state.displayAsked, want);
        }
    }
}

// Rows of the list go while some are selected (the snap-in deletes them inside a call of its
// own, here a timer): the selection keeps exactly the rows it still has, and once the
// snap-in returns it is made anew from those, or is the pane's item when none is left. A row
// that was not selected never becomes so.
TEST_F(ConsoleModel, TheSelectionLosesTheRowsThatGo) {
    // Rows of an ordinary list: the scope rows 0 and 1 (items 7 and 8), result rows 2 to 5
    // (lParam 101 to 104). Owner data: rows 0 to 3.
    struct TCase {
        const char* label;
        bool ownerData;
        std::vector<int> selected;
        std::function<void(TFakeState&, TView&)> change;
        std::vector<LPARAM> wantRows; // the rows selected after (their lParam), none: the pane
    } const cases[] = {
        {"the selected last row deleted",
         false,
         {5},
         [](TFakeState& s, TView& v) { s.views[0]->ResultData->DeleteItem(v.rows.RowAt(5).id, 0); },
         {}},
        {"a row before the selected one deleted",
         false,
         {4},
         [](TFakeState& s, TView& v) { s.views[0]->ResultData->DeleteItem(v.rows.RowAt(2).id, 0); },
         {103}},
        {"one of two selected rows deleted",
         false,
         {2, 4},
         [](TFakeState& s, TView& v) { s.views[0]->ResultData->DeleteItem(v.rows.RowAt(2).id, 0); },
         {103}},
        {"the result rows cleared",
         false,
         {1, 3},
         [](TFakeState& s, TView&) { s.views[0]->ResultData->DeleteAllRsltItems(); },
         {8}},
        {"a selected scope row's item deleted",
         false,
         {1, 5},
         [](TFakeState& s, TView&) {
             HSCOPEITEM first = 0, second = 0;
             MMC_COOKIE cookie = 0;
             s.nameSpace->GetChildItem(1, &first, &cookie);
             s.nameSpace->GetNextItem(first, &second, &cookie);
             s.nameSpace->DeleteItem(second, TRUE); // item 8, row 1
         },
         {104}},
        {"the scope rows' items deleted and made anew",
         false,
         {0, 1},
         [](TFakeState& s, TView&) {
             s.nameSpace->DeleteItem(1, FALSE);
             InsertRootChildren(s, false, MMCN_EXPAND, 1, 1);
         },
         {}},
        {"an owner-data row deleted",
         true,
         {1, 2},
         [](TFakeState& s, TView&) { s.views[0]->ResultData->DeleteItem(3, 0); },
         {}},
        {"fewer owner-data rows",
         true,
         {1},
         [](TFakeState& s, TView&) { s.views[0]->ResultData->SetItemCount(3, 0); },
         {}},
        {"as many owner-data rows",
         true,
         {1, 2},
         [](TFakeState& s, TView&) { s.views[0]->ResultData->SetItemCount(4, 0); },
         {1, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        state.viewOptions = MMC_VIEW_OPTIONS_MULTISELECT |
                            (c.ownerData ? MMC_VIEW_OPTIONS_OWNERDATALIST : MMC_VIEW_OPTIONS_NONE);
        // Both scope rows again: the root's children made anew as it is shown.
        ASSERT_EQ(state.nameSpace->DeleteItem(1, FALSE), S_OK);
        model->Select(-1, 1);
        TView& view = model->View(-1);
        if (c.ownerData) {
            ASSERT_EQ(View().ResultData->SetItemCount(4, 0), S_OK);
        } else {
            for (int i = 1; i <= 4; ++i) {
                RESULTDATAITEM item{};
                item.mask = RDI_STR | RDI_PARAM;
                item.str = MMC_CALLBACK;
                item.lParam = 100 + i;
                ASSERT_EQ(View().ResultData->InsertItem(&item), S_OK);
            }
        }
        model->SelectRows(-1, c.selected);
        bool selectedInside = false;
        UINT timer = rt::SetTimer(1000, [&] {
            c.change(state, view);
            selectedInside =
                std::any_of(state.log.begin(), state.log.end(),
                            [](const std::string& l) { return l == "view.Notify SELECT done"; });
        });
        TakeLog();
        model->Tick(1);
        rt::KillTimer(timer);
        EXPECT_FALSE(selectedInside) << "the snap-in was told inside its own call";

        std::vector<LPARAM> rows;
        for (int index : view.selection.indexes)
            rows.push_back(c.ownerData ? index : view.rows.RowAt(index).lParam);
        EXPECT_EQ(view.selection.rows, !c.wantRows.empty());
        EXPECT_EQ(rows, c.wantRows);
        // The marks are the selection's rows, no others.
        EXPECT_EQ(view.rows.SelectedIndexes(), view.selection.indexes);
        // The menu is built for what is selected, never for a row that is gone.
        EXPECT_NO_THROW(model->DumpMenu(-1, std::nullopt));
    }
}

} // namespace
} // namespace pw::host::test
