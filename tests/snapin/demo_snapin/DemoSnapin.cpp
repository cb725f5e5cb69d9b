// A snap-in on the framework for the framework's tests: a fixed tree ("Demo" with "One",
// "Two" (with "Two A"), "Three" and "Views" for the result panes), a context menu with new,
// task and plain entries and a default one, a toolbar on the root that "One" inherits,
// owner-data rows on "Three", and delete, rename and property handlers on some items. Menu
// commands write a line; "Ask" shows the console's message box and "Edit" a small form.
#include "platform/console/comserver/ComExports.h"
#include "platform/console/runtime/Gdi.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/console/ui/Forms.h"
#include "platform/console/ui/StdCtrls.h"
#include "snapin/DlgSupport.h"
#include "snapin/EasyActivationContext.h"
#include "snapin/IconLibrary.h"
#include "snapin/MMCFactory.h"
#include "snapin/SnapinAbout.h"
#include "snapin/SnapinComponent.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace pw::snapin::demo {

using namespace pw::com;
namespace {

using vcl::mrCancel;
using vcl::mrOk;
using vcl::TButton;
using vcl::TCheckBox;
using vcl::TEdit;
using vcl::TForm;
using vcl::TFormBorderStyle;
using vcl::TImage;
using vcl::TLabel;
using vcl::TMsgDlgBtn;
using vcl::TMsgDlgType;

// The class identifiers under which InitializeModule registers the component data and the about
// object.
constexpr CLSID kDemoClassId = {
    0x6D3A41F0, 0x8B2C, 0x4E17, {0x9A, 0x5D, 0x13, 0x7C, 0x2E, 0x90, 0x4B, 0x61}};
constexpr CLSID kDemoAboutClassId = {
    0x0E5B7C22, 0x41D9, 0x4A3B, {0xB8, 0x6E, 0x52, 0xF1, 0x0C, 0x97, 0x3D, 0xA4}};

// Makes a 16 by 16 bitmap filled with one colour; the caller owns it and frees it with
// rt::DeleteObject.
HBITMAP Square(COLORREF colour) {
    HBITMAP b = rt::CreateBitmap(16, 16);
    rt::FillRect(b, RECT{0, 0, 16, 16}, colour);
    return b;
}

// The tree, its menus, images and handlers; owned by the object that made it.
class TDemoModel : public TObject {
public:
    // Every component built here gets FOwner as its owner: the snap-in data, the image list, menus
    // and items. They all go when FOwner is reset.
    TDemoModel() : FOwner(std::make_unique<TComponent>(nullptr)) {
        Data = new TSnapinData(FOwner.get());
        Images = new TImageList(FOwner.get());
        // The image list holds index 0 in red and index 1 in green. The root shows 0, with 1 when
        // open, and "One" and the row buttons use 1.
        for (COLORREF c : {RGB(200, 0, 0), RGB(0, 160, 0)}) {
            HBITMAP b = Square(c);
            Images->Add(b);
            rt::DeleteObject(b);
        }
        Data->SetScopeSmallImages(Images);

        TScopeItem* root = Data->ScopeItem();
        root->SetText("Demo");
        root->SetImageIndex(0);
        root->OpenImageIndex = 1;
        root->SetContextMenu(MakeMenu());
        // The root and "One" both log delete requests, and their rename is allowed only for a
        // non-empty name.
        root->OnScopeDelete = TSnapinDataResultDelete(this, &TDemoModel::AllowDelete);
        root->OnScopeRename = TSnapinDataResultRename(this, &TDemoModel::AllowRename);
        for (const char* caption : {"Start", "Stop"}) {
            TSnapinToolbarButton* button = root->ToolbarButtons()->Add();
            button->Caption = caption;
            button->Hint = std::string(caption) + " the demo";
            button->OnClick = TNotifyEvent(this, &TDemoModel::ButtonClicked);
        }
        // The root takes no toolbar buttons from a parent, so only "Start" and "Stop" are its own.
        root->SetParentToolbarButtons(false);

        TScopeItem* one = root->ScopeItems()->Add();
        one->SetText("One");
        one->SetImageIndex(1);
        // "One" shares the root's popup menu object instead of building a second one.
        one->SetContextMenu(root->ContextMenu());
        one->OnScopeDelete = TSnapinDataResultDelete(this, &TDemoModel::AllowDelete);
        one->OnScopeRename = TSnapinDataResultRename(this, &TDemoModel::AllowRename);
        // Properties on "One" appends "*" to its text and reports a change.
        one->OnScopeProperties = TSnapinDataResultProperties(this, &TDemoModel::Properties);
        TScopeItem* two = root->ScopeItems()->Add();
        two->SetText("Two");
        two->OnScopeDelete = TSnapinDataResultDelete(this, &TDemoModel::AllowDelete);
        two->ScopeItems()->Add()->SetText("Two A");
        TScopeItem* three = root->ScopeItems()->Add();
        three->SetText("Three");
        three->Columns()->Add()->SetCaption("Name");
        three->OnOwnerData = TOnOwnerData(this, &TDemoModel::FetchRow);
        // With an owner-data handler, the three rows of "Three" are not stored. FetchRow fills
        // each one on request, as "Row N" from its view id.
        three->ResultItems()->SetRowCount(3);
        AddViewItems(root->ScopeItems()->Add());
    }
    // Everything goes with the owner, before the object that holds the model.
    ~TDemoModel() override { FOwner.reset(); }

