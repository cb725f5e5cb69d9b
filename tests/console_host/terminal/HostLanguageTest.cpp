// The terminal's pure pieces: the splitting of command lines, the masks that keep
// transcripts machine-independent, and the command language's handling of message boxes
// that share the input with the commands.
#include "console_host/ConsoleModelFixture.h"

#include "platform/console/host/terminal/CommandLine.h"
#include "platform/console/host/terminal/HostOutput.h"
#include "platform/console/host/terminal/ScriptRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>

namespace pw::host::test {

using namespace pw::mmc;
using namespace pw::com;
namespace {

namespace rt = pw::rt;
using ::testing::ElementsAre;

TEST_F(ConsoleModel, CommandLinesSplitIntoWords) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
        bool error;
    };
    const Case cases[] = {
        {"select /Alpha", {"select", "/Alpha"}, false},
        {"  verb rename \"New \\\"one\\\" \\\\\"  ", {"verb", "rename", "New \"one\" \\"}, false},
        {"select #7", {"select", "#7"}, false},
        {"# a comment", {}, false},
        {"tick 3 # three times", {"tick", "3"}, false},
        {"echo a # b", {"echo", "a"}, false},
        {"echo \"a # b\" #", {"echo", "a # b"}, false},
        {"echo a#b #c", {"echo", "a#b", "#c"}, false},
        {"#", {}, false},
        {"echo \"\"", {"echo", ""}, false},
        {"echo \"open", {}, true},
        {"echo \"a\\n\"", {}, true},
        {"echo \"a\"b", {}, true},
    };
    for (const Case& c : cases) {
        TCommandLine parsed = SplitCommandLine(c.line);
        EXPECT_EQ(!parsed.error.empty(), c.error) << c.line;
        if (!c.error) {
            EXPECT_EQ(parsed.words, c.words) << c.line;
        }
    }
}

// The longer $SNAPINDIR path wins over $SANDBOX, which is its prefix. GUIDs the fixed-GUID test
// rejects are numbered in order of first appearance regardless of case, so the lowercase and
// uppercase forms of the same GUID both become {GUID-1}, while the fixed GUID stays as it is.
TEST_F(ConsoleModel, OutputIsMachineIndependent) {
    std::vector<std::string> written;
    THostOutput output([&](const std::string& line) { written.push_back(line); });
    output.SetMask("$SANDBOX", "/tmp/sb-1");
    output.SetMask("$SNAPINDIR", "/tmp/sb-1/lib");
    output.SetFixedGuidTest(
        [](const std::string& g) { return g == "{11111111-2222-3333-4444-555555555555}"; });
    output.Line("loaded /tmp/sb-1/lib/libx.so into /tmp/sb-1");
    output.Line(
        "nodetype {aaaaaaaa-0000-0000-0000-000000000001} {11111111-2222-3333-4444-555555555555}");
    output.Line(
        "again {AAAAAAAA-0000-0000-0000-000000000001} {BBBBBBBB-0000-0000-0000-000000000002}");
    EXPECT_THAT(written, ElementsAre("loaded $SNAPINDIR/libx.so into $SANDBOX",
                                     "nodetype {GUID-1} {11111111-2222-3333-4444-555555555555}",
                                     "again {GUID-1} {GUID-2}"));
    // PrintedSinceMark sees only lines written after MarkCommand, so the earlier "again" line does
    // not count.
    output.MarkCommand();
    output.Line("after");
    EXPECT_TRUE(output.PrintedSinceMark("after"));
    EXPECT_FALSE(output.PrintedSinceMark("again {GUID-1} {GUID-2}"));
}

// A line kCtrlC stands for a person's Ctrl-C at that prompt.
constexpr const char* kCtrlC = "<Ctrl-C>";

