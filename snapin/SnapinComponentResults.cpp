// The view's result pane: owner-data rows (the row cache, copies for the handlers, cache
// hints and sorting), property sheets of rows, deletion, renaming and paste, and the re-show
// of one row.
#include "snapin/SnapinComponent.h"

#include "platform/text/Utf16.h"
#include "snapin/DataObject.h"
#include "snapin/SnapinComponentPrivate.h"

#include <memory>
#include <vector>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;

namespace {

// Frees a scope item, or a result item that belongs to a collection; leaves anything else.
void FreeMovedObject(TObject* object) {
    if (auto* scope = dynamic_cast<TScopeItem*>(object)) {
        // The root belongs to its snap-in data.
        if (scope->ParentItem() != nullptr)
            delete scope;
        return;
    }
    if (auto* row = dynamic_cast<TResultItem*>(object))
        if (row->Collection() != nullptr)
            delete row;
}

} // namespace

// --- Owner-data rows ---

HRESULT TSnapinComponent::FindItem(mmc::RESULTFINDINFO* findInfo, int* found) {
    return S_FALSE;
}

HRESULT TSnapinComponent::CacheHint(int start, int end) {
    return ComBoundary([&]() -> HRESULT {
        if (FShownScopeItem != nullptr && FShownScopeItem->OnOwnerDataCacheHint)
            FShownScopeItem->OnOwnerDataCacheHint(FShownScopeItem, start, end);
        return S_OK;
    });
}

HRESULT TSnapinComponent::SortItems(int column, DWORD options, LPARAM user) {
    return ComBoundary([&]() -> HRESULT {
        if (FShownScopeItem == nullptr || !FShownScopeItem->OnOwnerDataSort)
            return S_FALSE;
        FShownScopeItem->OnOwnerDataSort(FShownScopeItem, column, static_cast<int>(options));
        return S_OK;
    });
}

TResultItem* TSnapinComponent::OwnerDataItem(int rowIndex, TScopeItem* scopeItem) {
    const int view = ViewIndex();
    if (FOwnerDataRow == nullptr)
        FOwnerDataRow = std::make_unique<TResultItem>(nullptr);
    TResultItem* row = FOwnerDataRow.get();
    if (row->OwnerScopeItem() == scopeItem && view >= 0 && row->GetViewId(view) == rowIndex)
        return row;
    row->SetOwnerScopeItem(scopeItem);
    row->SetText("");
    row->SubItems()->Clear();
    row->SetImageIndex(-1);
    if (view >= 0)
        row->SetViewId(view, rowIndex);
    row->SetLastView(view);
    TRestore<bool> fetching(row->Fetching, true, false);
    if (scopeItem != nullptr && scopeItem->OnOwnerData)
        scopeItem->OnOwnerData(scopeItem, row);
    return row;
}

void TSnapinComponent::ForgetOwnerDataRow() {
    const int view = ViewIndex();
    if (FOwnerDataRow != nullptr && view >= 0)
        FOwnerDataRow->SetViewId(view, -1);
}

std::unique_ptr<TResultItem> TSnapinComponent::OwnerDataCopy(int rowIndex, TScopeItem* scopeItem) {
    const int view = ViewIndex();
    auto copy = std::make_unique<TResultItem>(nullptr);
    OwnerDataItem(rowIndex, scopeItem)->AssignTo(copy.get());
    if (view >= 0)
        copy->SetViewId(view, rowIndex);
    copy->SetLastView(view);
    return copy;
}

// --- Property sheets of the rows ---

