// Panels and images. An image keeps a canvas (a runtime bitmap of its size, made on first
// use and freed with the image) and the name of the resource last drawn into it.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/ui/Controls.h"

#include <string>
#include <string_view>

namespace pw::vcl {

inline constexpr int kPanelWidth = 185, kPanelHeight = 41;
inline constexpr int kImageWidth = 105, kImageHeight = 105;

enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum class TPanelBorderStyle { bsNone, bsSingle };

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);

    TBevelCut BevelInner = TBevelCut::bvNone;
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    TPanelBorderStyle BorderStyle = TPanelBorderStyle::bsNone;
    bool ParentBackground = true;
};

class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    ~TImage() override;

    bool Transparent = false;
    // The picture, Width x Height (made anew when the size changed); null for a size below 1.
    com::HBITMAP Canvas();
    const std::string& DrawnResource() const { return FDrawnResource; }
    void SetDrawnResource(std::string_view name) { FDrawnResource = std::string(name); }

private:
    com::HBITMAP FCanvas = nullptr;
    std::string FDrawnResource;
};

} // namespace pw::vcl
