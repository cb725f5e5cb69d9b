/*
 * Builds plain snapshots of a console window from the namespace and views it was given. Window
 * gathers the caption and tree from scope item 1, then the view's columns, rows, selection, verbs
 * and control bar, each from its own reader. Tree recurses through TreeItem, which asks the
 * namespace for an item's text before reading its node. Rows asks FViews for each row's head and
 * then its other column texts, left to right. Picture finds one image in a toolbar's strip or an
 * image list and turns it into PNG bytes through ImagePng.
 */
#include "platform/console/host/model/ConsoleWindow.h"

#include "platform/console/host/HostText.h"
#include "platform/console/host/objects/Controlbar.h"
#include "platform/console/host/objects/ImageList.h"
#include "platform/console/runtime/Gdi.h"

#include <algorithm>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

namespace {

// The conversion goes through the null-terminated buffer, so the text ends at its first zero
// character.
std::string Text16(const std::u16string& text) {
    return Utf16ToUtf8(text.c_str());
}

// The PNG of the image stored at index; nothing when no image sits there or when it cannot be
// drawn.
std::optional<std::string> FromMap(const std::map<int, TImage>& images, int index) {
    auto it = images.find(index);
    if (it == images.end())
        return std::nullopt;
    return ImagePng(it->second);
}

} // namespace

// The bitmap is made from the RGBA pixels, encoded, then deleted whether or not encoding worked,
// so no GDI object outlives the call.
std::optional<std::string> ImagePng(const TImage& image) {
    HBITMAP bitmap =
        rt::CreateBitmapFromRgba(image.width, image.height, image.rgba.data(), image.rgba.size());
    if (bitmap == nullptr)
        return std::nullopt;
    std::optional<std::string> png = rt::BitmapToPng(bitmap);
    rt::DeleteObject(bitmap);
    return png;
}

// Only first's id is used; every field after the text is read from the node found again, as the
// comment below explains.
TTreeItemShown TConsoleWindow::TreeItem(const TScopeNode& first, int depth, int maxDepth) {
    HSCOPEITEM id = first.id;
    TTreeItemShown out;
    out.id = id;
    out.text = FNamespace.ScopeText(id);
    // Asking for the text may have changed the namespace: the item is looked up again.
    const TScopeNode& node = *FNamespace.Node(id);
    out.image = node.image;
    out.openImage = node.openImage;
    out.cChildren = node.cChildren;
    out.open = node.open;
    // A node with children is expandable; one never expanded is expandable when it claims children
    // or has parent 0, so a never-expanded item with parent 0 and cChildren 0 still is, while an
    // expanded one left childless is not.
    out.expandable =
        !node.children.empty() || (!node.expandedOnce && (node.cChildren != 0 || node.parent == 0));
    // depth is 0 at the item Tree was given, so with maxDepth 1 the item and its direct children
    // are read and grandchildren are not.
    if (depth < maxDepth) {
        // The child list is copied because each recursive TreeItem asks for texts, which may
        // change the namespace and this node's vector.
        std::vector<HSCOPEITEM> children = node.children;
        for (HSCOPEITEM child : children)
            if (const TScopeNode* childNode = FNamespace.Node(child))
                out.children.push_back(TreeItem(*childNode, depth + 1, maxDepth));
    }
    return out;
}

std::optional<TTreeItemShown> TConsoleWindow::Tree(HSCOPEITEM item, int maxDepth) {
    const TScopeNode* node = FNamespace.Node(item);
    if (node == nullptr)
        return std::nullopt;
    return TreeItem(*node, 0, maxDepth);
}

std::vector<TColumnShown> TConsoleWindow::Columns(const TView& view) {
    std::vector<TColumnShown> columns;
    for (const TColumn& column : view.columns)
        columns.push_back({Text16(column.title), column.width, column.format});
    return columns;
}

TRowsShown TConsoleWindow::Rows(TView& view, int rowLimit) {
    TRowsShown out;
    out.count = view.rows.Count();
    out.ownerData = view.rows.IsOwnerData();
    // A row always gets at least one text, even when the view has no columns: text 0 comes from
    // RowHead, texts 1 to columns-1 from RowText, e.g. 3 columns give the head text, then RowText
    // for columns 1 and 2.
    int columns = std::max<int>(1, static_cast<int>(view.columns.size()));
    // Only the first min(count, rowLimit) rows are read, while count still reports every row.
    for (int i = 0; i < std::min(out.count, rowLimit); ++i) {
        TResultRow row = view.rows.RowAt(i);
        TRowShown shown;
        shown.id = row.id;
        shown.lParam = row.lParam;
        shown.scope = row.scope;
        // scopeItem stays 0 when the namespace finds no scope item for the row's lParam under the
        // shown item.
        if (row.scope)
            shown.scopeItem = FNamespace.ItemOfScopeRow(view.shown, row.lParam).value_or(0);
        TConsoleViews::TRowHead head = FViews.RowHead(view, i);
        shown.image = head.image;
        shown.texts.push_back(std::move(head.text));
        for (int c = 1; c < columns; ++c)
            shown.texts.push_back(FViews.RowText(view, i, c));
        shown.selected = (row.state & LVIS_SELECTED) != 0;
        out.rows.push_back(std::move(shown));
    }
    return out;
}

