/*
 * Implements page controls whose tab sheets register in the control's page list and resize to fill
 * it. List views own their items and forward item changes to events once a window exists. The tree
 * view is stored as a flat pre-order list with levels, and the extended combo box keeps a checked
 * item index. A page control and its sheets hold raw pointers to each other, and whichever is
 * destroyed first detaches the other.
 */
#include "platform/console/ui/ComCtrls.h"

#include "platform/console/ui/StdCtrls.h"

#include <algorithm>

namespace pw::vcl {

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, kPageControlWidth, kPageControlHeight);
}

TPageControl::~TPageControl() {
    // Sheets are only detached here, not deleted, so a sheet that outlives its control does not
    // reach back into it from SetPageControl.
    for (TTabSheet* page : FPages)
        page->FPageControl = nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
    if (page && page->FPageControl != this)
        return;
    FActivePage = page;
}

int TPageControl::ActivePageIndex() const {
    auto it = std::find(FPages.begin(), FPages.end(), FActivePage);
    return it == FPages.end() ? -1 : static_cast<int>(it - FPages.begin());
}

void TPageControl::Resized() {
    for (TTabSheet* page : FPages)
        page->FitToPageControl();
}

TTabSheet::~TTabSheet() {
    SetPageControl(nullptr);
}

void TTabSheet::SetPageControl(TPageControl* pageControl) {
    if (FPageControl) {
        // Leaving a page control removes the sheet from its list and clears the active page if it
        // was this sheet, so the control never points at a sheet it no longer holds.
        auto& pages = FPageControl->FPages;
        pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
        if (FPageControl->FActivePage == this)
            FPageControl->FActivePage = nullptr;
    }
    FPageControl = pageControl;
    SetParent(pageControl);
    if (FPageControl) {
        FPageControl->FPages.push_back(this);
        // FitToPageControl reads the control's size, so it runs only when a control is set; for
        // example a 289x193 control gives a sheet at 4,24 sized 281x165.
        FitToPageControl();
    }
}

void TTabSheet::FitToPageControl() {
    SetBounds(kTabSheetLeft, kTabSheetTop, FPageControl->Width() - kTabSheetWidthLoss,
              FPageControl->Height() - kTabSheetHeightLoss);
}

int TListItem::Index() const {
    for (int i = 0; i < FOwner->ItemCount(); ++i)
        if (FOwner->Items(i) == this)
            return i;
    return -1;
}

void TListItem::SetCaption(std::string_view caption) {
    FCaption = std::string(caption);
    FOwner->ItemChanged(this);
}

void TListItem::SetChecked(bool checked) {
    if (checked == FChecked)
        return;
    FChecked = checked;
    FOwner->ItemChanged(this);
}

void TListItem::SetSelected(bool selected) {
    if (selected == FSelected)
        return;
    FSelected = selected;
    FOwner->ItemSelected(this);
}

void TListItem::SetImageIndex(int imageIndex) {
    FImageIndex = imageIndex;
    FOwner->ItemChanged(this);
}

TListView::TListView(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, 250, 150);
    FColor = TColor::clWindow;
}

TListView::~TListView() {
    FItems.clear(); // no events while being destroyed
}

TListItem* TListView::AddItem(std::string_view caption) {
    FItems.push_back(std::make_unique<TListItem>(this, caption));
    TListItem* added = FItems.back().get();
    if (HandleAllocated() && OnInsert)
        OnInsert(this, added);
    return added;
}

void TListView::DeleteItem(int index) {
    TListItem* item = Items(index);
    // OnDeletion sees the item while it still exists, and the erase afterwards frees it. An index
    // outside the list throws from Items before anything changes.
    if (HandleAllocated() && OnDeletion)
        OnDeletion(this, item);
    FItems.erase(FItems.begin() + index);
}

void TListView::ClearItems() {
    while (ItemCount() > 0)
        DeleteItem(ItemCount() - 1);
}

void TListView::ItemChanged(TListItem* item) {
    if (HandleAllocated() && OnChange)
        OnChange(this, item);
}

void TListView::ItemSelected(TListItem* item) {
    ItemChanged(item);
    if (HandleAllocated() && OnSelectItem)
        OnSelectItem(this, item, item->Selected());
}

TTreeView::TTreeView(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, 121, 97);
    FColor = TColor::clWindow;
}

int TTreeView::AddNode(int parent, std::string_view text, int imageIndex) {
    TTreeNode node{std::string(text), imageIndex, 0};
    size_t at = FNodes.size();
    if (parent >= 0 && parent < NodeCount()) {
        node.Level = FNodes[static_cast<size_t>(parent)].Level + 1;
        at = static_cast<size_t>(parent) + 1;
        // Skips the parent's existing descendants (deeper levels), so the new node lands after the
        // subtree of the parent's last child. For example, with levels [0,1,2,0], adding under 0
        // inserts at 3, before the next top-level node. A parent outside the range appends a
        // top-level node at the end.
        while (at < FNodes.size() && FNodes[at].Level >= node.Level)
            ++at;
    }
    FNodes.insert(FNodes.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    return static_cast<int>(at);
}

TComboBoxEx::TComboBoxEx(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, kComboWidth, kComboHeight);
    FColor = TColor::clWindow;
}

void TComboBoxEx::SetItemIndex(int index) {
    FItemIndex = index >= 0 && index < FItems.Count() ? index : -1;
}

std::string TComboBoxEx::Text() const {
    return FItemIndex >= 0 && FItemIndex < FItems.Count() ? FItems[FItemIndex] : "";
}

void TComboBoxEx::UserSelect(int index) {
    SetItemIndex(index);
    if (OnSelect)
        OnSelect(this);
    if (OnChange)
        OnChange(this);
}

} // namespace pw::vcl
