// A component data for framework tests: it makes a snap-in data of its own and records
// every UpdateItem it is asked for (the item and whether headers changed); and a snap-in
// host for actions run without a console component.
#pragma once

#include "snapin/SnapinActions.h"
#include "snapin/SnapinComponent.h"

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace pw::snapin {

// Action results print by name in a test's failure message.
inline void PrintTo(TActionResult result, std::ostream* out) {
    static const char* const kNames[] = {"NoAction", "Failed", "NothingDone", "Done", "Changed"};
    *out << kNames[static_cast<int>(result)];
}

} // namespace pw::snapin

namespace pw::snapin::test {

class TRecordingComponentData : public TSnapinComponentData {
public:
    struct TUpdate {
        TObject* item;
        bool headers;
        bool operator==(const TUpdate&) const = default;
    };
    std::vector<TUpdate> updates;

    TRecordingComponentData() : TSnapinComponentData(TSnapinComponent::Factory()) {}
    void UpdateItem(TObject* item, bool headersChanged) override {
        updates.push_back({item, headersChanged});
        TSnapinComponentData::UpdateItem(item, headersChanged);
    }
    // The snap-in data is freed with its owner, before the component data.
    void FreeSnapinData() { FOwner.reset(); }

protected:
    TSnapinData* CreateSnapinData() override { return new TSnapinData(FOwner.get()); }

private:
    std::unique_ptr<TComponent> FOwner = std::make_unique<TComponent>(nullptr);
};

// A constructed and initialised component data with one reference held.
inline com::ComPtr<TRecordingComponentData> MakeRecordingData() {
    com::ComPtr<TRecordingComponentData> data(new TRecordingComponentData());
    data->Initialize();
    return data;
}

// The host an action runs in, reduced to the manager it hands out.
class TManagerHost : public ISnapinHost {
public:
    explicit TManagerHost(TSnapinManager& manager) : FManager(manager) {}
    TSnapinManager& GetManager() override { return FManager; }

private:
    TSnapinManager& FManager;
};

} // namespace pw::snapin::test
