/*
 * Keeps RGBA pictures in two process-wide tables, one for bitmaps and one for icons, each keyed by
 * the picture's own heap address, which is also the handle given out. Every public function takes
 * the table mutex, looks the handle up and works on the picture inside that lock. A PNG comes in
 * through DecodePng, which checks the declared size against libpng's header and against
 * CanHoldPicture before any pixels are allocated, and goes out through EncodePng's two-pass write.
 * Allocation failures are caught and returned as null handles or empty results. Since the two maps
 * are separate, a bitmap handle is unknown to the icon functions and the reverse.
 */
#include "platform/console/runtime/Gdi.h"

#include <png.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pw::rt {

using namespace pw::com;

namespace {

// Far above any picture of the console; bounds what a damaged PNG can make us allocate.
constexpr int kMaxSide = 16384;

struct TPicture {
    int width;
    int height;
    std::vector<uint8_t> rgba; // rows from the top, 4 bytes a pixel

    // Byte offset of pixel (x, y). With width 10, pixel (3, 2) starts at (2 * 10 + 3) * 4 = 92.
    // The multiply is done in size_t, so a large picture cannot overflow int.
    uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Owns every live picture. Erasing an entry destroys its picture, so the handle then finds
// nothing.
struct TGdiTable {
    std::mutex lock;
    std::unordered_map<const void*, std::unique_ptr<TPicture>> bitmaps;
    std::unordered_map<const void*, std::unique_ptr<TPicture>> icons;
};

// Allocated once and never destroyed, so the table stays valid even while other static objects are
// being destroyed.
TGdiTable& Gdi() {
    static TGdiTable* table = new TGdiTable;
    return *table;
}

bool ValidSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}

// Zero-filled pixels are transparent black. At the largest side, 16384 x 16384 x 4 bytes is 1 GiB,
// which is why the size is checked before the buffer is assigned.
std::unique_ptr<TPicture> NewPicture(int width, int height) {
    if (!ValidSize(width, height))
        return nullptr;
    auto picture = std::make_unique<TPicture>();
    picture->width = width;
    picture->height = height;
    picture->rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    return picture;
}

// Reads four bytes at `at`, most significant first; the caller must ensure at + 4 <= size. The
// bytes 00 00 00 0D give 13.
uint32_t BigEndian32(std::string_view bytes, size_t at) {
    auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Whether the image data chunks (IDAT) of png can hold the picture its header declares.
// Inflated, that data holds every row's filter byte and pixels: (width x channels x depth
// + 7) / 8 + 1 bytes a row, height rows (an interlaced picture: at least its pixels' bits),
// and deflate makes at most 1032 bytes of one. A picture its data cannot hold is refused
// before its pixels are allocated, whatever else the file holds (text chunks, say).
bool CanHoldPicture(std::string_view png) {
    constexpr uint64_t kMaxInflation = 1032;
    constexpr size_t kSignature = 8;
    constexpr size_t kHeader = 13;
    // The chunk after the signature is the header: length, "IHDR", its 13 bytes.
    if (png.size() < kSignature + 8 + kHeader || png.substr(kSignature + 4, 4) != "IHDR" ||
        BigEndian32(png, kSignature) != kHeader)
        return false;
    const std::string_view header = png.substr(kSignature + 8, kHeader);
    const uint64_t width = BigEndian32(header, 0);
    const uint64_t height = BigEndian32(header, 4);
    const uint64_t depth = static_cast<uint8_t>(header[8]);
    const bool interlaced = header[12] != 0;
    // Each side is bounded here, and the depth byte is at most 255, so every product below fits in
    // 64 bits.
    if (width > kMaxSide || height > kMaxSide)
        return false;
    uint64_t channels = 0;
    switch (static_cast<uint8_t>(header[9])) {
    case 0: // grey
    case 3: // palette
        channels = 1;
        break;
    case 2: // RGB
        channels = 3;
        break;
    case 4: // grey and alpha
        channels = 2;
        break;
    case 6: // RGBA
        channels = 4;
        break;
    default:
        return false;
    }
    const uint64_t bits = width * channels * depth;
    // For a 100 x 100 RGBA picture of depth 8 that is not interlaced: bits = 3200, and a row is
    // 400 + 1 bytes, so least = 40100. The IDAT chunks must then total at least 39 bytes, because
    // 39 x 1032 >= 40100.
    const uint64_t least = interlaced ? (bits * height + 7) / 8 : ((bits + 7) / 8 + 1) * height;
    // The image data chunks, as far as the file holds whole chunks: length, type, data, CRC.
    uint64_t imageData = 0;
    // at never passes the end, because a chunk is only stepped over when its length fits the bytes
    // that remain. So the subtraction cannot wrap.
    for (size_t at = kSignature; png.size() - at >= 12;) {
        const uint64_t length = BigEndian32(png, at);
        // A chunk whose declared length runs past the end of the file ends the count, so a
        // truncated tail adds nothing.
        if (length > png.size() - at - 12)
            break;
        const std::string_view type = png.substr(at + 4, 4);
        if (type == "IDAT")
            imageData += length;
        if (type == "IEND")
            break;
        at += static_cast<size_t>(length) + 12;
    }
    return least <= imageData * kMaxInflation;
}

std::unique_ptr<TPicture> DecodePng(std::string_view png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return nullptr;
    // Clamping to kMaxSide + 1 before the cast stops a huge png_uint_32 from wrapping to a small
    // or negative int. Any side above 16384 becomes 16385 and fails.
    if (!ValidSize(static_cast<int>(std::min<png_uint_32>(image.width, kMaxSide + 1)),
                   static_cast<int>(std::min<png_uint_32>(image.height, kMaxSide + 1))) ||
        !CanHoldPicture(png)) {
        png_image_free(&image);
        return nullptr;
    }
    // Asks libpng to convert every colour type to 4 bytes a pixel, which is TPicture's layout. A
    // row stride of 0 lets libpng use width * 4.
    image.format = PNG_FORMAT_RGBA;
    std::unique_ptr<TPicture> picture =
        NewPicture(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!picture || !png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return picture;
}

std::optional<std::string> EncodePng(const TPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first pass has no buffer and only reports the size needed in `size`.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr))
        return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgba.data(), 0, nullptr))
        return std::nullopt;
    // The second pass sets `size` to the bytes actually written, so the string is cut to that
    // length.
    out.resize(size);
    return out;
}

