/*
 * Keeps the snap-in's scope items in a map keyed by handle, with handles taken from a counter that
 * Clear resets to 1. The snap-in's namespace calls (NsInsert, NsSet, NsDelete, NsChild, NsNext)
 * edit or read that map, and those that change it write one transcript line and tell the watcher,
 * if one is set. Expand, ScopeDataObject, ResolvePath and ScopeText go the other way, calling the
 * component data inside a TSnapinCall on the shared call queue. Start must come before those
 * calls, and RequireSnapin raises EHostError when it has not.
 */
#include "platform/console/host/model/ConsoleNamespace.h"

#include "platform/console/host/HostError.h"
#include "platform/console/host/HostText.h"
#include "platform/console/host/objects/ImageList.h"

#include <algorithm>
#include <cstdlib>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

void TConsoleNamespace::RequireSnapin() const {
    if (!FComponentData)
        throw EHostError("no snap-in added");
}

void TConsoleNamespace::Start(ComPtr<IComponentData> data, TImageList* images) {
    FComponentData = std::move(data);
    FScopeImages = images;
}

void TConsoleNamespace::ReleaseComponentData() {
    FComponentData = nullptr;
}

// Only Clear releases the images; ReleaseComponentData leaves them. Nulling the pointer keeps a
// second Clear from releasing them again.
void TConsoleNamespace::Clear() {
    if (FScopeImages)
        FScopeImages->Release();
    FScopeImages = nullptr;
    FNodes.clear();
    FRetitled.clear(); // handles of the released snap-in's items
    // The next AddRoot gets #1 again, so a handle kept from before now names a new item.
    FNextScopeId = 1;
}

// The root keeps parent 0, which never has a node because handles start at 1. NsDelete, NsNext and
// IsUnder rely on that to stop at the root. After Clear this returns 1, where every "/" path in
// ResolvePath starts.
HSCOPEITEM TConsoleNamespace::AddRoot() {
    TScopeNode root;
    root.id = FNextScopeId++;
    FNodes[root.id] = root;
    return root.id;
}

void TConsoleNamespace::SetRootText(HSCOPEITEM root, std::u16string text) {
    FNodes[root].text = std::move(text);
}

// A linear scan in handle order, so if two children share an lParam, the lower handle wins.
std::optional<HSCOPEITEM> TConsoleNamespace::ItemOfScopeRow(HSCOPEITEM parent,
                                                            LPARAM lParam) const {
    for (const auto& [id, node] : FNodes)
        if (node.parent == parent && node.lParam == lParam)
            return id;
    return std::nullopt;
}

const TScopeNode* TConsoleNamespace::Node(HSCOPEITEM item) const {
    auto it = FNodes.find(item);
    return it == FNodes.end() ? nullptr : &it->second;
}

// relativeID is always taken as the parent. An unknown parent returns E_INVALIDARG before any
// handle is used.
HRESULT TConsoleNamespace::NsInsert(SCOPEDATAITEM* item) {
    auto parent = FNodes.find(item->relativeID);
    if (parent == FNodes.end())
        return E_INVALIDARG;
    TScopeNode node;
    node.id = FNextScopeId++;
    node.parent = item->relativeID;
    // MMC_CALLBACK leaves text empty so ScopeText asks GetDisplayInfo later; a null displayname is
    // stored as "", not as a callback.
    if (item->mask & SDI_STR)
        if (item->displayname != MMC_CALLBACK)
            node.text = item->displayname ? std::u16string(item->displayname) : std::u16string();
    // SDI_IMAGE sets both images and SDI_OPENIMAGE then overrides the open one: nImage 3 alone
    // gives 3/3, and with nOpenImage 5 it gives 3/5.
    if (item->mask & SDI_IMAGE)
        node.image = node.openImage = item->nImage;
    if (item->mask & SDI_OPENIMAGE)
        node.openImage = item->nOpenImage;
    if (item->mask & SDI_CHILDREN)
        node.cChildren = item->cChildren;
    if (item->mask & SDI_PARAM)
        node.lParam = item->lParam;
    // Children keep insertion order, which is the order NsChild and NsNext walk.
    parent->second.children.push_back(node.id);
    FNodes[node.id] = node;
    // The new handle goes back into the caller's structure.
    item->ID = node.id;
    std::string line = "ns insert #" + std::to_string(node.id) + " parent=#" +
                       std::to_string(node.parent) + " image=" + std::to_string(node.image) + "/" +
                       std::to_string(node.openImage) +
                       " children=" + std::to_string(node.cChildren);
    if (node.text)
        line += " text=" + Quote(Utf16ToUtf8(node.text->c_str()));
    FTranscript.Line(line);
    if (FWatcher)
        FWatcher->ScopeItemInserted(node);
    return S_OK;
}