HRESULT TSnapinComponent::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                              IDataObject* dataObject) {
    TNotifyHandleGuard freeHandle(handle);
    return ComBoundary([&]() -> HRESULT {
        TScopeItem* scope = nullptr;
        TSelectionList* list = nullptr;
        TResultItem* row = nullptr;
        ResolveDataObject(dataObject, scope, list, row);
        // A scope item shown as a row has the pages it has in the tree.
        if (IsScopeRow(scope, list, row)) {
            FComponentData->ShowScopeProperties(scope, handle);
            return S_FALSE;
        }
        if (row == nullptr || scope == nullptr || !scope->OnResultProperties)
            return S_FALSE;
        // An owner-data row is the view's row cache, which every display refills, and the
        // console may display rows while the sheet is open: the handler gets copies of the
        // rows the console named in the data object or the selection.
        const bool ownerData = bool(scope->OnOwnerData);
        std::vector<intptr_t> indexes;
        if (ownerData && list != nullptr) {
            indexes.assign(list->Entries.begin() + 1, list->Entries.end());
        } else if (ownerData) {
            SnapinInternalRecord record{};
            if (!ReadInternalRecord(dataObject, record))
                return S_FALSE;
            indexes.push_back(record.Cookie);
        }
        std::vector<std::unique_ptr<TResultItem>> copies;
        for (intptr_t index : indexes) {
            if (index < 0 || index >= scope->ResultItems()->RowCount())
                return S_FALSE;
            copies.push_back(OwnerDataCopy(static_cast<int>(index), scope));
        }
        bool changed = false;
        if (list != nullptr) {
            TSelectedRows rows;
            for (size_t i = 0; i + 1 < list->Entries.size(); ++i)
                rows.Items.push_back(ownerData ? copies[i].get()
                                               : SelectionItem(list, static_cast<int>(i)));
            scope->OnResultProperties(&rows, changed);
        } else {
            scope->OnResultProperties(ownerData ? copies[0].get() : row, changed);
        }
        if (!changed)
            return S_FALSE;
        if (ownerData) {
            // The cache may hold the first row as it was: it is fetched afresh for the
            // console's update.
            ForgetOwnerDataRow();
            row = OwnerDataItem(static_cast<int>(indexes[0]), scope);
        }
        NotifyPropertyChange(handle, row->Handle());
        return S_FALSE;
    });
}

HRESULT TSnapinComponent::QueryPagesFor(IDataObject* dataObject) {
    return ComBoundary([&]() -> HRESULT {
        TScopeItem* scope = nullptr;
        TSelectionList* list = nullptr;
        TResultItem* row = nullptr;
        ResolveDataObject(dataObject, scope, list, row);
        if (IsScopeRow(scope, list, row))
            return scope->OnScopeProperties ? S_OK : S_FALSE;
        return row != nullptr && scope != nullptr && scope->OnResultProperties ? S_OK : S_FALSE;
    });
}

bool TSnapinComponent::IsScopeRow(TScopeItem* scope, TSelectionList* list, TResultItem* row) const {
    return scope != nullptr && list == nullptr && row == nullptr && FComponentData != nullptr;
}

// --- Editing in the result pane ---

