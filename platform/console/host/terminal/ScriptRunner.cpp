/*
 * Runs the host's command language line by line, from a script or a terminal, against a console
 * model. Run reads lines through NextLine. RunLine checks and splits each line, takes an optional
 * view prefix and hands the words to Dispatch, which finds the command's row in the table and
 * calls its handler. After each command, the items retitled and the verbs offered are printed when
 * they changed. The runner is also the runtime's host UI: message boxes, popup menus and form
 * lines read the same input, so a dialog may take a script line before the command loop sees it.
 */
#include "platform/console/host/terminal/ScriptRunner.h"

#include "platform/console/host/HostText.h"
#include "platform/console/host/ViewRecord.h"
#include "platform/console/host/terminal/CommandLine.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/text/TextCase.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

// The commands by what a person does with them, in the order help lists them.
enum class TGroup { LookAround, Act, Views, Module, Scripts };
// The order must match TGroup, because HelpText turns each index into a TGroup.
constexpr const char* kGroupTitles[] = {"Look around", "Act on the selection",
                                        "Views and the console file", "The snap-in module",
                                        "Scripts and tests"};

// A command: its row in the table below. The dispatcher checks the number of arguments;
// a handler raises EUsage for any other mistake of form. Either way the line fails with
// "usage: " and the row's usage (its syntax, when that says more than the usage help lists).
struct TScriptRunner::TCommand {
    const char* name;
    const char* usage;
    // These count the words after the command name. A count outside least..most is a usage error
    // before run is called.
    size_t least, most; // arguments
    const char* help;
    TGroup group;
    // view is -1 when the line had no v<n>: prefix.
    void (*run)(TScriptRunner& runner, int view, const std::vector<std::string>& args);
    // When set, UsageError shows this instead of usage.
    const char* syntax = nullptr;

    std::string UsageError() const { return std::string("usage: ") + (syntax ? syntax : usage); }
};

namespace {

// The whole text must be a base-10 number that fits in 32 bits. Empty text, trailing characters,
// an overflow or a value out of range raise "not a number for <what>". Leading blanks and a plus
// sign pass, as strtoll allows: "+7" gives 7, but "12x" fails.
int ParseInt(const std::string& text, const char* what) {
    char* end = nullptr;
    // strtoll sets errno only on a range error, so a value left from an earlier call must be
    // cleared first.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        throw EHostError(std::string("not a number for ") + what + ": " + text);
    return static_cast<int>(value);
}

// A number here is digits with an optional leading minus; "-" alone and "+5" are not numbers.
bool IsNumber(const std::string& text) {
    if (text.empty())
        return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size())
        return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Accepts v followed by digits, as v0 or v12. v-1 is refused by the text[1] check even though
// IsNumber allows the minus. A number too big for 32 bits raises from ParseInt instead of giving
// nothing.
std::optional<int> ParseViewName(const std::string& text) {
    if (text.size() < 2 || text[0] != 'v' || !IsNumber(text.substr(1)) || text[1] == '-')
        return std::nullopt;
    return ParseInt(text.substr(1), "view");
}

// The view a command's argument names; raises "not a view: ..." for anything else.
int ViewArgument(const std::string& text) {
    std::optional<int> number = ParseViewName(text);
    if (!number)
        throw EHostError("not a view: " + text);
    return *number;
}

// First tries the names HResultName gives for the listed codes, then 0x followed by hex digits. A
// hex value that fits 32 bits is taken bit for bit, so 0x80004005 becomes a negative HRESULT, and
// a code not in the list can still be given by its number.
HRESULT ParseHResult(const std::string& text) {
    static constexpr HRESULT kKnown[] = {
        S_OK,
        S_FALSE,
        E_UNEXPECTED,
        E_NOTIMPL,
        E_NOINTERFACE,
        E_POINTER,
        E_FAIL,
        E_INVALIDARG,
        E_OUTOFMEMORY,
        OLE_E_ADVISENOTSUPPORTED,
        DV_E_TYMED,
        DV_E_FORMATETC,
        STG_E_MEDIUMFULL,
        CLASS_E_NOAGGREGATION,
        CLASS_E_CLASSNOTAVAILABLE,
        REGDB_E_CLASSNOTREG,
    };
    for (HRESULT hr : kKnown)
        if (HResultName(hr) == text)
            return hr;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char* end = nullptr;
        unsigned long long value = std::strtoull(text.c_str() + 2, &end, 16);
        if (*end == '\0' && value <= 0xFFFFFFFFull)
            return static_cast<HRESULT>(static_cast<uint32_t>(value));
    }
    throw EHostError("not a result code: " + text);
}

// Pairs the numbers of dialog results with the words a script answers with.
struct TAnswer {
    const char* name;
    int result;
};
constexpr TAnswer kAnswers[] = {{"ok", 1},     {"cancel", 2}, {"abort", 3}, {"retry", 4},
                                {"ignore", 5}, {"yes", 6},    {"no", 7},    {"close", 8}};

// A result with no word prints as its number.
std::string AnswerName(int result) {
    for (const TAnswer& a : kAnswers)
        if (a.result == result)
            return a.name;
    return std::to_string(result);
}