    TSnapinData* Data = nullptr;
    TImageList* Images = nullptr;

private:
    // "Views": "Rows" (columns, rows with sub-items, row verbs, row and multi-select menus and
    // toolbars, a menu button) with "Rows Child" that inherits its toolbar and menu, "Big"
    // (1000 owner-data rows), "Page" (an HTML view) and "Bin" (a paste and drop target).
    void AddViewItems(TScopeItem* views) {
        // Builds the "Views" subtree listed in the comment above. Each child is added in turn, so
        // the order here is the order under "Views".
        views->SetText("Views");
        TScopeItem* rows = views->ScopeItems()->Add();
        rows->SetText("Rows");
        TSnapinColumn* name = rows->Columns()->Add();
        name->SetCaption("Name");
        // The middle column has no caption and only a width of 40.
        rows->Columns()->Add()->SetWidth(40);
        TSnapinColumn* size = rows->Columns()->Add();
        size->SetCaption("Size");
        size->SetAlignment(TAlignment::taRightJustify);
        size->SetWidth(60);
        struct TRow {
            const char* text;
            std::vector<std::string> subItems;
        };
        // Rows carry up to two sub-items. "alpha" has one and "Gamma" has none, so the columns
        // after the first can be empty.
        for (const TRow& r : {TRow{"beta", {"b", "20"}}, TRow{"alpha", {"a"}},
                              TRow{"keep me", {"k", "5"}}, TRow{"Gamma", {}}}) {
            TResultItem* row = rows->ResultItems()->Add();
            row->SetText(r.text);
            for (const std::string& sub : r.subItems)
                row->SubItems()->Add(sub);
        }
        // "keep me" in this list is what DeleteRow refuses, while RenameRow refuses names starting
        // with "-".
        rows->OnResultDelete = TSnapinDataResultDelete(this, &TDemoModel::DeleteRow);
        rows->OnResultRename = TSnapinDataResultRename(this, &TDemoModel::RenameRow);
        rows->OnResultProperties = TSnapinDataResultProperties(this, &TDemoModel::RowProperties);
        rows->OnResultRefresh = TNotifyEvent(this, &TDemoModel::Refreshed);
        rows->OnResultPrint = TNotifyEvent(this, &TDemoModel::Printed);
        rows->OnResultDblClick = TNotifyEvent(this, &TDemoModel::Opened);
        rows->CanCopyResult = true;
        // The leading "!" in "!Row Task" marks a task entry, as in the root's menu.
        rows->SetResultItemsContextMenu(MakePopup({"Open Row", "!Row Task"}));
        rows->SetResultItemsMultiSelectContextMenu(MakePopup({"Rows Together"}));
        // Three row buttons cover the button states: one that wraps, one disabled and one hidden.
        // "All" appears only for a multiple selection.
        AddButton(rows->ToolbarButtons(), "Edit")->Wrap = true;
        AddButton(rows->ToolbarButtons(), "Grey")->Enabled = false;
        AddButton(rows->ToolbarButtons(), "Unseen")->Visible = false;
        AddButton(rows->MultiselectToolbarButtons(), "All");
        rows->SetParentToolbarButtons(false);
        rows->SetParentMultiselectToolbarButtons(false);
        // The main menu is the one whose "Actions" sub-items the menu button pops up. "Rows Child"
        // takes it and the toolbar from "Rows" through its parent flags.
        rows->SetMainMenu(MakeMainMenu());
        TScopeItem* child = rows->ScopeItems()->Add();
        child->SetText("Rows Child");
        child->SetParentToolbarButtons(true);
        child->SetParentMainMenu(true);

        TScopeItem* big = views->ScopeItems()->Add();
        big->SetText("Big");
        big->Columns()->Add()->SetCaption("Row");
        // "Big" serves 1000 rows on demand. The sort and cache-hint handlers only log, so the rows
        // keep their order whatever the sort.
        big->OnOwnerData = TOnOwnerData(this, &TDemoModel::FetchBigRow);
        big->OnOwnerDataSort = TOnOwnerDataSort(this, &TDemoModel::SortBig);
        big->OnOwnerDataCacheHint = TOnOwnerDataCacheHint(this, &TDemoModel::HintBig);
        big->OnResultDelete = TSnapinDataResultDelete(this, &TDemoModel::DeleteBigRow);
        big->OnResultRename = TSnapinDataResultRename(this, &TDemoModel::RenameBigRow);
        big->ResultItems()->SetRowCount(1000);

        TScopeItem* page = views->ScopeItems()->Add();
        page->SetText("Page");
        // "Page" shows an HTML view, yet still has a delete handler for its result pane.
        page->SetViewTypeHTML("res://demo/page.htm");
        page->OnResultDelete = TSnapinDataResultDelete(this, &TDemoModel::DeleteRow);

        TScopeItem* bin = views->ScopeItems()->Add();
        bin->SetText("Bin");
        bin->Columns()->Add()->SetCaption("Name");
        // "Bin" accepts pastes. PasteQuery logs the request, and PasteInto adds the copy and
        // decides whether a move may remove the source.
        bin->OnPasteQuery = TSnapinDataPasteQuery(this, &TDemoModel::PasteQuery);
        bin->OnPaste = TSnapinDataPaste(this, &TDemoModel::PasteInto);
        bin->OnResultProperties = TSnapinDataResultProperties(this, &TDemoModel::RowProperties);
        // Properties on "Bin" apply to one result at a time and not to a multiple selection.
        bin->AllowMultiselectResultProperties = false;
        bin->OnResultDelete = TSnapinDataResultDelete(this, &TDemoModel::DeleteRow);
    }

