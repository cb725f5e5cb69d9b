/*
 * Turns one console view into the JSON object the page draws, and a picture name from the page
 * back into a picture the model renders. WindowJson asks the model for the view's window, passing
 * a tree depth and a row bound, then copies its caption, tree, columns, rows, selection, standard
 * verbs and attached toolbar buttons. Each toolbar button with a picture gets a name "bar/N/M";
 * "scope/16/N" and "result/32/N" are also parsed, by PictureOfName for WindowPicture. With no
 * snap-in or no such view, both give almost nothing.
 */
#include "platform/console/host/web/WindowJson.h"

#include "platform/console/host/HostText.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace pw::host::web {

using namespace pw::mmc;
using namespace pw::com;

using nlohmann::json;

namespace {

// A deep tree is cut, so that a snap-in's cycle of items cannot run the stack out.
constexpr int kTreeDepthShown = 64;

// Recurses once per level of the tree the model gave, keeping every child in order.
json TreeJson(const TTreeItemShown& item) {
    json children = json::array();
    for (const TTreeItemShown& child : item.children)
        children.push_back(TreeJson(child));
    return {{"id", item.id},       {"text", item.text},
            {"image", item.image}, {"openImage", item.openImage},
            {"open", item.open},   {"expandable", item.expandable},
            {"children", children}};
}

// Flattens the buttons of each attached control into one array, each naming its control by number;
// a button with a picture gets a name the page can ask for later, e.g. bar 2, bitmap 5 gives
// "bar/2/5".
json ToolbarJson(const std::vector<TBarControlShown>& controls) {
    json buttons = json::array();
    for (const TBarControlShown& control : controls) {
        if (!control.attached)
            continue;
        for (const TBarButtonShown& b : control.buttons) {
            json button = {
                {"bar", control.number}, {"kind", control.toolbar ? "button" : "menubutton"},
                {"command", b.command},  {"text", b.text},
                {"tooltip", b.tooltip},  {"enabled", b.enabled},
                {"hidden", b.hidden},    {"separator", b.separator}};
            if (b.picture)
                button["picture"] =
                    "bar/" + std::to_string(control.number) + "/" + std::to_string(b.bitmap);
            buttons.push_back(button);
        }
    }
    return buttons;
}

// Only a whole non-negative decimal passes: "12" gives 12, while "", "12a", "-1" or a value past
// int's range give nothing.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Empty parts are kept: "bar//5" gives "bar", "" and "5". When no slash is left, npos makes substr
// take the rest, which ends the loop.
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

// The picture a name of the page stands for; nothing for a name of no picture.
std::optional<TPictureShown> PictureOfName(const std::string& name) {
    std::vector<std::string_view> parts = Split(name);
    if (parts.size() != 3)
        return std::nullopt;
    // Traced: "scope/16/3" gives Scope, small, index 3; "result/32/0" gives Result, large;
    // "bar/2/5" gives Bar, bar 2, index 5.
    std::optional<int> index = Number(parts[2]);
    if (!index)
        return std::nullopt;
    TPictureShown picture;
    picture.index = *index;
    if (parts[0] == "scope" || parts[0] == "result") {
        if (parts[1] != "16" && parts[1] != "32")
            return std::nullopt;
        picture.source =
            parts[0] == "scope" ? TPictureShown::TSource::Scope : TPictureShown::TSource::Result;
        picture.large = parts[1] == "32";
        return picture;
    }
    // Parsed before the first part is checked; any first part other than "bar" fails here anyway.
    std::optional<int> bar = Number(parts[1]);
    if (parts[0] != "bar" || !bar)
        return std::nullopt;
    picture.source = TPictureShown::TSource::Bar;
    picture.bar = *bar;
    return picture;
}

} // namespace

json WindowJson(TConsoleModel& model, int viewNumber) {
    json out = {{"snapin", model.HasSnapin()}};
    TView* view = model.FindView(viewNumber);
    // Without a snap-in, a view or node 1, the page gets only the "snapin" flag.
    if (!model.HasSnapin() || view == nullptr || model.Node(1) == nullptr)
        return out;
    TWindowShown window = model.Window(*view, kTreeDepthShown, kMaxRowsShown);
    out["caption"] = window.caption;
    out["tree"] = TreeJson(window.tree);
    out["shown"] = window.shown;
    json columns = json::array();
    for (const TColumnShown& column : window.columns)
        columns.push_back({{"title", column.title},
                           {"width", column.width},
                           {"format", ColumnFormatName(column.format)}});
    out["columns"] = columns;
    json rows = json::array();
    for (const TRowShown& row : window.rows.rows)
        rows.push_back({{"image", row.image},
                        {"texts", row.texts},
                        {"selected", row.selected},
                        {"scope", row.scopeItem}});
    out["rows"] = rows;
    // The model's count of rows, sent beside the rows it gave under the kMaxRowsShown bound.
    out["rowCount"] = window.rows.count;
    out["multiSelect"] = window.multiSelect;
    out["selection"] = {{"active", window.selection.active},
                        {"rows", window.selection.rows},
                        {"emptyList", window.selection.emptyList},
                        {"indexes", window.selection.indexes}};
    // Only verbs found in kStandardVerbs are sent, keyed by their word; any other verb is dropped.
    json verbs = json::object();
    for (const TVerbShown& verb : window.verbs)
        if (std::find(std::begin(kStandardVerbs), std::end(kStandardVerbs), verb.verb) !=
            std::end(kStandardVerbs))
            verbs[VerbWord(verb.verb)] = {{"enabled", verb.state.enabled},
                                          {"hidden", verb.state.hidden}};
    out["verbs"] = verbs;
    out["toolbar"] = ToolbarJson(window.controlbar);
    return out;
}

std::optional<std::string> WindowPicture(TConsoleModel& model, int viewNumber,
                                         const std::string& name) {
    TView* view = model.FindView(viewNumber);
    std::optional<TPictureShown> picture = PictureOfName(name);
    // A name of no picture and a missing view both give nothing, before the model is asked.
    if (!model.HasSnapin() || view == nullptr || !picture)
        return std::nullopt;
    return model.Picture(*view, *picture);
}

} // namespace pw::host::web
