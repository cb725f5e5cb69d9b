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
inline void InsertRootChildren(TFakeState& state, bool view, MMC_NOTIFY_TYPE event, LPARAM arg,
                               LPARAM param) {
    if (!view && event == MMCN_EXPAND && arg != 0 && param == 1)
        for (LPARAM lParam : {7, 8}) {
            SCOPEDATAITEM item{};
            item.mask = SDI_STR | SDI_PARAM;
            item.displayname = MMC_CALLBACK;
            item.lParam = lParam;
            item.relativeID = param;
            state.nameSpace->InsertItem(&item);
        }
}

class ConsoleModel : public ::testing::Test {
protected:
    ConsoleModel() {
        state.onNotify = [this](bool view, IDataObject*, MMC_NOTIFY_TYPE event, LPARAM arg,
                                LPARAM param) -> HRESULT {
            InsertRootChildren(state, view, event, arg, param);
            return hook ? hook(view, event, arg, param) : S_OK;
        };
        model = std::make_unique<TConsoleModel>(
            [this](std::string_view line) { lines.emplace_back(line); });
        auto* factory = new TFakeFactory(state);
        model->AddSnapinFromFactory(factory, kFakeClassId);
        factory->Release();
    }
    ~ConsoleModel() override {
        if (model->HasSnapin())
            model->Close(false);
        state.console = nullptr;
        model.reset();
    }

    TFakeComponent& View() { return *state.views.at(0); }
    std::vector<std::string> TakeLog() { return std::exchange(state.log, {}); }
    bool Printed(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Inserts count result rows with lParam 101, 102, ... into the first view.
    void InsertRows(int count) {
        for (int i = 1; i <= count; ++i) {
            RESULTDATAITEM item{};
            item.mask = RDI_STR | RDI_PARAM;
            item.str = MMC_CALLBACK;
            item.lParam = 100 + i;
            ASSERT_EQ(View().ResultData->InsertItem(&item), S_OK);
        }
    }

    TFakeState state;
    std::function<HRESULT(bool view, MMC_NOTIFY_TYPE, LPARAM, LPARAM)> hook;
    std::vector<std::string> lines;
    std::unique_ptr<TConsoleModel> model;
};

} // namespace pw::host::test