HRESULT TConsoleNamespace::NsSet(const SCOPEDATAITEM& item) {
    auto it = FNodes.find(item.ID);
    if (it == FNodes.end())
        return E_INVALIDARG;
    TScopeNode& node = it->second;
    std::string line = "ns set #" + std::to_string(item.ID);
    if (item.mask & SDI_STR) {
        // A callback text drops the stored text and records the item once, keeping first-change
        // order, for TakeRetitled.
        if (item.displayname == MMC_CALLBACK) {
            node.text.reset();
            line += " text=callback";
            if (std::find(FRetitled.begin(), FRetitled.end(), item.ID) == FRetitled.end())
                FRetitled.push_back(item.ID);
        } else {
            node.text = item.displayname ? std::u16string(item.displayname) : std::u16string();
            line += " text=" + Quote(Utf16ToUtf8(node.text->c_str()));
        }
    }
    if (item.mask & SDI_IMAGE)
        node.image = item.nImage;
    if (item.mask & SDI_OPENIMAGE)
        node.openImage = item.nOpenImage;
    // Both images are written after the update, even when only one changed.
    if (item.mask & (SDI_IMAGE | SDI_OPENIMAGE))
        line += " image=" + std::to_string(node.image) + "/" + std::to_string(node.openImage);
    if (item.mask & SDI_CHILDREN) {
        node.cChildren = item.cChildren;
        line += " children=" + std::to_string(node.cChildren);
    }
    // No transcript text for the param; the watcher gets the old value together with the updated
    // node.
    if (item.mask & SDI_PARAM) {
        LPARAM old = node.lParam;
        node.lParam = item.lParam;
        if (FWatcher)
            FWatcher->ScopeItemParamChanged(node, old);
    }
    FTranscript.Line(line);
    return S_OK;
}

// Starts at item itself, so an item counts as under itself; the walk ends at the root, whose
// parent 0 has no node.
bool TConsoleNamespace::IsUnder(HSCOPEITEM item, HSCOPEITEM ancestor) const {
    for (const TScopeNode* node = Node(item); node; node = Node(node->parent))
        if (node->id == ancestor)
            return true;
    return false;
}

// Removes children before their parent, so removed lists each subtree bottom up. The children are
// copied because each recursive call erases its handle from this node's list. Erasing other map
// entries leaves it valid.
void TConsoleNamespace::RemoveNode(HSCOPEITEM item, std::vector<HSCOPEITEM>& removed) {
    auto it = FNodes.find(item);
    if (it == FNodes.end())
        return;
    std::vector<HSCOPEITEM> children = it->second.children;
    for (HSCOPEITEM child : children)
        RemoveNode(child, removed);
    removed.push_back(item);
    LPARAM lParam = it->second.lParam;
    HSCOPEITEM parent = it->second.parent;
    // The watcher is told while the node is still in the map.
    if (FWatcher)
        FWatcher->ScopeItemRemoved(item, parent, lParam);
    FNodes.erase(item);
    if (auto p = FNodes.find(parent); p != FNodes.end())
        std::erase(p->second.children, item);
}