// The number of single-character edits that turn a into b.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = UpperCaseByte(static_cast<unsigned char>(a[i - 1])) ==
                        UpperCaseByte(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The words a message box takes, for a person who typed something else.
std::string OfferedAnswers(const rt::MessageRequest& request) {
    std::string text;
    for (const auto& button : request.buttons)
        text += (text.empty() ? "" : " or ") + std::string("answer ") + AnswerName(button.second);
    return text.empty() ? "answer escape" : text;
}

// The view of a verb state line ("v0 verb DELETE hidden=1 enabled=0"), or nothing.
std::optional<int> VerbStateView(std::string_view line) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(space, 6) != " verb " ||
        line.find(" hidden=") == std::string_view::npos)
        return std::nullopt;
    return ParseViewName(std::string(line.substr(0, space)));
}

// The answer a word names, without case; "escape" is the box's escape result.
std::optional<int> AnswerOf(const rt::MessageRequest& request, const std::string& word) {
    if (SameText(word, "escape"))
        return request.escapeResult;
    for (const TAnswer& a : kAnswers)
        if (SameText(word, a.name))
            return a.result;
    return std::nullopt;
}

// A command line of the wrong form: the dispatcher tells the command's usage.
struct EUsage {};

// kMany bounds list arguments; kAny lets a handler take any number of words.
constexpr size_t kMany = 1000;                              // rows or items on one line
constexpr size_t kAny = std::numeric_limits<size_t>::max(); // the command looks at none

} // namespace

// With masking on, each module load masks the module's folder as $SNAPINDIR, and GUIDs are judged
// by IsFixedGuid. With masking off, every GUID counts as fixed and prints as it is. The runner is
// made the runtime's host UI last, so dialogs reach it.
TScriptRunner::TScriptRunner(THostOutput& output, TInput& input, TRunOptions options)
    : FOutput(output), FInput(input), FOptions(options) {
    // Every line the model prints passes through ModelLine, where verb-state lines may be folded.
    FModel = std::make_unique<TConsoleModel>([this](std::string_view line) { ModelLine(line); });
    if (FOptions.mask) {
        FModel->onModuleLoaded = [this](const std::string& path) {
            FOutput.SetMask("$SNAPINDIR", std::filesystem::path(path).parent_path());
        };
        FOutput.SetFixedGuidTest([this](const std::string& braced) { return IsFixedGuid(braced); });
    } else {
        FOutput.SetFixedGuidTest([](const std::string&) { return true; });
    }
    rt::SetHostUi(this);
}

// The model is closed while this is still the host UI. FOutput outlives the runner and its GUID
// test captures this, so the test is cleared.
TScriptRunner::~TScriptRunner() {
    FModel.reset();
    rt::SetHostUi(nullptr);
    FOutput.SetFixedGuidTest(nullptr);
}

// Fixed GUIDs are the snap-in's class id, CLSID_NodeManager, and any class with a key under
// HKEY_CLASSES_ROOT\CLSID; every other GUID is masked as {GUID-n}.
bool TScriptRunner::IsFixedGuid(const std::string& braced) {
    if (FModel && braced == rt::GuidToString(FModel->SnapinClassId()))
        return true;
    if (braced == rt::GuidToString(CLSID_NodeManager))
        return true;
    // A class in the registry is fixed: its module names it.
    HKEY key = nullptr;
    std::string path = "CLSID\\" + braced;
    if (rt::RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    rt::RegCloseKey(key);
    return true;
}

// FFailed marks the whole run and is never reset here; FCommandFailed is reset by RunLine for each
// command.
void TScriptRunner::Failure(const std::string& why) {
    FOutput.Line("failed: " + why);
    FFailed = true;
    FCommandFailed = true;
}

// A line pushed back by ShowMessage comes first and is not echoed a second time. Echo skips blank
// and comment-only lines, which split into no words and no error.
std::optional<std::string> TScriptRunner::NextLine(std::string_view prompt) {
    if (FPushedBack)
        return std::exchange(FPushedBack, std::nullopt);
    std::optional<std::string> line = FInput.Next(prompt);
    if (line && FOptions.echo) {
        TCommandLine parsed = SplitCommandLine(*line);
        if (!parsed.words.empty() || !parsed.error.empty())
            FOutput.Line("> " + *line);
    }
    return line;
}

int TScriptRunner::Run() {
    while (true) {
        std::optional<std::string> line = NextLine("portdesk> ");
        if (!line && FInput.Interrupted())
            continue; // Ctrl-C at the prompt: the line typed so far is dropped
        if (!line)
            break;
        RunLine(*line);
    }
    CloseAll();
    // ReadLine sets FFormAtEnd when input ended at a form> prompt.
    if (FFormAtEnd && FOptions.strict)
        Failure("a form was still open at the end of input");
    // A person at a terminal has seen each failure as it happened and typed on; only a
    // script's failure is the run's.
    return FFailed && !FInput.IsInteractive() ? 1 : 0;
}

// Does nothing when neither a module nor a snap-in is loaded. A leak report that is not clean, or
// an exception from Close, fails the run.
void TScriptRunner::CloseAll() {
    if (!FModel->IsModuleLoaded() && !FModel->HasSnapin())
        return;
    try {
        TLeakReport report = FModel->Close(FOptions.keepLoaded);
        if (!report.Clean())
            Failure("leaks at close");
    } catch (const std::exception& e) {
        Failure(e.what());
    }
}

// Returns false when the line failed at any step; an empty or comment-only line returns true and
// does nothing. Tab is accepted as a blank, but any other byte below 0x20, such as the escape byte
// an arrow key sends, fails the line before it is split.
bool TScriptRunner::RunLine(const std::string& line) {
    // A terminal without line editing passes the editing keys on as control characters.
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; })) {
        Failure("the line holds control characters (" + Quote(line) +
                "): the arrow and other editing keys do not work here; type the command again");
        return false;
    }
    TCommandLine parsed = SplitCommandLine(line);
    if (!parsed.error.empty()) {
        Failure(parsed.error);
        return false;
    }
    if (parsed.words.empty())
        return true;
    std::vector<std::string> words = parsed.words;
    // view stays -1 unless a v<n>: prefix names one.
    int view = -1;
    // "v1:" names the view the command works on.
    size_t colon = words[0].find(':');
    // The colon may end the first word ("v1: rows") or join the command to it ("v1:rows").
    // "v1:select /A" gives view 1 and the words select /A. A first word such as "a:b" fails as
    // "not a view: a".
    if (colon != std::string::npos) {
        std::optional<int> number = ParseViewName(words[0].substr(0, colon));
        if (!number) {
            Failure("not a view: " + words[0].substr(0, colon));
            return false;
        }
        view = *number;
        std::string rest = words[0].substr(colon + 1);
        if (rest.empty())
            words.erase(words.begin());
        else
            words[0] = rest;
        if (words.empty()) {
            Failure("a command must follow the view");
            return false;
        }
    }
    // expect checks what the previous command printed, so it must not move the mark.
    bool isExpect = SameText(words[0], "expect");
    if (!isExpect)
        FOutput.MarkCommand();
    // The reset makes the result report only this command; a handler such as Expect may call
    // Failure without throwing.
    FCommandFailed = false;
    try {
        Dispatch(view, words);
        ShowRetitled();
    } catch (const std::exception& e) {
        Failure(e.what());
    }
    // This runs even when the command threw, so verb-state lines held back during it are still
    // summarised.
    ShowVerbsOffered();
    return !FCommandFailed;
}

