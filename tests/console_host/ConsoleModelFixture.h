// The fixture of the console model's tests: a model with the fake snap-in added, whose root
// gets two children (lParam 7 and 8) when it is expanded.
#pragma once

#include "FakeSnapin.h"

#include "platform/console/host/model/ConsoleModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pw::host::test {

// Expanding the root gives it two children, lParam 7 and 8 ("item 7", "item 8").
inline void InsertRootChildren(TFakeState& state, bool view, mmc::MMC_NOTIFY_TYPE event,
                               com::LPARAM arg, com::LPARAM param) {
    // Acts only on a scope-side (view false) expand, not a collapse (arg 0), of the item whose
    // handle is 1; the children are inserted under that handle.
    if (!view && event == mmc::MMCN_EXPAND && arg != 0 && param == 1)
        for (com::LPARAM lParam : {7, 8}) {
            mmc::SCOPEDATAITEM item{};
            item.mask = mmc::SDI_STR | mmc::SDI_PARAM;
            // MMC_CALLBACK makes the model ask GetDisplayInfo for the name, which yields "item 7"
            // and "item 8".
            item.displayname = mmc::MMC_CALLBACK;
            item.lParam = lParam;
            item.relativeID = param;
            state.nameSpace->InsertItem(&item);
        }
}

class ConsoleModel : public ::testing::Test {
protected:
    ConsoleModel() {
        // Root children are inserted first; the test's hook then decides the result, and with no
        // hook the answer is S_OK.
        state.onNotify = [this](bool view, com::IDataObject*, mmc::MMC_NOTIFY_TYPE event,
                                com::LPARAM arg, com::LPARAM param) -> com::HRESULT {
            InsertRootChildren(state, view, event, arg, param);
            return hook ? hook(view, event, arg, param) : com::S_OK;
        };
        model = std::make_unique<TConsoleModel>(
            [this](std::string_view line) { lines.emplace_back(line); });
        auto* factory = new TFakeFactory(state);
        model->AddSnapinFromFactory(factory, kFakeClassId);
        // Drops the fixture's own reference once the snap-in has been added.
        factory->Release();
    }
    // Closes the snap-in if one is still open and clears the shared console pointer before
    // destroying the model.
    ~ConsoleModel() override {
        if (model->HasSnapin())
            model->Close(false);
        state.console = nullptr;
        model.reset();
    }

    // The first view created; at() throws if no view exists.
    TFakeComponent& View() { return *state.views.at(0); }
    // Returns the log so far and leaves it empty for the next check.
    std::vector<std::string> TakeLog() { return std::exchange(state.log, {}); }
    bool Printed(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Inserts count result rows with lParam 101, 102, ... into the first view.
    void InsertRows(int count) {
        // InsertRows(2) inserts lParam 101 and 102; each name comes from GetDisplayInfo through
        // MMC_CALLBACK.
        for (int i = 1; i <= count; ++i) {
            mmc::RESULTDATAITEM item{};
            item.mask = mmc::RDI_STR | mmc::RDI_PARAM;
            item.str = mmc::MMC_CALLBACK;
            item.lParam = 100 + i;
            ASSERT_EQ(View().ResultData->InsertItem(&item), com::S_OK);
        }
    }

    TFakeState state;
    std::function<com::HRESULT(bool view, mmc::MMC_NOTIFY_TYPE, com::LPARAM, com::LPARAM)> hook;
    std::vector<std::string> lines;
    std::unique_ptr<TConsoleModel> model;
};

} // namespace pw::host::test
