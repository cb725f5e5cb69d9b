// The standard controls: buttons, labels, edits, memos, combo boxes, check boxes and radio
// buttons, with the values and change events that the dialogs read and hook (the rules
// of when events fire are in Controls.h).
#pragma once

#include "platform/console/ui/Controls.h"

#include <string>
#include <string_view>

namespace pw::vcl {

// Default sizes of new controls.
inline constexpr int kEditWidth = 121, kEditHeight = 21;
inline constexpr int kComboWidth = 145, kComboHeight = 21;
inline constexpr int kMemoWidth = 185, kMemoHeight = 89;
inline constexpr int kCheckBoxWidth = 97, kCheckBoxHeight = 17;
inline constexpr int kRadioButtonWidth = 113, kRadioButtonHeight = 17;
inline constexpr int kButtonWidth = 75, kButtonHeight = 25;

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string_view caption) { FCaption = std::string(caption); }
    std::string CaptionText() const override { return FCaption; }
    // Enter clicks the default button of a form, Escape its cancel button.
    bool Default = false;
    bool Cancel = false;

    // Raises OnClick (nothing else).
    void Click();
    TNotifyEvent OnClick;

private:
    std::string FCaption;
};

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string_view caption);
    std::string CaptionText() const override { return FCaption; }
    // On: sized to the text (6 px per character; font size * 4 / 3 + 3 high).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool autoSize);
    bool WordWrap = false;
    // The field that the label names (not owned; forgotten when it is destroyed).
    TWinControl* FocusControl() const { return FFocusControl; }
    void SetFocusControl(TWinControl* control);

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void AdjustSize();

    std::string FCaption;
    bool FAutoSize = true;
    TWinControl* FFocusControl = nullptr;
};

class TCustomEdit : public TWinControl {
public:
    explicit TCustomEdit(TComponent* owner);

    const std::string& Text() const { return FText; }
    // Raises OnChange once the window exists, also for the same text.
    void SetText(std::string_view text);
    // Not '\0': typed characters are shown as this character.
    char PasswordChar = '\0';

    TNotifyEvent OnChange;

private:
    std::string FText;
};

class TEdit : public TCustomEdit {
public:
    using TCustomEdit::TCustomEdit;
};

class TMaskEdit : public TCustomEdit {
public:
    using TCustomEdit::TCustomEdit;
};

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* owner);

    // Each mutation raises one OnChange once the window exists.
    TStringList& Lines() { return FLines; }
    const TStringList& Lines() const { return FLines; }

    TNotifyEvent OnChange;

private:
    TStringList FLines;
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);

    TComboBoxStyle Style = TComboBoxStyle::csDropDown;
    TStringList& Items() { return FItems; }
    const TStringList& Items() const { return FItems; }
    int ItemIndex() const { return FItemIndex; }
    // An index outside the items gives -1; the text follows the selected item.
    void SetItemIndex(int index);
    // A drop-down list shows its selected item.
    std::string Text() const;
    void SetText(std::string_view text);

    // What a person does: select an item (OnSelect, then OnChange) or change the text of a
    // csDropDown box (OnChange).
    void UserSelect(int index);
    void UserSetText(std::string_view text);

    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;

private:
    TStringList FItems;
    int FItemIndex = -1;
    std::string FText;
};

// A check box or radio button: Checked with OnClick on every change.
class TButtonControl : public TWinControl {
public:
    using TWinControl::TWinControl;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string_view caption) { FCaption = std::string(caption); }
    std::string CaptionText() const override { return FCaption; }
    bool Checked() const { return FChecked; }
    virtual void SetChecked(bool checked);

    TNotifyEvent OnClick;

private:
    std::string FCaption;
    bool FChecked = false;
};

class TCheckBox : public TButtonControl {
public:
    explicit TCheckBox(TComponent* owner);
};

class TRadioButton : public TButtonControl {
public:
    explicit TRadioButton(TComponent* owner);
    // Checking it first unchecks the other radio buttons of the same parent.
    void SetChecked(bool checked) override;
};

} // namespace pw::vcl