// Names match without case, and the first matching row is used. The count check comes before the
// handler runs.
void TScriptRunner::Dispatch(int view, const std::vector<std::string>& words) {
    std::vector<std::string> args(words.begin() + 1, words.end());
    for (const TCommand& command : Commands()) {
        if (!SameText(words[0], command.name))
            continue;
        if (args.size() < command.least || args.size() > command.most)
            throw EHostError(command.UsageError());
        try {
            command.run(*this, view, args);
        } catch (const EUsage&) {
            throw EHostError(command.UsageError());
        }
        return;
    }
    // No command matched: the nearest name at most two edits away is offered, the first in table
    // order on a tie. An unknown command is a failure, not an exception.
    const TCommand* nearest = nullptr;
    size_t best = 3; // up to two slips
    for (const TCommand& command : Commands())
        if (size_t distance = EditDistance(words[0], command.name); distance < best) {
            best = distance;
            nearest = &command;
        }
    Failure("unknown command " + Quote(words[0]) +
            (nearest ? std::string(": did you mean ") + nearest->usage + "?" : std::string()) +
            " (help lists the commands)");
}

// set is a command of a dialog's form> prompt; a person looks for it here too.
constexpr const char* kSetHelp =
    "  set NAME \"text\"                     (at a dialog's form> prompt) replace a field's text;\n"
    "                                      a memo or list field holds one entry a line: \\n in\n"
    "                                      the text starts the next line, as in\n"
    "                                      set memoWhitelist \"10.0.0.0/8\\n192.168.1.*\"\n"
    "                                      (\\t is a tab; \\\" and \\\\ are the characters)";

// With a topic, returns one command's entry without its final newline, or the set text, and an
// unknown topic raises. Without a topic, returns each group's title and commands followed by the
// general notes.
std::string TScriptRunner::HelpText(const std::string& topic) const {
    auto entry = [](const TCommand& command) {
        std::string usage = command.usage;
        // A long usage gets a line of its own, so that no line is wider than a terminal.
        if (usage.size() > 34)
            return "  " + usage + "\n" + std::string(38, ' ') + command.help + "\n";
        // A usage of 34 characters or fewer is padded to 36, so after the two-space indent the
        // help starts in column 38, the same column a long usage's help line is indented to.
        usage.resize(36, ' ');
        return "  " + usage + command.help + "\n";
    };
    if (!topic.empty()) {
        for (const TCommand& command : Commands())
            if (SameText(topic, command.name))
                return entry(command).substr(0, entry(command).size() - 1);
        if (SameText(topic, "set"))
            return kSetHelp;
        throw EHostError("no command " + Quote(topic) + " (help lists the commands)");
    }
    // Each group's commands in the table's order.
    std::string text;
    // Each command's group is compared with the index cast to TGroup, which relies on kGroupTitles
    // following the enum.
    for (size_t group = 0; group < std::size(kGroupTitles); ++group) {
        text += std::string(kGroupTitles[group]) + ":\n";
        for (const TCommand& command : Commands())
            if (command.group == static_cast<TGroup>(group))
                text += entry(command);
    }
    text += "Paths: / is the root, /A/B by display text (\"/Mail in\" in quotes), #7 by handle;\n"
            "a prefix v1: names a view. Words with blanks go in double quotes.\n"
            "A message box waits for its answer (yes, cancel, ...). A dialog or form takes its\n"
            "own commands at its form> prompt (set, click, values; help there lists them).\n"
            "A word # starts a comment to the end of the line. help <command> shows one command\n"
            "(help set: the fields of a dialog). At a terminal Ctrl-C cancels a dialog or clears\n"
            "the line; the arrow keys and Ctrl-R recall earlier lines. End of input (Ctrl-D)\n"
            "closes and exits.";
    return text;
}

