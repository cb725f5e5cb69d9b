// The views' operations that need no console: display texts, sorting, view types, the
// owner-data row cache, paste queries and property requests. The console's side of the
// views (headers, rows, verbs, control bar, editing) is tested by the host transcript.
#include "snapin/SnapinComponent.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/text/Utf16.h"
#include "tests/snapin/FakeConsole.h"
#include "tests/snapin/SnapinTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;
namespace {

using test::TRecordingComponentData;

// A view's console that also records the result-pane calls the views make.
class TResultConsole : public test::TFakeConsole, public IResultData {
public:
    // Result-pane calls, recorded in order as "delete N" and "update N".
    std::vector<std::string> rows;
    // The selected rows (index, lParam) that GetNextItem reports, in index order.
    std::vector<std::pair<int, LPARAM>> selected;
    // Answers for IResultData itself and leaves every other interface to the fake console.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IResultData) {
            *out = static_cast<IResultData*>(this);
            return S_OK;
        }
        return TFakeConsole::QueryInterface(iid, out);
    }
    // Fixed counts: the object lives on the test's stack, and Release never frees it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT InsertItem(RESULTDATAITEM*) override { return S_OK; }
    HRESULT DeleteItem(HRESULTITEM item, int) override {
        rows.push_back("delete " + std::to_string(item));
        return S_OK;
    }
    HRESULT DeleteAllRsltItems() override { return S_OK; }
    HRESULT SetItem(RESULTDATAITEM*) override { return S_OK; }
    // Reports the first selected entry whose index is above nIndex; -1 with S_FALSE marks the end.
    // With selected {0, 2}, nIndex -1 yields 0, 0 yields 2, and 2 yields the end.
    HRESULT GetNextItem(RESULTDATAITEM* rdi) override {
        for (const auto& [index, lParam] : selected)
            if (index > rdi->nIndex) {
                rdi->nIndex = index;
                rdi->lParam = lParam;
                return S_OK;
            }
        rdi->nIndex = -1;
        return S_FALSE;
    }
    HRESULT ModifyItemState(int, HRESULTITEM, UINT, UINT) override { return S_OK; }
    HRESULT UpdateItem(HRESULTITEM item) override {
        rows.push_back("update " + std::to_string(item));
        return S_OK;
    }
    HRESULT Sort(int, DWORD, LPARAM) override { return S_OK; }
    HRESULT SetItemCount(int, DWORD) override { return S_OK; }
};

class SnapinView : public ::testing::Test {
protected:
    // Each test writes the registry to a temp file, builds the data with a root named Root and one
    // view, then drains the host UI calls made during setup.
    void SetUp() override {
        rt::SetRegistryFile(::testing::TempDir() + "snapin_views_registry.xml");
        data = test::MakeRecordingData();
        root = data->SnapinData()->ScopeItem();
        root->SetText("Root");
        ASSERT_EQ(data->CreateComponent(component.Put()), S_OK);
        view = TSnapinComponent::Of(data->View(0));
        rt::TakeDefaultHostUiCalls();
    }
    // The view is destroyed first, then the data is destroyed and its snap-in data freed, and
    // finally the leftover host UI calls are drained.
    void TearDown() override {
        component->Destroy(0);
        component.Reset();
        data->Destroy();
        data->FreeSnapinData();
        data.Reset();
        rt::TakeDefaultHostUiCalls();
    }
    // Data objects are made through the view here, not through the component data.
    ComPtr<IDataObject> Query(MMC_COOKIE cookie, DATA_OBJECT_TYPES type) {
        ComPtr<IDataObject> d;
        EXPECT_EQ(view->QueryDataObject(cookie, type, d.Put()), S_OK);
        return d;
    }
    // The text and image GetDisplayInfo gives for a row.
    std::string Display(LPARAM lParam, int index, int col, int* image = nullptr,
                        BOOL scope = FALSE) {
        RESULTDATAITEM rdi{};
        rdi.mask = RDI_STR | RDI_IMAGE;
        rdi.bScopeItem = scope;
        rdi.lParam = lParam;
        rdi.nIndex = index;
        rdi.nCol = col;
        // nImage starts at -7, so any value read back was written by GetDisplayInfo.
        rdi.nImage = -7;
        EXPECT_EQ(view->GetDisplayInfo(&rdi), S_OK);
        if (image != nullptr)
            *image = rdi.nImage;
        // A null str is returned as the text "(null)", which keeps it apart from an empty text.
        return rdi.str == nullptr ? "(null)" : FromUtf16(reinterpret_cast<char16_t*>(rdi.str));
    }
    // Adds a row with its text and its sub-item texts in column order.
    TResultItem* AddRow(TScopeItem* item, const std::string& text,
                        const std::vector<std::string>& subItems) {
        TResultItem* row = item->ResultItems()->Add();
        row->SetText(text);
        for (const std::string& s : subItems)
            row->SubItems()->Add(s);
        return row;
    }