// Callers must hold the table lock. A null picture stores nothing and gives a null handle.
// Otherwise the handle is the picture's address, and no other live picture can share it.
template <class Handle>
Handle Keep(std::unordered_map<const void*, std::unique_ptr<TPicture>>& table,
            std::unique_ptr<TPicture> picture) {
    if (!picture)
        return nullptr;
    const void* key = picture.get();
    table.emplace(key, std::move(picture));
    return reinterpret_cast<Handle>(const_cast<void*>(key));
}

// Null for an unknown handle, including a null one.
TPicture* Find(std::unordered_map<const void*, std::unique_ptr<TPicture>>& table,
               const void* handle) {
    auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second.get();
}

HBITMAP KeepBitmap(std::unique_ptr<TPicture> picture) {
    TGdiTable& gdi = Gdi();
    std::lock_guard guard(gdi.lock);
    return Keep<HBITMAP>(gdi.bitmaps, std::move(picture));
}

// The rectangle clipped to the picture, as [x0, x1) x [y0, y1); false when empty.
bool Clip(const TPicture& picture, const RECT& rect, int& x0, int& y0, int& x1, int& y1) {
    // Example: rect (-5, 2)-(20, 8) on a 10 x 10 picture gives x in [0, 10) and y in [2, 8). A
    // rect whose right is at or before its left comes out empty.
    x0 = std::max<LONG>(rect.left, 0);
    y0 = std::max<LONG>(rect.top, 0);
    x1 = std::min<LONG>(rect.right, picture.width);
    y1 = std::min<LONG>(rect.bottom, picture.height);
    return x0 < x1 && y0 < y1;
}

// Source over destination, straight (not premultiplied) alpha.
void Blend(uint8_t* dst, const uint8_t* src) {
    unsigned sa = src[3];
    if (sa == 0)
        return;
    unsigned da = dst[3];
    // Both alphas are 0..255, so every sum below stays within about 33 million and fits unsigned.
    // Example: source (255, 0, 0, 128) over opaque blue (0, 0, 255, 255) gives outA255 = 65025,
    // red 128, blue 127 and alpha 255.
    unsigned outA255 = sa * 255 + da * (255 - sa); // alpha times 255
    if (outA255 == 0)
        return;
    for (int c = 0; c < 3; ++c) {
        unsigned value = (src[c] * sa * 255 + dst[c] * da * (255 - sa) + outA255 / 2) / outA255;
        dst[c] = static_cast<uint8_t>(value);
    }
    dst[3] = static_cast<uint8_t>((outA255 + 127) / 255);
}

