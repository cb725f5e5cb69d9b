/*
 * Provides the base control machinery: fonts that accept only installed names, and a parent/child
 * tree in which each control adds itself to its parent's list. It also covers bounds changes that
 * call Resized, reachability checks up the parent chain, handle allocation children-first,
 * creation of a few control types from a name, and depth-first visits of owned components.
 */
#include "platform/console/ui/Controls.h"

#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/StdCtrls.h"
#include "platform/text/TextCase.h"

#include <algorithm>

namespace pw::vcl {

std::vector<std::string>& InstalledFonts() {
    static std::vector<std::string> fonts = {"Segoe UI", "Tahoma", "MS Sans Serif"};
    return fonts;
}

void TFont::SetName(std::string_view name) {
    const auto& fonts = InstalledFonts();
    auto it = std::find_if(fonts.begin(), fonts.end(),
                           [&](const std::string& font) { return SameText(font, name); });
    // An unknown name, matched case-insensitively, leaves the font unchanged and raises no
    // OnChange; a match stores the installed spelling.
    if (it == fonts.end())
        return;
    FName = *it;
    if (OnChange)
        OnChange();
}

void TFont::SetSize(int size) {
    FSize = size;
    if (OnChange)
        OnChange();
}

void TFont::AssignQuietly(const TFont& source) {
    FName = source.FName;
    FSize = source.FSize;
}

TControl::TControl(TComponent* owner) : TComponent(owner) {
    // Any explicit change to this control's font stops it from following the parent's font.
    FFont.OnChange = [this] { FParentFont = false; };
}

TControl::~TControl() {
    SetParent(nullptr);
}

void TControl::SetParent(TWinControl* parent) {
    if (FParent) {
        auto& siblings = FParent->FControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    FParent = parent;
    if (FParent)
        FParent->FControls.push_back(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    Resized();
}

bool TControl::IsReachable() const {
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Enabled() || !c->Visible())
            return false;
    return true;
}

TFont& TControl::Font() {
    if (FParentFont && FParent)
        FFont.AssignQuietly(FParent->Font());
    return FFont;
}

TWinControl::~TWinControl() {
    for (TControl* child : FControls)
        child->FParent = nullptr;
    FControls.clear();
}

void AllocateHandles(TWinControl& control) {
    for (int i = 0; i < control.ControlCount(); ++i)
        if (auto* child = dynamic_cast<TWinControl*>(control.Controls(i)))
            AllocateHandles(*child);
    control.HandleNeeded();
}

TControl* CreateControlByClass(std::string_view typeName, TComponent* owner) {
    if (SameText(typeName, "edit"))
        return new TEdit(owner);
    if (SameText(typeName, "memo"))
        return new TMemo(owner);
    if (SameText(typeName, "dropdown"))
        return new TComboBox(owner);
    if (SameText(typeName, "checkbox"))
        return new TCheckBox(owner);
    if (SameText(typeName, "radiobutton"))
        return new TRadioButton(owner);
    return nullptr;
}

void ForEachOwned(TComponent& owner, const std::function<void(TComponent&)>& visit) {
    for (int i = 0; i < owner.ComponentCount(); ++i) {
        TComponent& component = *owner.Components(i);
        visit(component);
        ForEachOwned(component, visit);
    }
}

} // namespace pw::vcl
