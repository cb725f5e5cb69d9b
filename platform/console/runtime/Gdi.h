// Bitmaps and icons: RGBA pictures in memory behind HBITMAP and HICON, PNG in and out,
// and a live-handle counter for the console's leak check. Colours are COLORREF
// (0x00BBGGRR); drawing blends source over destination by the source's alpha.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::rt {

// A transparent black bitmap; null for a size below 1 or above 16384.
PW_RT_API com::HBITMAP CreateBitmap(int width, int height);
// rgba: width * height * 4 bytes, rows from the top; null when the size does not fit.
PW_RT_API com::HBITMAP CreateBitmapFromRgba(int width, int height, const uint8_t* rgba,
                                            size_t size);
// A new bitmap from PNG bytes; null when they do not decode.
PW_RT_API com::HBITMAP CreateBitmapFromPng(std::string_view png);
PW_RT_API com::HBITMAP CopyBitmap(com::HBITMAP bitmap);
// Sets every pixel of rect (clipped) to the opaque colour.
PW_RT_API com::BOOL FillRect(com::HBITMAP bitmap, const com::RECT& rect, com::COLORREF colour);
// Draws src scaled to rect of dst (nearest neighbour, clipped), source over destination.
PW_RT_API com::BOOL StretchDraw(com::HBITMAP dst, const com::RECT& rect, com::HBITMAP src);
// The pixel's colour without its alpha; CLR_INVALID outside the bitmap.
PW_RT_API com::COLORREF GetPixel(com::HBITMAP bitmap, int x, int y);
// The pixel's alpha (0 transparent .. 255 opaque); -1 outside the bitmap.
PW_RT_API int GetPixelAlpha(com::HBITMAP bitmap, int x, int y);
PW_RT_API com::BOOL BitmapSize(com::HBITMAP bitmap, int* width, int* height);
// The pixels as RGBA bytes, rows from the top; empty for an unknown handle.
PW_RT_API std::vector<uint8_t> BitmapRgba(com::HBITMAP bitmap);
// The picture as PNG bytes; nothing for an unknown handle.
PW_RT_API std::optional<std::string> BitmapToPng(com::HBITMAP bitmap);
// FALSE for an unknown handle.
PW_RT_API com::BOOL DeleteObject(com::HBITMAP bitmap);

PW_RT_API com::HICON CreateIconFromPng(std::string_view png);
// A new bitmap with the icon's picture.
PW_RT_API com::HBITMAP IconToBitmap(com::HICON icon);
PW_RT_API com::BOOL DestroyIcon(com::HICON icon);

// The module's RT_GROUP_ICON resource of that name (a PNG) as a new icon, or null.
PW_RT_API com::HICON LoadIcon(com::HINSTANCE module, std::string_view name);
// The module's RT_BITMAP resource of that id (a PNG) as a new bitmap, or null.
PW_RT_API com::HBITMAP LoadBitmap(com::HINSTANCE module, uint16_t id);

// Live bitmaps and icons.
PW_RT_API size_t GdiLiveCount();

} // namespace pw::rt
