// pwicons: the build-time maker of the console's icons.
//   pwicons --out DIR NAME:SIZE[=FILE]...
// writes, for each argument, DIR/NAME_SIZE.png. With FILE (a picture of an icon theme, a
// PNG of SIZE by SIZE pixels) it is that picture again as 8-bit RGBA, whatever form the
// theme stores it in; a picture of another size, or one that does not decode, fails the
// build. Without FILE it is a rounded square of SIZE pixels in a colour derived from the
// name, with the name's initials in white and transparent corners: the stand-in pictures
// of the test modules. The same arguments always give the same bytes, so no picture is
// kept in the source tree.
#include "platform/console/runtime/Gdi.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pw::com;

constexpr int kMinSize = 8;
constexpr int kMaxSize = 256;
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;

// 3x5 glyphs, one row a string, '#' a set pixel: A-Z then 0-9.
constexpr const char* kGlyphs[36][kGlyphHeight] = {
    {".#.", "#.#", "###", "#.#", "#.#"}, {"##.", "#.#", "##.", "#.#", "##."},
    {".##", "#..", "#..", "#..", ".##"}, {"##.", "#.#", "#.#", "#.#", "##."},
    {"###", "#..", "##.", "#..", "###"}, {"###", "#..", "##.", "#..", "#.."},
    {".##", "#..", "#.#", "#.#", ".##"}, {"#.#", "#.#", "###", "#.#", "#.#"},
    {"###", ".#.", ".#.", ".#.", "###"}, {"..#", "..#", "..#", "#.#", ".#."},
    {"#.#", "#.#", "##.", "#.#", "#.#"}, {"#..", "#..", "#..", "#..", "###"},
    {"#.#", "###", "###", "#.#", "#.#"}, {"##.", "#.#", "#.#", "#.#", "#.#"},
    {".#.", "#.#", "#.#", "#.#", ".#."}, {"##.", "#.#", "##.", "#..", "#.."},
    {".#.", "#.#", "#.#", "##.", ".##"}, {"##.", "#.#", "##.", "#.#", "#.#"},
    {".##", "#..", ".#.", "..#", "##."}, {"###", ".#.", ".#.", ".#.", ".#."},
    {"#.#", "#.#", "#.#", "#.#", "###"}, {"#.#", "#.#", "#.#", "#.#", ".#."},
    {"#.#", "#.#", "###", "###", "#.#"}, {"#.#", "#.#", ".#.", "#.#", "#.#"},
    {"#.#", "#.#", ".#.", ".#.", ".#."}, {"###", "..#", ".#.", "#..", "###"},
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"##.", "..#", ".#.", "#..", "###"}, {"##.", "..#", ".#.", "..#", "##."},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "##.", "..#", "##."},
    {".##", "#..", "###", "#.#", "###"}, {"###", "..#", ".#.", ".#.", ".#."},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "##."},
};

int GlyphIndex(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '0' && c <= '9')
        return 26 + (c - '0');
    return -1;
}

// Up to two initials: the first letter or digit, then the first one after a separator or
// at a lower-to-upper change, else the next one.
std::string Initials(std::string_view name) {
    std::string out;
    size_t second = std::string_view::npos;
    size_t first = std::string_view::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            continue;
        if (first == std::string_view::npos) {
            first = i;
            continue;
        }
        bool afterSeparator = !std::isalnum(static_cast<unsigned char>(name[i - 1]));
        bool camel = std::islower(static_cast<unsigned char>(name[i - 1])) &&
                     std::isupper(static_cast<unsigned char>(name[i]));
        if (afterSeparator || camel) {
            second = i;
            break;
        }
        if (second == std::string_view::npos && i == first + 1)
            second = i;
    }
    for (size_t at : {first, second})
        if (at != std::string_view::npos)
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[at])));
    return out;
}