    // Each caption becomes an item from MakeItem, so clicks on any of them reach MenuClicked.
    TPopupMenu* MakePopup(std::initializer_list<const char*> captions) {
        auto* menu = new TPopupMenu(FOwner.get());
        for (const char* caption : captions)
            menu->Items()->Add(MakeItem(caption));
        return menu;
    }
    // Two invisible items before "Actions", whose sub-items the menu button pops up.
    TMainMenu* MakeMainMenu() {
        auto* menu = new TMainMenu(FOwner.get());
        for (const char* caption : {"Hidden 1", "Hidden 2"}) {
            TMenuItem* item = MakeItem(caption);
            item->SetVisible(false);
            menu->Items()->Add(item);
        }
        TMenuItem* actions = MakeItem("Actions");
        actions->Add(MakeItem("Act A"));
        actions->Add(MakeItem("Act B"));
        menu->Items()->Add(actions);
        return menu;
    }
    TMenuItem* MakeItem(const char* caption) {
        auto* item = new TMenuItem(FOwner.get());
        item->SetCaption(caption);
        // Every item made here gets a hint built from its caption, such as "Hint of Act A".
        item->SetHint(std::string("Hint of ") + caption);
        item->OnClick = TNotifyEvent(this, &TDemoModel::MenuClicked);
        return item;
    }
    // Toolbar buttons added here all use image 1 and reach ButtonClicked on a click.
    TSnapinToolbarButton* AddButton(TSnapinToolbarButtons* buttons, const char* caption) {
        TSnapinToolbarButton* button = buttons->Add();
        button->Caption = caption;
        button->Hint = std::string(caption) + " the rows";
        button->ImageIndex = 1;
        button->OnClick = TNotifyEvent(this, &TDemoModel::ButtonClicked);
        return button;
    }