// survivor is the parent when item itself goes, else item. The watcher hears before anything is
// removed.
HRESULT TConsoleNamespace::NsDelete(HSCOPEITEM item, bool deleteThis) {
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return E_INVALIDARG;
    if (deleteThis && node->parent == 0)
        return E_INVALIDARG; // the static node stays
    HSCOPEITEM survivor = deleteThis ? node->parent : item;
    if (FWatcher)
        FWatcher->ScopeItemsDeleting(item, deleteThis, survivor);
    std::vector<HSCOPEITEM> removed;
    if (deleteThis) {
        RemoveNode(item, removed);
    } else {
        std::vector<HSCOPEITEM> children = node->children;
        for (HSCOPEITEM child : children)
            RemoveNode(child, removed);
        // Clearing expandedOnce makes the next Expand send MMCN_EXPAND again so the snap-in can
        // reinsert the children.
        FNodes[item].expandedOnce = false;
    }
    // A node with two children, one of which has a child, gives "ns delete #5 (4 items)" with
    // deleteThis, or "(3 items)" without it.
    std::string line = deleteThis ? "ns delete #" + std::to_string(item)
                                  : "ns delete children of #" + std::to_string(item);
    FTranscript.Line(line + " (" + std::to_string(removed.size()) + " items)");
    return S_OK;
}

// Outputs are zeroed first, so even a failing call leaves 0s; S_FALSE means no children.
HRESULT TConsoleNamespace::NsChild(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) {
    if (child == nullptr || cookie == nullptr)
        return E_POINTER;
    *child = 0;
    *cookie = 0;
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return E_INVALIDARG;
    if (node->children.empty())
        return S_FALSE;
    *child = node->children.front();
    *cookie = FNodes[*child].lParam;
    return S_OK;
}

// S_FALSE both for the last child and for the root, whose parent 0 has no node.
HRESULT TConsoleNamespace::NsNext(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) {
    if (next == nullptr || cookie == nullptr)
        return E_POINTER;
    *next = 0;
    *cookie = 0;
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return E_INVALIDARG;
    const TScopeNode* parent = Node(node->parent);
    if (parent == nullptr)
        return S_FALSE;
    auto it = std::find(parent->children.begin(), parent->children.end(), item);
    if (it == parent->children.end() || ++it == parent->children.end())
        return S_FALSE;
    *next = *it;
    *cookie = FNodes[*next].lParam;
    return S_OK;
}

// A failing QueryDataObject is only written to the transcript; the caller gets whatever data holds
// and goes on.
ComPtr<IDataObject> TConsoleNamespace::ScopeDataObject(HSCOPEITEM item) {
    RequireSnapin();
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        throw EHostError("no scope item #" + std::to_string(item), THostErrorKind::NotFound);
    ComPtr<IDataObject> data;
    HRESULT hr;
    {
        // The braces close the TSnapinCall right after QueryDataObject, so the transcript line is
        // written outside it.
        TSnapinCall call(FCalls);
        hr = FComponentData->QueryDataObject(node->lParam, CCT_SCOPE, data.Put());
    }
    if (hr != S_OK)
        FTranscript.Line("IComponentData.QueryDataObject -> " + HResultName(hr));
    return data;
}

// No RequireSnapin here; each caller checks first.
HRESULT TConsoleNamespace::NotifyData(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg,
                                      LPARAM param) {
    TSnapinCall call(FCalls);
    return FComponentData->Notify(data, event, arg, param);
}

