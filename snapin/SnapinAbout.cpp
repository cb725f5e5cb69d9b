/*
 * Answers the console's about queries for a snap-in. The text queries read the description,
 * provider and version from a snap-in data object made on first use by the deriving class. The
 * image queries load the module's icon or copy the root scope item's images from that data.
 */
#include "snapin/SnapinAbout.h"

#include "platform/console/runtime/Runtime.h"

namespace pw::snapin {

using namespace pw::com;

TSnapinData* TSnapinAbout::EnsureSnapinData() {
    // CreateSnapinData runs again on a later call only if it returned null.
    if (FSnapinData == nullptr)
        FSnapinData = CreateSnapinData();
    return FSnapinData;
}

HRESULT TSnapinAbout::VersionText(LPOLESTR* text, std::string (TSnapinData::*getter)() const) {
    if (text == nullptr)
        return E_POINTER;
    *text = nullptr;
    return ComBoundary([&]() -> HRESULT {
        *text = TaskMemString((EnsureSnapinData()->*getter)());
        return S_OK;
    });
}

HRESULT TSnapinAbout::GetSnapinDescription(LPOLESTR* text) {
    return VersionText(text, &TSnapinData::GetFileDescription);
}

HRESULT TSnapinAbout::GetProvider(LPOLESTR* text) {
    return VersionText(text, &TSnapinData::GetCompanyName);
}

HRESULT TSnapinAbout::GetSnapinVersion(LPOLESTR* text) {
    return VersionText(text, &TSnapinData::GetFileVersion);
}

HRESULT TSnapinAbout::GetSnapinImage(HICON* icon) {
    if (icon == nullptr)
        return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        HICON loaded = rt::LoadIcon(res::ThisModule(), "SNAPINICON");
        // Without the icon resource the result is S_FALSE and *icon is not written.
        if (loaded == nullptr)
            return S_FALSE;
        *icon = loaded;
        return S_OK;
    });
}

HRESULT TSnapinAbout::GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large,
                                           COLORREF* mask) {
    if (small == nullptr || smallOpen == nullptr || large == nullptr || mask == nullptr)
        return E_POINTER;
    *small = *smallOpen = *large = nullptr;
    *mask = 0x00EBEA7B;
    return ComBoundary([&]() -> HRESULT {
        TSnapinData* data = EnsureSnapinData();
        TScopeItem* root = data->ScopeItem();
        auto copyOf = [](TImageList* list, int index) -> HBITMAP {
            // A missing list or an index out of range gives null for that bitmap rather than
            // failing the call.
            if (list == nullptr || index < 0 || index >= list->Count())
                return nullptr;
            return rt::CopyBitmap(list->Image(index));
        };
        *small = copyOf(data->ScopeSmallImages(), root->ImageIndex());
        *smallOpen = copyOf(data->ScopeSmallImages(), root->OpenImageIndex);
        *large = copyOf(data->ScopeLargeImages(), root->ImageIndex());
        // Only the large image has a fallback from the module's resources; the small ones stay
        // null.
        if (*large == nullptr)
            *large = rt::LoadBitmap(res::ThisModule(), 2);
        return S_OK;
    });
}

} // namespace pw::snapin