// The handlers longer than a few lines, so that the table below fits a screen. Each gets
// the arguments the row's counts allow, and raises EUsage for any other mistake of form.
struct TScriptRunner::THandlers {
    using TArgs = const std::vector<std::string>&;

    // "selrow none" passes an empty list, which clears the selection; any other word must be a row
    // number.
    static void SelectRows(TScriptRunner& r, int view, TArgs args) {
        std::vector<int> indexes;
        if (!(args.size() == 1 && args[0] == "none"))
            for (const std::string& a : args)
                indexes.push_back(ParseInt(a, "row"));
        r.FModel->SelectRows(view, indexes);
    }

    // A second word other than desc is a usage error; descending is told by the argument count
    // alone.
    static void Sort(TScriptRunner& r, int view, TArgs args) {
        if (args.size() == 2 && args[1] != "desc")
            throw EUsage();
        r.FModel->SortRows(view, ParseInt(args[0], "column"), args.size() == 2);
    }

    // Without a path the model gets no item, for the menu of the selection.
    static void Menu(TScriptRunner& r, int view, TArgs args) {
        std::optional<HSCOPEITEM> item;
        if (!args.empty())
            item = r.FModel->ResolvePath(args[0]);
        r.FModel->DumpMenu(view, item);
    }

    // FListingVerbs is true only while DumpVerbs runs, so its verb-state lines print in full
    // instead of being folded by ModelLine. The guard clears the flag even when DumpVerbs throws.
    static void Verbs(TScriptRunner& r, int view, TArgs) {
        struct TListing {
            bool& flag;
            ~TListing() { flag = false; }
        } listing{r.FListingVerbs = true};
        r.FModel->DumpVerbs(view);
    }

    // A word of digits, with an optional minus, is a command id; anything else goes to the model
    // as a caption.
    static void Command(TScriptRunner& r, int view, TArgs args) {
        if (IsNumber(args[0]))
            r.FModel->RunCommand(view, ParseInt(args[0], "command"), "");
        else
            r.FModel->RunCommand(view, std::nullopt, args[0]);
    }

    // rename takes exactly one text and every other verb none. An unknown verb word is a usage
    // error.
    static void Verb(TScriptRunner& r, int view, TArgs args) {
        const std::optional<MMC_CONSOLE_VERB> verb = VerbOfWord(args[0]);
        if (!verb || (*verb == MMC_VERB_RENAME) != (args.size() == 2))
            throw EUsage();
        r.FModel->RunVerb(view, *verb, args.size() == 2 ? args[1] : "");
    }

    // Takes "<id>" or "<id> choose <cmd>". TrackPopupMenu takes the stored choice; if the choice
    // is still there after the click, no popup was shown and the command fails. The guard clears
    // the choice on every exit, so it never carries over to a later popup.
    static void MenuButton(TScriptRunner& r, int view, TArgs args) {
        if (args.size() == 2 || (args.size() == 3 && args[1] != "choose"))
            throw EUsage();
        int id = ParseInt(args[0], "menu button");
        if (args.size() == 3)
            r.FMenuChoice = ParseInt(args[2], "command");
        struct TClear {
            std::optional<int>& choice;
            ~TClear() { choice.reset(); }
        } clear{r.FMenuChoice};
        r.FModel->ClickMenuButton(view, id);
        if (r.FMenuChoice)
            throw EHostError("no popup menu was shown to choose from");
    }

    // Every word but the last is a row; the last is the target path.
    static void Drag(TScriptRunner& r, int view, TArgs args) {
        std::vector<int> rows;
        for (size_t i = 0; i + 1 < args.size(); ++i)
            rows.push_back(ParseInt(args[i], "row"));
        r.FModel->Drag(view, rows, r.FModel->ResolvePath(args.back()));
    }

    // tick 0 is accepted and passes 0 to the model.
    static void Tick(TScriptRunner& r, int, TArgs args) {
        int count = args.empty() ? 1 : ParseInt(args[0], "tick");
        if (count < 0)
            throw EHostError("tick counts from 0");
        r.FModel->Tick(count);
    }

    static void Close(TScriptRunner& r, int, TArgs) {
        if (!r.FModel->IsModuleLoaded() && !r.FModel->HasSnapin())
            throw EHostError("nothing loaded");
        r.CloseAll();
    }

    // The key defaults to HKLM, and a root with no backslash means the whole root: "HKCR\CLSID"
    // reads CLSID under HKEY_CLASSES_ROOT. An empty dump is reported as no such key.
    static void RegistryDump(TScriptRunner& r, int, TArgs args) {
        if (args[0] != "dump")
            throw EUsage();
        std::string key = args.size() > 1 ? args[1] : "HKLM";
        HKEY root = HKEY_LOCAL_MACHINE;
        std::string path;
        size_t slash = key.find('\\');
        std::string rootName = key.substr(0, slash);
        if (slash != std::string::npos)
            path = key.substr(slash + 1);
        if (SameText(rootName, "HKCR") || SameText(rootName, "HKEY_CLASSES_ROOT"))
            root = HKEY_CLASSES_ROOT;
        else if (!SameText(rootName, "HKLM") && !SameText(rootName, "HKEY_LOCAL_MACHINE"))
            throw EHostError("a key starts with HKLM or HKCR: " + key);
        std::vector<std::string> lines = rt::RegistryDump(root, path);
        if (lines.empty())
            r.FOutput.Line("reg " + key + ": no such key");
        for (const std::string& line : lines)
            r.FOutput.Line(line);
    }