    ComPtr<TRecordingComponentData> data;
    ComPtr<IComponent> component;
    TSnapinComponent* view = nullptr;
    TScopeItem* root = nullptr;
};

using SnapinViewDisplay = SnapinView;

TEST_F(SnapinViewDisplay, TextsOfColumnsAndForeignRows) {
    TScopeItem* list = root->ScopeItems()->Add();
    TResultItem* row = AddRow(list, "alpha", {"one"});
    row->SetImageIndex(3);
    int image = 0;
    // Column 0 is the row's text and image, and column n is sub-item n-1.
    EXPECT_EQ(Display(row->Handle(), 0, 0, &image), "alpha");
    EXPECT_EQ(image, 3);
    EXPECT_EQ(Display(row->Handle(), 0, 1), "one");
    // Column 2 has no sub-item, so the text is empty, not null.
    EXPECT_EQ(Display(row->Handle(), 0, 2), "") << "a sub-item past the end is empty";
    // A row the framework does not know, in a pane without owner data.
    EXPECT_EQ(Display(0, 3, 1, &image), "Data Row=3 Col=1");
    EXPECT_EQ(image, 0);
    // A scope item listed as a row: its text, sub-items and image.
    list->SetImageIndex(2);
    list->SetText("Gateways");
    list->SubItems()->Add("sub");
    // With bScopeItem TRUE, lParam is read as a scope item's handle.
    EXPECT_EQ(Display(list->Handle(), 0, 0, &image, TRUE), "Gateways");
    EXPECT_EQ(image, 2);
    EXPECT_EQ(Display(list->Handle(), 0, 1, nullptr, TRUE), "sub");
    // A live object of the wrong class fails the call with an error box.
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STR;
    // Without bScopeItem, a scope item's handle is taken as a row, and the class check fails.
    rdi.lParam = list->Handle();
    EXPECT_EQ(view->GetDisplayInfo(&rdi), E_UNEXPECTED);
    // The error box counts as one host UI call.
    EXPECT_EQ(rt::TakeDefaultHostUiCalls().size(), 1u);
}

TEST_F(SnapinViewDisplay, TheTextStaysUntilTheNextRequest) {
    TResultItem* row = AddRow(root->ScopeItems()->Add(), "kept", {});
    RESULTDATAITEM first{};
    first.mask = RDI_STR;
    first.lParam = row->Handle();
    ASSERT_EQ(view->GetDisplayInfo(&first), S_OK);
    EXPECT_EQ(FromUtf16(reinterpret_cast<char16_t*>(first.str)), "kept");
    // The row changes between the two requests, and the second request must show the new text.
    row->SetText("changed");
    RESULTDATAITEM second = first;
    ASSERT_EQ(view->GetDisplayInfo(&second), S_OK);
    EXPECT_EQ(second.str, first.str) << "one buffer per view, nothing for the console to free";
    EXPECT_EQ(FromUtf16(reinterpret_cast<char16_t*>(second.str)), "changed");
}

TEST_F(SnapinViewDisplay, CompareByColumnBytewise) {
    TScopeItem* list = root->ScopeItems()->Add();
    TResultItem* upper = AddRow(list, "Zed", {"b"});
    TResultItem* lower = AddRow(list, "alpha", {"a", "x"});
    TResultItem* prefix = AddRow(list, "alp", {});
    // Each case holds two rows, the column placed in result before the call, and the sign that
    // Compare writes back.
    struct Case {
        TResultItem* a;
        TResultItem* b;
        int column;
        int expected;
    };
    // Zed before alpha in column 0: 'Z' is below 'a' as a byte, so there is no case folding, and
    // alp sorts before alpha as its prefix. A missing sub-item compares as empty: in column 2, Zed
    // has none and alpha has x, giving -1, while alp and Zed both lack it and compare 0.
    for (const Case& c :
         {Case{upper, lower, 0, -1}, Case{lower, upper, 0, 1}, Case{prefix, lower, 0, -1},
          Case{lower, lower, 0, 0}, Case{upper, lower, 1, 1}, Case{prefix, upper, 1, -1},
          Case{upper, lower, 2, -1}, Case{prefix, upper, 2, 0}}) {
        // Compare reads the column from *result and overwrites it with the outcome.
        int result = c.column;
        EXPECT_EQ(view->Compare(0, c.a->Handle(), c.b->Handle(), &result), S_OK);
        EXPECT_EQ(result, c.expected)
            << c.a->Text() << " vs " << c.b->Text() << " col " << c.column;
    }
}