void TSnapinComponent::DeleteItems(IDataObject* dataObject, TScopeItem* scope, TSelectionList* list,
                                   TResultItem* row) {
    // A row always comes with its scope item; a cache row that lost it is nothing to delete.
    if (scope == nullptr)
        return;
    TCollection* held = nullptr;
    if (row != nullptr) {
        held = scope->ResultItems();
    } else {
        // The root has no collection and is never deleted here.
        TScopeItem* parent = scope->ParentItem();
        if (parent == nullptr)
            return;
        held = parent->ScopeItems();
    }
    // What goes is fixed before the first deletion, which frees items (the first selected
    // scope item among them) and shifts the rows of an owner-data list: items by handle,
    // owner-data rows by the index the console named in the data object or the selection
    // (the row cache holds whichever row was displayed last).
    const bool ownerData = row != nullptr && scope->OnOwnerData;
    std::vector<intptr_t> targets;
    if (list != nullptr) {
        targets.assign(list->Entries.begin() + 1, list->Entries.end());
    } else if (ownerData) {
        SnapinInternalRecord record{};
        if (!ReadInternalRecord(dataObject, record))
            return;
        targets.push_back(record.Cookie);
    } else {
        targets.push_back(row != nullptr ? row->Handle() : scope->Handle());
    }
    vcl::TUpdateGuard update(*held);
    for (size_t n = 0; n < targets.size(); ++n) {
        if (ownerData) {
            const intptr_t index = targets[n];
            if (index < 0 || index >= scope->ResultItems()->RowCount() || !scope->OnResultDelete)
                continue;
            // The handler gets a copy of the row: the console may display other rows while
            // it asks for confirmation, and each display refills the cache.
            const int view = ViewIndex();
            std::unique_ptr<TResultItem> item = OwnerDataCopy(static_cast<int>(index), scope);
            bool allow = false;
            scope->OnResultDelete(item.get(), allow);
            if (!allow)
                continue;
            // Only the views that show this list lose the row, at its index, unless the
            // handler's change showed the list afresh already (the cached row then went
            // stale). Either way the rows after it move up by one: a view's cached row was
            // fetched at an index that now names another row, so it is fetched anew (for the
            // next selected row's handler too).
            if (FOwnerDataRow->GetViewId(view) != -1) {
                TRestore<bool> deleting(Deleting, true, false);
                if (FComponentData != nullptr)
                    for (ISnapinView* other : FComponentData->Components) {
                        TSnapinComponent* shown = Of(other);
                        if (shown != nullptr && shown->FShownScopeItem == scope &&
                            shown->ResultData) {
                            shown->ForgetOwnerDataRow();
                            shown->ResultData->DeleteItem(index, 0);
                        }
                    }
            }
            for (size_t later = n + 1; later < targets.size(); ++later)
                if (targets[later] > index)
                    --targets[later];
            continue;
        }
        TObject* current = TLiveObjects::Find(targets[n]);
        if (auto* item = dynamic_cast<TResultItem*>(current)) {
            TScopeItem* owner = item->ScopeItem();
            bool allow = owner != nullptr && owner->OnResultDelete;
            if (allow)
                owner->OnResultDelete(item, allow);
            if (allow)
                delete item;
        } else if (auto* child = dynamic_cast<TScopeItem*>(current)) {
            // Each scope item asks its own handler: the one the first item held may be gone.
            bool allow = bool(child->OnScopeDelete);
            if (allow)
                child->OnScopeDelete(child, allow);
            if (allow && child->ParentItem() != nullptr)
                delete child;
        }
    }
}

HRESULT TSnapinComponent::RenameItem(TScopeItem* scope, TResultItem* row, LPARAM param) {
    if (row == nullptr || scope == nullptr || !scope->OnResultRename || param == 0)
        return S_OK;
    std::string name = FromUtf16(reinterpret_cast<const char16_t*>(param));
    bool allow = !scope->OnOwnerData;
    scope->OnResultRename(row, name, allow);
    if (!allow)
        return S_FALSE;
    row->SetText(name);
    return S_OK;
}

TObject* TSnapinComponent::PasteSource(LPARAM arg, TSelectionList*& list) {
    TScopeItem* scope = nullptr;
    TResultItem* row = nullptr;
    ResolveDataObject(reinterpret_cast<IDataObject*>(arg), scope, list, row);
    return row != nullptr ? static_cast<TObject*>(row) : scope;
}

HRESULT TSnapinComponent::QueryPaste(TScopeItem* scope, TResultItem* row, LPARAM arg) {
    if (scope == nullptr || !scope->OnPasteQuery)
        return S_FALSE;
    TObject* target = row != nullptr ? static_cast<TObject*>(row) : scope;
    TSelectionList* sourceList = nullptr;
    TObject* source = PasteSource(arg, sourceList);
    bool allow = source != nullptr && source != target;
    if (allow)
        scope->OnPasteQuery(target, source, allow);
    return allow ? S_OK : S_FALSE;
}

