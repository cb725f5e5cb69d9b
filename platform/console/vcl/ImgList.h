// A list of equally sized images kept as runtime bitmaps (the list owns them); images come
// from bitmaps or PNG bytes and are drawn into a caller's bitmap.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/vcl/Classes.h"

#include <string_view>
#include <vector>

namespace pw::vcl {

class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* owner, int width = 16, int height = 16);
    ~TImageList() override;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return static_cast<int>(FImages.size()); }
    // A copy of bitmap scaled to the list's size; its index, or -1 for an unknown bitmap.
    int Add(com::HBITMAP bitmap);
    // The image from PNG bytes; -1 when they do not decode.
    int AddPng(std::string_view png);
    void Delete(int index);
    void Clear();
    // Draws image index over the whole of dest (scaled to its size, blended by alpha);
    // false for an index outside the list or an unknown dest.
    bool GetBitmap(int index, com::HBITMAP dest) const;
    // The image's own bitmap (owned by the list); null outside the list.
    com::HBITMAP Image(int index) const;

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    TNotifyEvent OnChange;

private:
    void Changed();

    int FWidth, FHeight;
    std::vector<com::HBITMAP> FImages;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

} // namespace pw::vcl
