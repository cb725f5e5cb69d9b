// The console's icons: PNG pictures in the module's resources (RCDATA "ICON_<NAME>_16",
// "_32" and "_48"), loaded by name into a 16-pixel and a 32-pixel image list (one index
// means the same icon in both), a name-to-index table, and drawing the size that fits an
// image control. A missing picture raises; an entry appended before that stays in its list.
#pragma once

#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/vcl/Classes.h"
#include "platform/console/vcl/ImgList.h"

#include <string>
#include <string_view>

namespace pw::snapin {

class TIconResourceLibrary : public vcl::TComponent {
public:
    explicit TIconResourceLibrary(vcl::TComponent* owner);
    ~TIconResourceLibrary() override;

    vcl::TImageList& SmallImages() const { return *FSmallImages; }
    vcl::TImageList& LargeImages() const { return *FLargeImages; }
    // Sorted, without case; each name's object is its image index.
    const vcl::TStringList& Names() const { return *FNames; }

    // Both lists report their change once, at EndUpdate.
    void BeginUpdate();
    void EndUpdate();
    // Appends "ICON_<name>_16" to the small and "_32" to the large list and records the index.
    // Raises "Resource <name> not found".
    void Add(const std::string& name);
    // The index recorded for name (without case); 0 for a name never added.
    int IndexOf(std::string_view name) const;
    // Draws the picture whose size fits image's width over the whole image; Transparent on.
    void DrawResourceIcon(vcl::TImage& image, std::string_view name) const;

private:
    vcl::TImageList* FSmallImages;
    vcl::TImageList* FLargeImages;
    vcl::TStringList* FNames;
};

// "ICON_<NAME>_48" from 48 pixels up, "_32" from 32, else "_16"; the name upper-cased.
std::string IconResourceName(std::string_view name, int width);

} // namespace pw::snapin
