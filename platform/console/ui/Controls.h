// The visual classes of the class library as the console's dialogs use them, without
// drawing: controls with bounds, enabled and visible flags, colours and fonts, windowed
// controls with their children in z-order and a window-handle flag.
//
// The layer's choices, made once here (the dialogs depend on them):
// - Metrics: bsDialog frame: client = width - 6 by height - 28; tab sheet client: page
//   control width - 8 by height - 28; default sizes: edit 121x21, combo box 145x21, memo
//   185x89, check box 97x17, radio button 113x17, button 75x25, image 105x105, panel
//   185x41, page control 289x193. An AutoSize label is 6 px per character ('&' prefixes
//   excluded) wide and Size * 4 / 3 + 3 high; edit heights do not follow the font. The
//   default font is "MS Sans Serif" 8; a name that is not installed does not take.
// - Change events on writes by code: a control whose window exists (HandleNeeded, done
//   for every control of a form by ShowModal) reports every write of its value: an edit's
//   Text (also the same text again), each mutation of a memo's Lines, list-view items.
//   Before the window exists only check boxes and radio buttons report: their OnClick
//   follows every change of Checked, by code or by the user; checking a radio button
//   unchecks the other radio buttons of its parent, each with its OnClick.
// - Combo boxes report only what the user does: a selection raises OnSelect, then
//   OnChange; typing into a csDropDown box raises OnChange per change. So a wrapper may
//   hook either event of a selection.
// - Memo lines split at CR LF, LF or CR; a final break adds no line; Text ends each line
//   with CR LF. Comma text is the string list's: items separated by commas or blanks, a
//   double-quoted item may hold either, a final comma adds an empty item.
// - Message boxes: classic ones take the class library's order (Yes, No, OK, Cancel,
//   Abort, Retry, Ignore, All, NoToAll, YesToAll, Help), default OK, else Yes, else the
//   first, Escape Cancel, else No, else OK. Task dialogs (TaskDialogs.h) show OK, Yes, No,
//   Cancel, Retry, Close, OK alone when none is set, default OK when shown, else the first,
//   Escape and the close box IDCANCEL (2). From system version 6 on the console shows task
//   dialogs, before that classic boxes; the task dialog's icon follows the message type
//   (warning, error, otherwise information) and the request names the type.
// - Forms: Enter clicks the default button, Escape the cancel button (nothing when there is
//   none), the close box gives ModalResult 2; a person cannot click or edit a control that
//   is disabled or hidden, or whose parent is.
// - A windowed control that is destroyed leaves its children without a parent (their
//   owners free them).
#pragma once

#include "platform/console/vcl/Classes.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::vcl {

enum class TColor { clDefault, clWindow, clBtnFace };

// The fonts that a font name can take; tests change the list.
std::vector<std::string>& InstalledFonts();

class TFont {
public:
    const std::string& Name() const { return FName; }
    // A name that is not installed is not taken: Name stays as it was.
    void SetName(std::string_view name);
    int Size() const { return FSize; }
    void SetSize(int size);
    // Copies name and size without reporting a change.
    void AssignQuietly(const TFont& source);

    std::function<void()> OnChange;

private:
    std::string FName = "MS Sans Serif";
    int FSize = 8;
};

class TWinControl;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    // Moves the control to the end of parent's children (null: no parent).
    void SetParent(TWinControl* parent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int left) { SetBounds(left, FTop, FWidth, FHeight); }
    void SetTop(int top) { SetBounds(FLeft, top, FWidth, FHeight); }
    virtual void SetWidth(int width) { SetBounds(FLeft, FTop, width, FHeight); }
    virtual void SetHeight(int height) { SetBounds(FLeft, FTop, FWidth, height); }
    void SetBounds(int left, int top, int width, int height);
    virtual int ClientWidth() const { return FWidth; }
    virtual int ClientHeight() const { return FHeight; }

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled) { FEnabled = enabled; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool visible) { FVisible = visible; }
    // This control and every parent are enabled and visible: a person can reach it.
    bool IsReachable() const;

    TColor Color() const { return FColor; }
    void SetColor(TColor color) { FColor = color; }

    // The effective font: the parent's while ParentFont; writing it clears ParentFont.
    TFont& Font();
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool parentFont) { FParentFont = parentFont; }

    virtual bool IsWindowed() const { return false; }

    // The text a person reads on the control ("" for controls without one).
    virtual std::string CaptionText() const { return {}; }

protected:
    // After the bounds changed.
    virtual void Resized() {}

    bool FParentFont = true;
    TColor FColor = TColor::clDefault;

private:
    friend class TWinControl;
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FEnabled = true, FVisible = true;
    TFont FFont;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner) : TControl(owner) {}
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(static_cast<size_t>(index)); }

    bool HandleAllocated() const { return FHandleAllocated; }
    // Creates the window (a flag here): from now on writes of values raise change events.
    void HandleNeeded() { FHandleAllocated = true; }

    bool IsWindowed() const override { return true; }

private:
    friend class TControl;
    std::vector<TControl*> FControls;
    bool FHandleAllocated = false;
};

// Every windowed control below control, children before their parents, then control.
void AllocateHandles(TWinControl& control);

// The class library's "virtual constructor" by a dialog definition's type name, compared
// without case: "edit", "memo", "dropdown", "checkbox", "radiobutton"; null for others.
TControl* CreateControlByClass(std::string_view typeName, TComponent* owner);

// Every component below owner, depth first, each before the components it owns, in
// ownership order (owner excluded).
void ForEachOwned(TComponent& owner, const std::function<void(TComponent&)>& visit);

} // namespace pw::vcl
