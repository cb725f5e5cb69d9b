// A snap-in on the framework for the framework's tests: a fixed tree ("Demo" with "One",
// "Two" (with "Two A") and "Three"), a context menu with new, task and plain entries and a
// default one, a toolbar on the root that "One" inherits, owner-data rows on "Three", and
// delete, rename and property handlers on some items. Menu commands write a line.
#include "platform/console/com/ComExports.h"
#include "platform/console/runtime/Gdi.h"
#include "platform/console/runtime/HostUi.h"
#include "snapin/MMCFactory.h"
#include "snapin/Snapins.h"

#include <memory>
#include <string>

namespace pw::snapin::demo {
namespace {

constexpr CLSID kDemoClassId = {
    0x6D3A41F0, 0x8B2C, 0x4E17, {0x9A, 0x5D, 0x13, 0x7C, 0x2E, 0x90, 0x4B, 0x61}};
constexpr CLSID kDemoAboutClassId = {
    0x0E5B7C22, 0x41D9, 0x4A3B, {0xB8, 0x6E, 0x52, 0xF1, 0x0C, 0x97, 0x3D, 0xA4}};

HBITMAP Square(COLORREF colour) {
    HBITMAP b = rt::CreateBitmap(16, 16);
    rt::FillRect(b, RECT{0, 0, 16, 16}, colour);
    return b;
}

// The tree, its menus, images and handlers; owned by the object that made it.
class TDemoModel : public TObject {
public:
    TDemoModel() : FOwner(std::make_unique<TComponent>(nullptr)) {
        Data = new TSnapinData(FOwner.get());
        Images = new TImageList(FOwner.get());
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
        root->OnScopeDelete = TSnapinDataResultDelete(this, &TDemoModel::AllowDelete);
        root->OnScopeRename = TSnapinDataResultRename(this, &TDemoModel::AllowRename);
        for (const char* caption : {"Start", "Stop"}) {
            TSnapinToolbarButton* button = root->ToolbarButtons()->Add();
            button->Caption = caption;
            button->Hint = std::string(caption) + " the demo";
            button->OnClick = TNotifyEvent(this, &TDemoModel::ButtonClicked);
        }
        root->SetParentToolbarButtons(false);

        TScopeItem* one = root->ScopeItems()->Add();
        one->SetText("One");
        one->SetImageIndex(1);
        one->SetContextMenu(root->ContextMenu());
        one->OnScopeDelete = TSnapinDataResultDelete(this, &TDemoModel::AllowDelete);
        one->OnScopeRename = TSnapinDataResultRename(this, &TDemoModel::AllowRename);
        one->OnScopeProperties = TSnapinDataResultProperties(this, &TDemoModel::Properties);
        TScopeItem* two = root->ScopeItems()->Add();
        two->SetText("Two");
        two->OnScopeDelete = TSnapinDataResultDelete(this, &TDemoModel::AllowDelete);
        two->ScopeItems()->Add()->SetText("Two A");
        TScopeItem* three = root->ScopeItems()->Add();
        three->SetText("Three");
        three->Columns()->Add()->SetCaption("Name");
        three->OnOwnerData = TOnOwnerData(this, &TDemoModel::FetchRow);
        three->ResultItems()->SetRowCount(3);
    }
    // Everything goes with the owner, before the object that holds the model.
    ~TDemoModel() override { FOwner.reset(); }

    TSnapinData* Data = nullptr;
    TImageList* Images = nullptr;

private:
    TPopupMenu* MakeMenu() {
        auto* menu = new TPopupMenu(FOwner.get());
        for (const char* caption : {"+New Thing", "!Do Task", "Plain", "Open"}) {
            auto* item = new TMenuItem(FOwner.get());
            item->SetCaption(caption);
            item->SetHint(std::string("Hint of ") + caption);
            item->OnClick = TNotifyEvent(this, &TDemoModel::MenuClicked);
            menu->Items()->Add(item);
        }
        menu->Items()->Items(3)->SetDefault(true);
        return menu;
    }

    void MenuClicked(TObject* sender) {
        auto* item = dynamic_cast<TMenuItem*>(sender);
        auto* target = item == nullptr ? nullptr : dynamic_cast<TScopeItem*>(item->Tag);
        rt::HostUi().WriteLine("demo: " + (item ? item->Caption() : std::string("?")) + " on " +
                               (target ? target->Text() : std::string("nothing")));
    }
    void ButtonClicked(TObject* sender) {
        auto* button = dynamic_cast<TSnapinToolbarButton*>(sender);
        rt::HostUi().WriteLine("demo: button " + (button ? button->Caption : std::string("?")));
    }
    void AllowDelete(TObject* sender, bool& allow) {
        auto* item = dynamic_cast<TScopeItem*>(sender);
        rt::HostUi().WriteLine("demo: delete " + (item ? item->Text() : std::string("?")) +
                               (allow ? "" : " (refused)"));
    }
    void AllowRename(TObject* sender, const std::string& newName, bool& allow) {
        allow = !newName.empty();
    }
    void Properties(TObject* sender, bool& changed) {
        auto* item = dynamic_cast<TScopeItem*>(sender);
        if (item == nullptr)
            return;
        item->SetText(item->Text() + "*");
        changed = true;
    }
    void FetchRow(TObject* sender, TResultItem* row) {
        row->SetText("Row " + std::to_string(row->LastViewId()));
    }

    std::unique_ptr<TComponent> FOwner;
};

class TDemoComponentData : public TSnapinComponentData {
protected:
    ~TDemoComponentData() override { FModel.reset(); }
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
    TSnapinData* CreateSnapinData() override {
        FModel = std::make_unique<TDemoModel>();
        return FModel->Data;
    }

private:
    std::unique_ptr<TDemoModel> FModel;
};

void InitializeModule(com::TComServer& server) {
    new TMMCObjectFactory(server, com::ComClass<TDemoComponentData>(), kDemoClassId,
                          com::ComClass<TDemoAbout>(), kDemoAboutClassId, "Portdesk Demo",
                          "The framework's demo snap-in", "Demo Makers");
}

} // namespace
} // namespace pw::snapin::demo

PW_COM_SERVER_EXPORTS(pw::snapin::demo::InitializeModule)