TEST_F(SnapinViewDisplay, ResultViewTypesAndOptions) {
    TScopeItem* item = root->ScopeItems()->Add();
    // Sets both options on the item and returns the view options that GetResultViewType writes.
    // type must come back null for a list view.
    auto options = [&](bool multi, bool ownerData) {
        item->MultiSelect = multi;
        item->OnOwnerData =
            ownerData ? TOnOwnerData::Lambda([](TObject*, TResultItem*) {}) : TOnOwnerData();
        LPOLESTR type = reinterpret_cast<LPOLESTR>(1);
        LONG value = -1;
        EXPECT_EQ(view->GetResultViewType(item->Handle(), &type, &value), S_OK);
        EXPECT_EQ(type, nullptr);
        return value;
    };
    // The two options combine: 2 with 4 gives 6.
    EXPECT_EQ(options(false, false), 0);
    EXPECT_EQ(options(true, false), 2);
    EXPECT_EQ(options(false, true), 4);
    EXPECT_EQ(options(true, true), 6);

    // An HTML view type returns the address as a task-memory string and turns off list views.
    item->SetViewTypeHTML("res://page.htm");
    LPOLESTR type = nullptr;
    LONG value = 0;
    ASSERT_EQ(view->GetResultViewType(item->Handle(), &type, &value), S_OK);
    EXPECT_EQ(FromUtf16(reinterpret_cast<char16_t*>(type)), "res://page.htm");
    EXPECT_EQ(value, MMC_VIEW_OPTIONS_NOLISTVIEWS);
    // The caller frees the returned string.
    rt::CoTaskMemFree(type);

    // No item for a cookie: nothing set.
    type = nullptr;
    value = 9;
    // Cookie 0x7fff names no item, so neither out value is touched.
    EXPECT_EQ(view->GetResultViewType(0x7fff, &type, &value), S_OK);
    EXPECT_EQ(value, 9);
}