    // Without an argument the model gets no class id.
    static void AddSnapin(TScriptRunner& r, int, TArgs args) {
        std::optional<CLSID> clsid;
        if (!args.empty()) {
            CLSID parsed;
            if (rt::StringToGuid(args[0], &parsed) != S_OK)
                throw EHostError("not a class id: " + args[0]);
            clsid = parsed;
        }
        r.FModel->AddSnapin(clsid);
    }

    // Takes scope or result, either alone or with "--png <dir>". The folder is unmasked so a
    // script can write $SANDBOX; without --png an empty folder is passed.
    static void Images(TScriptRunner& r, int view, TArgs args) {
        if ((args[0] != "scope" && args[0] != "result") ||
            (args.size() > 1 && (args.size() != 3 || args[1] != "--png")))
            throw EUsage();
        r.FModel->DumpImages(view, args[0] == "scope",
                             args.size() == 3 ? r.FOutput.Unmasked(args[2]) : "");
    }

    // Only the one-word form is handled here. "expect message ..." and any two-word form need an
    // open dialog, where ShowMessage reads them. A line not printed since the mark fails the
    // command but raises nothing.
    static void Expect(TScriptRunner& r, int, TArgs args) {
        // "expect message" belongs to an open dialog.
        if (args.size() == 2 || args[0] == "message")
            throw EHostError("no dialog is open");
        if (!r.FOutput.PrintedSinceMark(args[0]))
            r.Failure("expected " + Quote(args[0]));
    }

    static void Trace(TScriptRunner& r, int, TArgs args) {
        if (args[0] != "on" && args[0] != "off")
            throw EUsage();
        r.FModel->SetTrace(args[0] == "on");
    }

    // "inject registry readonly" is taken first. Otherwise the call must contain a dot, the result
    // is a listed name or a 0x code, and after and times follow as pairs in any order, as in
    // "inject IToolbar.AddBitmap E_FAIL after 2 times 1".
    static void Inject(TScriptRunner& r, int, TArgs args) {
        if (args.size() == 2 && args[0] == "registry" && args[1] == "readonly") {
            rt::SetRegistryReadOnly(true);
            r.FOutput.Line("registry read-only");
            return;
        }
        if (args[0].find('.') == std::string::npos)
            throw EUsage();
        TFault fault;
        fault.call = args[0];
        fault.result = ParseHResult(args[1]);
        for (size_t i = 2; i < args.size(); i += 2) {
            // An option word with no value after it is a usage error.
            if (i + 1 >= args.size())
                throw EUsage();
            if (args[i] == "after")
                fault.after = ParseInt(args[i + 1], "after");
            else if (args[i] == "times")
                fault.times = ParseInt(args[i + 1], "times");
            else
                throw EUsage();
        }
        r.FModel->AddFault(fault);
    }

    // Each line of the text prints as its own output line. The loop runs while start is at or
    // before the end, so a last line without a newline is printed too.
    static void Help(TScriptRunner& r, int, TArgs args) {
        std::string text = r.HelpText(args.empty() ? "" : args[0]);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            r.FOutput.Line(text.substr(start, end - start));
            start = end + 1;
        }
    }
};

