/*
 * Copies the bitmaps a snap-in hands to an image list into RGBA images kept by index.
 * ImageListSetStrip passes each bitmap handle it gets to CopyStrip, which fills the small or the
 * large map. CopyStrip is also used by the toolbar. It reads the bitmap's size and pixels from the
 * runtime, copies each cell row by row, and clears pixels of the mask colour to all-zero bytes.
 * The calls run inside Serve, which handles the injected fault, the trace and any exception.
 */
#include "platform/console/host/objects/ImageList.h"

#include "platform/console/runtime/Runtime.h"

#include <algorithm>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

// Cells go to images at start, start + 1, and so on, replacing any image already at those indexes
// and leaving the others. On a false return neither images nor count has been touched.
bool CopyStrip(HBITMAP bitmap, int start, int cellWidth, int cellHeight, COLORREF mask,
               std::map<int, TImage>& images, int* count) {
    int width = 0, height = 0;
    // If the size cannot be read, the bitmap is refused before any pixel is read.
    if (!rt::BitmapSize(bitmap, &width, &height))
        return false;
    std::vector<uint8_t> rgba = rt::BitmapRgba(bitmap);
    // The pixel buffer must hold exactly four bytes per pixel. On a mismatch nothing is copied, so
    // images keeps what it had.
    if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return false;
    // A height of 0 or less, or one taller than the bitmap, takes the bitmap's full height. A
    // width of 0 or less then makes the cells square: a 64x16 strip gives four 16x16 cells.
    if (cellHeight <= 0 || cellHeight > height)
        cellHeight = height;
    if (cellWidth <= 0)
        cellWidth = cellHeight;
    // Integer division drops a partial cell at the right: a 70-wide strip of 16-wide cells gives 4
    // cells. A bitmap of height 0 leaves cellWidth at 0, and the guard gives 0 cells instead of
    // dividing by zero.
    int cells = cellWidth > 0 ? width / cellWidth : 0;
    for (int cell = 0; cell < cells; ++cell) {
        TImage image;
        image.width = cellWidth;
        image.height = cellHeight;
        image.rgba.reserve(static_cast<size_t>(cellWidth) * static_cast<size_t>(cellHeight) * 4);
        for (int y = 0; y < cellHeight; ++y) {
            // This is the byte offset of row y of this cell in the whole strip, (y * width + cell
            // * cellWidth) * 4. For cell 2 of 16-wide cells in a 64-wide strip, row 1 starts at
            // (64 + 32) * 4 = 384.
            size_t row = (static_cast<size_t>(y) * static_cast<size_t>(width) +
                          static_cast<size_t>(cell) * static_cast<size_t>(cellWidth)) *
                         4;
            image.rgba.insert(image.rgba.end(), rgba.begin() + static_cast<std::ptrdiff_t>(row),
                              rgba.begin() + static_cast<std::ptrdiff_t>(
                                                 row + static_cast<size_t>(cellWidth) * 4));
        }
        // Only the three colour bytes are compared, and the top byte of mask is dropped. A
        // matching pixel becomes 0 in all four bytes, its alpha included.
        for (size_t at = 0; at < image.rgba.size(); at += 4) {
            uint8_t* pixel = &image.rgba[at];
            if (RGB(pixel[0], pixel[1], pixel[2]) == (mask & 0x00FFFFFF))
                std::fill(pixel, pixel + 4, 0);
        }
        images[start + cell] = std::move(image);
    }
    *count = cells;
    return true;
}

HRESULT TImageList::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IImageList*>(this), iid, out);
}

// Either handle may be null and is then skipped, with its count printed as 0. A failed small strip
// returns before the large one is read. A failed large strip leaves the small images already
// stored. FMask changes only when every given strip was copied.
HRESULT TImageList::ImageListSetStrip(LONG_PTR* small, LONG_PTR* large, LONG start, COLORREF mask) {
    return Serve("IImageList.ImageListSetStrip", [&](std::string& args) {
        args = "start=" + std::to_string(start) + " mask=" + Hex32(mask);
        if (start < 0)
            return E_INVALIDARG;
        int smallCount = 0, largeCount = 0;
        // The handles arrive as pointers and are taken as bitmap handles as they stand.
        auto* smallBitmap = reinterpret_cast<HBITMAP>(small);
        auto* largeBitmap = reinterpret_cast<HBITMAP>(large);
        if (smallBitmap && !CopyStrip(smallBitmap, start, 0, 0, mask, FSmall, &smallCount))
            return E_INVALIDARG;
        if (largeBitmap && !CopyStrip(largeBitmap, start, 0, 0, mask, FLarge, &largeCount))
            return E_INVALIDARG;
        FMask = mask;
        FHost->Line(FName + " strip start=" + std::to_string(start) + " small=" +
                    std::to_string(smallCount) + " large=" + std::to_string(largeCount));
        return S_OK;
    });
}

} // namespace pw::host