TEST_F(SnapinViewDisplay, ViewTypeObjectsByName) {
    HKEY key = nullptr;
    // Registers a name under HKEY_CLASSES_ROOT with a CLSID as its default value, in the registry
    // file the fixture set.
    ASSERT_EQ(rt::RegCreateKeyExA(HKEY_CLASSES_ROOT, "Demo.Viewer\\CLSID", 0, nullptr, 0, KEY_READ,
                                  nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char clsid[] = "{11111111-2222-3333-4444-555555555555}";
    ASSERT_EQ(
        rt::RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof clsid),
        ERROR_SUCCESS);
    rt::RegCloseKey(key);
    // A registered name resolves to its CLSID string.
    EXPECT_EQ(ResolveViewTypeObject("Demo.Viewer"), clsid);
    // A string in braces passes through unchanged; an empty or unregistered name gives an empty
    // string.
    EXPECT_EQ(ResolveViewTypeObject("{AB}"), "{AB}");
    EXPECT_EQ(ResolveViewTypeObject(""), "");
    EXPECT_EQ(ResolveViewTypeObject("Not.Registered"), "");
}

using SnapinViewOwnerData = SnapinView;

TEST_F(SnapinViewOwnerData, OneFetchPerRowUntilAnUpdate) {
    TScopeItem* big = root->ScopeItems()->Add();
    std::vector<int> fetched;
    // Records the index of each fetch, then gives the row its text and one sub-item.
    big->OnOwnerData = TOnOwnerData::Lambda([&](TObject*, TResultItem* row) {
        fetched.push_back(static_cast<int>(row->LastViewId()));
        row->SetText("Row " + std::to_string(row->LastViewId()));
        row->SubItems()->Add("sub");
    });
    std::vector<std::pair<int, int>> hints;
    big->OnOwnerDataCacheHint = TOnOwnerDataCacheHint::Lambda([&](TObject*, int s, int e) {
        hints.push_back({s, e});
    });
    view->SetShownScopeItem(big);
    // The console asks for row 7, column 0, and one fetch fills the view's cached row.
    EXPECT_EQ(Display(0, 7, 0), "Row 7");
    EXPECT_EQ(Display(0, 7, 1), "sub");
    EXPECT_EQ(fetched, std::vector<int>{7}) << "the second column comes from the cache";
    // A different index fetches again.
    EXPECT_EQ(Display(0, 8, 0), "Row 8");
    EXPECT_EQ(fetched, (std::vector<int>{7, 8}));
    // CacheHint passes the range to the item's handler unchanged.
    EXPECT_EQ(view->CacheHint(3, 9), S_OK);
    EXPECT_EQ(hints, (std::vector<std::pair<int, int>>{{3, 9}}));
    EXPECT_EQ(view->SortItems(0, 0, 0), S_FALSE) << "no sort event: the console sorts";
    // FindItem is not handled and answers S_FALSE, even with null arguments.
    EXPECT_EQ(view->FindItem(nullptr, nullptr), S_FALSE);
}

using SnapinViewEditing = SnapinView;

TEST_F(SnapinViewEditing, PasteQueries) {
    TScopeItem* bin = root->ScopeItems()->Add();
    TScopeItem* other = root->ScopeItems()->Add();
    int asked = 0;
    // The handler refuses other as a source and counts its calls.
    bin->OnPasteQuery = TSnapinDataPasteQuery::Lambda([&](TObject*, TObject* source, bool& allow) {
        ++asked;
        allow = source != other;
    });
    TResultItem* row = AddRow(other, "row", {});
    ComPtr<IDataObject> binData = Query(bin->Handle(), CCT_SCOPE);
    ComPtr<IDataObject> otherData = Query(other->Handle(), CCT_SCOPE);
    ComPtr<IDataObject> rowData = Query(row->Handle(), CCT_RESULT);
    auto query = [&](IDataObject* target, IDataObject* source) {
        return view->Notify(target, MMCN_QUERY_PASTE, reinterpret_cast<LPARAM>(source), 0);
    };
    // A row of other as the source is allowed, since the source is the row, not other itself.
    EXPECT_EQ(query(binData.Get(), rowData.Get()), S_OK);
    EXPECT_EQ(query(binData.Get(), otherData.Get()), S_FALSE) << "refused by the handler";
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(query(binData.Get(), binData.Get()), S_FALSE) << "onto itself";
    EXPECT_EQ(asked, 2) << "without the event";
    // other has no OnPasteQuery, so pasting onto it is refused.
    EXPECT_EQ(query(otherData.Get(), rowData.Get()), S_FALSE) << "no paste query event";
}

TEST_F(SnapinViewEditing, PropertyRequestsFreeTheHandleOnEveryPath) {
    TScopeItem* list = root->ScopeItems()->Add();
    TResultItem* row = AddRow(list, "row", {});
    ComPtr<IDataObject> rowData = Query(row->Handle(), CCT_RESULT);
    ComPtr<IDataObject> scopeData = Query(list->Handle(), CCT_SCOPE);
    // The row's list has no result-properties handler, so there are no pages.
    EXPECT_EQ(view->QueryPagesFor(rowData.Get()), S_FALSE) << "no handler";
    int raised = 0;
    // The handler sits on the list and receives the row as sender.
    list->OnResultProperties =
        TSnapinDataResultProperties::Lambda([&](TObject* sender, bool& changed) {
            ++raised;
            EXPECT_EQ(sender, row);
        });
    EXPECT_EQ(view->QueryPagesFor(rowData.Get()), S_OK);
    EXPECT_EQ(view->QueryPagesFor(scopeData.Get()), S_FALSE) << "not a row";
    // A scope item and a row take the same path: S_FALSE is answered and the handle is freed, but
    // only the row reaches the handler.
    for (IDataObject* d : {scopeData.Get(), rowData.Get()}) {
        HGLOBAL handle = rt::GlobalAlloc(GMEM_FIXED, 16);
        EXPECT_EQ(view->CreatePropertyPages(nullptr, reinterpret_cast<LONG_PTR>(handle), d),
                  S_FALSE);
        EXPECT_FALSE(rt::GlobalIsLive(handle, 16));
    }
    // Raised once, for the row.
    EXPECT_EQ(raised, 1);
}

TEST_F(SnapinViewEditing, RenameAnswersTheHandlersChoice) {
    TScopeItem* list = root->ScopeItems()->Add();
    TResultItem* row = AddRow(list, "old", {});
    list->OnResultRename = TSnapinDataResultRename::Lambda(
        [](TObject*, const std::string& name, bool& allow) { allow = name != "no"; });
    ComPtr<IDataObject> rowData = Query(row->Handle(), CCT_RESULT);
    std::u16string refused = u"no";
    std::u16string taken = u"new";
    // In a view, a refused rename answers S_FALSE, while the component data's scope rename answers
    // S_OK either way.
    EXPECT_EQ(
        view->Notify(rowData.Get(), MMCN_RENAME, 0, reinterpret_cast<LPARAM>(refused.c_str())),
        S_FALSE);
    EXPECT_EQ(row->Text(), "old");
    EXPECT_EQ(view->Notify(rowData.Get(), MMCN_RENAME, 0, reinterpret_cast<LPARAM>(taken.c_str())),
              S_OK);
    EXPECT_EQ(row->Text(), "new");
}

TEST_F(SnapinViewEditing, TheRootIsNeverDeletedAndRowsUpdateInTheirOwnView) {
    TResultConsole first;
    TResultConsole second;
    ComPtr<IComponent> other;
    ASSERT_EQ(data->CreateComponent(other.Put()), S_OK);
    // Each view gets its own recording console, so every call shows up in the console of the view
    // that made it.
    ASSERT_EQ(component->Initialize(static_cast<IConsole*>(&first)), S_OK);
    ASSERT_EQ(other->Initialize(static_cast<IConsole*>(&second)), S_OK);
    bool asked = false;
    root->OnScopeDelete =
        TSnapinDataResultDelete::Lambda([&](TObject*, bool& allow) { asked = true; });
    ComPtr<IDataObject> rootData = Query(0, CCT_SCOPE);
    // Deleting the root through a view does not call its handler.
    EXPECT_EQ(component->Notify(rootData.Get(), MMCN_DELETE, 0, 0), S_OK);
    EXPECT_FALSE(asked) << "the root has no collection to leave";
    EXPECT_EQ(data->SnapinData()->ScopeItem(), root);

    // A view change for a row: each view updates its own row id, whatever the current view.
    TResultItem* row = AddRow(root->ScopeItems()->Add(), "row", {});
    // The row's id is 11 in view 0 and 22 in view 1.
    row->SetViewId(0, 11);
    row->SetViewId(1, 22);
    // View 0 is current, yet view 1's notification updates row 22 through view 1's console.
    data->CurrentView = 0;
    ComPtr<IDataObject> rowData = Query(row->Handle(), CCT_RESULT);
    EXPECT_EQ(other->Notify(rowData.Get(), MMCN_VIEW_CHANGE, 0, 0), S_OK);
    EXPECT_EQ(second.rows, std::vector<std::string>{"update 22"});
    EXPECT_EQ(data->CurrentView, 0) << "restored after resolving";
    // Both views let go of their consoles before these go.
    other->Destroy(0);
    component->Destroy(0);
}

// Deleting a multiple selection: what goes is fixed before the first deletion, which frees
// scope items and shifts the rows of an owner-data list.
TEST_F(SnapinViewEditing, SeveralSelectedScopeItemsEachAskTheirOwnHandler) {
    TResultConsole console;
    ASSERT_EQ(component->Initialize(static_cast<IConsole*>(&console)), S_OK);
    std::vector<std::string> asked;
    std::vector<TScopeItem*> items;
    for (const char* name : {"a", "b", "c"}) {
        TScopeItem* item = root->ScopeItems()->Add();
        item->SetText(name);
        // Each item's handler records its own name with the sender's text, and refuses only b.
        item->OnScopeDelete =
            TSnapinDataResultDelete::Lambda([&asked, name](TObject* sender, bool& allow) {
                asked.push_back(std::string(name) + ":" + static_cast<TScopeItem*>(sender)->Text());
                allow = std::string(name) != "b";
            });
        items.push_back(item);
    }
    // The root is shown, so the selected rows are the root's scope items.
    view->SetShownScopeItem(root);
    console.selected = {{0, items[0]->Handle()}, {1, items[1]->Handle()}, {2, items[2]->Handle()}};
    // A multi-select cookie makes one data object for the whole selection.
    ComPtr<IDataObject> selection = Query(MMC_MULTI_SELECT_COOKIE, CCT_UNINITIALIZED);
    EXPECT_EQ(component->Notify(selection.Get(), MMCN_DELETE, 0, 0), S_OK);
    EXPECT_EQ(asked, (std::vector<std::string>{"a:a", "b:b", "c:c"})) << "each asked once";
    // a and c were freed, and only b stays.
    ASSERT_EQ(root->ScopeItems()->Count(), 1) << "the refused one stays";
    EXPECT_EQ(root->ScopeItems()->Items(0)->Text(), "b");
    component->Destroy(0);
}

// An owner-data list of hosts (each row's text its host) shown in the view, and the data
// object of the rows selected: one row's own, or the selection's for several.
class SnapinViewHosts : public SnapinView {
protected:
    // Adds an owner-data list whose rows read hosts by index, with "?" past the end, then sets its
    // row count and shows it. The lambda holds hosts by reference, so the caller's vector must
    // outlive the list.
    TScopeItem* ShowHosts(std::vector<std::string>& hosts) {
        TScopeItem* list = root->ScopeItems()->Add();
        list->OnOwnerData = TOnOwnerData::Lambda([&hosts](TObject*, TResultItem* row) {
            const auto index = static_cast<size_t>(row->LastViewId());
            row->SetText(index < hosts.size() ? hosts[index] : "?");
        });
        list->ResultItems()->SetRowCount(static_cast<int>(hosts.size()));
        view->SetShownScopeItem(list);
        return list;
    }
    // The console's selection carries the indexes with lParam 0. One index is queried as that row,
    // and more than one as a multi-selection.
    ComPtr<IDataObject> SelectRows(TResultConsole& console, const std::vector<int>& selected) {
        console.selected.clear();
        for (int index : selected)
            console.selected.push_back({index, 0});
        return selected.size() == 1 ? Query(selected[0], CCT_RESULT)
                                    : Query(MMC_MULTI_SELECT_COOKIE, CCT_UNINITIALIZED);
    }
    // Stops showing the list before freeing it, so the view keeps no pointer to it.
    void DropHosts(TScopeItem* list) {
        view->SetShownScopeItem(nullptr);
        delete list;
    }
};

// The hosts (h0, h1 and h2 unless given) whose delete handler removes the row's host as the
// console's handler does: the count drops and the cached row goes stale; or, without
// showAfresh, the host goes and the list is left to the console's DeleteItem calls. With
// displayMeanwhile the console displays the next row after the selection is made and while
// each deletion is confirmed. The hosts left.
class SnapinViewHostDeletion : public SnapinViewHosts {
protected:
    std::vector<std::string> DeleteHosts(TResultConsole& console, const std::vector<int>& selected,
                                         bool displayMeanwhile, bool showAfresh = true,
                                         std::vector<std::string> hosts = {"h0", "h1", "h2"}) {
        console.rows.clear();
        TScopeItem* list = ShowHosts(hosts);
        // Displays the row after index, wrapping to 0, as the console may do while a deletion is
        // being confirmed. With three hosts and index 2, next is 0.
        auto displayNext = [&](HRESULTITEM index) {
            if (!displayMeanwhile)
                return;
            const int next = static_cast<int>((index + 1) % static_cast<int>(hosts.size()));
            EXPECT_EQ(Display(0, next, 0), hosts[static_cast<size_t>(next)]);
        };
        // The handler checks that it got the row now at its index, then removes that host.
        list->OnResultDelete = TSnapinDataResultDelete::Lambda([&](TObject* sender, bool& allow) {
            auto* row = static_cast<TResultItem*>(sender);
            displayNext(row->LastViewId());
            const auto index = static_cast<size_t>(row->LastViewId());
            ASSERT_LT(index, hosts.size());
            EXPECT_EQ(row->Text(), hosts[index]) << "the row as fetched now";
            // Erasing shifts every later host down by one index.
            hosts.erase(hosts.begin() + static_cast<std::ptrdiff_t>(index));
            if (showAfresh) {
                list->ResultItems()->SetRowCount(static_cast<int>(hosts.size()));
                view->OwnerDataRow()->SetViewId(0, -1); // a change makes the cached row stale
            }
            allow = true;
        });
        // The last selected row is displayed before the deletion, so the cached row is not the
        // first one to be deleted.
        ComPtr<IDataObject> data = SelectRows(console, selected);
        displayNext(selected.back());
        // One delete notification covers the whole selection.
        EXPECT_EQ(component->Notify(data.Get(), MMCN_DELETE, 0, 0), S_OK);
        if (showAfresh) {
            EXPECT_TRUE(console.rows.empty()) << "the handler's change showed the list afresh";
        }
        // Every remaining index must display the host now at that index.
        for (size_t i = 0; i < hosts.size(); ++i)
            EXPECT_EQ(Display(0, static_cast<int>(i), 0), hosts[i]) << "the row now at " << i;
        DropHosts(list);
        return hosts;
    }
};

TEST_F(SnapinViewHostDeletion, SeveralSelectedOwnerDataRowsAreTheOnesDeleted) {
    struct TCase {
        std::vector<int> Selected;
        std::vector<std::string> Left;
    };
    // Each case deletes the selected indexes of h0, h1 and h2, and the rest stay in order.
    const TCase cases[] = {
        {{0, 1}, {"h2"}},
        {{1, 2}, {"h0"}},
        {{0, 2}, {"h1"}},
        {{0, 1, 2}, {}},
    };
    TResultConsole console;
    ASSERT_EQ(component->Initialize(static_cast<IConsole*>(&console)), S_OK);
    // One console serves all the cases; DeleteHosts clears its rows each time.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Left.empty() ? "all" : c.Left[0]);
        EXPECT_EQ(DeleteHosts(console, c.Selected, false), c.Left);
    }
    component->Destroy(0);
}

