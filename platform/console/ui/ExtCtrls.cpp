/*
 * Gives panels and images their default bounds. An image owns a single runtime bitmap: Canvas
 * makes or replaces it, and the destructor deletes it.
 */
#include "platform/console/ui/ExtCtrls.h"

#include "platform/console/runtime/Gdi.h"

namespace pw::vcl {

using namespace pw::com;

TPanel::TPanel(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, kPanelWidth, kPanelHeight);
    FColor = TColor::clBtnFace;
}

TImage::TImage(TComponent* owner) : TControl(owner) {
    SetBounds(0, 0, kImageWidth, kImageHeight);
}

TImage::~TImage() {
    if (FCanvas)
        rt::DeleteObject(FCanvas);
}

// The bitmap is reused only while BitmapSize succeeds and matches the current bounds. For example,
// after SetWidth(120) on a 105x105 image, the old bitmap is freed and a 120x105 one is made.
HBITMAP TImage::Canvas() {
    int width = 0, height = 0;
    if (FCanvas && rt::BitmapSize(FCanvas, &width, &height) && width == Width() &&
        height == Height())
        return FCanvas;
    if (FCanvas)
        rt::DeleteObject(FCanvas);
    FCanvas = rt::CreateBitmap(Width(), Height());
    return FCanvas;
}

} // namespace pw::vcl
