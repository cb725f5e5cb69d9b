// The pictures behind the gateway console's icon names, as the build embeds them (this test
// program carries the same files as the module): a PNG of each size with an alpha channel,
// and a shape of its own for each name, so that no two icons look alike.
#include "platform/console/runtime/Gdi.h"
#include "platform/resources/ModuleResources.h"
#include "portdesk/GatewayIconLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pw::portdesk {

using namespace pw::snapin;
namespace {

constexpr int kSizes[] = {16, 32, 48};

// The names the console loads, in the loader's own list.
std::vector<std::string> GatewayIconNames() {
    TIconResourceLibrary icons(nullptr);
    LoadGatewayIcons(icons);
    std::vector<std::string> names;
    for (int i = 0; i < icons.Names().Count(); ++i)
        names.push_back(icons.Names()[i]);
    return names;
}

std::string_view Picture(const std::string& name, int size) {
    std::string resource = "ICON_" + name + "_" + std::to_string(size);
    auto png = res::Find(res::ThisModule(), res::RT_RCDATA, resource);
    return png ? *png : std::string_view();
}

uint32_t BigEndian(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The picture's shape: which pixels are more than half opaque.
std::vector<bool> Shape(std::string_view png) {
    com::HBITMAP bitmap = rt::CreateBitmapFromPng(png);
    std::vector<uint8_t> rgba = rt::BitmapRgba(bitmap);
    rt::DeleteObject(bitmap);
    std::vector<bool> shape;
    for (size_t i = 3; i < rgba.size(); i += 4)
        shape.push_back(rgba[i] > 127);
    return shape;
}

TEST(GatewayIconPictures, EachIsAnRgbaPngOfItsSizeThatUsesItsAlpha) {
    std::vector<std::string> names = GatewayIconNames();
    ASSERT_EQ(names.size(), 9u);
    for (const std::string& name : names)
        for (int size : kSizes) {
            SCOPED_TRACE(name + " " + std::to_string(size));
            std::string_view png = Picture(name, size);
            ASSERT_GT(png.size(), 33u) << "no picture";
            ASSERT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
            ASSERT_EQ(png.substr(12, 4), "IHDR");
            EXPECT_EQ(BigEndian(png, 16), static_cast<uint32_t>(size)) << "width";
            EXPECT_EQ(BigEndian(png, 20), static_cast<uint32_t>(size)) << "height";
            EXPECT_EQ(png[24], 8) << "bit depth";
            EXPECT_EQ(png[25], 6) << "colour type: RGB with alpha";
            // A picture on a transparent ground, not a filled square.
            std::vector<bool> shape = Shape(png);
            ASSERT_EQ(shape.size(), static_cast<size_t>(size * size));
            EXPECT_FALSE(shape.front()) << "the top left corner is transparent";
            EXPECT_GT(std::count(shape.begin(), shape.end(), true), size * size / 8);
        }
}

// Colour or lettering alone does not tell icons apart at a glance: each picture differs
// from every other in its shape, in at least a twentieth of its pixels.
TEST(GatewayIconPictures, NoTwoNamesShareAShape) {
    std::vector<std::string> names = GatewayIconNames();
    for (int size : kSizes)
        for (size_t a = 0; a < names.size(); ++a)
            for (size_t b = a + 1; b < names.size(); ++b) {
                SCOPED_TRACE(names[a] + " and " + names[b] + " at " + std::to_string(size));
                std::vector<bool> first = Shape(Picture(names[a], size));
                std::vector<bool> second = Shape(Picture(names[b], size));
                ASSERT_EQ(first.size(), second.size());
                int differing = 0;
                for (size_t i = 0; i < first.size(); ++i)
                    differing += first[i] != second[i];
                EXPECT_GE(differing, size * size / 20);
            }
}

} // namespace
} // namespace pw::portdesk
