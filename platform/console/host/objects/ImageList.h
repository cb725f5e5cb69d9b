// An image list of the console (IImageList): the scope pane's or a view's result pane's. The
// pixels are copied when the snap-in hands them over, cut into square cells.
#pragma once

#include "platform/console/host/objects/HostObject.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pw::host {

struct TImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

class TImageList final : public mmc::IImageList, public THostObject {
public:
    TImageList(IObjectHost* host, std::string name) : THostObject(host), FName(name) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT ImageListSetStrip(com::LONG_PTR* small, com::LONG_PTR* large, com::LONG start,
                                   com::COLORREF mask) override;

    const std::map<int, TImage>& Small() const { return FSmall; }
    const std::map<int, TImage>& Large() const { return FLarge; }
    com::COLORREF Mask() const { return FMask; }

private:
    std::string FName;
    std::map<int, TImage> FSmall, FLarge;
    com::COLORREF FMask = 0;
};

// Cuts a strip of square cells (or of cellWidth) out of bitmap into images from start on.
// The snap-in draws its pictures onto a ground of the mask colour: pixels of that colour
// become transparent, as in a masked image list. False when the bitmap is unknown.
bool CopyStrip(com::HBITMAP bitmap, int start, int cellWidth, int cellHeight, com::COLORREF mask,
               std::map<int, TImage>& images, int* count);

} // namespace pw::host
