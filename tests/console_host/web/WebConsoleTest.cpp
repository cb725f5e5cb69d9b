// The web front end's console thread over the fake snap-in: requests from other threads
// are served one at a time on the console thread, a message box that a command opens lets
// the request go and serves the next ones until it is answered, the window is refused while
// it is open, and requests that name what does not exist change nothing.
#include "console_host/ConsoleModelFixture.h"

#include "platform/console/host/web/WebConsole.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <semaphore>
#include <thread>

namespace pw::host::test {

using namespace pw::mmc;
using namespace pw::com;
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using web::TWebConsole;

class WebConsoleThreadTest : public ConsoleModel {
protected:
    void SetUp() override {
        model->Select(0, 1);
        web = std::make_unique<TWebConsole>(*model, 0);
        console = std::thread([this] { web->Serve([this] { return stop.load(); }); });
    }
    void TearDown() override {
        Stop();
        web.reset();
    }
    void Stop() {
        stop = true;
        if (console.joinable())
            console.join();
    }
    // One request as the page sends it, made on the window published last: its status and
    // its answer.
    std::pair<int, json> Act(json action) {
        if (!action.contains("windowVersion"))
            action["windowVersion"] = WindowVersion();
        web::TActionReply reply = web->Act(action);
        return {reply.status, json::parse(reply.json)};
    }
    uint64_t WindowVersion() {
        return json::parse(web->WaitState(0, 10s).json)["windowVersion"].get<uint64_t>();
    }
    json Window() { return json::parse(web->WaitState(0, 10s).json)["window"]; }
    json Dialogs() { return json::parse(web->WaitState(0, 10s).json)["dialogs"]; }

    std::unique_ptr<TWebConsole> web;
    std::thread console;
    std::atomic<bool> stop{false};
};

// The command shows a question; its answer is kept here (on the console thread).
void AskOnCommand(TFakeState& state, std::vector<int>& answers) {
    state.onCommand = [&answers](LONG) {
        rt::MessageRequest request;
        request.caption = "Fake";
        request.title = "Delete Thing?";
        request.buttons = {{"Yes", 6}, {"Cancel", 2}};
        request.defaultResult = 6;
        request.escapeResult = 2;
        answers.push_back(rt::HostUi().ShowMessage(request));
    };
}

TEST_F(WebConsoleThreadTest, AQuestionLetsTheRequestGoAndIsAnsweredByTheNext) {
    std::vector<int> answers;
    AskOnCommand(state, answers);
    auto [status, reply] = Act({{"do", "command"}, {"command", 11}});
    ASSERT_EQ(status, 200) << reply;
    EXPECT_EQ(reply.value("dialog", false), true);
    json dialogs = reply["state"]["dialogs"];
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]["kind"], "message");
    EXPECT_EQ(dialogs[0]["title"], "Delete Thing?");
    int64_t id = dialogs[0]["id"];

    struct TCase {
        const char* label;
        json action;
        int status;
    } const refused[] = {
        {"the window behind the box", {{"do", "select"}, {"item", 1}}, 409},
        {"a button the box does not have", {{"do", "answer"}, {"dialog", id}, {"result", 7}}, 400},
        {"another dialog", {{"do", "answer"}, {"dialog", id + 1}, {"result", 6}}, 404},
        {"a form action on a box", {{"do", "form"}, {"dialog", id}, {"op", "close"}}, 400},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Act(c.action).first, c.status);
        EXPECT_EQ(Dialogs().size(), 1u);
    }
    // Several threads wait for the state meanwhile; the answer comes from one of them.
    std::vector<std::thread> polls;
    for (int i = 0; i < 3; ++i)
        polls.emplace_back([this] { web->WaitState(0, 100ms); });
    EXPECT_EQ(Act({{"do", "answer"}, {"dialog", id}, {"result", 6}}).first, 200);
    for (std::thread& poll : polls)
        poll.join();
    Act({{"do", "select"}, {"item", 1}}); // after the command's end on the console thread
    EXPECT_EQ(answers, std::vector<int>{6});
    EXPECT_TRUE(Dialogs().empty());
}

