// The common controls of the dialogs: page controls with their tab sheets, list views,
// tree views and extended combo boxes (with images).
#pragma once

#include "platform/console/ui/Controls.h"
#include "platform/console/vcl/ImgList.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pw::vcl {

inline constexpr int kPageControlWidth = 289, kPageControlHeight = 193;
// A tab sheet fills its page control but for the frame and the row of tabs.
inline constexpr int kTabSheetLeft = 4, kTabSheetTop = 24;
inline constexpr int kTabSheetWidthLoss = 8, kTabSheetHeightLoss = 28;

class TTabSheet;

class TPageControl : public TWinControl {
public:
    explicit TPageControl(TComponent* owner);
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(FPages.size()); }
    TTabSheet* Pages(int index) const { return FPages.at(static_cast<size_t>(index)); }
    // Null until a page is made active.
    TTabSheet* ActivePage() const { return FActivePage; }
    // A sheet of another page control is not taken.
    void SetActivePage(TTabSheet* page);
    int ActivePageIndex() const;

protected:
    void Resized() override;

private:
    friend class TTabSheet;
    std::vector<TTabSheet*> FPages;
    TTabSheet* FActivePage = nullptr;
};

class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* owner) : TWinControl(owner) {}
    ~TTabSheet() override;

    TPageControl* PageControl() const { return FPageControl; }
    // Puts the sheet on pageControl (its parent too) as its last page.
    void SetPageControl(TPageControl* pageControl);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string_view caption) { FCaption = std::string(caption); }
    std::string CaptionText() const override { return FCaption; }

private:
    friend class TPageControl;
    void FitToPageControl();

    TPageControl* FPageControl = nullptr;
    std::string FCaption;
};

class TListView;

class TListItem : public TObject {
public:
    TListItem(TListView* owner, std::string_view caption) : FOwner(owner), FCaption(caption) {}

    TListView* ListView() const { return FOwner; }
    int Index() const;
    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string_view caption);
    bool Checked() const { return FChecked; }
    void SetChecked(bool checked);
    bool Selected() const { return FSelected; }
    void SetSelected(bool selected);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int imageIndex);

private:
    TListView* FOwner;
    std::string FCaption;
    bool FChecked = false, FSelected = false;
    int FImageIndex = -1;
};

using TLVChangeEvent = TDelegate<void(TObject* sender, TListItem* item)>;
using TLVSelectItemEvent = TDelegate<void(TObject* sender, TListItem* item, bool selected)>;
using TLVDeletedEvent = TDelegate<void(TObject* sender, TListItem* item)>;

// A list of items; once its window exists, each change of an item raises OnChange, a
// change of selection also OnSelectItem, adding OnInsert and deleting OnDeletion.
class TListView : public TWinControl {
public:
    explicit TListView(TComponent* owner);
    ~TListView() override;

    bool Checkboxes = false;
    TImageList* SmallImages = nullptr;
    TImageList* LargeImages = nullptr;

    int ItemCount() const { return static_cast<int>(FItems.size()); }
    TListItem* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    TListItem* AddItem(std::string_view caption);
    void DeleteItem(int index);
    void ClearItems();

    TLVSelectItemEvent OnSelectItem;
    TLVChangeEvent OnChange;
    TLVChangeEvent OnInsert;
    TLVDeletedEvent OnDeletion;

private:
    friend class TListItem;
    void ItemChanged(TListItem* item);
    void ItemSelected(TListItem* item);

    std::vector<std::unique_ptr<TListItem>> FItems;
};

struct TTreeNode {
    std::string Text;
    int ImageIndex = -1;
    int Level = 0;
};

// Nodes kept in absolute-index order (each node before its children).
class TTreeView : public TWinControl {
public:
    explicit TTreeView(TComponent* owner);

    TImageList* Images = nullptr;
    int NodeCount() const { return static_cast<int>(FNodes.size()); }
    TTreeNode& Nodes(int index) { return FNodes.at(static_cast<size_t>(index)); }
    const TTreeNode& Nodes(int index) const { return FNodes.at(static_cast<size_t>(index)); }
    // A new last child of the node at parent (-1: a new top-level node); its index.
    int AddNode(int parent, std::string_view text, int imageIndex = -1);

private:
    std::vector<TTreeNode> FNodes;
};

class TComboBoxEx : public TWinControl {
public:
    explicit TComboBoxEx(TComponent* owner);

    TStringList& Items() { return FItems; }
    const TStringList& Items() const { return FItems; }
    TImageList* Images = nullptr;
    int ItemIndex() const { return FItemIndex; }
    // An index outside the items gives -1.
    void SetItemIndex(int index);
    std::string Text() const;
    // A person selects an item: OnSelect, then OnChange.
    void UserSelect(int index);

    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;

private:
    TStringList FItems;
    int FItemIndex = -1;
};

} // namespace pw::vcl