// A list the handler leaves as it is loses each row by a DeleteItem of the row's index
// in the list as the deletions before it left it, which is what any console's list takes;
// the next row's handler, and the console's display afterwards, get the row now at an
// index, not the one fetched there before.
TEST_F(SnapinViewHostDeletion, RowsLeftToTheConsoleGoByTheirIndexesAtTheirTurn) {
    struct TCase {
        std::vector<int> Selected;
        std::vector<std::string> Calls;
        std::vector<std::string> Left;
    };
    // For {0, 2, 3} with four hosts: h0 goes at 0; h2, now at 1, goes at 1; h3, now at 1 as well,
    // goes at 1; and h1 is left.
    const TCase cases[] = {
        {{1, 2}, {"delete 1", "delete 1"}, {"h0", "h3"}},
        {{0, 1}, {"delete 0", "delete 0"}, {"h2", "h3"}},
        {{0, 2, 3}, {"delete 0", "delete 1", "delete 1"}, {"h1"}},
        {{1}, {"delete 1"}, {"h0", "h2", "h3"}},
        {{3}, {"delete 3"}, {"h0", "h1", "h2"}},
    };
    TResultConsole console;
    ASSERT_EQ(component->Initialize(static_cast<IConsole*>(&console)), S_OK);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Calls.front() + " of " + std::to_string(c.Selected.size()));
        // With showAfresh false, the handler keeps the row count, so the rows leave the console by
        // DeleteItem.
        EXPECT_EQ(DeleteHosts(console, c.Selected, false, false, {"h0", "h1", "h2", "h3"}), c.Left);
        // The recorded DeleteItem indexes must match the case exactly.
        EXPECT_EQ(console.rows, c.Calls);
    }
    component->Destroy(0);
}

