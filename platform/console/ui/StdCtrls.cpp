/*
 * Gives the standard controls their default sizes and raises their events. Constructors set
 * default bounds, and edits, memos and combo boxes also get the window colour. Setters store the
 * value and raise OnChange, OnSelect or OnClick through Fire, which skips unassigned events. Edits
 * and memos raise OnChange only once HandleAllocated is true. TLabel holds a free notification on
 * its FocusControl, so the pointer is cleared when that control is removed.
 */
#include "platform/console/ui/StdCtrls.h"

namespace pw::vcl {

namespace {

// Every event in this file is raised through here, so an unassigned TNotifyEvent is never called.
void Fire(const TNotifyEvent& event, TObject* sender) {
    if (event)
        event(sender);
}

} // namespace

TButton::TButton(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, kButtonWidth, kButtonHeight);
}

void TButton::Click() {
    Fire(OnClick, this);
}

TLabel::TLabel(TComponent* owner) : TControl(owner) {
    SetBounds(0, 0, 65, 13);
}

void TLabel::SetCaption(std::string_view caption) {
    FCaption = std::string(caption);
    AdjustSize();
}

void TLabel::SetAutoSize(bool autoSize) {
    FAutoSize = autoSize;
    AdjustSize();
}

void TLabel::AdjustSize() {
    if (!FAutoSize)
        return;
    int characters = static_cast<int>(StripHotkey(FCaption).size());
    // For example, a caption of &Save with font size 8 gives 24 by 13, because 4 characters times
    // 6 is 24 and 8 * 4 / 3 + 3 is 13.
    SetBounds(Left(), Top(), 6 * characters, Font().Size() * 4 / 3 + 3);
}

void TLabel::SetFocusControl(TWinControl* control) {
    // Unregisters from the old control before switching, so the label is only told about the field
    // it currently names.
    if (FFocusControl)
        FFocusControl->RemoveFreeNotification(this);
    FFocusControl = control;
    if (FFocusControl)
        FFocusControl->FreeNotification(this);
}

void TLabel::Notification(TComponent* component, TOperation operation) {
    TControl::Notification(component, operation);
    // Clears the pointer when that control is removed, so FocusControl does not keep pointing at a
    // destroyed control.
    if (operation == TOperation::opRemove && component == FFocusControl)
        FFocusControl = nullptr;
}

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, kEditWidth, kEditHeight);
    FColor = TColor::clWindow;
}

void TCustomEdit::SetText(std::string_view text) {
    FText = std::string(text);
    if (HandleAllocated())
        Fire(OnChange, this);
}

TMemo::TMemo(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, kMemoWidth, kMemoHeight);
    FColor = TColor::clWindow;
    FLines.OnChange = TNotifyEvent::Lambda([this](TObject*) {
        if (HandleAllocated())
            Fire(OnChange, this);
    });
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, kComboWidth, kComboHeight);
    FColor = TColor::clWindow;
}

void TComboBox::SetItemIndex(int index) {
    // Any index out of range becomes -1; a csDropDown box then keeps its typed text, while a
    // drop-down list clears it.
    if (index < 0 || index >= FItems.Count())
        index = -1;
    FItemIndex = index;
    if (index >= 0)
        FText = FItems[index];
    else if (Style == TComboBoxStyle::csDropDownList)
        FText.clear();
}

std::string TComboBox::Text() const {
    if (Style == TComboBoxStyle::csDropDownList)
        return FItemIndex >= 0 && FItemIndex < FItems.Count() ? FItems[FItemIndex] : "";
    return FText;
}

void TComboBox::SetText(std::string_view text) {
    FText = std::string(text);
    FItemIndex = FItems.IndexOf(text);
    if (FItemIndex >= 0 && FItems[FItemIndex] != FText)
        FItemIndex = -1; // only the exact text selects its item
}

void TComboBox::UserSelect(int index) {
    SetItemIndex(index);
    Fire(OnSelect, this);
    Fire(OnChange, this);
}

void TComboBox::UserSetText(std::string_view text) {
    SetText(text);
    Fire(OnChange, this);
}

void TButtonControl::SetChecked(bool checked) {
    // An unchanged state returns early, so OnClick fires only on a real change.
    if (checked == FChecked)
        return;
    FChecked = checked;
    Fire(OnClick, this);
}

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner) {
    SetBounds(0, 0, kCheckBoxWidth, kCheckBoxHeight);
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) {
    SetBounds(0, 0, kRadioButtonWidth, kRadioButtonHeight);
}

void TRadioButton::SetChecked(bool checked) {
    // Only when this button goes from unchecked to checked and has a parent are its radio siblings
    // unchecked, each firing its own OnClick, before this one is checked.
    if (checked && !Checked() && Parent()) {
        for (int i = 0; i < Parent()->ControlCount(); ++i) {
            auto* sibling = dynamic_cast<TRadioButton*>(Parent()->Controls(i));
            if (sibling && sibling != this)
                sibling->SetChecked(false);
        }
    }
    TButtonControl::SetChecked(checked);
}

} // namespace pw::vcl