// The command fails after its question was answered: the request that ran it has gone, so
// the failure reaches the page as a notice, in the state published as the command ends.
TEST_F(WebConsoleThreadTest, AFailureAfterTheQuestionIsPublishedAsTheCommandEnds) {
    std::vector<int> answers;
    AskOnCommand(state, answers);
    auto ask = state.onCommand;
    state.onCommand = [ask](LONG id) {
        ask(id);
        throw EHostError("the thing went away meanwhile");
    };
    auto [status, reply] = Act({{"do", "command"}, {"command", 11}});
    ASSERT_EQ(status, 200) << reply;
    int64_t id = reply["state"]["dialogs"][0]["id"];
    ASSERT_EQ(Act({{"do", "answer"}, {"dialog", id}, {"result", 6}}).first, 200);
    // A request that publishes nothing: served after the command's end.
    EXPECT_FALSE(web->Picture("none/16/0"));
    json last = json::parse(web->WaitState(0, 10s).json);
    EXPECT_TRUE(last["dialogs"].empty());
    EXPECT_EQ(last["notices"], json::array({"the thing went away meanwhile"}));
    EXPECT_EQ(answers, std::vector<int>{6});
}

// A command that keeps the console thread (as a service start waits for the service): the
// page learns from the state, while the request still waits, that the console is busy with
// it; once it ends the window is free again and a notice says it finished. A question the
// command asks meanwhile is no busy time: the page must let the person answer it.
TEST_F(WebConsoleThreadTest, ALongCommandIsPublishedAsBusyUntilItEnds) {
    std::binary_semaphore seen{0};
    std::vector<int> answers;
    state.onCommand = [&](LONG) {
        seen.try_acquire_for(60s); // the page has seen the console busy
        rt::MessageRequest request;
        request.title = "Go on?";
        request.buttons = {{"Yes", 6}, {"Cancel", 2}};
        answers.push_back(rt::HostUi().ShowMessage(request));
        std::this_thread::sleep_for(1100ms); // past the time a finished command is told
    };
    std::thread command([this] { Act({{"do", "command"}, {"command", 11}}); });
    auto newest = [this](uint64_t& since) {
        web::TPublishedState state = web->WaitState(since, 10s);
        since = state.version;
        return json::parse(state.json);
    };
    uint64_t since = 0;
    json busy = newest(since);
    for (int i = 0; i < 50 && busy["busy"] == ""; ++i)
        busy = newest(since);
    EXPECT_EQ(busy["busy"], "Scope Thing");
    EXPECT_TRUE(busy["dialogs"].empty());
    seen.release();
    json asked = newest(since);
    ASSERT_EQ(asked["dialogs"].size(), 1u) << asked;
    EXPECT_EQ(asked["busy"], "") << "the question waits for the person";
    int64_t id = asked["dialogs"][0]["id"];
    ASSERT_EQ(Act({{"do", "answer"}, {"dialog", id}, {"result", 6}}).first, 200);
    command.join();
    // The window again, once the command has ended on the console thread.
    json after = Act({{"do", "select"}, {"item", 1}}).second["state"];
    EXPECT_EQ(after["busy"], "");
    EXPECT_EQ(answers, std::vector<int>{6});
    EXPECT_TRUE(after["notices"].empty()) << "a command that asked is not told as finished";

    state.onCommand = [](LONG) { std::this_thread::sleep_for(1100ms); };
    after = Act({{"do", "command"}, {"command", 11}}).second["state"];
    EXPECT_EQ(after["busy"], "");
    EXPECT_EQ(after["notices"], json::array({"Scope Thing: finished."}));
}