// Each display refills the view's row cache; what is deleted is still the row the console
// named.
TEST_F(SnapinViewHostDeletion, RowsDisplayedMeanwhileLeaveTheDeletedRows) {
    struct TCase {
        const char* Label;
        std::vector<int> Selected;
        std::vector<std::string> Left;
    };
    // Each confirmation displays another row first, and the hosts left are the same as without the
    // displays.
    const TCase cases[] = {
        {"first row", {0}, {"h1", "h2"}},
        {"last row", {2}, {"h0", "h1"}},
        {"two rows", {0, 1}, {"h2"}},
        {"outer rows", {0, 2}, {"h1"}},
    };
    TResultConsole console;
    ASSERT_EQ(component->Initialize(static_cast<IConsole*>(&console)), S_OK);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(DeleteHosts(console, c.Selected, true), c.Left);
    }
    component->Destroy(0);
}

// The property handler of the hosts h0, h1 and h2 has the console display row 1 while the
// sheet is open, which refills the view's row cache; the rows it is about are still the
// ones the console named. After a change the pane shows the row as the handler left it.
using SnapinViewHostProperties = SnapinViewHosts;

TEST_F(SnapinViewHostProperties, RowsDisplayedWhileTheSheetIsOpenLeaveTheSheetsRows) {
    struct TCase {
        const char* Label;
        std::vector<int> Selected;
        std::vector<std::string> Asked;
    };
    // Each entry is the row's text together with the index it was fetched at.
    const TCase cases[] = {
        {"first row", {0}, {"h0@0"}},
        {"last row", {2}, {"h2@2"}},
        {"two rows", {0, 2}, {"h0@0", "h2@2"}},
    };
    TResultConsole console;
    ASSERT_EQ(component->Initialize(static_cast<IConsole*>(&console)), S_OK);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        std::vector<std::string> hosts = {"h0", "h1", "h2"};
        TScopeItem* list = ShowHosts(hosts);
        // Lets several selected rows reach the handler as a single TSelectedRows sender.
        list->AllowMultiselectResultProperties = true;
        std::vector<std::string> asked;
        list->OnResultProperties =
            TSnapinDataResultProperties::Lambda([&](TObject* sender, bool& changed) {
                // Displaying row 1 while the sheet is open refills the cached row.
                EXPECT_EQ(Display(0, 1, 0), "h1");
                // A single row arrives as itself, and several arrive as a TSelectedRows holding
                // their items.
                std::vector<TObject*> rows = {sender};
                if (auto* selected = dynamic_cast<TSelectedRows*>(sender))
                    rows = selected->Items;
                for (TObject* object : rows) {
                    auto* row = dynamic_cast<TResultItem*>(object);
                    ASSERT_NE(row, nullptr);
                    asked.push_back(row->Text() + "@" + std::to_string(row->LastViewId()));
                    // Marks each asked host with a *, so the pane after the change must show the
                    // new text.
                    hosts[static_cast<size_t>(row->LastViewId())] += "*";
                }
                changed = true;
            });
        ComPtr<IDataObject> data = SelectRows(console, c.Selected);
        HGLOBAL handle = rt::GlobalAlloc(GMEM_FIXED, 16);
        // The handler runs, no pages are created, and S_FALSE is answered.
        EXPECT_EQ(
            view->CreatePropertyPages(nullptr, reinterpret_cast<LONG_PTR>(handle), data.Get()),
            S_FALSE);
        EXPECT_EQ(asked, c.Asked);
        const int first = c.Selected[0];
        // The first selected row displays with its *, fetched afresh after the change.
        EXPECT_EQ(Display(0, first, 0), hosts[static_cast<size_t>(first)]);
        DropHosts(list);
    }
    component->Destroy(0);
}