template <class Fn>
auto WithBitmap(HBITMAP bitmap, Fn fn) {
    TGdiTable& gdi = Gdi();
    std::lock_guard guard(gdi.lock);
    return fn(Find(gdi.bitmaps, bitmap));
}

} // namespace

HBITMAP CreateBitmap(int width, int height) {
    try {
        // A null picture from a bad size becomes a null handle. A bad_alloc from the allocation or
        // the map insert is caught below.
        return KeepBitmap(NewPicture(width, height));
    } catch (...) {
        return nullptr;
    }
}

HBITMAP CreateBitmapFromRgba(int width, int height, const uint8_t* rgba, size_t size) {
    // ValidSize runs first, so the size product is computed only for positive sides of at most
    // 16384, where it fits size_t.
    if (!rgba || !ValidSize(width, height) || size != static_cast<size_t>(width) * height * 4)
        return nullptr;
    try {
        std::unique_ptr<TPicture> picture = NewPicture(width, height);
        std::copy(rgba, rgba + size, picture->rgba.begin());
        return KeepBitmap(std::move(picture));
    } catch (...) {
        return nullptr;
    }
}

HBITMAP CreateBitmapFromPng(std::string_view png) {
    try {
        return KeepBitmap(DecodePng(png));
    } catch (...) {
        return nullptr;
    }
}

HBITMAP CopyBitmap(HBITMAP bitmap) {
    try {
        TGdiTable& gdi = Gdi();
        std::lock_guard guard(gdi.lock);
        TPicture* picture = Find(gdi.bitmaps, bitmap);
        if (!picture)
            return nullptr;
        // Keep is called directly rather than through KeepBitmap, because KeepBitmap would lock
        // the mutex a second time.
        return Keep<HBITMAP>(gdi.bitmaps, std::make_unique<TPicture>(*picture));
    } catch (...) {
        return nullptr;
    }
}

BOOL FillRect(HBITMAP bitmap, const RECT& rect, COLORREF colour) {
    return WithBitmap(bitmap, [&](TPicture* picture) {
        if (!picture)
            return FALSE;
        int x0, y0, x1, y1;
        if (!Clip(*picture, rect, x0, y0, x1, y1))
            return TRUE;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* pixel = picture->At(x, y);
                // COLORREF is 0x00BBGGRR, so red is the low byte. 0x0000FF00 becomes the pixel (0,
                // 255, 0, 255).
                pixel[0] = static_cast<uint8_t>(colour & 0xFF);
                pixel[1] = static_cast<uint8_t>((colour >> 8) & 0xFF);
                pixel[2] = static_cast<uint8_t>((colour >> 16) & 0xFF);
                pixel[3] = 0xFF;
            }
        return TRUE;
    });
}

BOOL StretchDraw(HBITMAP dst, const RECT& rect, HBITMAP src) {
    TGdiTable& gdi = Gdi();
    std::lock_guard guard(gdi.lock);
    TPicture* target = Find(gdi.bitmaps, dst);
    TPicture* source = Find(gdi.bitmaps, src);
    if (!target || !source)
        return FALSE;
    // The differences are taken in 64 bits, so extreme LONG coordinates cannot overflow.
    int64_t width = static_cast<int64_t>(rect.right) - rect.left;
    int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
    if (width <= 0 || height <= 0)
        return TRUE;
    // Drawing a bitmap onto itself reads a copy.
    TPicture copy = target == source ? *source : TPicture{};
    const TPicture& from = target == source ? copy : *source;
    int x0, y0, x1, y1;
    if (!Clip(*target, rect, x0, y0, x1, y1))
        return TRUE;
    for (int y = y0; y < y1; ++y) {
        int sy = static_cast<int>((y - rect.top) * from.height / height);
        for (int x = x0; x < x1; ++x) {
            // x lies in [rect.left, rect.right), so sx lies in [0, from.width). Example: with left
            // 10, width 20 and a 10-pixel-wide source, x = 15 gives 5 * 10 / 20 = 2.
            int sx = static_cast<int>((x - rect.left) * from.width / width);
            Blend(target->At(x, y), &from.rgba[(static_cast<size_t>(sy) * from.width + sx) * 4]);
        }
    }
    return TRUE;
}