// Feeds the runner fixed lines as if they were typed, and turns kCtrlC lines into interruptions.
class TLinesInput final : public TInput {
public:
    explicit TLinesInput(std::vector<std::string> lines, bool interactive = false)
        : FLines(lines.begin(), lines.end()), FInteractive(interactive) {}
    std::optional<std::string> Next(std::string_view) override {
        // Interrupted is recomputed on every read. A kCtrlC line is consumed and gives nullopt
        // with Interrupted true. Running out of lines gives nullopt with Interrupted false.
        FInterrupted = !FLines.empty() && FLines.front() == kCtrlC;
        if (FLines.empty() || FInterrupted) {
            if (FInterrupted)
                FLines.pop_front();
            return std::nullopt;
        }
        std::string line = FLines.front();
        FLines.pop_front();
        return line;
    }
    bool IsInteractive() const override { return FInteractive; }
    bool Interrupted() const override { return FInterrupted; }

private:
    std::deque<std::string> FLines;
    bool FInteractive;
    bool FInterrupted = false;
};

// A script over the fake snap-in, whose scope command 11 asks a question (or does what
// the test's command does).
struct TQuestionRun {
    // Wires the fake snap-in. Notifications insert the root's children. Scope command 11 either
    // runs the test's command or shows a Yes (6) / No (7) confirmation whose escape result is 7,
    // and records each answer. The snap-in is then added through its factory and Select(-1, 1) is
    // called, all before Run.
    TQuestionRun(std::vector<std::string> script, bool strict, bool interactive = false,
                 std::function<void()> command = nullptr, TRunOptions options = {})
        : input(std::move(script), interactive) {
        // The strict argument always overrides whatever the passed options said.
        options.strict = strict;
        runner = std::make_unique<TScriptRunner>(output, input, options);
        state.onNotify = [this](bool view, IDataObject*, MMC_NOTIFY_TYPE event, LPARAM arg,
                                LPARAM param) -> HRESULT {
            InsertRootChildren(state, view, event, arg, param);
            return S_OK;
        };
        state.onCommand = [this, command](LONG) {
            if (command) {
                command();
                return;
            }
            rt::MessageRequest question;
            question.type = rt::MessageRequest::Type::Confirmation;
            question.caption = "Probe";
            question.text = "Go on?";
            question.buttons = {{"&Yes", 6}, {"&No", 7}};
            question.escapeResult = 7;
            answers.push_back(rt::HostUi().ShowMessage(question));
        };
        auto* factory = new TFakeFactory(state);
        runner->Model().AddSnapinFromFactory(factory, kFakeClassId);
        // The reference from new is released once the model has been given the factory.
        factory->Release();
        runner->Model().Select(-1, 1);
    }
    int Run() {
        // The runner is destroyed before the test inspects lines and answers.
        int status = runner->Run();
        runner.reset();
        return status;
    }
    bool Printed(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Declaration order matters here. lines precedes output, whose callback pushes into it. runner
    // comes last, so it is destroyed before the output, input and state it was given.
    std::vector<std::string> lines;
    THostOutput output{[this](const std::string& line) { lines.push_back(line); }};
    TLinesInput input;
    TFakeState state;
    std::vector<int> answers;
    std::unique_ptr<TScriptRunner> runner;
};

TEST_F(ConsoleModel, MessageBoxesTakeTheirAnswersFromTheScript) {
    TQuestionRun run({"command 11", "expect message \"Go on\"", "answer yes", "expect \"-> yes\""},
                     true);
    // With strict on, "answer yes" picks 6, the dialog line lists each button with its answer
    // word, and the run ends with status 0.
    EXPECT_EQ(run.Run(), 0);
    EXPECT_THAT(run.answers, ElementsAre(6));
    EXPECT_TRUE(run.Printed(
        "dialog task confirmation \"Probe\" \"\" \"Go on?\" [\"&Yes\"=yes \"&No\"=no]"));
}

TEST_F(ConsoleModel, AnUnansweredMessageBoxTakesItsEscapeResult) {
    // With no answer line, the box closes with its escape result 7. Only strict mode turns the
    // unanswered box into status 1.
    for (bool strict : {false, true}) {
        TQuestionRun run({"command 11", "echo \"next\""}, strict);
        EXPECT_EQ(run.Run(), strict ? 1 : 0) << strict;
        EXPECT_THAT(run.answers, ElementsAre(7));
        EXPECT_TRUE(run.Printed("-> no (no answer: escape)"));
        EXPECT_TRUE(run.Printed("next")); // the line after the command still runs
    }
}

TEST_F(ConsoleModel, ScriptFailuresGiveStatusOne) {
    const char* failing[] = {"frobnicate", "answer yes", "expect \"never printed\"",
                             "select /Nowhere", "verb delete"};
    // Each line fails on its own, even with strict off, and gives status 1.
    for (const char* line : failing) {
        TQuestionRun run({line}, false);
        EXPECT_EQ(run.Run(), 1) << line;
    }
}

TEST_F(ConsoleModel, APersonTypingAtTheTerminalMayAnswerWithTheWordAlone) {
    // A word that is no answer says which ones the box takes, and the box stays open; the
    // answer's case does not matter.
    TQuestionRun run({"command 11", "maybe", "Yes", "command 11", "answer NO"}, true, true);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_THAT(run.answers, ElementsAre(6, 7));
    EXPECT_TRUE(run.Printed("a message box is open: answer yes or answer no"));
    // A script must say "answer": a bare word is the script's next command.
    TQuestionRun script({"command 11", "yes"}, false);
    // The box took its escape answer 7 first; then the bare "yes" fails as a command, so the
    // script ends with 1.
    EXPECT_EQ(script.Run(), 1);
    EXPECT_THAT(script.answers, ElementsAre(7));
}

TEST_F(ConsoleModel, CtrlCClearsThePromptAndEscapesADialog) {
    // At the prompt the line is dropped and the session goes on; a message box takes its
    // escape result, and a form hears that a person interrupted it.
    std::optional<std::string> formLine;
    bool formInterrupted = false;
    // The first kCtrlC comes at the prompt. The second comes while command 11's box is open and
    // gives answer 7.
    TQuestionRun run({kCtrlC, "command 11", kCtrlC, "echo \"go on\""}, true, true);
    EXPECT_EQ(run.Run(), 0);
    EXPECT_THAT(run.answers, ElementsAre(7));
    EXPECT_TRUE(run.Printed("-> no (Ctrl-C: escape)"));
    EXPECT_TRUE(run.Printed("go on"));

    // Here command 11 reads a form line instead. The kCtrlC makes ReadLine give nullopt and
    // WasInterrupted true, and the echo still runs afterwards.
    TQuestionRun form({"command 11", kCtrlC, "echo \"go on\""}, true, true, [&] {
        formLine = rt::HostUi().ReadLine("form> ");
        formInterrupted = rt::HostUi().WasInterrupted();
    });
    EXPECT_EQ(form.Run(), 0);
    EXPECT_EQ(formLine, std::nullopt);
    EXPECT_TRUE(formInterrupted);
    EXPECT_TRUE(form.Printed("go on"));
}

TEST_F(ConsoleModel, DialogsHearLatin1AndShowUtf8) {
    // Typed UTF-8 reaches a form as ISO-8859-1; a character beyond it is refused and the
    // next line read; what the module writes and asks comes back as UTF-8.
    std::vector<std::string> read;
    int answer = 0;
    // The first and third set lines hold characters that fit ISO-8859-1 and reach the form as
    // single bytes. The second line, with a three-byte character, is refused, so the form's two
    // reads get the first and third lines.
    TQuestionRun run({"command 11", "set editName \"M\xC3\xBCller\"",
                      "set editName \"5 \xE2\x82\xAC\"", "set editName \"\xC2\xA9\"",
                      "expect message \"\xC3\xBC\"", "answer yes"},
                     false, false, [&] {
                         for (int i = 0; i < 2; ++i)
                             read.push_back(rt::HostUi().ReadLine("form> ").value_or("(none)"));
                         rt::HostUi().WriteLine("Name: [M\xFCller]");
                         rt::HostUi().Fail("no control \"\xA9\"");
                         rt::MessageRequest question;
                         question.title = "Delete M\xFCller?";
                         question.buttons = {{"J\xE4", 6}};
                         answer = rt::HostUi().ShowMessage(question);
                     });
    // The refused line and the form's Fail call make the status 1. Every text the module writes
    // comes back converted to UTF-8.
    EXPECT_EQ(run.Run(), 1);
    EXPECT_THAT(read, ElementsAre("set editName \"M\xFCller\"", "set editName \"\xA9\""));
    EXPECT_TRUE(run.Printed("failed: the dialogs hold ISO-8859-1 characters only, not "
                            "\"\xE2\x82\xAC\" (U+20AC): the line was not run"));
    EXPECT_TRUE(run.Printed("Name: [M\xC3\xBCller]"));
    EXPECT_TRUE(run.Printed("failed: no control \"\xC2\xA9\""));
    EXPECT_TRUE(run.Printed("dialog task information \"\" \"Delete M\xC3\xBCller?\" \"\" "
                            "[\"J\xC3\xA4\"=yes]"));
    EXPECT_EQ(answer, 6) << ::testing::PrintToString(run.lines);
}

TEST_F(ConsoleModel, AtATerminalVerbStatesFoldIntoTheVerbsOffered) {
    TFakeState* fake = nullptr;
    bool enable = true;
    TRunOptions options;
    // foldVerbStates makes the runner print a "verbs:" line for a view when the offered verbs
    // change.
    options.foldVerbStates = true;
    TQuestionRun run(
        {"command 11", "command 11", "verbs"}, true, true,
        [&] {
            ComPtr<IConsoleVerb> verbs;
            ASSERT_EQ(fake->views.at(0)->Console->QueryConsoleVerb(verbs.Put()), S_OK);
            for (MMC_CONSOLE_VERB verb : {MMC_VERB_DELETE, MMC_VERB_REFRESH})
                verbs->SetVerbState(verb, ENABLED, enable);
            verbs->SetVerbState(MMC_VERB_RENAME, HIDDEN, TRUE);
        },
        options);
    // fake can be set after construction because the lambda reads it only when command 11 runs,
    // inside Run.
    fake = &run.state;
    EXPECT_EQ(run.Run(), 0);
    // rfind from position 0 tests whether the line starts with prefix.
    auto count = [&](const std::string& prefix) {
        return std::count_if(run.lines.begin(), run.lines.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    // One line for the first change; the second command changed nothing.
    EXPECT_EQ(count("v0 verbs: delete refresh"), 1) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(count("v0 verbs:"), 1);
    // The verbs command lists every state, as in a script.
    EXPECT_EQ(count("v0 verb DELETE hidden=0 enabled=1"), 1);
    EXPECT_EQ(count("v0 verb RENAME hidden=1 enabled=0"), 1);
}

TEST_F(ConsoleModel, APersonsMistypedCommandsDoNotFailTheSession) {
    // Each failure is shown as it happens; the session the person closes ends with 0.
    TQuestionRun run({"frobnicate", "select /Nowhere", "tree"}, true, true);
    // An interactive session keeps going after each failure and ends with 0, even with strict on.
    EXPECT_EQ(run.Run(), 0);
    EXPECT_TRUE(run.Printed("failed: unknown command \"frobnicate\" (help lists the commands)"));
}

TEST_F(ConsoleModel, MistypedLinesSayWhatWouldWork) {
    struct Case {
        const char* line;
        const char* failure;
    };
    const Case cases[] = {
        {"selct /", "unknown command \"selct\": did you mean select <path>? (help lists the "
                    "commands)"},
        {"frobnicate", "unknown command \"frobnicate\" (help lists the commands)"},
        {"select Things",
         "not a path: Things (a path starts at the root, as in /Things, or names a handle, as "
         "in #2)"},
        {"select \"/item 9\"", "no scope item /item 9: / holds \"item 7\", \"item 8\""},
        {"select \"/item 7/deeper\"", "no scope item /item 7/deeper: /item 7 holds no items"},
        {"command Nope", "no menu item \"Nope\"; the menu holds 11 \"Scope Thing\""},
        // "!" stands for the task point only; the item is at the top.
        {"command \"!Scope Thing\"",
         "no menu item \"!Scope Thing\"; the menu holds 11 \"Scope Thing\""},
        {"tree\x1b[A", "the line holds control characters (\"tree\\x1B[A\"): the arrow and "
                       "other editing keys do not work here; type the command again"},
        {"help nothing", "no command \"nothing\" (help lists the commands)"},
        {"answer maybe", "no dialog is open"},
        // The dispatcher counts the arguments; a handler refuses the rest of a line's form.
        // Either way the command's own usage is told, in the case of its name as listed.
        {"tree x", "usage: tree"},
        {"SELECT", "usage: select <path>"},
        {"drag 1", "usage: drag <row>... <path>"},
        {"sort 1 up", "usage: sort <col> [desc]"},
        {"menubutton 1 pick 2", "usage: menubutton <id> [choose <cmd>]"},
        {"verb rename", "usage: verb delete|rename \"<text>\"|refresh|properties|copy|paste|print"},
        {"inject registry", "usage: inject <Interface.Method> <result> [after N] [times M] | "
                            "inject registry readonly"},
        {"inject a.b E_FAIL after", "usage: inject <Interface.Method> <result> [after N] "
                                    "[times M] | inject registry readonly"},
        {"v0: expect", "usage: expect \"<text>\""},
    };
    // Each line runs alone in strict mode, must end with status 1, and must print its exact
    // failure message.
    for (const Case& c : cases) {
        TQuestionRun run({c.line}, true);
        EXPECT_EQ(run.Run(), 1) << c.line;
        EXPECT_TRUE(run.Printed(std::string("failed: ") + c.failure))
            << c.line << "\n"
            << ::testing::PrintToString(run.lines);
    }
}

TEST_F(ConsoleModel, HelpListsEveryCommandOnceWithinATerminalsWidth) {
    TQuestionRun run({}, true);
    std::string text = run.runner->HelpText();
    std::istringstream in(text);
    std::map<std::string, int> listed;
    // A listed command is a line starting with exactly two spaces and then a non-space. The name
    // runs up to the next space; for a bare name, find gives npos and substr takes the rest of the
    // line.
    for (std::string line; std::getline(in, line);) {
        EXPECT_LE(line.size(), 120u) << line;
        if (line.rfind("  ", 0) == 0 && line[2] != ' ')
            ++listed[line.substr(2, line.find(' ', 2) - 2)];
    }
    EXPECT_EQ(text.find("Other:"), std::string::npos) << "a command outside every group";
    for (const char* name : {"tree", "select", "rows", "menu", "command", "verb", "answer", "help"})
        EXPECT_EQ(listed[name], 1) << name;
    // HelpText matches names in any case, and a command's own entry starts the text at offset 0.
    EXPECT_EQ(run.runner->HelpText("COMMAND").find("  command <id|"), 0u);
    // set belongs to a dialog's prompt; help says how a field takes several lines.
    std::string set = run.runner->HelpText("Set");
    EXPECT_NE(set.find("form> prompt"), std::string::npos) << set;
    EXPECT_NE(set.find("set memoWhitelist \"10.0.0.0/8\\n192.168.1.*\""), std::string::npos) << set;
    run.Run();
}

} // namespace
} // namespace pw::host::test
