#include "platform/console/host/web/WindowJson.h"

#include "platform/console/host/HostText.h"
#include "platform/console/host/objects/Controlbar.h"
#include "platform/console/host/objects/ImageList.h"
#include "platform/console/runtime/Gdi.h"

#include <charconv>
#include <functional>

namespace pw::host::web {

using namespace pw::mmc;
using namespace pw::com;

using nlohmann::json;

namespace {

std::string Text16(const std::u16string& text) {
    return Utf16ToUtf8(text.c_str());
}

json TreeJson(TConsoleModel& model, HSCOPEITEM item, int depth) {
    const TScopeNode* node = model.Node(item);
    json out = {{"id", item},
                {"text", model.ScopeText(item)},
                {"image", node->image},
                {"openImage", node->openImage},
                {"open", node->open}};
    bool root = node->parent == 0;
    out["expandable"] =
        !node->children.empty() || (!node->expandedOnce && (node->cChildren != 0 || root));
    json children = json::array();
    // A deep tree is cut, so that a snap-in's cycle of items cannot run the stack out.
    if (depth < 64) {
        std::vector<HSCOPEITEM> ids = node->children;
        for (HSCOPEITEM child : ids)
            if (model.Node(child) != nullptr)
                children.push_back(TreeJson(model, child, depth + 1));
    }
    out["children"] = children;
    return out;
}

// The scope item that a scope row of the view's list stands for; 0 for a result row.
HSCOPEITEM ScopeItemOfRow(TConsoleModel& model, const TView& view, const TResultRow& row) {
    if (!row.scope)
        return 0;
    if (const TScopeNode* shown = model.Node(view.shown))
        for (HSCOPEITEM child : shown->children)
            if (const TScopeNode* node = model.Node(child); node && node->lParam == row.lParam)
                return child;
    return 0;
}

json ToolbarJson(TView& view) {
    json buttons = json::array();
    if (view.controlbar == nullptr)
        return buttons;
    for (TControlbarItem* control : view.controlbar->Controls()) {
        if (!control->Attached())
            continue;
        bool toolbar = control->Type() == TOOLBAR;
        for (const TBarButton& b : control->Buttons()) {
            json button = {{"bar", control->Number()},
                           {"kind", toolbar ? "button" : "menubutton"},
                           {"command", b.command},
                           {"text", Text16(b.text)},
                           {"tooltip", Text16(b.tooltip)}};
            if (toolbar) {
                button["enabled"] = (b.state & TBSTATE_ENABLED) != 0;
                button["hidden"] = (b.state & TBSTATE_HIDDEN) != 0;
                button["separator"] = (b.type & TBSTYLE_SEP) != 0;
                if (control->Images().count(b.bitmap))
                    button["picture"] =
                        "bar/" + std::to_string(control->Number()) + "/" + std::to_string(b.bitmap);
            } else {
                button["enabled"] = b.enabled;
                button["hidden"] = b.hidden;
                button["separator"] = false;
            }
            buttons.push_back(button);
        }
    }
    return buttons;
}

std::optional<int> Number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> Png(const pw::host::TImage& image) {
    HBITMAP bitmap =
        rt::CreateBitmapFromRgba(image.width, image.height, image.rgba.data(), image.rgba.size());
    if (bitmap == nullptr)
        return std::nullopt;
    std::optional<std::string> png = rt::BitmapToPng(bitmap);
    rt::DeleteObject(bitmap);
    return png;
}

std::optional<std::string> FromMap(const std::map<int, pw::host::TImage>& images,
                                   std::optional<int> index) {
    if (!index)
        return std::nullopt;
    auto it = images.find(*index);
    if (it == images.end())
        return std::nullopt;
    return Png(it->second);
}

std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

} // namespace

json WindowJson(TConsoleModel& model, int viewNumber) {
    json out = {{"snapin", model.HasSnapin()}};
    TView* view = model.FindView(viewNumber);
    if (!model.HasSnapin() || view == nullptr || model.Node(1) == nullptr)
        return out;
    out["caption"] = model.ScopeText(1);
    out["tree"] = TreeJson(model, 1, 0);
    out["shown"] = view->shown;
    json columns = json::array();
    for (const TColumn& column : view->columns)
        columns.push_back({{"title", Text16(column.title)},
                           {"width", column.width},
                           {"format", ColumnFormatName(column.format)}});
    out["columns"] = columns;
    int count = view->rows.Count();
    int shownColumns = std::max<int>(1, static_cast<int>(view->columns.size()));
    json rows = json::array();
    for (int i = 0; i < std::min(count, kMaxRowsShown); ++i) {
        TResultRow row = view->rows.RowAt(i);
        TConsoleViews::TRowHead head = model.RowHead(*view, i);
        json texts = json::array({head.text});
        for (int c = 1; c < shownColumns; ++c)
            texts.push_back(model.RowText(*view, i, c));
        rows.push_back({{"image", head.image},
                        {"texts", texts},
                        {"selected", (row.state & LVIS_SELECTED) != 0},
                        {"scope", ScopeItemOfRow(model, *view, row)}});
    }
    out["rows"] = rows;
    out["rowCount"] = count;
    out["multiSelect"] = (view->viewOptions & MMC_VIEW_OPTIONS_MULTISELECT) != 0;
    const TSelection& selection = view->selection;
    out["selection"] = {{"active", selection.active},
                        {"rows", selection.rows},
                        {"emptyList", selection.emptyList},
                        {"indexes", selection.indexes}};
    json verbs = json::object();
    for (MMC_CONSOLE_VERB verb : kStandardVerbs) {
        TVerbState state = view->verbStates.count(verb) ? view->verbStates[verb] : TVerbState{};
        verbs[VerbWord(verb)] = {{"enabled", state.enabled}, {"hidden", state.hidden}};
    }
    out["verbs"] = verbs;
    out["toolbar"] = ToolbarJson(*view);
    return out;
}

std::optional<std::string> WindowPicture(TConsoleModel& model, int viewNumber,
                                         const std::string& name) {
    std::vector<std::string_view> parts = Split(name);
    TView* view = model.FindView(viewNumber);
    if (!model.HasSnapin() || view == nullptr || parts.size() != 3)
        return std::nullopt;
    std::optional<int> index = Number(parts[2]);
    if (parts[0] == "scope" || parts[0] == "result") {
        TImageList* list = parts[0] == "scope" ? model.ScopeImages() : view->resultImages;
        if (list == nullptr || (parts[1] != "16" && parts[1] != "32"))
            return std::nullopt;
        return FromMap(parts[1] == "16" ? list->Small() : list->Large(), index);
    }
    if (parts[0] == "bar" && view->controlbar != nullptr) {
        std::optional<int> bar = Number(parts[1]);
        for (TControlbarItem* control : view->controlbar->Controls())
            if (bar && control->Number() == *bar && control->Type() == TOOLBAR)
                return FromMap(control->Images(), index);
    }
    return std::nullopt;
}

} // namespace pw::host::web