// A command the snap-in answers with a failure (a service stop that did not stop it) says
// that it failed, never that it finished: after a long wait as after a short one.
TEST_F(WebConsoleThreadTest, ACommandThatFailedSaysSo) {
    state.commandResult = E_FAIL;
    for (auto wait : {0ms, 1100ms}) {
        SCOPED_TRACE(wait.count());
        state.onCommand = [wait](LONG) { std::this_thread::sleep_for(wait); };
        json after = Act({{"do", "command"}, {"command", 11}}).second["state"];
        EXPECT_EQ(after["busy"], "");
        ASSERT_FALSE(after["notices"].empty());
        EXPECT_EQ(after["notices"].back(), "Scope Thing: failed.");
    }
}

// A command the snap-in offers disabled (a page that drew it enabled a moment before) is
// refused in the words the person reads on the menu, and never runs.
TEST_F(WebConsoleThreadTest, ADisabledCommandIsRefusedByItsCaption) {
    bool ran = false;
    state.onCommand = [&ran](LONG) { ran = true; };
    state.commandFlags = MF_GRAYED;
    auto [status, reply] = Act({{"do", "command"}, {"command", 11}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(reply.value("error", ""), "Scope Thing is not available now.");
    EXPECT_FALSE(ran);
}

TEST_F(WebConsoleThreadTest, RequestsForWhatDoesNotExistChangeNothing) {
    json before = json::parse(web->WaitState(0, 10s).json);
    struct TCase {
        const char* label;
        json action;
        int status;
        const char* says = nullptr; // a part of the error, where it matters
    } const cases[] = {
        {"no action", {{"item", 1}}, 400},
        {"an action holding a NUL",
         {{"do", std::string("select\0junk", 11)}, {"item", 1}},
         400,
         "\"do\" holds a NUL character"},
        {"a verb holding a NUL",
         {{"do", "verb"}, {"verb", std::string("delete\0", 7)}},
         400,
         "NUL"},
        {"an unknown action", {{"do", "format"}}, 400},
        {"an unknown scope item", {{"do", "select"}, {"item", 99}}, 404},
        {"an item that is no number", {{"do", "select"}, {"item", "#1"}}, 400},
        {"an unknown row", {{"do", "rows"}, {"indexes", {5}}}, 404},
        {"rows that are no list", {{"do", "rows"}, {"indexes", 5}}, 400},
        {"an unknown row to open", {{"do", "open"}, {"row", 5}}, 404},
        // Not row 0 by a cut to 32 bits.
        {"a row beyond every index", {{"do", "open"}, {"row", int64_t{1} << 32}}, 404},
        {"an unknown menu command", {{"do", "command"}, {"command", 99}}, 404},
        {"an unknown verb", {{"do", "verb"}, {"verb", "format"}}, 400},
        {"an unknown toolbar button", {{"do", "button"}, {"command", 5}}, 404},
        {"an unknown column", {{"do", "sort"}, {"column", 9}}, 404},
        {"an unknown dialog", {{"do", "answer"}, {"dialog", 1}, {"result", 6}}, 404},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto [status, reply] = Act(c.action);
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(reply.value("error", "").empty());
        if (c.says != nullptr) {
            EXPECT_NE(reply.value("error", "").find(c.says), std::string::npos)
                << reply.value("error", "");
        }
    }
    EXPECT_EQ(json::parse(web->WaitState(0, 10s).json), before);
}

TEST_F(WebConsoleThreadTest, ClosingTheConsoleCancelsTheOpenQuestion) {
    std::vector<int> answers;
    AskOnCommand(state, answers);
    ASSERT_EQ(Act({{"do", "command"}, {"command", 11}}).first, 200);
    Stop(); // the question is answered by its escape result as the console closes
    EXPECT_EQ(answers, std::vector<int>{2});
    EXPECT_EQ(web->Act({{"do", "select"}, {"item", 1}}).status, 503);
}

// The console's first task selects the root, and the snap-in shows an error box as the view
// first shows it: the box is served as any other dialog (there is no window behind it yet)
// and is answered on the page, or the console's stop ends it.
class WebConsoleThreadFirstTaskTest : public ConsoleModel {
protected:
    void SetUp() override {
        hook = [this](bool view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM) -> HRESULT {
            if (view && event == MMCN_SHOW && arg != 0 && answers.empty()) {
                rt::MessageRequest request;
                request.type = rt::MessageRequest::Type::Error;
                request.title = "The configuration cannot be read";
                request.buttons = {{"OK", 1}};
                request.defaultResult = 1;
                request.escapeResult = 2;
                answers.push_back(rt::HostUi().ShowMessage(request));
            }
            return S_OK;
        };
        web = std::make_unique<TWebConsole>(*model, 0);
        console = std::thread([this] {
            web->Serve([this] { return stop.load(); }, [this] { model->Select(0, 1); });
        });
    }
    void TearDown() override {
        stop = true;
        console.join();
        web.reset();
    }
    // The first state published with the box open.
    json BoxOpen() {
        json state = json::parse(web->WaitState(0, 10s).json);
        EXPECT_EQ(state["dialogs"].size(), 1u) << state;
        EXPECT_TRUE(state["window"].is_null()) << state["window"];
        return state;
    }

    std::vector<int> answers; // on the console thread; read after it ended or answered
    std::unique_ptr<TWebConsole> web;
    std::thread console;
    std::atomic<bool> stop{false};
};

TEST_F(WebConsoleThreadFirstTaskTest, TheBoxIsAnsweredOnThePageAndTheWindowFollows) {
    json state = BoxOpen();
    int64_t id = state["dialogs"][0]["id"];
    EXPECT_EQ(state["dialogs"][0]["title"], "The configuration cannot be read");
    ASSERT_EQ(web->Act({{"do", "answer"}, {"dialog", id}, {"result", 1}}).status, 200);
    // The window once the first task has shown the root, and a request made on it.
    web::TPublishedState shown = web->WaitState(0, 10s);
    for (int i = 0; i < 100 && json::parse(shown.json)["window"].is_null(); ++i)
        shown = web->WaitState(shown.version, 100ms);
    uint64_t window = json::parse(shown.json)["windowVersion"];
    web::TActionReply selected =
        web->Act({{"do", "select"}, {"item", 1}, {"windowVersion", window}});
    ASSERT_EQ(selected.status, 200) << selected.json;
    json after = json::parse(selected.json)["state"];
    EXPECT_TRUE(after["dialogs"].empty());
    EXPECT_EQ(after["window"]["shown"], 1);
    EXPECT_EQ(answers, std::vector<int>{1});
}

TEST_F(WebConsoleThreadFirstTaskTest, TheConsolesStopEndsTheBox) {
    BoxOpen();
    stop = true;
    console.join(); // returns: the box ended with its escape result, the console closed
    EXPECT_EQ(answers, std::vector<int>{2});
    EXPECT_EQ(web->Act({{"do", "select"}, {"item", 1}}).status, 503);
    console = std::thread([] {});
}

// Each window action names the window it was made on: one made on a window that has changed
// since is refused and changes nothing, whatever row its index now names. A scope item is
// named by its handle and a dialog's actions name their dialog: they need no window.
TEST_F(WebConsoleThreadTest, AnActionOnAnOlderWindowIsRefused) {
    const uint64_t drawn = WindowVersion();
    // The window changes: the root's second row is selected.
    ASSERT_EQ(Act({{"do", "rows"}, {"indexes", {1}}}).first, 200);
    const uint64_t now = WindowVersion();
    EXPECT_GT(now, drawn);
    struct TCase {
        const char* label;
        json action;
    } const stale[] = {
        {"rows", {{"do", "rows"}, {"indexes", {0}}}},
        {"a double click", {{"do", "open"}, {"row", 0}}},
        {"a menu", {{"do", "menu"}}},
        {"a verb", {{"do", "verb"}, {"verb", "delete"}}},
        {"a menu command", {{"do", "command"}, {"command", 11}}},
        {"a column", {{"do", "sort"}, {"column", 0}}},
    };
    for (const TCase& c : stale) {
        SCOPED_TRACE(c.label);
        json action = c.action;
        action["windowVersion"] = drawn;
        auto [status, reply] = Act(action);
        EXPECT_EQ(status, 409);
        EXPECT_FALSE(reply.value("error", "").empty());
    }
    EXPECT_EQ(WindowVersion(), now);
    EXPECT_EQ(Window()["selection"]["indexes"], json::array({1}));
    EXPECT_EQ(Window()["shown"], 1);
    EXPECT_TRUE(state.log.end() ==
                std::find(state.log.begin(), state.log.end(), "data.Command 11 scope:8"));
    // Without the window named: refused as a request that does not fit.
    EXPECT_EQ(web->Act({{"do", "rows"}, {"indexes", {0}}}).status, 400);
    // Made on the window now: done.
    EXPECT_EQ(Act({{"do", "rows"}, {"indexes", {0}}, {"windowVersion", now}}).first, 200);
    EXPECT_EQ(Window()["selection"]["indexes"], json::array({0}));
    // A scope item is named by its handle, which no other item has: whatever the window.
    EXPECT_EQ(Act({{"do", "select"}, {"item", 2}, {"windowVersion", drawn}}).first, 200);
    EXPECT_EQ(Window()["shown"], 2);
}

// A change that moves no place (a verb's state here; the caption as the service's state
// changes, alike) leaves the window's version as it was: an action made before it is done.
TEST_F(WebConsoleThreadTest, AChangeThatMovesNoPlaceKeepsTheWindowsVersion) {
    const uint64_t drawn = WindowVersion();
    const json verbs = Window()["verbs"];
    state.onCommand = [this](LONG) {
        ComPtr<IConsoleVerb> verb;
        if (!state.views.empty() &&
            state.views.at(0)->Console->QueryConsoleVerb(verb.Put()) == S_OK) {
            verb->SetVerbState(MMC_VERB_PRINT, ENABLED, TRUE);
            verb->SetVerbState(MMC_VERB_PRINT, HIDDEN, FALSE);
        }
    };
    ASSERT_EQ(Act({{"do", "command"}, {"command", 11}}).first, 200);
    ASSERT_NE(Window()["verbs"], verbs) << "the command changed nothing to see";
    EXPECT_EQ(WindowVersion(), drawn);
    EXPECT_EQ(Act({{"do", "rows"}, {"indexes", {0}}, {"windowVersion", drawn}}).first, 200);
}

TEST_F(WebConsoleThreadTest, TheMenuIsForThePaneItWasOpenedIn) {
    ASSERT_EQ(Act({{"do", "rows"}, {"indexes", {1}}}).first, 200);
    auto captions = [](const json& reply) {
        std::vector<std::string> out;
        for (const json& item : reply["menu"])
            out.push_back(item.value("caption", ""));
        return out;
    };
    // The tree: its item's menu (the component data's), though the row stays marked.
    auto [status, tree] = Act({{"do", "menu"}, {"pane", "tree"}});
    ASSERT_EQ(status, 200) << tree;
    EXPECT_EQ(captions(tree), std::vector<std::string>{"Scope Thing"});
    EXPECT_FALSE(tree["state"]["window"]["selection"]["rows"].get<bool>());
    EXPECT_TRUE(tree["state"]["window"]["rows"][1]["selected"].get<bool>());
    TakeLog();
    ASSERT_EQ(Act({{"do", "command"}, {"command", 11}, {"pane", "tree"}}).first, 200);
    EXPECT_THAT(TakeLog(), ::testing::Contains("data.Command 11 scope:0"));
    // The list: the marked row's menu again.
    auto [listStatus, list] = Act({{"do", "menu"}, {"pane", "list"}});
    ASSERT_EQ(listStatus, 200) << list;
    EXPECT_TRUE(list["state"]["window"]["selection"]["rows"].get<bool>());
    TakeLog();
    ASSERT_EQ(Act({{"do", "command"}, {"command", 11}, {"pane", "list"}}).first, 200);
    EXPECT_THAT(TakeLog(), ::testing::Contains("data.Command 11 scope:8"));
    EXPECT_EQ(Act({{"do", "menu"}, {"pane", "result"}}).first, 400);
}

} // namespace
} // namespace pw::host::test