    // The name of what a menu click or an event was about.
    static std::string NameOf(TObject* object) {
        // NameOf names the object by its type. For a selection of rows "beta" and "alpha" it
        // returns "[beta, alpha]". A null or unknown object gives "nothing", because every
        // dynamic_cast of null yields null.
        if (auto* scope = dynamic_cast<TScopeItem*>(object))
            return scope->Text();
        if (auto* row = dynamic_cast<TResultItem*>(object))
            return row->Text();
        if (auto* rows = dynamic_cast<TSelectedRows*>(object)) {
            std::string names;
            for (TObject* item : rows->Items)
                names += (names.empty() ? "" : ", ") + NameOf(item);
            return "[" + names + "]";
        }
        if (dynamic_cast<TSelectionList*>(object) != nullptr)
            return "a selection";
        return "nothing";
    }
    void Refreshed(TObject* sender) { rt::HostUi().WriteLine("demo: refresh " + NameOf(sender)); }
    void Printed(TObject* sender) { rt::HostUi().WriteLine("demo: print " + NameOf(sender)); }
    void Opened(TObject* sender) { rt::HostUi().WriteLine("demo: double-click " + NameOf(sender)); }
    // Rows whose text starts with "keep" refuse to go.
    void DeleteRow(TObject* sender, bool& allow) {
        // Only a refusal is written into allow; otherwise the caller's value stands and is
        // reported.
        if (NameOf(sender).starts_with("keep"))
            allow = false;
        rt::HostUi().WriteLine("demo: delete row " + NameOf(sender) + (allow ? "" : " (refused)"));
    }
    // A name starting with "-" is refused.
    void RenameRow(TObject* sender, const std::string& newName, bool& allow) {
        // Example: "-x" is refused, while "x" and "" are allowed.
        allow = !newName.starts_with("-");
        rt::HostUi().WriteLine("demo: rename " + NameOf(sender) + " to " + newName +
                               (allow ? "" : " (refused)"));
    }
    void RowProperties(TObject* sender, bool& changed) {
        rt::HostUi().WriteLine("demo: properties of " + NameOf(sender));
        // Only result rows are changed. For another sender the row is logged and changed keeps the
        // caller's value.
        if (auto* row = dynamic_cast<TResultItem*>(sender)) {
            row->SetText(row->Text() + "*");
            changed = true;
        }
    }
    void FetchBigRow(TObject* sender, TResultItem* row) {
        rt::HostUi().WriteLine("demo: fetch row " + std::to_string(row->LastViewId()));
        // The text depends only on the row's view id, so fetching the same row again gives the
        // same text, such as "Big 7".
        row->SetText("Big " + std::to_string(row->LastViewId()));
    }
    void SortBig(TObject* sender, int column, int options) {
        // Any non-zero options value is logged as descending.
        rt::HostUi().WriteLine("demo: sort big by " + std::to_string(column) +
                               (options != 0 ? " descending" : ""));
    }
    void HintBig(TObject* sender, int start, int end) {
        rt::HostUi().WriteLine("demo: cache " + std::to_string(start) + ".." + std::to_string(end));
    }
    // Owner-data rows go only when the handler allows it.
    void DeleteBigRow(TObject* sender, bool& allow) {
        // The delete is always allowed and logged with the row's name.
        allow = true;
        rt::HostUi().WriteLine("demo: delete " + NameOf(sender));
    }
    void RenameBigRow(TObject* sender, const std::string& newName, bool& allow) {
        rt::HostUi().WriteLine("demo: rename " + NameOf(sender) + " to " + newName +
                               (allow ? "" : " (not allowed)"));
    }
    void PasteQuery(TObject* sender, TObject* obj, bool& allow) {
        rt::HostUi().WriteLine("demo: may paste " + NameOf(obj) + " into " + NameOf(sender));
    }
    // A copy of the row goes into the bin; rows whose text starts with "keep" stay where
    // they are on a move.
    void PasteInto(TObject* sender, TObject* obj, bool& performCut) {
        // A sender that is not a scope item or an object that is not a result row ends the paste
        // with performCut cleared, so nothing is removed from the source.
        auto* bin = dynamic_cast<TScopeItem*>(sender);
        auto* row = dynamic_cast<TResultItem*>(obj);
        if (bin == nullptr || row == nullptr) {
            performCut = false;
            return;
        }
        // A row whose text starts with "keep" turns a move into a copy, so the source row stays
        // while the bin still gets its copy.
        if (performCut && row->Text().starts_with("keep"))
            performCut = false;
        bin->ResultItems()->Add()->SetText(row->Text());
        rt::HostUi().WriteLine("demo: paste " + row->Text() + " into " + bin->Text() +
                               (performCut ? " (move)" : " (copy)"));
    }