// A view that goes leaves its slot (row ids are kept per view index), and the current view
// moves to one that lives.
TEST_F(SnapinView, TheCurrentViewMovesToALiveView) {
    ComPtr<IComponent> second;
    ComPtr<IComponent> third;
    ASSERT_EQ(data->CreateComponent(second.Put()), S_OK);
    ASSERT_EQ(data->CreateComponent(third.Put()), S_OK);
    ComPtr<IDataObject> rootData = Query(0, CCT_SCOPE);
    // Activating the second view makes it current, at index 1.
    ASSERT_EQ(second->Notify(rootData.Get(), MMCN_ACTIVATE, 1, 0), S_OK);
    ASSERT_EQ(data->CurrentView, 1);
    second->Destroy(0);
    EXPECT_EQ(data->Components.size(), 3u) << "the slot stays";
    EXPECT_EQ(data->View(1), nullptr);
    // Its slot is kept but empty, and the current view falls back to index 0.
    EXPECT_EQ(data->CurrentView, 0);
    EXPECT_EQ(data->View(-1), view);

    component->Destroy(0);
    // With the views at 0 and 1 gone, the current view is the one at index 2.
    EXPECT_EQ(data->CurrentView, 2) << "the one view left";
    ComPtr<IDataObject> thirdData;
    ASSERT_EQ(TSnapinComponent::Of(data->View(2))->QueryDataObject(0, CCT_SCOPE, thirdData.Put()),
              S_OK);
    // Deactivating the last live view leaves it current.
    EXPECT_EQ(third->Notify(thirdData.Get(), MMCN_ACTIVATE, 0, 0), S_OK);
    EXPECT_EQ(data->CurrentView, 2) << "deactivated, but still the only live view";
    EXPECT_EQ(data->View(-1), data->View(2));
    third->Destroy(0);
}

