// The console's window as a person sees it, read in one place for both front ends: the scope
// tree, a view's columns and rows, its verbs, its control bar with each button's enabled and
// hidden state, a context menu, and the pictures they name. The terminal's dumps print these
// snapshots, the web console serialises them; neither reads the console's objects itself.
// Reading a part asks the snap-in for the display texts it shows, in the order a person's
// window asks: the tree's texts from the top down, a row's image and first text, then its
// other columns.
#pragma once

#include "platform/console/host/MenuEntry.h"
#include "platform/console/host/ViewRecord.h"
#include "platform/console/host/model/ConsoleNamespace.h"
#include "platform/console/host/model/ConsoleViews.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace pw::host {

struct TImage;

// A scope item and the items under it.
struct TTreeItemShown {
    mmc::HSCOPEITEM id = 0;
    std::string text;
    int image = 0, openImage = 0;
    int cChildren = 0; // as the snap-in gave it
    bool open = false;
    // It has items under it, or may have: it was never expanded and says it has (the root
    // always may).
    bool expandable = false;
    std::vector<TTreeItemShown> children;
};

struct TColumnShown {
    std::string title;
    int width = 0;
    int format = 0; // LVCFMT_*
};

struct TRowShown {
    mmc::HRESULTITEM id = 0;
    com::LPARAM lParam = 0;
    bool scope = false;            // a row that stands for a scope item
    mmc::HSCOPEITEM scopeItem = 0; // that item, 0 when the namespace has none for it
    int image = 0;
    std::vector<std::string> texts; // one a column (at least one)
    bool selected = false;
};

struct TRowsShown {
    int count = 0; // every row of the list; only the first ones may be read
    bool ownerData = false;
    std::vector<TRowShown> rows;
};

struct TVerbShown {
    mmc::MMC_CONSOLE_VERB verb{};
    TVerbState state;
};

// A button of a toolbar or a menu button; enabled and hidden are the person's: a toolbar's
// from its state bits, a menu button's as the snap-in set them.
struct TBarButtonShown {
    int command = 0;
    std::string text, tooltip;
    int bitmap = 0;      // toolbars: the picture's index in the toolbar's strip
    com::BYTE state = 0; // toolbars: TBSTATE_*
    bool enabled = false, hidden = false;
    bool separator = false;
    bool picture = false; // the toolbar has a picture at bitmap
    // It can be clicked: enabled and not hidden.
    bool Available() const { return enabled && !hidden; }
    // What a person calls it: its tooltip, else its text.
    const std::string& Caption() const { return tooltip.empty() ? text : tooltip; }
};

// A toolbar or a menu button on the view's control bar, in the order they were made.
struct TBarControlShown {
    int number = 0;
    std::string name;
    bool toolbar = false; // else a menu button
    bool attached = false;
    size_t images = 0; // toolbars: the pictures of its strip
    std::vector<TBarButtonShown> buttons;
};

struct TMenuItemShown {
    bool separator = false;
    com::LONG command = 0;
    std::string caption, hint;
    com::LONG point = 0; // the insertion point
    bool enabled = false, checked = false, isDefault = false;
    bool fromView = false; // else the component data
    int viewNumber = 0;
};

struct TSelectionShown {
    bool active = false, rows = false, emptyList = false;
    std::vector<int> indexes;
};

// The whole window of a view.
struct TWindowShown {
    std::string caption;
    TTreeItemShown tree;
    mmc::HSCOPEITEM shown = 0;
    std::vector<TColumnShown> columns;
    TRowsShown rows;
    bool multiSelect = false;
    TSelectionShown selection;
    std::vector<TVerbShown> verbs; // every verb, copy to print
    std::vector<TBarControlShown> controlbar;
};

// A picture of the window: of the scope pane's image list, of a view's result images, or of
// a toolbar's strip (bar names the toolbar).
struct TPictureShown {
    enum class TSource { Scope, Result, Bar };
    TSource source = TSource::Scope;
    bool large = false; // image lists: the 32-pixel one
    int bar = 0;
    int index = 0;
};

// The image as a PNG file's bytes; nothing when it cannot be drawn.
std::optional<std::string> ImagePng(const TImage& image);

class TConsoleWindow {
public:
    TConsoleWindow(TConsoleNamespace& nameSpace, TConsoleViews& views)
        : FNamespace(nameSpace), FViews(views) {}

    // The tree from item down, cut below maxDepth levels (so that a snap-in's tree, however
    // deep, cannot run the stack out); nothing for an item the namespace lacks.
    std::optional<TTreeItemShown> Tree(mmc::HSCOPEITEM item, int maxDepth = INT_MAX);
    std::vector<TColumnShown> Columns(const TView& view);
    // The list's rows, the first rowLimit read.
    TRowsShown Rows(TView& view, int rowLimit = INT_MAX);
    std::vector<TVerbShown> Verbs(const TView& view);
    std::vector<TBarControlShown> Controlbar(const TView& view);
    static std::vector<TMenuItemShown> Menu(const std::vector<TMenuEntry>& entries);
    // The window of a view, its tree cut at treeDepth and its rows at rowLimit.
    TWindowShown Window(TView& view, int treeDepth, int rowLimit);
    // The picture as PNG; nothing for one the window does not have.
    std::optional<std::string> Picture(const TView& view, const TPictureShown& picture);

private:
    TTreeItemShown TreeItem(const TScopeNode& node, int depth, int maxDepth);

    TConsoleNamespace& FNamespace;
    TConsoleViews& FViews;
};

} // namespace pw::host