    // Builds the context menu for the root and "One". "Open", at index 3, is made the default
    // item. "Ask" and "Edit" get their own handlers and no hint.
    TPopupMenu* MakeMenu() {
        auto* menu = new TPopupMenu(FOwner.get());
        for (const char* caption : {"+New Thing", "!Do Task", "Plain", "Open"}) {
            auto* item = new TMenuItem(FOwner.get());
            item->SetCaption(caption);
            item->SetHint(std::string("Hint of ") + caption);
            item->OnClick = TNotifyEvent(this, &TDemoModel::MenuClicked);
            menu->Items()->Add(item);
        }
        // Index 3 is the fourth caption, "Open", counted before "Ask" and "Edit" are appended.
        menu->Items()->Items(3)->SetDefault(true);
        auto* ask = new TMenuItem(FOwner.get());
        ask->SetCaption("Ask");
        ask->OnClick = TNotifyEvent(this, &TDemoModel::AskClicked);
        menu->Items()->Add(ask);
        auto* edit = new TMenuItem(FOwner.get());
        edit->SetCaption("Edit");
        edit->OnClick = TNotifyEvent(this, &TDemoModel::EditClicked);
        menu->Items()->Add(edit);
        return menu;
    }

    // A confirmation in the console's message box; the answer is written.
    void AskClicked(TObject*) {
        TSnapinTaskDialog dialog(nullptr);
        // The chosen button comes back as an integer and is written as a number.
        int result =
            dialog.Execute("Demo", "Delete Thing?", "Are you sure?", TMsgDlgType::mtConfirmation,
                           {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbCancel});
        rt::HostUi().WriteLine("demo: ask -> " + std::to_string(result));
    }

    // A small hand-built form; its values are written when it closes with OK.
    void EditClicked(TObject*) {
        TForm form(nullptr);
        form.SetCaption("Edit Thing");
        form.BorderStyle = TFormBorderStyle::bsDialog;
        form.SetBounds(0, 0, 300, 160);
        // The dialog font is applied before the controls are created.
        ApplyDialogFont(form);
        auto* image = new TImage(&form);
        image->SetParent(&form);
        image->SetBounds(10, 10, 48, 48);
        // The icon library lives only for this call and draws the "server" icon into the image.
        TIconResourceLibrary icons(nullptr);
        icons.DrawResourceIcon(*image, "server");
        auto* label = new TLabel(&form);
        label->SetParent(&form);
        label->SetLeft(68);
        label->SetTop(10);
        label->SetCaption("&Name");
        auto* name = new TEdit(&form);
        name->SetName("editName");
        name->SetParent(&form);
        name->SetBounds(68, 27, 212, 21);
        // The "&Name" accelerator moves focus to the edit box.
        label->SetFocusControl(name);
        auto* active = new TCheckBox(&form);
        active->SetName("checkActive");
        active->SetParent(&form);
        active->SetBounds(68, 56, 97, 17);
        active->SetCaption("&Active");
        // Each button sets the form's ModalResult, which ends ShowModal. The lambda holds the form
        // by reference, which stays valid because the form outlives the modal loop in this
        // function.
        auto addButton = [&](const char* buttonName, const char* caption, int left, int result) {
            auto* button = new TButton(&form);
            button->SetName(buttonName);
            button->SetParent(&form);
            button->SetBounds(left, 95, 75, 25);
            button->SetCaption(caption);
            button->OnClick =
                TNotifyEvent::Lambda([&form, result](TObject*) { form.ModalResult = result; });
            return button;
        };
        // The buttons sit at y 95, 75 wide. Cancel at 205 ends at 280, the same right edge as the
        // edit box (68 + 212). OK is the default button.
        addButton("buttonOK", "&OK", 125, mrOk)->Default = true;
        addButton("buttonCancel", "&Cancel", 205, mrCancel);
        // Any result other than OK, including closing the form, logs a cancel and writes no
        // values.
        if (form.ShowModal() != mrOk) {
            rt::HostUi().WriteLine("demo: edit cancelled");
            return;
        }
        rt::HostUi().WriteLine("demo: edit name=\"" + name->Text() +
                               "\" active=" + (active->Checked() ? "1" : "0"));
    }

