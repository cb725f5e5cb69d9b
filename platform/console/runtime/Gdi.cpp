#include "platform/console/runtime/Gdi.h"

namespace pw::rt {

HBITMAP CreateBitmap(int width, int height) {
    return nullptr;
}
HBITMAP CreateBitmapFromRgba(int width, int height, const uint8_t* rgba, size_t size) {
    return nullptr;
}
HBITMAP CreateBitmapFromPng(std::string_view png) {
    return nullptr;
}
HBITMAP CopyBitmap(HBITMAP bitmap) {
    return nullptr;
}
BOOL FillRect(HBITMAP bitmap, const RECT& rect, COLORREF colour) {
    return FALSE;
}
BOOL StretchDraw(HBITMAP dst, const RECT& rect, HBITMAP src) {
    return FALSE;
}
COLORREF GetPixel(HBITMAP bitmap, int x, int y) {
    return CLR_INVALID;
}
int GetPixelAlpha(HBITMAP bitmap, int x, int y) {
    return -1;
}
BOOL BitmapSize(HBITMAP bitmap, int* width, int* height) {
    return FALSE;
}
std::vector<uint8_t> BitmapRgba(HBITMAP bitmap) {
    return {};
}
std::optional<std::string> BitmapToPng(HBITMAP bitmap) {
    return std::nullopt;
}
BOOL DeleteObject(HBITMAP bitmap) {
    return FALSE;
}
HICON CreateIconFromPng(std::string_view png) {
    return nullptr;
}
HBITMAP IconToBitmap(HICON icon) {
    return nullptr;
}
BOOL DestroyIcon(HICON icon) {
    return FALSE;
}
HICON LoadIcon(HINSTANCE module, std::string_view name) {
    return nullptr;
}
HBITMAP LoadBitmap(HINSTANCE module, uint16_t id) {
    return nullptr;
}
size_t GdiLiveCount() {
    return 0;
}

} // namespace pw::rt
