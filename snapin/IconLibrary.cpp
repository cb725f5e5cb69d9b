/*
 * Loads PNG icons from the module's RCDATA resources into two image lists kept in step, and draws
 * single icons into image controls. Add appends the small picture and then the large one, and
 * records the small list's last index in a sorted string list, stored in each name's object slot.
 * IndexOf reads that index back. If the large picture raises, the small entry stays in its list
 * and the name is not recorded.
 */
#include "snapin/IconLibrary.h"

#include "platform/base/Exception.h"
#include "platform/console/runtime/Gdi.h"
#include "platform/resources/ModuleResources.h"
#include "platform/text/TextCase.h"

namespace pw::snapin {

namespace {

using namespace pw::com;

std::string_view LoadResource(const std::string& name) {
    auto bytes = res::Find(res::ThisModule(), res::RT_RCDATA, name);
    if (!bytes)
        throw pw::Exception("Resource " + name + " not found");
    return *bytes;
}

// Appends an entry to list, then loads its picture: a picture that fails leaves the entry
// empty.
void AppendPicture(vcl::TImageList& list, const std::string& resourceName) {
    // An empty bitmap of the list's size is added first, so the new entry exists at Count() - 1
    // even if the picture below fails.
    HBITMAP empty = rt::CreateBitmap(list.Width(), list.Height());
    list.Add(empty);
    rt::DeleteObject(empty);
    std::string_view png = LoadResource(resourceName);
    HBITMAP picture = rt::CreateBitmapFromPng(png);
    if (!picture)
        throw pw::Exception("Resource " + resourceName + " is no PNG picture");
    // The picture is stretched over the whole new entry, so a PNG of a different size still fills
    // it.
    rt::StretchDraw(list.Image(list.Count() - 1), RECT{0, 0, list.Width(), list.Height()}, picture);
    rt::DeleteObject(picture);
}

} // namespace

TIconResourceLibrary::TIconResourceLibrary(vcl::TComponent* owner)
    : vcl::TComponent(owner), FSmallImages(new vcl::TImageList(this, 16, 16)),
      FLargeImages(new vcl::TImageList(this, 32, 32)), FNames(new vcl::TStringList) {
    // The list must be sorted for IndexOf's Find to work.
    FNames->SetSorted(true);
}

TIconResourceLibrary::~TIconResourceLibrary() {
    delete FSmallImages;
    delete FLargeImages;
    delete FNames;
}

void TIconResourceLibrary::BeginUpdate() {
    FSmallImages->BeginUpdate();
    FLargeImages->BeginUpdate();
}

void TIconResourceLibrary::EndUpdate() {
    FSmallImages->EndUpdate();
    FLargeImages->EndUpdate();
}

void TIconResourceLibrary::Add(const std::string& name) {
    AppendPicture(*FSmallImages, "ICON_" + name + "_16");
    AppendPicture(*FLargeImages, "ICON_" + name + "_32");
    // This is the small list's last index, and it matches the large list's only while both lists
    // have grown together.
    auto index = static_cast<intptr_t>(FSmallImages->Count() - 1);
    FNames->AddObject(name, reinterpret_cast<vcl::TObject*>(index));
}

int TIconResourceLibrary::IndexOf(std::string_view name) const {
    int at = 0;
    // A name never added answers 0, the same index as the first icon added.
    if (!FNames->Find(name, at))
        return 0;
    return static_cast<int>(reinterpret_cast<intptr_t>(FNames->Objects(at)));
}

std::string IconResourceName(std::string_view name, int width) {
    // The width picks the largest size that fits: 40 gives "32", 20 gives "16", and 64 gives "48".
    const char* size = width >= 48 ? "48" : width >= 32 ? "32" : "16";
    return "ICON_" + UpperCaseAnsi(name) + "_" + size;
}

void TIconResourceLibrary::DrawResourceIcon(vcl::TImage& image, std::string_view name) const {
    image.Transparent = true;
    std::string resourceName = IconResourceName(name, image.Width());
    HBITMAP picture = rt::CreateBitmapFromPng(LoadResource(resourceName));
    if (!picture)
        throw pw::Exception("Resource " + resourceName + " is no PNG picture");
    RECT whole{0, 0, image.Width(), image.Height()};
    rt::StretchDraw(image.Canvas(), whole, picture);
    rt::DeleteObject(picture);
    image.SetDrawnResource(resourceName);
}

} // namespace pw::snapin
