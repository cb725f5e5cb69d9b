#include "platform/console/host/model/ConsoleDump.h"

#include "platform/console/host/HostError.h"
#include "platform/console/host/HostText.h"
#include "platform/console/host/objects/Controlbar.h"
#include "platform/console/host/objects/ImageList.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/files/FileIO.h"

#include <algorithm>
#include <functional>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

namespace {

uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

std::string TConsoleDump::NodeLine(const TScopeNode& node) {
    std::string line = "#" + std::to_string(node.id) + " " + Quote(FNamespace.ScopeText(node.id)) +
                       " image=" + std::to_string(node.image) + "/" +
                       std::to_string(node.openImage);
    if (node.cChildren)
        line += " children=" + std::to_string(node.cChildren);
    if (node.open)
        line += " open";
    return line;
}

void TConsoleDump::DumpTree() {
    FNamespace.RequireSnapin();
    std::function<void(HSCOPEITEM, int)> dump = [&](HSCOPEITEM item, int depth) {
        const TScopeNode* node = FNamespace.Node(item);
        if (node == nullptr)
            return;
        FTranscript.Line(std::string(static_cast<size_t>(depth) * 2, ' ') + NodeLine(*node));
        std::vector<HSCOPEITEM> children = node->children;
        for (HSCOPEITEM child : children)
            dump(child, depth + 1);
    };
    dump(1, 0);
}

void TConsoleDump::DumpRows(int viewNumber) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    int columns = std::max<int>(1, static_cast<int>(view.columns.size()));
    int count = view.rows.Count();
    FTranscript.Line(ViewName(view.number) + " rows " + std::to_string(count) +
                     (view.rows.IsOwnerData() ? " owner-data" : ""));
    for (int i = 0; i < count; ++i) {
        TResultRow row = view.rows.RowAt(i);
        std::string line =
            ViewName(view.number) + " row " + std::to_string(i) + " id=" + std::to_string(row.id);
        if (row.scope) {
            if (std::optional<HSCOPEITEM> id = FNamespace.ItemOfScopeRow(view.shown, row.lParam))
                line += " scope=#" + std::to_string(*id);
        } else if (!view.rows.IsOwnerData()) {
            line += " param=" + FTranscript.ParamText(row.lParam);
        }
        TConsoleViews::TRowHead head = FViews.RowHead(view, i);
        line += " image=" + std::to_string(head.image) + " " + Quote(head.text);
        for (int c = 1; c < columns; ++c)
            line += " " + Quote(FViews.RowText(view, i, c));
        if (row.state & LVIS_SELECTED)
            line += " selected";
        FTranscript.Line(line);
    }
}

void TConsoleDump::DumpColumns(int viewNumber) {
    TView& view = FViews.View(viewNumber);
    FTranscript.Line(ViewName(view.number) + " columns " + std::to_string(view.columns.size()));
    for (size_t i = 0; i < view.columns.size(); ++i)
        FTranscript.Line(ViewName(view.number) + " column " + std::to_string(i) + " " +
                         Quote(Utf16ToUtf8(view.columns[i].title.c_str())) + " " +
                         std::to_string(view.columns[i].width) + " " +
                         ColumnFormatName(view.columns[i].format));
}

void TConsoleDump::DumpVerbs(int viewNumber) {
    TView& view = FViews.View(viewNumber);
    for (uint32_t v = MMC_VERB_COPY; v <= MMC_VERB_PRINT; ++v) {
        auto verb = static_cast<MMC_CONSOLE_VERB>(v);
        TVerbState state = view.verbStates.count(verb) ? view.verbStates[verb] : TVerbState{};
        FTranscript.Line(ViewName(view.number) + " verb " + VerbName(verb) +
                         " hidden=" + std::to_string(state.hidden) +
                         " enabled=" + std::to_string(state.enabled));
    }
}

void TConsoleDump::DumpToolbar(int viewNumber) {
    TView& view = FViews.View(viewNumber);
    const auto& controls = view.controlbar->Controls();
    FTranscript.Line(ViewName(view.number) + " controls " + std::to_string(controls.size()));
    for (TControlbarItem* control : controls) {
        std::string line = ViewName(view.number) + " " + control->Name() +
                           " attached=" + std::to_string(control->Attached());
        if (control->Type() == TOOLBAR)
            line += " images=" + std::to_string(control->Images().size());
        FTranscript.Line(line);
        for (const TBarButton& b : control->Buttons()) {
            std::string text = "  button " + std::to_string(b.command) + " " +
                               Quote(Utf16ToUtf8(b.text.c_str())) + " " +
                               Quote(Utf16ToUtf8(b.tooltip.c_str()));
            if (control->Type() == TOOLBAR)
                text += " image=" + std::to_string(b.bitmap) + " state=" + Hex32(b.state);
            else
                text +=
                    " enabled=" + std::to_string(b.enabled) + " hidden=" + std::to_string(b.hidden);
            FTranscript.Line(text);
        }
    }
}

void TConsoleDump::DumpImages(int viewNumber, bool scope, const std::string& pngFolder) {
    FNamespace.RequireSnapin();
    TImageList* list = scope ? FNamespace.ScopeImages() : FViews.View(viewNumber).resultImages;
    std::string name =
        scope ? "images scope" : ViewName(FViews.View(viewNumber).number) + " images result";
    FTranscript.Line(name + " small=" + std::to_string(list->Small().size()) + " large=" +
                     std::to_string(list->Large().size()) + " mask=" + Hex32(list->Mask()));
    auto dump = [&](const std::map<int, TImage>& images, const char* size) {
        for (const auto& [index, image] : images) {
            FTranscript.Line("  " + std::string(size) + " " + std::to_string(index) + " " +
                             std::to_string(image.width) + "x" + std::to_string(image.height) +
                             " hash=" + Hex32(Fnv1a(image.rgba)));
            if (pngFolder.empty())
                continue;
            HBITMAP bitmap = rt::CreateBitmapFromRgba(image.width, image.height, image.rgba.data(),
                                                      image.rgba.size());
            std::optional<std::string> png = bitmap ? rt::BitmapToPng(bitmap) : std::nullopt;
            if (bitmap)
                rt::DeleteObject(bitmap);
            if (!png)
                throw EHostError("cannot write the PNG of image " + std::to_string(index));
            std::string file = pngFolder + "/" + (scope ? "scope_" : "result_") + size + "_" +
                               std::to_string(index) + ".png";
            WriteFileAtomic(file, *png);
        }
    };
    dump(list->Small(), "small");
    dump(list->Large(), "large");
}

void TConsoleDump::DumpState() {
    TLeakReport growth = FLeakCheck.Growth();
    TView* view = FViews.FindView(FViews.ActiveView());
    std::string line =
        "state view=" + (view ? ViewName(view->number) : std::string("none")) +
        " shown=" + (view && view->shown ? "#" + std::to_string(view->shown) : "none") +
        " views=" + std::to_string(FViews.Count()) +
        " nodes=" + std::to_string(FNamespace.NodeCount());
    line += " taskmem=" + std::to_string(growth.taskMem) + " gdi=" + std::to_string(growth.gdi) +
            " hglobal=" + std::to_string(growth.hglobal) +
            " menus=" + std::to_string(growth.menus) + " timers=" + std::to_string(growth.timers);
    FTranscript.Line(line);
}

} // namespace pw::host