COLORREF GetPixel(HBITMAP bitmap, int x, int y) {
    return WithBitmap(bitmap, [&](TPicture* picture) {
        if (!picture || x < 0 || y < 0 || x >= picture->width || y >= picture->height)
            return CLR_INVALID;
        const uint8_t* pixel = picture->At(x, y);
        // The alpha is dropped; GetPixelAlpha reads it.
        return RGB(pixel[0], pixel[1], pixel[2]);
    });
}

int GetPixelAlpha(HBITMAP bitmap, int x, int y) {
    return WithBitmap(bitmap, [&](TPicture* picture) {
        if (!picture || x < 0 || y < 0 || x >= picture->width || y >= picture->height)
            return -1;
        return static_cast<int>(picture->At(x, y)[3]);
    });
}

BOOL BitmapSize(HBITMAP bitmap, int* width, int* height) {
    return WithBitmap(bitmap, [&](TPicture* picture) {
        if (!picture)
            return FALSE;
        // Either out pointer may be null, and then that value is not written.
        if (width)
            *width = picture->width;
        if (height)
            *height = picture->height;
        return TRUE;
    });
}

std::vector<uint8_t> BitmapRgba(HBITMAP bitmap) {
    try {
        return WithBitmap(bitmap, [&](TPicture* picture) {
            // The pixels are copied under the lock. A bad_alloc from that copy gives an empty
            // vector, the same result as for an unknown handle.
            return picture ? picture->rgba : std::vector<uint8_t>{};
        });
    } catch (...) {
        return {};
    }
}

std::optional<std::string> BitmapToPng(HBITMAP bitmap) {
    try {
        return WithBitmap(bitmap, [&](TPicture* picture) -> std::optional<std::string> {
            if (!picture)
                return std::nullopt;
            // Encoding runs with the lock held, so other calls here wait until it finishes.
            return EncodePng(*picture);
        });
    } catch (...) {
        return std::nullopt;
    }
}

BOOL DeleteObject(HBITMAP bitmap) {
    TGdiTable& gdi = Gdi();
    std::lock_guard guard(gdi.lock);
    return gdi.bitmaps.erase(bitmap) ? TRUE : FALSE;
}

HICON CreateIconFromPng(std::string_view png) {
    try {
        // The PNG is decoded before the lock is taken, so other calls are not held up while it is
        // read.
        std::unique_ptr<TPicture> picture = DecodePng(png);
        TGdiTable& gdi = Gdi();
        std::lock_guard guard(gdi.lock);
        return Keep<HICON>(gdi.icons, std::move(picture));
    } catch (...) {
        return nullptr;
    }
}

HBITMAP IconToBitmap(HICON icon) {
    try {
        TGdiTable& gdi = Gdi();
        std::lock_guard guard(gdi.lock);
        TPicture* picture = Find(gdi.icons, icon);
        if (!picture)
            return nullptr;
        // The icon is left as it is. The new bitmap and the icon must each be freed on their own.
        return Keep<HBITMAP>(gdi.bitmaps, std::make_unique<TPicture>(*picture));
    } catch (...) {
        return nullptr;
    }
}

BOOL DestroyIcon(HICON icon) {
    TGdiTable& gdi = Gdi();
    std::lock_guard guard(gdi.lock);
    return gdi.icons.erase(icon) ? TRUE : FALSE;
}

HICON LoadIcon(HINSTANCE module, std::string_view name) {
    std::optional<std::string_view> bytes = res::Find(module, res::RT_GROUP_ICON, name);
    // The resource bytes are decoded as a PNG. The result is null when the resource is absent or
    // does not decode.
    return bytes ? CreateIconFromPng(*bytes) : nullptr;
}

HBITMAP LoadBitmap(HINSTANCE module, uint16_t id) {
    std::optional<std::string_view> bytes = res::Find(module, res::RT_BITMAP, id);
    return bytes ? CreateBitmapFromPng(*bytes) : nullptr;
}

// Bitmaps and icons are counted together.
size_t GdiLiveCount() {
    TGdiTable& gdi = Gdi();
    std::lock_guard guard(gdi.lock);
    return gdi.bitmaps.size() + gdi.icons.size();
}

} // namespace pw::rt
