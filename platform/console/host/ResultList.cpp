/*
 * Keeps a result pane's rows in one of two ways. An ordinary list stores them in FRows in display
 * order. An owner-data list keeps only a count and a set of selected indexes, and each row's id is
 * its index. Every public method branches on FOwnerData, and in owner-data mode Count and RowAt
 * build rows instead of reading FRows. FNextId is never reset, not even by Clear, so an id is
 * never issued twice.
 */
#include "platform/console/host/ResultList.h"

#include <algorithm>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

void TResultList::Clear() {
    FRows.clear();
    FOwnerData = false;
    FOwnerCount = 0;
    FOwnerSelected.clear();
}

// Rows already in FRows stay; only the owner-data count and selection start over.
void TResultList::SetOwnerData(bool ownerData) {
    FOwnerData = ownerData;
    FOwnerCount = 0;
    FOwnerSelected.clear();
}

HRESULTITEM TResultList::AddScopeRow(LPARAM lParam, int image) {
    TResultRow row;
    row.id = FNextId++;
    row.scope = true;
    row.lParam = lParam;
    row.image = image;
    // Inserting before the first non-scope row keeps the scope rows in one block at the front, in
    // the order they were added.
    auto firstResult =
        std::find_if(FRows.begin(), FRows.end(), [](const TResultRow& r) { return !r.scope; });
    FRows.insert(firstResult, row);
    return row.id;
}

bool TResultList::RemoveScopeRow(LPARAM lParam) {
    auto it = std::find_if(FRows.begin(), FRows.end(),
                           [&](const TResultRow& r) { return r.scope && r.lParam == lParam; });
    if (it == FRows.end())
        return false;
    FRows.erase(it);
    return true;
}

bool TResultList::SetScopeRowParam(LPARAM old, LPARAM lParam, int image) {
    auto it = std::find_if(FRows.begin(), FRows.end(),
                           [&](const TResultRow& r) { return r.scope && r.lParam == old; });
    if (it == FRows.end())
        return false;
    it->lParam = lParam;
    it->image = image;
    return true;
}

HRESULT TResultList::Insert(RESULTDATAITEM* item) {
    if (item == nullptr)
        return E_POINTER;
    if (FOwnerData)
        return E_UNEXPECTED;
    TResultRow row;
    row.id = FNextId++;
    row.scope = item->bScopeItem != 0;
    if (item->mask & RDI_PARAM)
        row.lParam = item->lParam;
    if (item->mask & RDI_IMAGE)
        row.image = item->nImage;
    if (item->mask & RDI_STATE)
        row.state = item->nState;
    // With a callback text, or without RDI_STR, texts stays empty, so column 0 is asked for later.
    // A null str is stored as an empty text.
    if ((item->mask & RDI_STR) && item->str != MMC_CALLBACK)
        row.texts.emplace_back(item->str ? std::u16string(item->str) : std::u16string());
    size_t at = FRows.size();
    // A negative or missing index appends. A large index is clamped: nIndex 10 in a list of 3 rows
    // inserts at position 3.
    if ((item->mask & RDI_INDEX) && item->nIndex >= 0)
        at = std::min(static_cast<size_t>(item->nIndex), FRows.size());
    FRows.insert(FRows.begin() + static_cast<std::ptrdiff_t>(at), row);
    item->itemID = row.id;
    return S_OK;
}

int TResultList::FindIndex(HRESULTITEM id) const {
    // In owner data, ids 0 to FOwnerCount - 1 are valid. Ordinary ids start at 1, so id 0 never
    // matches in an ordinary list.
    if (FOwnerData)
        return id >= 0 && id < FOwnerCount ? static_cast<int>(id) : -1;
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].id == id)
            return static_cast<int>(i);
    return -1;
}

HRESULT TResultList::CheckId(HRESULTITEM id) const {
    return FindIndex(id) < 0 ? E_INVALIDARG : S_OK;
}

HRESULT TResultList::Delete(HRESULTITEM id) {
    int index = FindIndex(id);
    if (index < 0)
        return E_INVALIDARG;
    if (!FOwnerData) {
        FRows.erase(FRows.begin() + index);
        return S_OK;
    }
    // Selected indexes above the deleted one shift down. With {1, 3, 5} selected, deleting 3
    // leaves {1, 4}.
    --FOwnerCount;
    std::set<int> shifted;
    for (int selected : FOwnerSelected)
        if (selected != index)
            shifted.insert(selected > index ? selected - 1 : selected);
    FOwnerSelected = std::move(shifted);
    return S_OK;
}

void TResultList::DeleteAllResultRows() {
    std::erase_if(FRows, [](const TResultRow& r) { return !r.scope; });
    FOwnerCount = 0;
    FOwnerSelected.clear();
}