std::vector<TVerbShown> TConsoleWindow::Verbs(const TView& view) {
    std::vector<TVerbShown> verbs;
    // Every numeric value from MMC_VERB_COPY through MMC_VERB_PRINT is listed; a verb the view
    // never set gets a default TVerbState.
    for (uint32_t v = MMC_VERB_COPY; v <= MMC_VERB_PRINT; ++v) {
        auto verb = static_cast<MMC_CONSOLE_VERB>(v);
        auto it = view.verbStates.find(verb);
        verbs.push_back({verb, it == view.verbStates.end() ? TVerbState{} : it->second});
    }
    return verbs;
}

std::vector<TBarControlShown> TConsoleWindow::Controlbar(const TView& view) {
    std::vector<TBarControlShown> controls;
    if (view.controlbar == nullptr)
        return controls;
    for (TControlbarItem* control : view.controlbar->Controls()) {
        TBarControlShown shown;
        shown.number = control->Number();
        shown.name = control->Name();
        // Menu buttons report no images and take enabled and hidden as the snap-in set them;
        // toolbar buttons derive them from their state bits.
        shown.toolbar = control->Type() == TOOLBAR;
        shown.attached = control->Attached();
        shown.images = shown.toolbar ? control->Images().size() : 0;
        for (const TBarButton& b : control->Buttons()) {
            TBarButtonShown button;
            button.command = b.command;
            button.text = Text16(b.text);
            button.tooltip = Text16(b.tooltip);
            button.bitmap = b.bitmap;
            button.state = b.state;
            if (shown.toolbar) {
                button.enabled = (b.state & TBSTATE_ENABLED) != 0;
                button.hidden = (b.state & TBSTATE_HIDDEN) != 0;
                button.separator = (b.type & TBSTYLE_SEP) != 0;
                // True only when the toolbar's image map has an entry at the button's bitmap
                // index.
                button.picture = control->Images().count(b.bitmap) != 0;
            } else {
                button.enabled = b.enabled;
                button.hidden = b.hidden;
            }
            shown.buttons.push_back(std::move(button));
        }
        controls.push_back(std::move(shown));
    }
    return controls;
}

std::vector<TMenuItemShown> TConsoleWindow::Menu(const std::vector<TMenuEntry>& entries) {
    std::vector<TMenuItemShown> items;
    for (const TMenuEntry& entry : entries) {
        TMenuItemShown item;
        item.point = entry.item.lInsertionPointID;
        item.separator = (entry.item.fFlags & MF_SEPARATOR) != 0;
        // A separator keeps only its insertion point; all its other fields stay at their defaults.
        if (!item.separator) {
            item.command = entry.item.lCommandID;
            item.caption = Text16(entry.name);
            item.hint = Text16(entry.status);
            // Either MF_GRAYED or MF_DISABLED makes the item disabled.
            item.enabled = !(entry.item.fFlags & (MF_GRAYED | MF_DISABLED));
            item.checked = (entry.item.fFlags & MF_CHECKED) != 0;
            item.isDefault = (entry.item.fSpecialFlags & CCM_SPECIAL_DEFAULT_ITEM) != 0;
            item.fromView = entry.fromView;
            item.viewNumber = entry.viewNumber;
        }
        items.push_back(std::move(item));
    }
    return items;
}

TWindowShown TConsoleWindow::Window(TView& view, int treeDepth, int rowLimit) {
    TWindowShown out;
    // Scope item 1 gives both the caption and the tree; when the namespace lacks it, tree stays
    // default-constructed.
    out.caption = FNamespace.ScopeText(1);
    if (std::optional<TTreeItemShown> tree = Tree(1, treeDepth))
        out.tree = std::move(*tree);
    out.shown = view.shown;
    out.columns = Columns(view);
    out.rows = Rows(view, rowLimit);
    out.multiSelect = (view.viewOptions & MMC_VIEW_OPTIONS_MULTISELECT) != 0;
    out.selection = {view.selection.active, view.selection.rows, view.selection.emptyList,
                     view.selection.indexes};
    out.verbs = Verbs(view);
    out.controlbar = Controlbar(view);
    return out;
}

std::optional<std::string> TConsoleWindow::Picture(const TView& view,
                                                   const TPictureShown& picture) {
    // For a bar picture, the first toolbar whose number equals picture.bar answers; a menu button
    // with that number is passed over.
    if (picture.source == TPictureShown::TSource::Bar) {
        if (view.controlbar == nullptr)
            return std::nullopt;
        for (TControlbarItem* control : view.controlbar->Controls())
            if (control->Number() == picture.bar && control->Type() == TOOLBAR)
                return FromMap(control->Images(), picture.index);
        return std::nullopt;
    }
    // Scope pictures come from the namespace's image list, Result ones from the view's; large
    // picks the Large map, otherwise Small.
    TImageList* list = picture.source == TPictureShown::TSource::Scope ? FNamespace.ScopeImages()
                                                                       : view.resultImages;
    if (list == nullptr)
        return std::nullopt;
    return FromMap(picture.large ? list->Large() : list->Small(), picture.index);
}

} // namespace pw::host
