/*
 * Turns what the console shows into transcript lines: the tree, a view's rows, columns, verbs,
 * control bar and images, and the console's state. Most dumps take a snapshot from FWindow, a
 * TConsoleWindow built over the namespace and views, and write a header line followed by one line
 * per entry in snapshot order. DumpImages reads the image lists directly, and DumpState reads the
 * views, the namespace and the leak check. The tree, rows and images dumps first require a snap-in
 * to be added, while the columns, verbs and toolbar dumps only look up the view.
 */
#include "platform/console/host/model/ConsoleDump.h"

#include "platform/console/host/HostError.h"
#include "platform/console/host/HostText.h"
#include "platform/console/host/objects/ImageList.h"
#include "platform/files/FileIO.h"

#include <algorithm>
#include <functional>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

namespace {

// Folds every byte into a running 32-bit value with xor and then a multiply that wraps modulo
// 2^32. The result is a short fingerprint of an image's pixels, and an empty vector returns the
// starting value unchanged.
uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

// Builds the id, the quoted text and the closed/open image pair, adding "children=" only for a
// nonzero count and "open" only for an expanded item. For example, images 0 and 1 with 2 children,
// expanded, end in " image=0/1 children=2 open".
std::string TConsoleDump::NodeLine(const TTreeItemShown& item) {
    std::string line = "#" + std::to_string(item.id) + " " + Quote(item.text) +
                       " image=" + std::to_string(item.image) + "/" +
                       std::to_string(item.openImage);
    if (item.cChildren)
        line += " children=" + std::to_string(item.cChildren);
    if (item.open)
        line += " open";
    return line;
}

void TConsoleDump::DumpTree() {
    FNamespace.RequireSnapin();
    // The lambda is held in a std::function so it can call itself through the captured reference.
    // Each level of depth indents the line by two more spaces.
    std::function<void(const TTreeItemShown&, int)> dump = [&](const TTreeItemShown& item,
                                                               int depth) {
        FTranscript.Line(std::string(static_cast<size_t>(depth) * 2, ' ') + NodeLine(item));
        for (const TTreeItemShown& child : item.children)
            dump(child, depth + 1);
    };
    // When the window has no tree, nothing is written, not even a header.
    if (std::optional<TTreeItemShown> tree = FWindow.Tree(1))
        dump(*tree, 0);
}

void TConsoleDump::DumpRows(int viewNumber) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    TRowsShown rows = FWindow.Rows(view);
    // The header gives rows.count and marks owner-data views. The loop below prints only the rows
    // that the snapshot holds.
    FTranscript.Line(ViewName(view.number) + " rows " + std::to_string(rows.count) +
                     (rows.ownerData ? " owner-data" : ""));
    for (size_t i = 0; i < rows.rows.size(); ++i) {
        const TRowShown& row = rows.rows[i];
        std::string line =
            ViewName(view.number) + " row " + std::to_string(i) + " id=" + std::to_string(row.id);
        // A scope row shows its scope item only when that item is nonzero. A result row shows its
        // lParam through ParamText, except in owner-data views, where the lParam is left out.
        if (row.scope) {
            if (row.scopeItem != 0)
                line += " scope=#" + std::to_string(row.scopeItem);
        } else if (!rows.ownerData) {
            line += " param=" + FTranscript.ParamText(row.lParam);
        }
        line += " image=" + std::to_string(row.image);
        for (const std::string& text : row.texts)
            line += " " + Quote(text);
        if (row.selected)
            line += " selected";
        FTranscript.Line(line);
    }
}

void TConsoleDump::DumpColumns(int viewNumber) {
    TView& view = FViews.View(viewNumber);
    std::vector<TColumnShown> columns = FWindow.Columns(view);
    FTranscript.Line(ViewName(view.number) + " columns " + std::to_string(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i)
        FTranscript.Line(ViewName(view.number) + " column " + std::to_string(i) + " " +
                         Quote(columns[i].title) + " " + std::to_string(columns[i].width) + " " +
                         ColumnFormatName(columns[i].format));
}

void TConsoleDump::DumpVerbs(int viewNumber) {
    TView& view = FViews.View(viewNumber);
    // Verbs get no header line, only one line per verb with its hidden and enabled state.
    for (const TVerbShown& verb : FWindow.Verbs(view))
        FTranscript.Line(ViewName(view.number) + " verb " + VerbName(verb.verb) +
                         " hidden=" + std::to_string(verb.state.hidden) +
                         " enabled=" + std::to_string(verb.state.enabled));
}

void TConsoleDump::DumpToolbar(int viewNumber) {
    TView& view = FViews.View(viewNumber);
    std::vector<TBarControlShown> controls = FWindow.Controlbar(view);
    FTranscript.Line(ViewName(view.number) + " controls " + std::to_string(controls.size()));
    for (const TBarControlShown& control : controls) {
        std::string line = ViewName(view.number) + " " + control.name +
                           " attached=" + std::to_string(control.attached);
        // Only toolbars print an image count and each button's bitmap and hex state. Other
        // controls print each button's enabled and hidden flags instead.
        if (control.toolbar)
            line += " images=" + std::to_string(control.images);
        FTranscript.Line(line);
        for (const TBarButtonShown& b : control.buttons) {
            std::string text = "  button " + std::to_string(b.command) + " " + Quote(b.text) + " " +
                               Quote(b.tooltip);
            if (control.toolbar)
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
    // When scope is set, the namespace's scope image list is used and viewNumber plays no part.
    // Otherwise the view's result list is used.
    TImageList* list = scope ? FNamespace.ScopeImages() : FViews.View(viewNumber).resultImages;
    std::string name =
        scope ? "images scope" : ViewName(FViews.View(viewNumber).number) + " images result";
    FTranscript.Line(name + " small=" + std::to_string(list->Small().size()) + " large=" +
                     std::to_string(list->Large().size()) + " mask=" + Hex32(list->Mask()));
    // The std::map walks images in index order. With a folder named, each image is also written as
    // a file, e.g. result large image 2 goes to pngFolder/result_large_2.png.
    auto dump = [&](const std::map<int, TImage>& images, const char* size) {
        for (const auto& [index, image] : images) {
            FTranscript.Line("  " + std::string(size) + " " + std::to_string(index) + " " +
                             std::to_string(image.width) + "x" + std::to_string(image.height) +
                             " hash=" + Hex32(Fnv1a(image.rgba)));
            if (pngFolder.empty())
                continue;
            std::optional<std::string> png = ImagePng(image);
            // A failed encoding aborts the rest of the dump with EHostError, and files already
            // written for earlier images stay on disk.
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
    // Growth is measured against the last baseline the leak check took.
    TLeakReport growth = FLeakCheck.Growth();
    TView* view = FViews.FindView(FViews.ActiveView());
    // With no active view, both view and shown print "none". Shown also prints "none" when the
    // view's shown item is 0.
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