HRESULT TResultList::Set(const RESULTDATAITEM& item) {
    int index = FindIndex(item.itemID);
    if (index < 0)
        return E_INVALIDARG;
    // In owner data only the selected bit is kept; texts, images and params are dropped.
    if (FOwnerData) {
        if (item.mask & RDI_STATE) {
            if (item.nState & LVIS_SELECTED)
                FOwnerSelected.insert(index);
            else
                FOwnerSelected.erase(index);
        }
        return S_OK;
    }
    TResultRow& row = FRows[static_cast<size_t>(index)];
    if (item.mask & RDI_STR) {
        // Accepts columns 0 to 255 and grows texts to reach the column. MMC_CALLBACK empties the
        // entry so its text is asked for again.
        if (item.nCol < 0 || item.nCol > 255)
            return E_INVALIDARG;
        auto column = static_cast<size_t>(item.nCol);
        if (row.texts.size() <= column)
            row.texts.resize(column + 1);
        if (item.str == MMC_CALLBACK)
            row.texts[column].reset();
        else
            row.texts[column] = item.str ? std::u16string(item.str) : std::u16string();
    }
    if (item.mask & RDI_IMAGE)
        row.image = item.nImage;
    if (item.mask & RDI_STATE)
        row.state = item.nState;
    if (item.mask & RDI_PARAM)
        row.lParam = item.lParam;
    return S_OK;
}

HRESULT TResultList::GetNext(RESULTDATAITEM* item) const {
    if (item == nullptr)
        return E_POINTER;
    int count = Count();
    // A negative nIndex starts at row 0; otherwise the search resumes after the row returned last.
    int start = item->nIndex < 0 ? 0 : item->nIndex + 1;
    for (int i = start; i < count; ++i) {
        TResultRow row = RowAt(i);
        // With RDI_STATE, every bit of nState must be set on the row, so LVIS_SELECTED skips
        // unselected rows.
        if ((item->mask & RDI_STATE) && (row.state & item->nState) != item->nState)
            continue;
        item->nIndex = i;
        item->itemID = row.id;
        item->bScopeItem = row.scope ? TRUE : FALSE;
        item->lParam = row.lParam;
        item->nState = row.state;
        item->nImage = row.image;
        return S_OK;
    }
    item->nIndex = -1;
    return S_FALSE;
}

HRESULT TResultList::ModifyState(int index, HRESULTITEM id, UINT add, UINT remove) {
    // A nonzero id, or any id in owner data, finds the row by id. Id 0 in an ordinary list finds
    // it by index instead.
    int at = id != 0 || FOwnerData ? FindIndex(id) : (index >= 0 && index < Count() ? index : -1);
    if (at < 0)
        return E_INVALIDARG;
    if (FOwnerData) {
        if (add & LVIS_SELECTED)
            FOwnerSelected.insert(at);
        if (remove & LVIS_SELECTED)
            FOwnerSelected.erase(at);
        return S_OK;
    }
    TResultRow& row = FRows[static_cast<size_t>(at)];
    // A bit in both add and remove ends cleared, because remove is applied last.
    row.state = (row.state | add) & ~remove;
    return S_OK;
}

void TResultList::Sort(const TCompare& compare, bool descending) {
    if (FOwnerData)
        return;
    std::vector<TResultRow> scopeRows, resultRows;
    for (TResultRow& row : FRows)
        (row.scope ? scopeRows : resultRows).push_back(std::move(row));
    // An insertion sort: stable, and sound whatever the snap-in's comparison answers.
    for (size_t i = 1; i < resultRows.size(); ++i) {
        size_t j = i;
        while (j > 0) {
            int order = compare(resultRows[j - 1], resultRows[j]);
            // A row moves left only while it strictly beats its neighbour, so equal rows never
            // swap. Descending swaps when the comparison is below 0.
            if (descending ? order >= 0 : order <= 0)
                break;
            std::swap(resultRows[j - 1], resultRows[j]);
            --j;
        }
    }
    // Scope rows go back first, in their old order, followed by the sorted result rows.
    FRows = std::move(scopeRows);
    for (TResultRow& row : resultRows)
        FRows.push_back(std::move(row));
}

void TResultList::SetItemCount(int count) {
    if (!FOwnerData)
        return;
    // A negative count becomes 0, and selected indexes at or beyond the new count are dropped.
    FOwnerCount = std::max(count, 0);
    std::erase_if(FOwnerSelected, [&](int index) { return index >= FOwnerCount; });
}

int TResultList::Count() const {
    return FOwnerData ? FOwnerCount : static_cast<int>(FRows.size());
}

TResultRow TResultList::RowAt(int index) const {
    if (!FOwnerData)
        return FRows.at(static_cast<size_t>(index));
    TResultRow row;
    row.id = index;
    row.state = FOwnerSelected.count(index) ? LVIS_SELECTED : 0;
    return row;
}

std::optional<int> TResultList::IndexOf(HRESULTITEM id) const {
    int index = FindIndex(id);
    if (index < 0)
        return std::nullopt;
    return index;
}

bool TResultList::SelectOnly(const std::vector<int>& indexes) {
    // Every index is checked first, so a bad one changes nothing.
    for (int index : indexes)
        if (index < 0 || index >= Count())
            return false;
    if (FOwnerData) {
        FOwnerSelected = std::set<int>(indexes.begin(), indexes.end());
        return true;
    }
    for (TResultRow& row : FRows)
        row.state &= ~LVIS_SELECTED;
    for (int index : indexes)
        FRows[static_cast<size_t>(index)].state |= LVIS_SELECTED;
    return true;
}

std::vector<int> TResultList::SelectedIndexes() const {
    std::vector<int> result;
    for (int i = 0; i < Count(); ++i)
        if (RowAt(i).state & LVIS_SELECTED)
            result.push_back(i);
    return result;
}

} // namespace pw::host
