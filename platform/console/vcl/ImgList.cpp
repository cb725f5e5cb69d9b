/*
 * Keeps every image as the list's own bitmap of the list's width and height: Add draws a scaled
 * copy of the caller's bitmap, which stays the caller's, and AddPng decodes into a temporary
 * bitmap that it frees after adding. Delete, Clear and the destructor free the list's bitmaps.
 * Each change goes through Changed, which fires OnChange at once or, inside a
 * BeginUpdate/EndUpdate bracket, once when the outermost EndUpdate closes it.
 */
#include "platform/console/vcl/ImgList.h"

#include "platform/console/runtime/Gdi.h"

namespace pw::vcl {

using namespace pw::com;

TImageList::TImageList(TComponent* owner, int width, int height)
    : TComponent(owner), FWidth(width), FHeight(height) {}

TImageList::~TImageList() {
    for (HBITMAP image : FImages)
        rt::DeleteObject(image);
}

// Null, a bitmap whose size cannot be read or a failed copy returns -1 with nothing added and no
// OnChange. The source size only validates the bitmap; the copy always has the list's size.
int TImageList::Add(HBITMAP bitmap) {
    int width = 0;
    int height = 0;
    if (bitmap == nullptr || !rt::BitmapSize(bitmap, &width, &height))
        return -1;
    HBITMAP image = rt::CreateBitmap(FWidth, FHeight);
    if (image == nullptr)
        return -1;
    rt::StretchDraw(image, RECT{0, 0, FWidth, FHeight}, bitmap);
    FImages.push_back(image);
    Changed();
    return Count() - 1;
}

int TImageList::AddPng(std::string_view png) {
    HBITMAP decoded = rt::CreateBitmapFromPng(png);
    if (decoded == nullptr)
        return -1;
    int index = Add(decoded);
    // The decoded bitmap was only the source of Add's copy, so it is freed whether Add succeeded
    // or not.
    rt::DeleteObject(decoded);
    return index;
}

void TImageList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    rt::DeleteObject(FImages[static_cast<size_t>(index)]);
    FImages.erase(FImages.begin() + index);
    Changed();
}

void TImageList::Clear() {
    // An empty list returns here, so clearing nothing reports no change.
    if (FImages.empty())
        return;
    for (HBITMAP image : FImages)
        rt::DeleteObject(image);
    FImages.clear();
    Changed();
}

bool TImageList::GetBitmap(int index, HBITMAP dest) const {
    HBITMAP image = Image(index);
    int width = 0;
    int height = 0;
    // dest's own size sets the target: a 32x32 dest gets the 16x16 image scaled to fill all of it.
    if (image == nullptr || !rt::BitmapSize(dest, &width, &height))
        return false;
    return rt::StretchDraw(dest, RECT{0, 0, width, height}, image) != FALSE;
}

HBITMAP TImageList::Image(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return FImages[static_cast<size_t>(index)];
}

void TImageList::EndUpdate() {
    // An EndUpdate without a BeginUpdate does nothing; the report fires once, and only if
    // something changed during the bracket.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        Changed();
    }
}

void TImageList::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnChange)
        OnChange(this);
}

} // namespace pw::vcl
