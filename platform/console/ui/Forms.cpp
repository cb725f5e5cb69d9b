/*
 * Gives the frame size for each border style, the default form, and the modal call. ShowModal
 * resets ModalResult, creates every window, fires OnActivate, hands the form to the modal driver,
 * then returns whatever ModalResult holds.
 */
#include "platform/console/ui/Forms.h"

#include "platform/console/ui/ModalDriver.h"
#include "platform/console/vcl/Dialogs.h"

namespace pw::vcl {

// Returns the frame width and height to subtract for the client area; for example, bsDialog on a
// 320x240 form leaves 314x212.
TFrameSize FrameSize(TFormBorderStyle style) {
    switch (style) {
    case TFormBorderStyle::bsNone:
        return {0, 0};
    case TFormBorderStyle::bsSingle:
        return {6, 25};
    case TFormBorderStyle::bsSizeable:
        return {16, 38};
    case TFormBorderStyle::bsDialog:
        return {6, 28};
    }
    return {0, 0};
}

TForm::TForm(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, 320, 240);
    FColor = TColor::clBtnFace;
    FParentFont = false;
}

int TForm::ShowModal() {
    ModalResult = mrNone;
    // Windows are created before OnActivate, so values written there already raise change events.
    AllocateHandles(*this);
    if (OnActivate)
        OnActivate(this);
    ModalDriver().RunForm(*this);
    return ModalResult;
}

// Close gives the same result as the close box: mrCancel.
void TForm::Close() {
    ModalResult = mrCancel;
}

} // namespace pw::vcl