// FNV-1a over the name: the same name, the same colour.
uint32_t NameHash(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

COLORREF NameColour(std::string_view name) {
    // A hue from the hash at fixed saturation and value, so every colour is dark enough
    // for white initials.
    int hue = static_cast<int>(NameHash(name) % 360);
    int sector = hue / 60;
    double f = (hue % 60) / 60.0;
    const double v = 0.72, s = 0.6;
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (sector) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
    return RGB(static_cast<BYTE>(r * 255), static_cast<BYTE>(g * 255), static_cast<BYTE>(b * 255));
}

void Fill(HBITMAP bitmap, int x, int y, int w, int h, COLORREF colour) {
    RECT rect{x, y, x + w, y + h};
    pw::rt::FillRect(bitmap, rect, colour);
}

HBITMAP DrawIcon(std::string_view name, int size) {
    HBITMAP bitmap = pw::rt::CreateBitmap(size, size);
    if (!bitmap)
        return nullptr;
    // The rounded square: each row inset by how far the corner circle reaches.
    int radius = std::max(2, size / 5);
    COLORREF colour = NameColour(name);
    for (int y = 0; y < size; ++y) {
        int dy = y < radius ? radius - y : (y >= size - radius ? y - (size - radius - 1) : 0);
        int inset = 0;
        while (inset < radius && (radius - inset) * (radius - inset) + dy * dy > radius * radius)
            ++inset;
        if (dy == 0)
            inset = 0;
        Fill(bitmap, inset, y, size - 2 * inset, 1, colour);
    }
    std::string initials = Initials(name);
    int count = static_cast<int>(initials.size());
    if (count == 0)
        return bitmap;
    int scale = std::max(1, size / 16);
    int textWidth = (count * kGlyphWidth + (count - 1)) * scale;
    int left = (size - textWidth) / 2;
    int top = (size - kGlyphHeight * scale) / 2;
    for (int g = 0; g < count; ++g) {
        int index = GlyphIndex(initials[static_cast<size_t>(g)]);
        if (index < 0)
            continue;
        int glyphLeft = left + g * (kGlyphWidth + 1) * scale;
        for (int row = 0; row < kGlyphHeight; ++row)
            for (int col = 0; col < kGlyphWidth; ++col)
                if (kGlyphs[index][row][col] == '#')
                    Fill(bitmap, glyphLeft + col * scale, top + row * scale, scale, scale,
                         RGB(255, 255, 255));
    }
    return bitmap;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The theme's picture in file, which must be size by size pixels; null with a message
// on stderr otherwise.
HBITMAP TakeIcon(const std::string& file, int size) {
    std::optional<std::string> bytes = ReadFile(file);
    if (!bytes) {
        std::fprintf(stderr, "pwicons: cannot read %s\n", file.c_str());
        return nullptr;
    }
    HBITMAP bitmap = pw::rt::CreateBitmapFromPng(*bytes);
    int width = 0, height = 0;
    if (!bitmap || !pw::rt::BitmapSize(bitmap, &width, &height)) {
        std::fprintf(stderr, "pwicons: %s is not a PNG picture\n", file.c_str());
        pw::rt::DeleteObject(bitmap);
        return nullptr;
    }
    if (width != size || height != size) {
        std::fprintf(stderr, "pwicons: %s is %dx%d pixels, want %dx%d\n", file.c_str(), width,
                     height, size, size);
        pw::rt::DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int Usage() {
    std::fprintf(stderr, "usage: pwicons --out DIR NAME:SIZE[=FILE]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--out")
        return Usage();
    const std::string dir = args[1];
    for (size_t i = 2; i < args.size(); ++i) {
        size_t equals = args[i].find('=');
        const std::string arg = args[i].substr(0, equals);
        const std::string file = equals == std::string::npos ? "" : args[i].substr(equals + 1);
        size_t colon = arg.rfind(':');
        if (colon == std::string::npos || colon == 0)
            return Usage();
        std::string name = arg.substr(0, colon);
        int size = 0;
        try {
            size_t used = 0;
            size = std::stoi(arg.substr(colon + 1), &used);
            if (used != arg.size() - colon - 1)
                size = 0;
        } catch (...) {
            size = 0;
        }
        if (size < kMinSize || size > kMaxSize || name.find('/') != std::string::npos ||
            (equals != std::string::npos && file.empty())) {
            std::fprintf(stderr, "pwicons: bad icon %s (want NAME:SIZE[=FILE], size %d to %d)\n",
                         args[i].c_str(), kMinSize, kMaxSize);
            return 2;
        }
        HBITMAP bitmap = file.empty() ? DrawIcon(name, size) : TakeIcon(file, size);
        if (!bitmap && !file.empty())
            return 1;
        std::optional<std::string> png = bitmap ? pw::rt::BitmapToPng(bitmap) : std::nullopt;
        pw::rt::DeleteObject(bitmap);
        std::string path = dir + "/" + name + "_" + std::to_string(size) + ".png";
        if (!png || !WriteFile(path, *png)) {
            std::fprintf(stderr, "pwicons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