    void MenuClicked(TObject* sender) {
        auto* item = dynamic_cast<TMenuItem*>(sender);
        rt::HostUi().WriteLine("demo: " + (item ? item->Caption() : std::string("?")) + " on " +
                               NameOf(item == nullptr ? nullptr : item->Tag));
    }
    void ButtonClicked(TObject* sender) {
        auto* button = dynamic_cast<TSnapinToolbarButton*>(sender);
        // Clicks from the root's buttons and the row buttons arrive here and are told apart only
        // by their caption.
        rt::HostUi().WriteLine("demo: button " + (button ? button->Caption : std::string("?")));
    }
    void AllowDelete(TObject* sender, bool& allow) {
        auto* item = dynamic_cast<TScopeItem*>(sender);
        // allow is only reported here and never changed.
        rt::HostUi().WriteLine("demo: delete " + (item ? item->Text() : std::string("?")) +
                               (allow ? "" : " (refused)"));
    }
    void AllowRename(TObject* sender, const std::string& newName, bool& allow) {
        // Only an empty new name is refused.
        allow = !newName.empty();
    }
    void Properties(TObject* sender, bool& changed) {
        auto* item = dynamic_cast<TScopeItem*>(sender);
        if (item == nullptr)
            return;
        item->SetText(item->Text() + "*");
        changed = true;
    }
    // The row's text depends only on its view id, so the pane of "Three" shows "Row 0", "Row 1"
    // and "Row 2".
    void FetchRow(TObject* sender, TResultItem* row) {
        row->SetText("Row " + std::to_string(row->LastViewId()));
    }

    // Owns every component the model makes. The destructor resets it first, so they are freed
    // while the rest of the model still exists.
    std::unique_ptr<TComponent> FOwner;
};

class TDemoComponentData : public TSnapinComponentData {
public:
    // Each component data builds its own model when the framework asks for the snap-in data.
    TDemoComponentData() : TSnapinComponentData(TSnapinComponent::Factory()) {}

protected:
    // The model, and the snap-in data its owner holds, is freed here, before the base class parts
    // of the component data.
    ~TDemoComponentData() override { FModel.reset(); }
    // The returned data belongs to the model's owner component, so it stays valid exactly as long
    // as FModel does.
    TSnapinData* CreateSnapinData() override {
        FModel = std::make_unique<TDemoModel>();
        return FModel->Data;
    }

private:
    std::unique_ptr<TDemoModel> FModel;
};

class TDemoAbout : public TSnapinAbout {
protected:
    ~TDemoAbout() override { FModel.reset(); }
    // The about object builds a model of its own rather than sharing the component data's model.
    TSnapinData* CreateSnapinData() override {
        FModel = std::make_unique<TDemoModel>();
        return FModel->Data;
    }

private:
    std::unique_ptr<TDemoModel> FModel;
};

void InitializeModule(com::TComServer& server) {
    // The activation functions are loaded before the factory is created.
    LoadActivationFunctions();
    // Registers the component data class and the about class under their identifiers, with the
    // snap-in's display strings.
    new TMMCObjectFactory(server, com::ComClass<TDemoComponentData>(), kDemoClassId,
                          com::ComClass<TDemoAbout>(), kDemoAboutClassId, "Portdesk Demo",
                          "The framework's demo snap-in", "Demo Makers");
}

} // namespace
} // namespace pw::snapin::demo

// Hands InitializeModule to the server export macro.
PW_COM_SERVER_EXPORTS(pw::snapin::demo::InitializeModule)