// A repeated expand only marks the item open, with no notification; a collapse always notifies.
void TConsoleNamespace::Expand(HSCOPEITEM item, bool expand) {
    RequireSnapin();
    if (Node(item) == nullptr)
        throw EHostError("no scope item #" + std::to_string(item), THostErrorKind::NotFound);
    std::string name = (expand ? "expand #" : "collapse #") + std::to_string(item);
    if (expand && FNodes[item].expandedOnce) {
        FNodes[item].open = true;
        FTranscript.Line(name + " (expanded before)");
        return;
    }
    ComPtr<IDataObject> data = ScopeDataObject(item);
    // Set before the notification, so a ResolvePath or Expand that runs inside it sees the item as
    // already expanded.
    if (expand)
        FNodes[item].expandedOnce = true;
    HRESULT hr = NotifyData(data.Get(), MMCN_EXPAND, expand ? 1 : 0, item);
    // The snap-in may delete the item during MMCN_EXPAND, and FNodes[item] would then create it
    // again.
    if (Node(item))
        FNodes[item].open = expand;
    FTranscript.Line(name + " -> " + HResultName(hr));
}

HSCOPEITEM TConsoleNamespace::ResolvePath(std::string_view path) {
    RequireSnapin();
    // atoll reads "#x" as 0, which has no node, so it raises here.
    if (!path.empty() && path[0] == '#') {
        HSCOPEITEM id = std::atoll(std::string(path.substr(1)).c_str());
        if (Node(id) == nullptr)
            throw EHostError("no scope item " + std::string(path));
        return id;
    }
    if (path.empty() || path[0] != '/')
        throw EHostError("not a path: " + std::string(path) +
                         " (a path starts at the root, as in /" + std::string(path) +
                         ", or names a handle, as in #2)");
    // Empty parts are skipped: "/" returns 1, and "//A/" resolves like "/A".
    HSCOPEITEM current = 1;
    size_t at = 1;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string part(path.substr(at, end - at));
        at = end + 1;
        if (part.empty())
            continue;
        // As in the console's tree, going down a path opens the items on the way.
        if (!FNodes[current].expandedOnce)
            Expand(current, true);
        // The expand may have deleted current.
        if (Node(current) == nullptr)
            throw EHostError("no scope item " + std::string(path));
        HSCOPEITEM found = 0;
        // Copied because ScopeText may call the snap-in, which can change the children.
        std::vector<HSCOPEITEM> children = FNodes[current].children;
        for (HSCOPEITEM child : children)
            if (ScopeText(child) == part) {
                found = child;
                break;
            }
        if (found == 0) {
            // Say what is there instead: a person mistyped a name or went a level wrong.
            std::string where(path.substr(0, end - part.size()));
            if (where.size() > 1)
                where.pop_back(); // "/A/" names "/A"
            std::string names;
            for (HSCOPEITEM child : children)
                names += (names.empty() ? "" : ", ") + Quote(ScopeText(child));
            throw EHostError("no scope item " + std::string(path) + ": " + where +
                             (names.empty() ? " holds no items" : " holds " + names));
        }
        current = found;
    }
    return current;
}

// An unknown item gives "", as does a failed or empty GetDisplayInfo.
std::string TConsoleNamespace::ScopeText(HSCOPEITEM item) {
    const TScopeNode* node = Node(item);
    if (node == nullptr)
        return "";
    if (node->text)
        return Utf16ToUtf8(node->text->c_str());
    SCOPEDATAITEM request{};
    request.mask = SDI_STR;
    request.lParam = node->lParam;
    request.ID = item;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = FComponentData->GetDisplayInfo(&request);
    }
    // The snap-in's string stays valid only until its next GetDisplayInfo: copied at once.
    if (hr != S_OK || request.displayname == nullptr || request.displayname == MMC_CALLBACK)
        return "";
    return Utf16ToUtf8(request.displayname);
}

std::vector<std::pair<HSCOPEITEM, std::string>> TConsoleNamespace::TakeRetitled() {
    std::vector<std::pair<HSCOPEITEM, std::string>> texts;
    // std::exchange empties the list first, so each change is reported once. ScopeText may call
    // the snap-in for each item.
    for (HSCOPEITEM item : std::exchange(FRetitled, {}))
        if (HasSnapin() && Node(item))
            texts.emplace_back(item, ScopeText(item));
    return texts;
}

} // namespace pw::host