// The console may release the component data before a view: the view then finds it gone
// rather than reading it.
TEST(SnapinViewRelease, AViewReleasedAfterItsComponentData) {
    // Both orders are tried: the view destroyed before the data, or left for the data to find.
    for (bool viewDestroyed : {false, true}) {
        SCOPED_TRACE(viewDestroyed ? "view destroyed first" : "view not destroyed");
        ComPtr<TRecordingComponentData> data = test::MakeRecordingData();
        ComPtr<IComponent> component;
        ASSERT_EQ(data->CreateComponent(component.Put()), S_OK);
        TSnapinComponent* view = TSnapinComponent::Of(data->View(0));
        if (viewDestroyed)
            component->Destroy(0);
        // Destroy succeeds either way, and a view that was not destroyed is still listed at index
        // 0.
        ASSERT_EQ(data->Destroy(), S_OK);
        EXPECT_EQ(data->ViewIndex(view), viewDestroyed ? -1 : 0)
            << "Destroy leaves the live views listed";
        data->FreeSnapinData();
        data.Reset();
        // Releasing the data clears the view's link to it, and the view's index becomes -1.
        EXPECT_EQ(view->ComponentData(), nullptr) << "told that the component data went";
        EXPECT_EQ(view->ViewIndex(), -1);
        // The view is released last, after its data has gone.
        component.Reset();
    }
}

} // namespace
} // namespace pw::snapin