// Built once, on the first call. The row order is also the order help lists within a group, and
// the order in which Dispatch and the nearest-name search try names.
const std::vector<TScriptRunner::TCommand>& TScriptRunner::Commands() {
    using H = THandlers;
    using TArgs = const std::vector<std::string>&;
    using enum TGroup;
    // One row a command: name, usage, the least and most arguments, what help says of it,
    // its group and what it does. Grouped as help lists them.
    static const std::vector<TCommand> kCommands = {
        {"tree", "tree", 0, 0, "the scope items", LookAround,
         [](TScriptRunner& r, int, TArgs) { r.FModel->DumpTree(); }},
        {"select", "select <path>", 1, 1, "select a scope item: its result pane is shown",
         LookAround,
         [](TScriptRunner& r, int view, TArgs args) {
             r.FModel->Select(view, r.FModel->ResolvePath(args[0]));
         }},
        {"expand", "expand <path>", 1, 1, "expand a scope item", LookAround,
         [](TScriptRunner& r, int, TArgs args) {
             // expand and collapse share Expand, with the flag telling which; the view prefix is
             // ignored.
             r.FModel->Expand(r.FModel->ResolvePath(args[0]), true);
         }},
        {"collapse", "collapse <path>", 1, 1, "collapse a scope item", LookAround,
         [](TScriptRunner& r, int, TArgs args) {
             r.FModel->Expand(r.FModel->ResolvePath(args[0]), false);
         }},
        {"rows", "rows", 0, 0, "the rows of the result pane", LookAround,
         [](TScriptRunner& r, int view, TArgs) { r.FModel->DumpRows(view); }},
        {"columns", "columns", 0, 0, "the column headers of the result pane", LookAround,
         [](TScriptRunner& r, int view, TArgs) { r.FModel->DumpColumns(view); }},
        {"selrow", "selrow <i>... | selrow none", 1, kMany,
         "select rows of the result pane by index", LookAround, H::SelectRows},
        {"dblclick", "dblclick <i>", 1, 1, "double-click a row", LookAround,
         [](TScriptRunner& r, int view, TArgs args) {
             r.FModel->DoubleClick(view, ParseInt(args[0], "row"));
         }},
        {"sort", "sort <col> [desc]", 1, 2, "sort the result pane by a column", LookAround,
         H::Sort},
        {"menu", "menu [<path>]", 0, 1, "the context menu of a scope item, or of the selection",
         LookAround, H::Menu},
        {"verbs", "verbs", 0, 0, "the verb states of the view", LookAround, H::Verbs},
        {"toolbar", "toolbar", 0, 0, "the toolbars and menu buttons of the view's control bar",
         LookAround, [](TScriptRunner& r, int view, TArgs) { r.FModel->DumpToolbar(view); }},
        {"state", "state", 0, 0, "the current view, its shown item and the live counters",
         LookAround, [](TScriptRunner& r, int, TArgs) { r.FModel->DumpState(); }},
        {"command", "command <id|\"caption\">", 1, 1,
         "run a context-menu command of the selection (\"!Task\", \"+New\" also)", Act, H::Command},
        {"verb", "verb <verb> [\"<text>\"]", 1, 2,
         "delete, rename \"<text>\", refresh, properties, copy, paste or print the selection", Act,
         H::Verb, "verb delete|rename \"<text>\"|refresh|properties|copy|paste|print"},
        {"button", "button <id>", 1, 1, "click a toolbar button", Act,
         [](TScriptRunner& r, int view, TArgs args) {
             r.FModel->ClickButton(view, ParseInt(args[0], "button"));
         }},
        {"menubutton", "menubutton <id> [choose <cmd>]", 1, 3,
         "click a menu button; choose answers its popup menu", Act, H::MenuButton},
        {"drag", "drag <row>... <path>", 2, kMany, "move rows onto a scope item", Act, H::Drag},
        {"contexthelp", "contexthelp", 0, 0, "ask the snap-in for help on the selection", Act,
         [](TScriptRunner& r, int view, TArgs) { r.FModel->ContextHelp(view); }},
        // An open message box takes its answer before any command is looked up.
        {"answer", "answer <button>", 0, kAny,
         "answer a message box: ok cancel yes no retry abort ignore escape close", Act,
         [](TScriptRunner&, int, TArgs) { throw EHostError("no dialog is open"); }},
        {"tick", "tick [n]", 0, 1, "fire every timer n times (1)", Act, H::Tick},
        {"new-view", "new-view", 0, 0, "open another view", Views,
         [](TScriptRunner& r, int, TArgs) { r.FModel->NewView(); }},
        {"view", "view <v>", 1, 1, "make a view the active one", Views,
         [](TScriptRunner& r, int, TArgs args) { r.FModel->ActivateView(ViewArgument(args[0])); }},
        {"close-view", "close-view <v>", 1, 1, "close a view", Views,
         [](TScriptRunner& r, int, TArgs args) { r.FModel->CloseView(ViewArgument(args[0])); }},
        {"save", "save <file>", 1, 1, "save the console file", Views,
         [](TScriptRunner& r, int, TArgs args) { r.FModel->Save(r.FOutput.Unmasked(args[0])); }},
        {"open", "open <file>", 1, 1, "open a console file (the snap-in starts again from it)",
         Views,
         [](TScriptRunner& r, int, TArgs args) { r.FModel->Open(r.FOutput.Unmasked(args[0])); }},
        {"dirty", "dirty", 0, 0, "ask the snap-in whether its state changed (IsDirty)", Views,
         [](TScriptRunner& r, int, TArgs) { r.FModel->ShowDirty(); }},
        {"close", "close", 0, 0, "close the snap-in, check for leaks and unload the module", Views,
         H::Close},
        {"load", "load <library>", 1, 1, "load a snap-in module", Module,
         [](TScriptRunner& r, int, TArgs args) {
             // The path is unmasked, so a token at its start becomes the real folder.
             r.FModel->LoadModule(r.FOutput.Unmasked(args[0]));
         }},
        {"register", "register", 0, 0, "register the module (DllRegisterServer)", Module,
         [](TScriptRunner& r, int, TArgs) { r.FModel->RegisterModule(true); }},
        {"unregister", "unregister", 0, 0, "unregister the module (DllUnregisterServer)", Module,
         [](TScriptRunner& r, int, TArgs) { r.FModel->RegisterModule(false); }},
        {"reg", "reg dump [key]", 1, 2, "a registry key (HKLM\\..., HKCR\\...) and all below it",
         Module, H::RegistryDump},
        {"add-snapin", "add-snapin [{clsid}]", 0, 1, "add the snap-in (by default: the module's)",
         Module, H::AddSnapin},
        {"about", "about", 0, 0, "the snap-in's about information", Module,
         [](TScriptRunner& r, int, TArgs) { r.FModel->ShowAbout(); }},
        {"images", "images scope|result [--png <dir>]", 1, 3, "an image list (--png: as files)",
         Module, H::Images},
        {"expect", "expect \"<text>\"", 1, 2, "check that the previous command printed this line",
         Scripts, H::Expect},
        {"echo", "echo \"<text>\"", 1, 1, "print the text", Scripts,
         [](TScriptRunner& r, int, TArgs args) { r.FOutput.Line(args[0]); }},
        {"trace", "trace on|off", 1, 1, "show every call of the snap-in into the console", Scripts,
         H::Trace},
        {"inject",
         "inject <Interface.Method> <result> [after N] [times M] | inject registry readonly", 2, 6,
         "make a console call fail (once, or times M), or the registry read-only", Scripts,
         H::Inject},
        {"help", "help [<command>]", 0, 1, "list the commands, or show one", Scripts, H::Help},
    };
    return kCommands;
}

