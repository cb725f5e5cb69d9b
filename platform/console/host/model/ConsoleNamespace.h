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
    HSCOPEITEM id = 0;
    HSCOPEITEM parent = 0;
    std::vector<HSCOPEITEM> children;
    LPARAM lParam = 0;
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
    virtual void ScopeItemParamChanged(const TScopeNode& node, LPARAM old) = 0;
    virtual void ScopeItemRemoved(HSCOPEITEM item, HSCOPEITEM parent, LPARAM lParam) = 0;
    // item (deleteThis), or the children of item, are about to go; survivor stays.
    virtual void ScopeItemsDeleting(HSCOPEITEM item, bool deleteThis, HSCOPEITEM survivor) = 0;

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
    void Start(ComPtr<IComponentData> data, TImageList* images);
    bool HasSnapin() const { return static_cast<bool>(FComponentData); }
    // Raises EHostError when no snap-in is added.
    void RequireSnapin() const;
    const ComPtr<IComponentData>& ComponentData() const { return FComponentData; }
    void ReleaseComponentData();
    // Forgets the items and releases the images: handles start at #1 again.
    void Clear();

    // The static item; its text as the snap-in named it.
    HSCOPEITEM AddRoot();
    void SetRootText(HSCOPEITEM root, std::u16string text);
    const TScopeNode* Node(HSCOPEITEM item) const;
    size_t NodeCount() const { return FNodes.size(); }
    bool IsUnder(HSCOPEITEM item, HSCOPEITEM ancestor) const;
    // The child of parent that a scope row with lParam stands for.
    std::optional<HSCOPEITEM> ItemOfScopeRow(HSCOPEITEM parent, LPARAM lParam) const;
    // The text of an item: its own, or asked for from the component data ("" when none).
    std::string ScopeText(HSCOPEITEM item);
    // "/A/B" (opening the items on the way) or "#2"; raises for an unknown item, saying what
    // is there instead.
    HSCOPEITEM ResolvePath(std::string_view path);
    void Expand(HSCOPEITEM item, bool expand);
    // The items whose text the snap-in changed to a callback since the last call, with the
    // text they give now; items since removed are left out.
    std::vector<std::pair<HSCOPEITEM, std::string>> TakeRetitled();

    // Calls of the component data.
    ComPtr<IDataObject> ScopeDataObject(HSCOPEITEM item);
    HRESULT NotifyData(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param);

    // IScopeItems
    HRESULT NsInsert(SCOPEDATAITEM* item) override;
    HRESULT NsSet(const SCOPEDATAITEM& item) override;
    HRESULT NsDelete(HSCOPEITEM item, bool deleteThis) override;
    HRESULT NsChild(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) override;
    HRESULT NsNext(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) override;
    TImageList* ScopeImages() override { return FScopeImages; }

private:
    void RemoveNode(HSCOPEITEM item, std::vector<HSCOPEITEM>& removed);

    TConsoleTranscript& FTranscript;
    TCallQueue& FCalls;
    IScopeWatcher* FWatcher = nullptr;
    ComPtr<IComponentData> FComponentData;
    TImageList* FScopeImages = nullptr;
    std::map<HSCOPEITEM, TScopeNode> FNodes;
    std::vector<HSCOPEITEM> FRetitled; // set to a callback text, in order, once each
    HSCOPEITEM FNextScopeId = 1;
};

} // namespace pw::host
