#include "platform/console/host/web/WebConsole.h"

#include "platform/console/host/HostText.h"
#include "platform/console/host/web/WindowJson.h"
#include "platform/console/runtime/Timers.h"
#include "platform/console/ui/FormJson.h"

#include <algorithm>

namespace pw::host::web {

using namespace pw::mmc;
using namespace pw::com;

using nlohmann::json;
namespace rt = pw::rt;
namespace vcl = pw::vcl;

namespace {

constexpr auto kServeSlice = std::chrono::milliseconds(100);
constexpr size_t kNoticesKept = 5;
// A command that kept the console this long is told as finished.
constexpr auto kBusyTold = std::chrono::milliseconds(1000);

// A request the console refuses: its HTTP status and the reason the page shows.
class ERefused : public std::runtime_error {
public:
    ERefused(int status, const std::string& why) : std::runtime_error(why), FStatus(status) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

[[noreturn]] void Refuse(int status, const std::string& why) {
    throw ERefused(status, why);
}

const json& Arg(const json& action, const char* key) {
    auto it = action.find(key);
    if (it == action.end())
        Refuse(400, std::string("the request has no \"") + key + "\"");
    return *it;
}

int64_t IntArg(const json& action, const char* key) {
    const json& value = Arg(action, key);
    if (!value.is_number_integer())
        Refuse(400, std::string("\"") + key + "\" is no whole number");
    return value.get<int64_t>();
}

int SmallIntArg(const json& action, const char* key) {
    int64_t value = IntArg(action, key);
    if (value < INT32_MIN || value > INT32_MAX)
        Refuse(400, std::string("\"") + key + "\" is out of range");
    return static_cast<int>(value);
}

std::string StringArg(const json& action, const char* key) {
    const json& value = Arg(action, key);
    if (!value.is_string())
        Refuse(400, std::string("\"") + key + "\" is no text");
    std::string text = value.get<std::string>();
    // A NUL would cut the text short wherever it is read as a C string, errors included.
    if (text.find('\0') != std::string::npos)
        Refuse(400, std::string("\"") + key + "\" holds a NUL character");
    return text;
}

// A text for the snap-in, which holds ISO-8859-1.
std::string SingleByteArg(const json& action, const char* key) {
    std::string refusal;
    std::optional<std::string> text = Utf8ToLatin1(StringArg(action, key), &refusal);
    if (!text)
        Refuse(400, refusal); // said where the text was typed: the key would mean nothing there
    return *text;
}

bool BoolArg(const json& action, const char* key, bool fallback) {
    auto it = action.find(key);
    if (it == action.end())
        return fallback;
    if (!it->is_boolean())
        Refuse(400, std::string("\"") + key + "\" is not true or false");
    return it->get<bool>();
}

// What the places an action names (a row's index, a column, a toolbar button) and the
// selection a verb acts on stand for: the item shown, the list's columns and rows in their
// order, the selection and the toolbar's buttons. The caption and the tree's texts (the
// service's state), the verbs' and buttons' states change without moving a place, so an
// action made before such a change still means what it meant.
json PlacesOf(const json& window) {
    if (!window.is_object())
        return window;
    json places = json::object();
    for (const char* key : {"shown", "columns", "rows", "rowCount", "selection"})
        if (window.contains(key))
            places[key] = window[key];
    json buttons = json::array();
    for (const json& button : window.value("toolbar", json::array()))
        buttons.push_back({button.value("bar", 0), button.value("command", 0)});
    places["toolbar"] = buttons;
    return places;
}

std::string ErrorJson(const std::string& why) {
    return json{{"error", why}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A caption as the person reads it: "&Start" is "Start", "&&" one "&".
std::string Plain(const std::string& caption) {
    std::string text;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

// The page puts an item at a point it does not know at the top.
std::string PointName(LONG point) {
    return StandardInsertionPoint(point).value_or("top");
}

json MenuJson(const std::vector<TMenuItemShown>& menu) {
    json items = json::array();
    for (const TMenuItemShown& item : menu) {
        if (item.separator) {
            items.push_back({{"separator", true}, {"point", PointName(item.point)}});
            continue;
        }
        items.push_back({{"command", item.command},
                         {"caption", item.caption},
                         {"hint", item.hint},
                         {"point", PointName(item.point)},
                         {"enabled", item.enabled},
                         {"checked", item.checked},
                         {"default", item.isDefault},
                         {"separator", false}});
    }
    return items;
}

} // namespace

struct TWebConsole::TDialog {
    enum class TKind { Form, Message, Popup };
    uint64_t id = 0;
    TKind kind = TKind::Form;
    rt::IModalForm* form = nullptr;
    rt::MessageRequest message;
    std::vector<rt::MenuChoice> popup;
    std::optional<int> answer;
};

// One thing a person does on the page: "do" names it. What it names: a dialog (which must
// be the top one), an item by its handle, which names no other item whatever the window
// shows, or a place or the selection of the window (a row, a column, the item a menu or a
// verb is for), which only holds on the window the page drew: such an action names that
// window, and is refused on another. Window and item actions are refused while a dialog is
// open (it is modal).
struct TWebConsole::TAction {
    enum class TTarget { Dialog, Item, Window };
    const char* name;
    TTarget target;
    void (*run)(TWebConsole& console, const json& action, json& reply);
};

TWebConsole::TWebConsole(TConsoleModel& model, int viewNumber)
    : FModel(model), FViewNumber(viewNumber) {
    rt::SetHostUi(this);
}

TWebConsole::~TWebConsole() {
    FQueue.Close();
    FBoard.Close();
    rt::SetHostUi(nullptr);
}

void TWebConsole::Serve(const std::function<bool()>& stop, const std::function<void()>& first) {
    FStop = stop;
    if (first) {
        try {
            first();
        } catch (const std::exception& e) {
            Notice(e.what());
        }
    }
    if (!FStopping)
        Publish();
    ServeUntil([] { return false; });
    FStopping = true;
    FQueue.Close();
    FBoard.Close();
}

void TWebConsole::ServeUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (!FStopping && FStop && FStop()) {
            FStopping = true;
            // Requests that wait end now; the dialogs that are open are cancelled as their
            // loops return.
            FQueue.Close();
            FBoard.Close();
        }
        if (FStopping)
            return;
        auto deadline = TConsoleQueue::TClock::now() + kServeSlice;
        if (std::optional<rt::TTimerClock::time_point> due = rt::NextTimerDue())
            deadline = std::min(deadline, *due);
        FQueue.RunNext(deadline);
        try {
            if (FModel.TickDue())
                Publish();
        } catch (const std::exception& e) {
            Notice(e.what());
            Publish();
        }
    }
}

void TWebConsole::RunBusy(const std::string& caption, const std::function<HRESULT()>& work) {
    struct TRestore {
        std::string& busy;
        ~TRestore() { busy.clear(); }
    } restore{FBusy};
    FBusy = caption.empty() ? std::string("The command") : caption;
    FBusyAsked = false;
    auto begin = std::chrono::steady_clock::now();
    // The window as read last: the snap-in is not asked for it in the middle of its call.
    Publish(false);
    // A command that failed says so, however long it took and whatever it asked.
    if (FAILED(work()))
        Notice(FBusy + ": failed.");
    else if (!FBusyAsked && std::chrono::steady_clock::now() - begin >= kBusyTold)
        Notice(FBusy + ": finished.");
}

void TWebConsole::Notice(std::string text) {
    FNotices.push_back(std::move(text));
    ++FNoticeCount;
    if (FNotices.size() > kNoticesKept)
        FNotices.erase(FNotices.begin());
}

std::string TWebConsole::StateJson(bool readWindow) {
    json dialogs = json::array();
    for (const auto& dialog : FDialogs) {
        switch (dialog->kind) {
        case TDialog::TKind::Form: {
            json form = json::parse(dialog->form->Description(), nullptr, false);
            if (form.is_discarded())
                form = {{"kind", "form"}, {"caption", "?"}, {"controls", json::array()}};
            form["id"] = dialog->id;
            dialogs.push_back(form);
            break;
        }
        case TDialog::TKind::Message: {
            const rt::MessageRequest& m = dialog->message;
            json buttons = json::array();
            for (const auto& [label, result] : m.buttons)
                buttons.push_back({{"label", Latin1ToUtf8(label)}, {"result", result}});
            dialogs.push_back({{"id", dialog->id},
                               {"kind", "message"},
                               {"style", MessageKindName(m.kind)},
                               {"type", MessageTypeName(m.type)},
                               {"caption", Latin1ToUtf8(m.caption)},
                               {"title", Latin1ToUtf8(m.title)},
                               {"text", Latin1ToUtf8(m.text)},
                               {"buttons", buttons},
                               {"default", m.defaultResult},
                               {"escape", m.escapeResult}});
            break;
        }
        case TDialog::TKind::Popup: {
            json items = json::array();
            for (const rt::MenuChoice& c : dialog->popup)
                items.push_back({{"command", c.command},
                                 {"caption", Latin1ToUtf8(c.caption)},
                                 {"enabled", c.enabled},
                                 {"checked", c.checked},
                                 {"separator", c.separator}});
            dialogs.push_back({{"id", dialog->id}, {"kind", "popup"}, {"items", items}});
            break;
        }
        }
    }
    // Behind a modal dialog, and when one has just closed, the window is not read again: the
    // snap-in is in the middle of the call that opened the dialog, and asking it for display
    // texts then changes what that call goes on with. A dialog of the console's first task
    // has no window behind it yet (null).
    if (readWindow && FDialogs.empty()) {
        json window = WindowJson(FModel, FViewNumber);
        if (window != FWindow) {
            if (json places = PlacesOf(window); places != FPlaces) {
                FPlaces = std::move(places);
                ++FWindowVersion;
            }
            FWindow = std::move(window);
        }
    }
    json state = {{"window", FWindow},
                  {"windowVersion", FWindowVersion},
                  {"dialogs", dialogs},
                  {"notices", FNotices},
                  {"noticeCount", FNoticeCount}};
    state["busy"] = FBusy; // the caption of the command the console runs, "" when none
    return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

void TWebConsole::Publish(bool readWindow) {
    try {
        FBoard.Publish(StateJson(readWindow));
    } catch (const std::exception& e) {
        Notice(std::string("the window could not be read: ") + e.what());
    }
}

TPublishedState TWebConsole::WaitState(uint64_t since, std::chrono::milliseconds timeout) {
    return FBoard.WaitNewer(since, timeout);
}

TActionReply TWebConsole::Act(const json& action) {
    // What the task answers, unless a dialog opened first and let the caller go.
    // The state goes with it: the window the action left, read on the console thread right
    // after its publish, so that what a later task publishes (a tick's reload, another
    // page's action) is never taken for the window this page's action left.
    struct TPending {
        std::mutex lock;
        bool done = false, released = false;
        TActionReply reply;
        TPublishedState state;
    };
    auto pending = std::make_shared<TPending>();
    try {
        FQueue.Call([this, pending, action] {
            TActionReply reply = Perform(action);
            // No one waits for the answer once a dialog let the caller go: the page learns of
            // a failure from the state published next (Perform noticed a 500 itself).
            const bool failed = reply.status != 200 && reply.status != 500;
            bool noticed = false;
            {
                std::lock_guard<std::mutex> lock(pending->lock);
                if (pending->released && failed) {
                    Notice(json::parse(reply.json).value("error", std::string()));
                    noticed = true;
                }
            }
            Publish();
            TPublishedState state = FBoard.Current();
            {
                std::lock_guard<std::mutex> lock(pending->lock);
                if (!pending->released) {
                    pending->reply = std::move(reply);
                    pending->state = std::move(state);
                    pending->done = true;
                    return;
                }
            }
            if (failed && !noticed) { // let go while the window was published
                Notice(json::parse(reply.json).value("error", std::string()));
                Publish();
            }
        });
    } catch (const EQueueClosed& e) {
        return {503, ErrorJson(e.what())};
    }
    TActionReply reply;
    TPublishedState state;
    {
        std::lock_guard<std::mutex> lock(pending->lock);
        if (pending->done) {
            reply = pending->reply;
            state = std::move(pending->state);
        } else {
            pending->released = true;
            reply = {200, R"({"ok":true,"dialog":true})"};
        }
    }
    if (reply.status != 200)
        return reply;
    if (state.json.empty())
        state = FBoard.Current(); // a dialog's: the caller went before the action's end
    reply.json.pop_back();        // the closing brace: the state goes in
    reply.json += ",\"version\":" + std::to_string(state.version) +
                  ",\"state\":" + (state.json.empty() ? "null" : state.json) + "}";
    return reply;
}

std::optional<std::string> TWebConsole::Picture(const std::string& name) {
    std::optional<std::string> png;
    try {
        FQueue.Call([&] {
            if (name.rfind("form/", 0) != 0) {
                png = WindowPicture(FModel, FViewNumber, name);
                return;
            }
            // form/DIALOG/CONTROL
            size_t slash = name.find('/', 5);
            if (slash == std::string::npos)
                return;
            std::string dialog = name.substr(5, slash - 5), control = name.substr(slash + 1);
            if (dialog.empty() || control.empty() || dialog.size() > 18 || control.size() > 9 ||
                dialog.find_first_not_of("0123456789") != std::string::npos ||
                control.find_first_not_of("0123456789") != std::string::npos)
                return;
            for (const auto& d : FDialogs)
                if (d->form && d->id == std::stoull(dialog))
                    png = d->form->Picture(std::stoi(control));
        });
    } catch (const EQueueClosed&) {
        return std::nullopt;
    }
    return png;
}

TWebConsole::TDialog* TWebConsole::TopDialog() {
    return FDialogs.empty() ? nullptr : FDialogs.back().get();
}

void TWebConsole::RequireNoDialog() {
    if (TDialog* top = TopDialog()) {
        std::string caption = top->message.caption;
        if (top->form)
            caption = json::parse(top->form->Description(), nullptr, false).value("caption", "");
        else
            caption = Latin1ToUtf8(caption);
        Refuse(409, "a dialog is open" + (caption.empty() ? std::string() : ": " + caption));
    }
}

void TWebConsole::RequireCurrentWindow(const json& action) const {
    // A row or a menu item is named by its place in the window the page drew: in another
    // window that place may hold something else.
    if (IntArg(action, "windowVersion") != static_cast<int64_t>(FWindowVersion))
        Refuse(409, "the window changed before this reached the console: nothing was done");
}

TWebConsole::TDialog& TWebConsole::DialogOf(const json& action) {
    int64_t id = IntArg(action, "dialog");
    for (const auto& dialog : FDialogs) {
        if (static_cast<int64_t>(dialog->id) != id)
            continue;
        if (dialog.get() != TopDialog())
            Refuse(409, "another dialog is open over dialog " + std::to_string(id));
        return *dialog;
    }
    Refuse(404, "no dialog " + std::to_string(id));
}

TActionReply TWebConsole::Perform(const json& action) {
    try {
        std::string name = StringArg(action, "do");
        for (const TAction& a : Actions()) {
            if (name != a.name)
                continue;
            if (a.target != TAction::TTarget::Dialog)
                RequireNoDialog();
            if (a.target == TAction::TTarget::Window)
                RequireCurrentWindow(action);
            json reply = {{"ok", true}};
            a.run(*this, action, reply);
            return {200, reply.dump(-1, ' ', false, json::error_handler_t::replace)};
        }
        Refuse(400, "no action \"" + name + "\"");
    } catch (const ERefused& e) {
        return {e.Status(), ErrorJson(e.what())};
    } catch (const EHostError& e) {
        return {e.Kind() == THostErrorKind::NotFound ? 404 : 400, ErrorJson(e.what())};
    } catch (const std::exception& e) {
        Notice(e.what());
        return {500, ErrorJson(e.what())};
    }
}

namespace {

TView& ViewOf(TConsoleModel& model, int number) {
    TView* view = model.FindView(number);
    if (view == nullptr || !model.HasSnapin())
        Refuse(404, "no view");
    return *view;
}

// The pane an action was made in ("tree" or "list"), when it names one: its selection is
// what the action is for, as the pane that has the focus gives a console's selection.
void FocusPaneArg(TConsoleModel& model, int viewNumber, const json& action) {
    auto it = action.find("pane");
    if (it == action.end())
        return;
    if (*it != "tree" && *it != "list")
        Refuse(400, "\"pane\" is neither \"tree\" nor \"list\"");
    model.FocusPane(viewNumber, *it == "list");
}

HSCOPEITEM ItemArg(TConsoleModel& model, const json& action) {
    int64_t item = IntArg(action, "item");
    if (item <= 0 || model.Node(static_cast<HSCOPEITEM>(item)) == nullptr)
        Refuse(404, "no scope item " + std::to_string(item));
    return static_cast<HSCOPEITEM>(item);
}

// A row's index as the console takes it: the console says whether the row exists.
int RowIndex(int64_t index) {
    if (index < INT32_MIN || index > INT32_MAX)
        Refuse(404, "no row " + std::to_string(index));
    return static_cast<int>(index);
}

int ControlArg(rt::IModalForm& form, const json& action) {
    int64_t number = IntArg(action, "control");
    if (number < 0 || number >= form.ControlCount())
        Refuse(404, "no control " + std::to_string(number) + " on the form");
    return static_cast<int>(number);
}

std::string ControlCommandName(rt::IModalForm& form, const json& action) {
    std::string name = form.CommandName(ControlArg(form, action));
    if (name.empty())
        Refuse(400, "the control has neither a name nor a caption of its own");
    return name;
}

// One command of the form's language, performed as a person's action.
void FormCommand(rt::IModalForm& form, const std::string& line) {
    std::string refused = form.Execute(line);
    if (!refused.empty())
        Refuse(400, refused);
}

// The position of control among the tabs of its page control.
int TabIndex(const json& controls, int control) {
    for (const json& c : controls) {
        if (c.value("type", "") == "pages") {
            const json& tabs = c["tabs"];
            for (size_t i = 0; i < tabs.size(); ++i)
                if (tabs[i] == control)
                    return static_cast<int>(i);
        }
        if (int found = TabIndex(c.value("children", json::array()), control); found >= 0)
            return found;
    }
    return -1;
}

void FormAction(rt::IModalForm& form, const json& action) {
    std::string op = StringArg(action, "op");
    if (op == "set")
        FormCommand(form, "set " + ControlCommandName(form, action) + " " +
                              vcl::CommandText(SingleByteArg(action, "text")));
    else if (op == "check")
        FormCommand(form, "check " + ControlCommandName(form, action) +
                              (BoolArg(action, "checked", true) ? " 1" : " 0"));
    else if (op == "select")
        FormCommand(form, "select " + ControlCommandName(form, action) + " " +
                              std::to_string(SmallIntArg(action, "index")));
    else if (op == "click")
        FormCommand(form, "click " + ControlCommandName(form, action));
    else if (op == "tab") {
        int tab = TabIndex(
            json::parse(form.Description(), nullptr, false).value("controls", json::array()),
            ControlArg(form, action));
        if (tab < 0)
            Refuse(400, "the control is no tab");
        FormCommand(form, "tab " + std::to_string(tab));
    } else if (op == "key") {
        std::string key = StringArg(action, "key");
        if (key != "enter" && key != "escape")
            Refuse(400, "no key " + key);
        FormCommand(form, "key " + key);
    } else if (op == "close") {
        FormCommand(form, "close");
    } else {
        Refuse(400, "no form action \"" + op + "\"");
    }
}

} // namespace

// The handlers longer than a few lines, so that the table below fits a screen. A row is the
// console's to look up: Perform answers its "not found" with 404 and any other refusal of
// the console with 400. A menu item and a toolbar button are looked up here as well, for
// the caption that names the command while it runs and in the refusal of a disabled one.
struct TWebConsole::THandlers {
    static void SelectRows(TWebConsole& c, const json& a, json&) {
        TView& view = ViewOf(c.FModel, c.FViewNumber);
        const json& list = Arg(a, "indexes");
        if (!list.is_array() || list.size() > static_cast<size_t>(view.rows.Count()))
            Refuse(400, "\"indexes\" is no list of rows");
        std::vector<int> indexes;
        for (const json& index : list) {
            if (!index.is_number_integer())
                Refuse(400, "a row is no whole number");
            indexes.push_back(RowIndex(index.get<int64_t>()));
        }
        // Rows are chosen in the list, which has the focus then.
        c.FModel.SelectRows(c.FViewNumber, indexes, true);
    }

    static void Sort(TWebConsole& c, const json& a, json&) {
        TView& view = ViewOf(c.FModel, c.FViewNumber);
        int64_t column = IntArg(a, "column");
        if (column < 0 || column >= static_cast<int64_t>(view.columns.size()))
            Refuse(404, "no column " + std::to_string(column));
        c.FModel.SortRows(c.FViewNumber, static_cast<int>(column), BoolArg(a, "descending", false));
    }

    static void Command(TWebConsole& c, const json& a, json&) {
        ViewOf(c.FModel, c.FViewNumber);
        FocusPaneArg(c.FModel, c.FViewNumber, a);
        int64_t id = IntArg(a, "command");
        std::optional<TMenuItemShown> found;
        for (const TMenuItemShown& item : c.FModel.Menu(c.FViewNumber, std::nullopt))
            if (!item.separator && item.command == id)
                found = item;
        if (!found)
            Refuse(404, "no menu item " + std::to_string(id));
        std::string caption = Plain(found->caption);
        if (!found->enabled)
            Refuse(400, caption + " is not available now.");
        c.RunBusy(caption,
                  [&] { return c.FModel.RunCommand(c.FViewNumber, static_cast<LONG>(id), ""); });
    }

    static void Verb(TWebConsole& c, const json& a, json&) {
        ViewOf(c.FModel, c.FViewNumber);
        std::string word = StringArg(a, "verb");
        std::optional<MMC_CONSOLE_VERB> verb = VerbOfWord(word);
        if (!verb || *verb == MMC_VERB_PRINT)
            Refuse(400, "no verb " + word);
        std::string text = *verb == MMC_VERB_RENAME ? StringArg(a, "text") : "";
        FocusPaneArg(c.FModel, c.FViewNumber, a);
        c.FModel.RunVerb(c.FViewNumber, *verb, text);
    }

    // The button's tooltip (or its text) is its caption.
    static void Button(TWebConsole& c, const json& a, json&) {
        TView& view = ViewOf(c.FModel, c.FViewNumber);
        int64_t id = IntArg(a, "command");
        bool menu = BoolArg(a, "menu", false);
        std::optional<TBarButtonShown> found;
        for (const TBarControlShown& control : c.FModel.Controlbar(view))
            for (const TBarButtonShown& b : control.buttons)
                if (!found && control.attached && b.command == id && !control.toolbar == menu)
                    found = b;
        if (!found)
            Refuse(404, "no toolbar button " + std::to_string(id));
        std::string caption = Plain(found->Caption());
        if (!found->Available())
            Refuse(400, caption + " is not available now.");
        FocusPaneArg(c.FModel, c.FViewNumber, a);
        c.RunBusy(caption, [&] {
            if (menu)
                return c.FModel.ClickMenuButton(c.FViewNumber, static_cast<int>(id));
            return c.FModel.ClickButton(c.FViewNumber, static_cast<int>(id));
        });
    }

    static TDialog& DialogOfKind(TWebConsole& c, const json& a, TDialog::TKind kind,
                                 const char* refusal) {
        TDialog& dialog = c.DialogOf(a);
        if (dialog.kind != kind)
            Refuse(400, refusal);
        return dialog;
    }

    static void Answer(TWebConsole& c, const json& a, json&) {
        TDialog& dialog =
            DialogOfKind(c, a, TDialog::TKind::Message, "the dialog is no message box");
        int64_t result = IntArg(a, "result");
        bool offered = result == dialog.message.escapeResult;
        for (const auto& button : dialog.message.buttons)
            offered = offered || button.second == result;
        if (!offered)
            Refuse(400, "the message box has no button " + std::to_string(result));
        dialog.answer = static_cast<int>(result);
    }

    static void Choose(TWebConsole& c, const json& a, json&) {
        TDialog& dialog = DialogOfKind(c, a, TDialog::TKind::Popup, "the dialog is no popup menu");
        int64_t command = IntArg(a, "command");
        bool offered = command == 0;
        for (const rt::MenuChoice& choice : dialog.popup)
            offered = offered || (choice.command == command && choice.enabled && !choice.separator);
        if (!offered)
            Refuse(404, "the popup menu has no enabled command " + std::to_string(command));
        dialog.answer = static_cast<int>(command);
    }
};

const std::vector<TWebConsole::TAction>& TWebConsole::Actions() {
    using H = THandlers;
    using enum TAction::TTarget;
    // One row an action: the "do" that names it, what it acts on and what it does.
    static const std::vector<TAction> kActions = {
        {"select", Item,
         [](TWebConsole& c, const json& a, json&) {
             c.FModel.Select(c.FViewNumber, ItemArg(c.FModel, a));
         }},
        {"expand", Item,
         [](TWebConsole& c, const json& a, json&) {
             c.FModel.Expand(ItemArg(c.FModel, a), BoolArg(a, "open", true));
         }},
        {"rows", Window, H::SelectRows},
        {"open", Window,
         [](TWebConsole& c, const json& a, json&) {
             ViewOf(c.FModel, c.FViewNumber);
             c.FModel.DoubleClick(c.FViewNumber, RowIndex(IntArg(a, "row")));
         }},
        {"sort", Window, H::Sort},
        {"focus", Item,
         [](TWebConsole& c, const json& a, json&) {
             ViewOf(c.FModel, c.FViewNumber);
             Arg(a, "pane");
             FocusPaneArg(c.FModel, c.FViewNumber, a);
         }},
        {"menu", Window,
         [](TWebConsole& c, const json& a, json& reply) {
             ViewOf(c.FModel, c.FViewNumber);
             FocusPaneArg(c.FModel, c.FViewNumber, a);
             reply["menu"] = MenuJson(c.FModel.Menu(c.FViewNumber, std::nullopt));
         }},
        {"command", Window, H::Command},
        {"verb", Window, H::Verb},
        {"button", Window, H::Button},
        {"form", Dialog,
         [](TWebConsole& c, const json& a, json&) {
             FormAction(*H::DialogOfKind(c, a, TDialog::TKind::Form, "the dialog is no form").form,
                        a);
         }},
        {"answer", Dialog, H::Answer},
        {"choose", Dialog, H::Choose},
    };
    return kActions;
}

// The modal loops: each shows its dialog, lets the request that opened it go and serves
// the page until the dialog has its answer.

std::optional<int> TWebConsole::RunModal(std::unique_ptr<TDialog> owned,
                                         const std::function<bool()>& done) {
    TDialog* dialog = owned.get();
    dialog->id = FNextDialogId++;
    FDialogs.push_back(std::move(owned));
    // The console waits for the person now, not the person for the console.
    std::string busy;
    busy.swap(FBusy);
    FBusyAsked = FBusyAsked || !busy.empty();
    Publish();
    FQueue.ReleaseCallers();
    ServeUntil([&] { return dialog->answer.has_value() || done(); });
    std::optional<int> answer = dialog->answer;
    FDialogs.erase(std::find_if(FDialogs.begin(), FDialogs.end(),
                                [dialog](const auto& d) { return d.get() == dialog; }));
    FBusy = busy;
    Publish(false);
    return answer;
}

int TWebConsole::ShowMessage(const rt::MessageRequest& request) {
    if (FStopping)
        return request.escapeResult;
    auto dialog = std::make_unique<TDialog>();
    dialog->kind = TDialog::TKind::Message;
    dialog->message = request;
    return RunModal(std::move(dialog), [] { return false; }).value_or(request.escapeResult);
}

int TWebConsole::TrackPopupMenu(const std::vector<rt::MenuChoice>& items, int, int) {
    if (FStopping)
        return 0;
    auto dialog = std::make_unique<TDialog>();
    dialog->kind = TDialog::TKind::Popup;
    dialog->popup = items;
    return RunModal(std::move(dialog), [] { return false; }).value_or(0);
}

bool TWebConsole::RunModalForm(rt::IModalForm& form) {
    if (!FStopping) {
        auto dialog = std::make_unique<TDialog>();
        dialog->kind = TDialog::TKind::Form;
        dialog->form = &form;
        RunModal(std::move(dialog), [&form] { return form.HasResult(); });
    }
    // Closed without an answer (the console is closing): cancelled.
    if (!form.HasResult())
        form.Cancel();
    return true;
}

void TWebConsole::Fail(std::string_view why) {
    Notice(std::string(why));
}

void TWebConsole::ReportError(std::string_view text) {
    Notice(std::string(text));
}

} // namespace pw::host::web