// The text a console's tree now shows for each item the snap-in gave a new one, when it
// differs from what was shown last ("#1 \"Veltrane Cluster Gateway (Running)\"").
void TScriptRunner::ShowRetitled() {
    if (!FModel->HasSnapin())
        return;
    // SnapinsStarted changes when another snap-in instance starts.
    if (FShownFor != FModel->SnapinsStarted()) {
        FShownTexts.clear(); // another snap-in instance: nothing of it was shown yet
        FShownFor = FModel->SnapinsStarted();
    }
    // An item prints when it was not shown before, or when its text differs from the one shown
    // last; retitling #1 to the same text twice prints one line.
    for (const auto& [item, text] : FModel->TakeRetitled()) {
        auto [it, added] = FShownTexts.try_emplace(item, text);
        if (!added && it->second == text)
            continue;
        it->second = text;
        FOutput.Line("#" + std::to_string(item) + " " + Quote(text));
    }
}

// With foldVerbStates, a verb-state line is held back and only its view is remembered, once.
// ShowVerbsOffered later prints a summary. While the verbs command runs, the lines print as they
// are.
void TScriptRunner::ModelLine(std::string_view line) {
    if (FOptions.foldVerbStates && !FListingVerbs)
        if (std::optional<int> view = VerbStateView(line)) {
            if (std::find(FVerbsChanged.begin(), FVerbsChanged.end(), *view) == FVerbsChanged.end())
                FVerbsChanged.push_back(*view);
            return;
        }
    FOutput.Line(line);
}

// The verbs each view offers now (enabled and shown), for the views whose verb states
// changed, when that differs from what was printed last.
void TScriptRunner::ShowVerbsOffered() {
    // The list is taken and emptied before printing. A view closed since has no record and is
    // skipped.
    for (int number : std::exchange(FVerbsChanged, {})) {
        TView* view = FModel->FindView(number);
        if (view == nullptr)
            continue;
        std::string offered;
        for (const auto& [verb, state] : view->verbStates)
            if (state.enabled && !state.hidden) {
                offered += " " + VerbWord(verb);
            }
        // With nothing enabled and shown, the line reads "v0 verbs: none".
        if (offered.empty())
            offered = " none";
        // A summary equal to the last one printed for the view prints nothing.
        auto [it, added] = FVerbsShown.try_emplace(number, offered);
        if (!added && it->second == offered)
            continue;
        it->second = offered;
        FOutput.Line(ViewName(number) + " verbs:" + offered);
    }
}

// Fires timers when the model says they are due and prints the titles they changed. Returns true
// when any line was printed.
bool TScriptRunner::Idle() {
    size_t before = FOutput.Lines().size();
    try {
        if (FModel->TickDue())
            ShowRetitled();
    } catch (const std::exception& e) {
        Failure(e.what());
    }
    ShowVerbsOffered();
    return FOutput.Lines().size() != before;
}

// rt::IHostUi

void TScriptRunner::Beep(uint32_t) {
    FOutput.Line("beep");
}

