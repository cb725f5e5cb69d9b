// The rules of a result list: where rows go, sorting, ids, owner data.
#include "platform/console/host/ResultList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pw::host::test {

using namespace pw::mmc;
using namespace pw::com;
namespace {

using ::testing::ElementsAre;

RESULTDATAITEM Row(LPARAM lParam, std::optional<int> index = std::nullopt) {
    RESULTDATAITEM item{};
    item.mask = RDI_PARAM | RDI_STR | (index ? RDI_INDEX : 0);
    item.str = MMC_CALLBACK;
    item.lParam = lParam;
    item.nIndex = index.value_or(0);
    return item;
}

std::vector<LPARAM> Params(const TResultList& list) {
    std::vector<LPARAM> params;
    for (int i = 0; i < list.Count(); ++i)
        params.push_back(list.RowAt(i).lParam);
    return params;
}

TEST(ResultList, Rules) {
    TResultList list;
    list.AddScopeRow(50, 0);
    for (RESULTDATAITEM item : {Row(3), Row(1, 0), Row(2, 1)})
        ASSERT_EQ(list.Insert(&item), S_OK);
    // RDI_INDEX places a row; without it the row goes last.
    EXPECT_THAT(Params(list), ElementsAre(1, 2, 50, 3));
    // Sorting orders the result rows only; the scope rows come first.
    list.Sort([](const TResultRow& a, const TResultRow& b) { return int(a.lParam - b.lParam); },
              true);
    EXPECT_THAT(Params(list), ElementsAre(50, 3, 2, 1));
    // Ids are never reused; DeleteAllRsltItems keeps the scope rows.
    RESULTDATAITEM again = Row(9);
    ASSERT_EQ(list.Insert(&again), S_OK);
    EXPECT_EQ(again.itemID, 5);
    list.DeleteAllResultRows();
    EXPECT_THAT(Params(list), ElementsAre(50));
    EXPECT_EQ(list.Delete(again.itemID), E_INVALIDARG);

    // Owner data: a count; the row index is the id.
    list.SetOwnerData(true);
    list.SetItemCount(4);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.ModifyState(0, 2, LVIS_SELECTED, 0), S_OK);
    EXPECT_EQ(list.Delete(0), S_OK); // the selected row 2 becomes row 1
    EXPECT_THAT(list.SelectedIndexes(), ElementsAre(1));
    EXPECT_EQ(list.CheckId(3), E_INVALIDARG);
    RESULTDATAITEM refused = Row(1);
    EXPECT_EQ(list.Insert(&refused), E_UNEXPECTED);
}

} // namespace
} // namespace pw::host::test
