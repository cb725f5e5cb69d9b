// The console's namespace: the snap-in's component data, the scope items it inserted (with
// the handles the console gave them, from #1, the static item, on) and the scope pane's
// images. It serves IConsoleNameSpace2 for the component data's console, expands items,
// resolves paths and asks the component data for display texts. What a change of the items
// does to the panes that show them is the watcher's (the views).
#pragma once

#include "platform/console/host/ConsoleServices.h"
#include "platform/console/host/model/CallQueue.h"
#include "platform/console/host/model/ConsoleTranscript.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::host {

struct TScopeNode {
    mmc::HSCOPEITEM id = 0;
    mmc::HSCOPEITEM parent = 0;
    std::vector<mmc::HSCOPEITEM> children;
    com::LPARAM lParam = 0;
    std::optional<std::u16string> text; // nothing: asked for by GetDisplayInfo
    int image = 0, openImage = 0;
    int cChildren = 0;
    bool expandedOnce = false; // MMCN_EXPAND(1) was sent
    bool open = false;
};

// Told of the namespace's changes as they happen, inside the snap-in's call.
class IScopeWatcher {
public:
    virtual void ScopeItemInserted(const TScopeNode& node) = 0;
    virtual void ScopeItemParamChanged(const TScopeNode& node, com::LPARAM old) = 0;
    virtual void ScopeItemRemoved(mmc::HSCOPEITEM item, mmc::HSCOPEITEM parent,
                                  com::LPARAM lParam) = 0;
    // item (deleteThis), or the children of item, are about to go; survivor stays.
    virtual void ScopeItemsDeleting(mmc::HSCOPEITEM item, bool deleteThis,
                                    mmc::HSCOPEITEM survivor) = 0;

protected:
    ~IScopeWatcher() = default;
};

class TConsoleNamespace final : public IScopeItems {
public:
    TConsoleNamespace(TConsoleTranscript& transcript, TCallQueue& calls)
        : FTranscript(transcript), FCalls(calls) {}
    TConsoleNamespace(const TConsoleNamespace&) = delete;
    TConsoleNamespace& operator=(const TConsoleNamespace&) = delete;

    void SetWatcher(IScopeWatcher* watcher) { FWatcher = watcher; }

    // The snap-in's component data and the scope images (whose reference it takes over).
    void Start(com::ComPtr<mmc::IComponentData> data, TImageList* images);
    bool HasSnapin() const { return static_cast<bool>(FComponentData); }
    // Raises EHostError when no snap-in is added.
    void RequireSnapin() const;
    const com::ComPtr<mmc::IComponentData>& ComponentData() const { return FComponentData; }
    void ReleaseComponentData();
    // Forgets the items and releases the images: handles start at #1 again.
    void Clear();

    // The static item; its text as the snap-in named it.
    mmc::HSCOPEITEM AddRoot();
    void SetRootText(mmc::HSCOPEITEM root, std::u16string text);
    const TScopeNode* Node(mmc::HSCOPEITEM item) const;
    size_t NodeCount() const { return FNodes.size(); }
    bool IsUnder(mmc::HSCOPEITEM item, mmc::HSCOPEITEM ancestor) const;
    // The child of parent that a scope row with lParam stands for.
    std::optional<mmc::HSCOPEITEM> ItemOfScopeRow(mmc::HSCOPEITEM parent, com::LPARAM lParam) const;
    // The text of an item: its own, or asked for from the component data ("" when none).
    std::string ScopeText(mmc::HSCOPEITEM item);
    // "/A/B" (opening the items on the way) or "#2"; raises for an unknown item, saying what
    // is there instead.
    mmc::HSCOPEITEM ResolvePath(std::string_view path);
    void Expand(mmc::HSCOPEITEM item, bool expand);
    // The items whose text the snap-in changed to a callback since the last call, with the
    // text they give now; items since removed are left out.
    std::vector<std::pair<mmc::HSCOPEITEM, std::string>> TakeRetitled();

    // Calls of the component data.
    com::ComPtr<com::IDataObject> ScopeDataObject(mmc::HSCOPEITEM item);
    com::HRESULT NotifyData(com::IDataObject* data, mmc::MMC_NOTIFY_TYPE event, com::LPARAM arg,
                            com::LPARAM param);

    // IScopeItems
    com::HRESULT NsInsert(mmc::SCOPEDATAITEM* item) override;
    com::HRESULT NsSet(const mmc::SCOPEDATAITEM& item) override;
    com::HRESULT NsDelete(mmc::HSCOPEITEM item, bool deleteThis) override;
    com::HRESULT NsChild(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* child,
                         mmc::MMC_COOKIE* cookie) override;
    com::HRESULT NsNext(mmc::HSCOPEITEM item, mmc::HSCOPEITEM* next,
                        mmc::MMC_COOKIE* cookie) override;
    TImageList* ScopeImages() override { return FScopeImages; }

private:
    void RemoveNode(mmc::HSCOPEITEM item, std::vector<mmc::HSCOPEITEM>& removed);

    TConsoleTranscript& FTranscript;
    TCallQueue& FCalls;
    IScopeWatcher* FWatcher = nullptr;
    com::ComPtr<mmc::IComponentData> FComponentData;
    TImageList* FScopeImages = nullptr;
    std::map<mmc::HSCOPEITEM, TScopeNode> FNodes;
    std::vector<mmc::HSCOPEITEM> FRetitled; // set to a callback text, in order, once each
    mmc::HSCOPEITEM FNextScopeId = 1;
};

} // namespace pw::host
