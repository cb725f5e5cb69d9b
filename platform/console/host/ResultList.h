// The rows of one result pane, with the rules the console keeps for them: item ids from 1
// that are never reused, RDI_INDEX placing a row, scope rows before result rows after a
// sort, DeleteAllRsltItems keeping the scope rows, GetNextItem ending with nIndex -1, and
// owner-data lists whose rows exist only as a count (their row index is their id).
#pragma once

#include "platform/console/mmc/Mmc.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pw::host {

struct TResultRow {
    mmc::HRESULTITEM id = 0;
    bool scope = false; // a child scope item shown as a row
    com::LPARAM lParam = 0;
    int image = 0;
    com::UINT state = 0;
    // Column texts set by the snap-in; a missing or empty entry is asked for by GetDisplayInfo.
    std::vector<std::optional<std::u16string>> texts;
};

class TResultList {
public:
    // Orders two result rows: below 0, 0 or above 0 (the snap-in's comparison).
    using TCompare = std::function<int(const TResultRow& a, const TResultRow& b)>;

    void Clear(); // every row, scope rows too, and the owner-data mode
    void SetOwnerData(bool ownerData);
    bool IsOwnerData() const { return FOwnerData; }

    mmc::HRESULTITEM AddScopeRow(com::LPARAM lParam, int image);
    // Removes the scope row of lParam; false when there is none.
    bool RemoveScopeRow(com::LPARAM lParam);
    // The scope row of old takes lParam and image where it stands; false when there is none.
    bool SetScopeRowParam(com::LPARAM old, com::LPARAM lParam, int image);

    // IResultData.
    com::HRESULT Insert(mmc::RESULTDATAITEM* item);
    com::HRESULT Delete(mmc::HRESULTITEM id);
    void DeleteAllResultRows();
    com::HRESULT Set(const mmc::RESULTDATAITEM& item);
    com::HRESULT GetNext(mmc::RESULTDATAITEM* item) const;
    com::HRESULT ModifyState(int index, mmc::HRESULTITEM id, com::UINT add, com::UINT remove);
    com::HRESULT
    CheckId(mmc::HRESULTITEM id) const; // S_OK for a row that exists, else E_INVALIDARG
    // Sorts the result rows of an ordinary list by compare (descending reverses it); scope
    // rows stay first. The order of rows that compare equal is kept.
    void Sort(const TCompare& compare, bool descending);
    void SetItemCount(int count); // owner data: the row count; otherwise only a hint

    // Rows in display order; for owner data each index is a row with id = index.
    int Count() const;
    TResultRow RowAt(int index) const;
    std::optional<int> IndexOf(mmc::HRESULTITEM id) const;
    // Makes exactly the rows of indexes selected; false when one is out of range.
    bool SelectOnly(const std::vector<int>& indexes);
    std::vector<int> SelectedIndexes() const;

private:
    int FindIndex(mmc::HRESULTITEM id) const;

    bool FOwnerData = false;
    std::vector<TResultRow> FRows;
    mmc::HRESULTITEM FNextId = 1;
    int FOwnerCount = 0;
    std::set<int> FOwnerSelected;
};

} // namespace pw::host