// Prints the box, then reads lines at answer> until an answer names one of its buttons or its
// escape result. FDialogDepth counts the boxes waiting, and the guard lowers it on every return.
int TScriptRunner::ShowMessage(const rt::MessageRequest& request) {
    // Pending verb summaries are printed first, so they come before the dialog line.
    ShowVerbsOffered();
    std::string buttons;
    for (const auto& [label, result] : request.buttons)
        buttons +=
            (buttons.empty() ? "" : " ") + Quote(Latin1ToUtf8(label)) + "=" + AnswerName(result);
    FOutput.Line(std::string("dialog ") + MessageKindName(request.kind) + " " +
                 MessageTypeName(request.type) + " " + Quote(Latin1ToUtf8(request.caption)) + " " +
                 Quote(Latin1ToUtf8(request.title)) + " " + Quote(Latin1ToUtf8(request.text)) +
                 " [" + buttons + "]");
    ++FDialogDepth;
    struct TLeave {
        int& depth;
        ~TLeave() { --depth; }
    } leave{FDialogDepth};
    while (std::optional<std::string> line = NextLine("answer> ")) {
        TCommandLine parsed = SplitCommandLine(*line);
        const std::vector<std::string>& words = parsed.words;
        // A blank or comment line is skipped. A line that does not parse has no words but an
        // error, so it goes on and, in a script, is pushed back for RunLine to report.
        if (words.empty() && parsed.error.empty())
            continue;
        // The words are compared with case here, unlike commands. The part is converted to
        // Latin-1, as the box's strings are; a part that cannot be converted is searched as given.
        // A matching expect does not answer the box.
        if (words.size() == 3 && words[0] == "expect" && words[1] == "message") {
            const std::string part = Utf8ToLatin1(words[2]).value_or(words[2]);
            bool found = request.caption.find(part) != std::string::npos ||
                         request.title.find(part) != std::string::npos ||
                         request.text.find(part) != std::string::npos;
            if (!found)
                Failure("the message does not contain " + Quote(words[2]));
            continue;
        }
        // A person may type the answer alone ("yes" for "answer yes"), in any case.
        bool bare = FInput.IsInteractive() && words.size() == 1;
        // In a script only "answer <word>" answers. At a terminal a single word does too, and
        // words compare without case, so "Yes" answers yes.
        if ((words.size() == 2 && SameText(words[0], "answer")) || bare) {
            const std::string& word = words.back();
            std::optional<int> result = AnswerOf(request, word);
            // At a terminal, a single word that is not an answer gets a reminder, not a failure.
            if (!result && bare) {
                FOutput.Line("a message box is open: " + OfferedAnswers(request));
                continue;
            }
            if (!result) {
                Failure("not an answer: " + word + " (" + OfferedAnswers(request) + ")");
                continue;
            }
            // The escape result is always accepted; any other answer must be one of the box's
            // buttons. "answer retry" on a yes/no box fails, and the box keeps waiting.
            bool offered = *result == request.escapeResult;
            for (const auto& button : request.buttons)
                offered = offered || button.second == *result;
            if (!offered) {
                Failure("the dialog has no button " + word + " (" + OfferedAnswers(request) + ")");
                continue;
            }
            FOutput.Line("-> " + AnswerName(*result));
            return *result;
        }
        if (FInput.IsInteractive()) {
            FOutput.Line("a message box is open: " + OfferedAnswers(request));
            continue;
        }
        // The line is kept for the next NextLine call, so a script that does not answer goes on
        // with its next command.
        FPushedBack = *line; // the script goes on without answering
        break;
    }
    // Reached when input ended, was interrupted, or a line was pushed back. An interrupt escapes
    // without failing; the other cases fail only under strict.
    if (FInput.Interrupted()) {
        FOutput.Line("-> " + AnswerName(request.escapeResult) + " (Ctrl-C: escape)");
        return request.escapeResult;
    }
    if (FOptions.strict)
        Failure("the dialog was not answered");
    FOutput.Line("-> " + AnswerName(request.escapeResult) + " (no answer: escape)");
    return request.escapeResult;
}

// Prints the popup. The choice comes from a menubutton command, or from the terminal when there is
// none; a script without a choice chooses 0, none. A chosen command must match an enabled item
// that is not a separator, otherwise it fails and becomes 0.
int TScriptRunner::TrackPopupMenu(const std::vector<rt::MenuChoice>& items, int, int) {
    FOutput.Line("popup " + std::to_string(items.size()) + " items");
    for (const rt::MenuChoice& item : items) {
        if (item.separator) {
            FOutput.Line("  separator");
            continue;
        }
        FOutput.Line("  " + std::to_string(item.command) + " " + Quote(Latin1ToUtf8(item.caption)) +
                     (item.enabled ? "" : " disabled") + (item.checked ? " checked" : ""));
    }
    // Taking the choice is how MenuButton learns that a popup was shown.
    std::optional<int> choice = std::exchange(FMenuChoice, std::nullopt);
    if (!choice && FInput.IsInteractive()) {
        std::optional<std::string> line = FInput.Next("choose (0: none)> ");
        // A line that is not a number chooses none.
        if (line && IsNumber(*line))
            choice = ParseInt(*line, "command");
    }
    int chosen = choice.value_or(0);
    if (chosen != 0) {
        bool valid = false;
        for (const rt::MenuChoice& item : items)
            valid = valid || (item.command == chosen && item.enabled && !item.separator);
        if (!valid) {
            Failure("the popup menu has no enabled command " + std::to_string(chosen));
            chosen = 0;
        }
    }
    FOutput.Line("-> " + std::to_string(chosen));
    return chosen;
}

// A form line in the module's ISO-8859-1; a line it cannot hold is refused, and the next
// one read.
std::optional<std::string> TScriptRunner::ReadLine(std::string_view) {
    while (true) {
        std::optional<std::string> line = NextLine("form> ");
        // FInterrupted tells Ctrl-C apart from end of input. Only end of input sets FFormAtEnd,
        // which Run reports under strict.
        FInterrupted = !line && FInput.Interrupted();
        if (!line) {
            FFormAtEnd = !FInterrupted;
            return line;
        }
        std::string refusal;
        // A line with a character Latin-1 cannot hold fails, and the loop reads another.
        if (std::optional<std::string> text = Utf8ToLatin1(*line, &refusal))
            return text;
        Failure(refusal + ": the line was not run");
    }
}

// The module's Latin-1 text becomes UTF-8 for the output, as in Fail and ReportError below.
void TScriptRunner::WriteLine(std::string_view text) {
    FOutput.Line(Latin1ToUtf8(text));
}

bool TScriptRunner::IsTerminal() {
    return FInput.IsInteractive();
}

void TScriptRunner::Fail(std::string_view why) {
    Failure(Latin1ToUtf8(why));
}

void TScriptRunner::ReportError(std::string_view text) {
    FOutput.Line("error " + Quote(Latin1ToUtf8(text)));
}

} // namespace pw::host