void TSnapinComponent::Paste(TScopeItem* scope, TResultItem* row, LPARAM arg, LPARAM param) {
    if (scope == nullptr || !scope->OnPaste)
        return;
    TObject* target = row != nullptr ? static_cast<TObject*>(row) : scope;
    TSelectionList* sourceList = nullptr;
    TObject* source = PasteSource(arg, sourceList);
    if (source == nullptr)
        return;
    auto pasteEach = [&] {
        int index = 0;
        for (TObject* current = source; current != nullptr;) {
            bool performCut = param != 0;
            scope->OnPaste(target, current, performCut);
            if (sourceList == nullptr) {
                if (!performCut)
                    source = nullptr;
                break;
            }
            if (!performCut)
                sourceList->Entries.erase(sourceList->Entries.begin() + index + 1);
            else
                ++index;
            current = SelectionItem(sourceList, index);
        }
    };
    if (row != nullptr) {
        pasteEach();
    } else {
        // Pasted into a node: its children or its rows report once, at the end.
        TCollection* held = dynamic_cast<TScopeItem*>(source) != nullptr
                                ? static_cast<TCollection*>(scope->ScopeItems())
                                : scope->ResultItems();
        vcl::TUpdateGuard update(*held);
        pasteEach();
    }
    if (ResultData)
        ResultData->Sort(0, 0, -1);
    if (param == 0)
        return;
    if (sourceList != nullptr) {
        while (sourceList->Entries.size() > 1) {
            intptr_t entry = sourceList->Entries[1];
            sourceList->Entries.erase(sourceList->Entries.begin() + 1);
            FreeMovedObject(TLiveObjects::Find(entry));
        }
        return;
    }
    if (source == nullptr)
        return;
    // The console releases what it is handed here: a data object for the moved item.
    ComPtr<IDataObject> moved;
    auto* scopeSource = dynamic_cast<TScopeItem*>(source);
    com::OleCheck(QueryDataObject(scopeSource != nullptr ? CookieOf(scopeSource) : HandleOf(source),
                                  scopeSource != nullptr ? CCT_SCOPE : CCT_RESULT, moved.Put()));
    *reinterpret_cast<LPARAM*>(param) = reinterpret_cast<LPARAM>(moved.Detach());
}

void TSnapinComponent::EndMove(LPARAM arg) {
    auto* moved = reinterpret_cast<IDataObject*>(arg);
    if (IsSpecialDataObject(moved) != FALSE)
        return;
    // The reference the paste handed out ends here.
    ComPtr<IDataObject> held = ComPtr<IDataObject>::Attach(moved);
    if (FComponentData == nullptr)
        return;
    TObject* object = nullptr;
    {
        TRestore<int> current(FComponentData->CurrentView, ViewIndex());
        object = FComponentData->DataObjectToObject(moved);
    }
    // An owner-data row is the view's cache, not an object of a collection.
    FreeMovedObject(object);
}

// --- One row in this view ---

void TSnapinComponent::UpdateResultItem(TResultItem* item) {
    if (!ResultData)
        return;
    const int viewIndex = ViewIndex();
    TScopeItem* owner = item->ScopeItem();
    if (owner != nullptr && owner->OnOwnerData) {
        com::OleCheck(ResultData->UpdateItem(item->GetViewId(viewIndex)));
        return;
    }
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STR;
    rdi.itemID = item->GetViewId(viewIndex);
    rdi.str = MMC_CALLBACK;
    if (item->ImageIndex() >= 0) {
        rdi.mask |= RDI_IMAGE;
        rdi.nImage = item->ImageIndex();
    }
    com::OleCheck(ResultData->SetItem(&rdi));
}

void TSnapinComponent::SetResultItemState(TResultItem* item, UINT state) {
    if (!ResultData)
        return;
    ResultData->ModifyItemState(0, item->GetViewId(ViewIndex()), state, 0);
}

} // namespace pw::snapin
