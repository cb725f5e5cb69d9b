/*
 * Carries out the one-line commands for a modal form and the answers to message boxes.
 * ExecuteFormCommand skips blank and comment lines, splits the rest into words and passes them to
 * the kCommands entry named by the first word. Handlers find the control by name or caption,
 * refuse with DriverError what a person could not do, and run each change through
 * DispatchUserAction. TScriptDriver takes its commands from a list of lines, and forms and message
 * boxes share its one cursor FNext. THostFormDriver reads commands from the host's UI. ModalDriver
 * returns the driver installed by SetModalDriver or, with none, a static host driver.
 */
#include "platform/console/ui/ModalDriver.h"

#include "platform/base/Exception.h"
#include "platform/console/runtime/Timers.h"
#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/FormDump.h"
#include "platform/console/ui/FormSession.h"
#include "platform/console/ui/StdCtrls.h"
#include "platform/console/vcl/Dialogs.h"
#include "platform/text/QuotedWords.h"
#include "platform/text/TextCase.h"

#include <charconv>

namespace pw::vcl {

namespace {

// Set by SetModalDriver and not owned; while it is null, ModalDriver returns the static host
// driver.
IModalDriver* gDriver = nullptr;

// One word of a command line: a bare word, or a quoted text with its escapes undone.
using TToken = TQuotedWord;

// Turns any error reported by SplitQuotedWords into a DriverError that quotes the whole line.
std::vector<TToken> Tokenize(std::string_view line) {
    TQuotedWords split = SplitQuotedWords(line);
    if (!split.error.empty())
        throw DriverError("unterminated text in: " + std::string(line));
    return std::move(split.words);
}

// Accepts only a bare word that from_chars reads completely as an int: 12 gives 12, while 12x, a
// quoted "12", a leading + or a value beyond int range raise DriverError naming what.
int ToNumber(const TToken& token, std::string_view what) {
    int value = 0;
    auto [end, error] =
        std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
    if (token.quoted || error != std::errc() || end != token.text.data() + token.text.size())
        throw DriverError(std::string(what) + " is no number: " + token.text);
    return value;
}

// Shows a token in an error message as it was typed, quoting it again if it was quoted.
std::string Described(const TToken& name) {
    return name.quoted ? QuotedText(name.text) : name.text;
}

// The control that a name or a caption stands for: a quoted word is a caption; a bare
// word is a control's name, else a caption, so that a person may type click OK.
TControl& FindControl(TForm& form, const TToken& name) {
    // The search runs in order: the form itself by name, then the first owned control with that
    // name, then the first owned control whose caption matches; a quoted word skips both name
    // searches.
    TControl* found = nullptr;
    if (!name.quoted && form.Name() == name.text)
        return form;
    if (!name.quoted) {
        ForEachOwned(form, [&](TComponent& component) {
            auto* control = dynamic_cast<TControl*>(&component);
            if (!found && control && control->Name() == name.text)
                found = control;
        });
    }
    // The caption search also runs for a bare word that no name matched, so click OK finds a
    // button captioned &OK; once found is set it changes nothing.
    const std::string caption = StripHotkey(name.text);
    ForEachOwned(form, [&](TComponent& component) {
        auto* control = dynamic_cast<TControl*>(&component);
        if (found || !control || control->CaptionText().empty() ||
            !SameText(StripHotkey(control->CaptionText()), caption))
            return;
        auto* label = dynamic_cast<TLabel*>(control);
        // A matching label with a FocusControl stands for that field, so a label's caption reaches
        // the edit it names; a label without one is returned itself.
        found = label && label->FocusControl() ? label->FocusControl() : control;
    });
    if (!found)
        throw DriverError("no control " + Described(name) + " on the form");
    return *found;
}

// Only actions call this; reads such as expect and values work on disabled or hidden controls too.
void RequireReachable(const TControl& control, const TToken& name) {
    if (!control.IsReachable())
        throw DriverError(Described(name) + " is disabled or hidden");
}

// The first TPageControl in ForEachOwned order; tab and expect active-tab only ever use this one.
TPageControl& FirstPageControl(TForm& form) {
    TPageControl* found = nullptr;
    ForEachOwned(form, [&](TComponent& component) {
        if (!found)
            found = dynamic_cast<TPageControl*>(&component);
    });
    if (!found)
        throw DriverError("the form has no tabs");
    return *found;
}

// which is a pointer to a bool member, Default or Cancel, so one search serves Enter and Escape;
// returns the first button with that flag set, or null.
TButton* FindButton(TForm& form, bool TButton::*which) {
    TButton* found = nullptr;
    ForEachOwned(form, [&](TComponent& component) {
        auto* button = dynamic_cast<TButton*>(&component);
        if (!found && button && button->*which)
            found = button;
    });
    return found;
}

// A memo's text as its window holds it: the lines joined by CR LF.
std::string MemoText(const TMemo& memo) {
    // Drops the last two characters, the line break after the last line, so lines a and b read as
    // a CR LF b; a text shorter than two characters is kept whole.
    std::string text = memo.Lines().Text();
    if (text.size() >= 2)
        text.resize(text.size() - 2);
    return text;
}

// Changes the text of a field the way a person does: edits and memos, and csDropDown
// combo boxes.
void ChangeText(TControl& control, const TToken& name, const std::string& text) {
    // Each change goes through DispatchUserAction, so a class-library exception from an OnChange
    // handler is shown and the run goes on; a csDropDownList box or any other control raises
    // DriverError.
    RequireReachable(control, name);
    if (auto* edit = dynamic_cast<TCustomEdit*>(&control)) {
        DispatchUserAction([&] { edit->SetText(text); });
        return;
    }
    if (auto* memo = dynamic_cast<TMemo*>(&control)) {
        DispatchUserAction([&] { memo->Lines().SetText(text); });
        return;
    }
    auto* combo = dynamic_cast<TComboBox*>(&control);
    if (combo && combo->Style == TComboBoxStyle::csDropDown) {
        DispatchUserAction([&] { combo->UserSetText(text); });
        return;
    }
    throw DriverError(Described(name) + " takes no text");
}

// type and erase build on this value: a memo is read without its final line break, otherwise
// ControlValue decides, and a control without a value raises DriverError.
std::string CurrentText(TControl& control, const TToken& name) {
    if (auto* memo = dynamic_cast<TMemo*>(&control))
        return MemoText(*memo);
    if (auto value = ControlValue(control))
        return *value;
    throw DriverError(Described(name) + " takes no text");
}

const char* const kHelp[] = {
    "set NAME \"text\"        replace the text of a field; in a memo or list field \\n",
    "                       starts the next line: set memoNotes \"one\\ntwo\"",
    "type NAME \"text\"       type characters at the end of a field",
    "erase NAME N           erase the last N characters",
    "check NAME 0|1         check or uncheck a check box or radio button",
    "select NAME INDEX      select an item of a combo box or list",
    "tab N | tab \"Caption\"  show a tab",
    "click NAME|\"Caption\"   click a button",
    "key enter | key escape the default or cancel button",
    "close                  the close box",
    "expect value NAME \"v\" | expect enabled NAME 0|1 | expect active-tab N",
    "dump | values          the form as text, every named field with its value",
    "tick [n]               run the timers",
    "help                   this list",
    "NAME: a control's name, or its (or its label's) caption in quotes",
};

using TWrite = std::function<void(const std::string&)>;
using TArgs = std::vector<TToken>;

// min and max count the words after the command, hence the + 1: set NAME "text" is three tokens
// and passes with min = max = 2.
void Arity(const TArgs& args, size_t min, size_t max, const char* usage) {
    if (args.size() < min + 1 || args.size() > max + 1)
        throw DriverError(std::string("usage: ") + usage);
}

void SetCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 2, 2, "set NAME \"text\"");
    ChangeText(FindControl(form, args[1]), args[1], args[2].text);
}

void TypeCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 2, 2, "type NAME \"text\"");
    TControl& control = FindControl(form, args[1]);
    // One character at a time, the current text plus that character is set, so OnChange fires once
    // per character as if typed; an empty text changes nothing.
    for (char c : args[2].text)
        ChangeText(control, args[1], CurrentText(control, args[1]) + c);
}

void EraseCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 2, 2, "erase NAME N");
    TControl& control = FindControl(form, args[1]);
    int count = ToNumber(args[2], "the count");
    // Stops when the field is empty, so erase x 9 on "ab" makes two changes; a zero or negative
    // count makes none.
    for (int i = 0; i < count; ++i) {
        std::string text = CurrentText(control, args[1]);
        if (text.empty())
            break;
        text.pop_back();
        ChangeText(control, args[1], text);
    }
}

void CheckCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 2, 2, "check NAME 0|1");
    TControl& control = FindControl(form, args[1]);
    auto* check = dynamic_cast<TButtonControl*>(&control);
    if (!check)
        throw DriverError(Described(args[1]) + " is no check box or radio button");
    RequireReachable(control, args[1]);
    bool checked = ToNumber(args[2], "the state") != 0;
    // Unchecking a checked radio button is refused; unchecking an unchecked one reaches
    // SetChecked, which returns without firing OnClick.
    if (!checked && dynamic_cast<TRadioButton*>(check) && check->Checked())
        throw DriverError("a radio button is unchecked by checking another one");
    DispatchUserAction([&] { check->SetChecked(checked); });
}

void SelectCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 2, 2, "select NAME INDEX");
    TControl& control = FindControl(form, args[1]);
    RequireReachable(control, args[1]);
    int index = ToNumber(args[2], "the index");
    // Checks the index against the item count before any change: with three items, 3 and -1 are
    // both refused.
    auto refuse = [&](int count) {
        if (index < 0 || index >= count)
            throw DriverError(Described(args[1]) + " has no item " + args[2].text);
    };
    if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
        refuse(combo->Items().Count());
        DispatchUserAction([&] { combo->UserSelect(index); });
        return;
    }
    if (auto* combo = dynamic_cast<TComboBoxEx*>(&control)) {
        refuse(combo->Items().Count());
        DispatchUserAction([&] { combo->UserSelect(index); });
        return;
    }
    if (auto* list = dynamic_cast<TListView*>(&control)) {
        refuse(list->ItemCount());
        // Every other item is deselected first and index is selected last, so these calls leave
        // only index selected.
        DispatchUserAction([&] {
            for (int i = 0; i < list->ItemCount(); ++i)
                if (i != index)
                    list->Items(i)->SetSelected(false);
            list->Items(index)->SetSelected(true);
        });
        return;
    }
    throw DriverError(Described(args[1]) + " has no items");
}

void TabCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 1, 1, "tab N | tab \"Caption\"");
    TPageControl& pages = FirstPageControl(form);
    for (int i = 0; i < pages.PageCount(); ++i) {
        TTabSheet* page = pages.Pages(i);
        // A quoted word is compared with each page caption without case or hotkey; a bare word
        // must be a number, so tab abc raises at the first page, and with no pages it falls
        // through to no tab.
        bool wanted = args[1].quoted
                          ? SameText(StripHotkey(page->Caption()), StripHotkey(args[1].text))
                          : ToNumber(args[1], "the tab") == i;
        if (!wanted)
            continue;
        RequireReachable(*page, args[1]);
        DispatchUserAction([&] { pages.SetActivePage(page); });
        return;
    }
    throw DriverError("no tab " + Described(args[1]));
}

void Click(TButton& button, const TToken& name) {
    RequireReachable(button, name);
    DispatchUserAction([&] { button.Click(); });
}

void ClickCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 1, 1, "click NAME");
    auto* button = dynamic_cast<TButton*>(&FindControl(form, args[1]));
    if (!button)
        throw DriverError(Described(args[1]) + " is no button");
    Click(*button, args[1]);
}

void KeyCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 1, 1, "key enter | key escape");
    // Only enter and escape, compared without case, are keys.
    bool enter = SameText(args[1].text, "enter");
    if (!enter && !SameText(args[1].text, "escape"))
        throw DriverError("no key " + args[1].text);
    TButton* button = FindButton(form, enter ? &TButton::Default : &TButton::Cancel);
    // With no such button, or one that is not reachable, the key does nothing and raises nothing;
    // unlike Cancel below, it never falls back to the close box.
    if (button && button->IsReachable())
        Click(*button, args[1]);
}

void CloseCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 0, 0, "close");
    DispatchUserAction([&] { form.Close(); });
}

void ExpectCommand(TForm& form, const TArgs& args, const TWrite&) {
    // The cases are told apart by word count and second word; expect result and expect message are
    // read by TScriptDriver, so here they get the usage error.
    if (args.size() == 3 && args[1].text == "active-tab") {
        int got = FirstPageControl(form).ActivePageIndex();
        if (got != ToNumber(args[2], "the tab"))
            throw DriverError("expect active-tab: got " + std::to_string(got) + ", want " +
                              args[2].text);
        return;
    }
    if (args.size() == 4 && args[1].text == "value") {
        TControl& control = FindControl(form, args[2]);
        // A control without a value compares as an empty text.
        std::string got = ControlValue(control).value_or("");
        if (got != args[3].text)
            throw DriverError("expect value " + Described(args[2]) + ": got " + QuotedText(got) +
                              ", want " + QuotedText(args[3].text));
        return;
    }
    if (args.size() == 4 && args[1].text == "enabled") {
        bool got = FindControl(form, args[2]).Enabled();
        if (got != (ToNumber(args[3], "the state") != 0))
            throw DriverError("expect enabled " + Described(args[2]) + ": got " +
                              (got ? "1" : "0") + ", want " + args[3].text);
        return;
    }
    throw DriverError(
        "usage: expect value NAME \"v\" | expect enabled NAME 0|1 | expect active-tab N");
}

// Writes each newline-separated piece as one line: "a\n\nb" writes a, an empty line and b; a final
// newline adds no empty line, and an empty text writes nothing.
void WriteLines(const std::string& text, const TWrite& write) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        write(text.substr(start, end - start));
        start = end + 1;
    }
}

void DumpCommand(TForm& form, const TArgs& args, const TWrite& write) {
    Arity(args, 0, 0, "dump");
    WriteLines(Dump(form), write);
}

void ValuesCommand(TForm& form, const TArgs& args, const TWrite& write) {
    Arity(args, 0, 0, "values");
    // Writes name=quoted value only for named controls that have a DisplayedValue, in ForEachOwned
    // order.
    ForEachOwned(form, [&](TComponent& component) {
        auto* control = dynamic_cast<TControl*>(&component);
        if (!control || control->Name().empty())
            return;
        if (auto value = DisplayedValue(*control))
            write(control->Name() + "=" + QuotedText(*value));
    });
}

void TickCommand(TForm& form, const TArgs& args, const TWrite&) {
    Arity(args, 0, 1, "tick [n]");
    // A bare tick runs the timers once; tick 5 passes 5 to FireTimers.
    int count = args.size() == 2 ? ToNumber(args[1], "the count") : 1;
    DispatchUserAction([&] { rt::FireTimers(count); });
}

// Ignores its arguments, so help with extra words still prints the list.
void HelpCommand(TForm& form, const TArgs& args, const TWrite& write) {
    for (const char* line : kHelp)
        write(line);
}

struct TCommand {
    const char* name;
    void (*run)(TForm& form, const TArgs& args, const TWrite& write);
};

// Searched in order, comparing the bare first word with each name case-sensitively.
constexpr TCommand kCommands[] = {
    {"set", SetCommand},       {"type", TypeCommand},     {"erase", EraseCommand},
    {"check", CheckCommand},   {"select", SelectCommand}, {"tab", TabCommand},
    {"click", ClickCommand},   {"key", KeyCommand},       {"close", CloseCommand},
    {"expect", ExpectCommand}, {"dump", DumpCommand},     {"values", ValuesCommand},
    {"tick", TickCommand},     {"help", HelpCommand},
};

// A line is skipped when it is blank or its first non-blank character is #, so an indented # note
// is a comment too.
bool IsSkipped(std::string_view line) {
    size_t first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '#';
}

} // namespace

void SetModalDriver(IModalDriver* driver) {
    gDriver = driver;
}

IModalDriver& ModalDriver() {
    // Created on the first call and returned whenever no driver is installed.
    static THostFormDriver hostDriver;
    return gDriver ? *gDriver : hostDriver;
}

// Only pw::Exception is caught and passed to the application's handler; DriverError derives from
// std::logic_error, so it reaches the driver.
void DispatchUserAction(const std::function<void()>& action) {
    try {
        action();
    } catch (const pw::Exception& e) {
        Application().HandleException(e);
    }
}

void ExecuteFormCommand(TForm& form, std::string_view line, const TWrite& write) {
    if (IsSkipped(line))
        return;
    TArgs args = Tokenize(line);
    for (const TCommand& command : kCommands) {
        // A quoted first word never names a command, so "set" in quotes is an unknown command.
        if (args[0].text == command.name && !args[0].quoted) {
            command.run(form, args, write);
            return;
        }
    }
    throw DriverError("unknown command: " + args[0].text + " (help lists the commands)");
}

int MessageAnswer(const rt::MessageRequest& request, std::string_view answer) {
    // escape is accepted whatever buttons the box shows and returns its escapeResult.
    if (SameText(answer, "escape"))
        return request.escapeResult;
    struct {
        const char* word;
        int result;
    } const kAnswers[] = {{"ok", mrOk},       {"cancel", mrCancel}, {"abort", mrAbort},
                          {"retry", mrRetry}, {"ignore", mrIgnore}, {"yes", mrYes},
                          {"no", mrNo},       {"close", 8}};
    // A known word counts only when one of the request's buttons has its result, so yes on a box
    // without that button raises DriverError.
    for (const auto& a : kAnswers) {
        if (!SameText(answer, a.word))
            continue;
        for (const auto& button : request.buttons)
            if (button.second == a.result)
                return a.result;
        throw DriverError("the message box has no " + std::string(answer) + " button");
    }
    throw DriverError("no answer " + std::string(answer));
}

std::optional<std::string> TScriptDriver::PeekLine() {
    // Moves FNext past skipped lines for good, so afterwards FNext points at the next line that
    // counts and NextLine consumes just that line.
    while (FNext < FLines.size() && IsSkipped(FLines[FNext]))
        ++FNext;
    if (FNext == FLines.size())
        return std::nullopt;
    return FLines[FNext];
}

std::optional<std::string> TScriptDriver::NextLine() {
    auto line = PeekLine();
    if (line)
        ++FNext;
    return line;
}

// The prompt is ignored; script lines answer ReadLine from the same cursor that forms and message
// boxes use.
std::optional<std::string> TScriptDriver::ReadLine(std::string_view prompt) {
    return NextLine();
}

void TScriptDriver::RunForm(TForm& form) {
    // The form is played until it has a modal result; a message box opened by a command reads its
    // own lines from the same cursor through ShowMessage.
    while (form.ModalResult == mrNone) {
        auto line = NextLine();
        if (!line)
            throw DriverError("the script ended with the form " + QuotedText(form.Caption()) +
                              " open");
        ExecuteFormCommand(form, *line, [this](const std::string& text) { WriteLine(text); });
    }
    auto next = PeekLine();
    // After the form closes, the next line that counts is consumed only if it is exactly the three
    // words expect result N; the size test comes first, so [0] and [1] index only a three-word
    // line.
    if (!next || Tokenize(*next).size() != 3 || Tokenize(*next)[1].text != "result" ||
        Tokenize(*next)[0].text != "expect")
        return;
    ++FNext;
    // N must be a bare number; a quoted "1" raises in ToNumber.
    int want = ToNumber(Tokenize(*next)[2], "the result");
    if (form.ModalResult != want)
        throw DriverError("expect result: got " + std::to_string(form.ModalResult) + ", want " +
                          std::to_string(want));
}

int TScriptDriver::ShowMessage(const rt::MessageRequest& request) {
    // Recorded as title | text, or the text alone when the title is empty.
    std::string shown = request.title.empty() ? request.text : request.title + " | " + request.text;
    FMessages.push_back(shown);
    for (;;) {
        auto line = NextLine();
        if (!line)
            throw DriverError("the script ended with the message " + QuotedText(shown) + " open");
        TArgs args = Tokenize(*line);
        if (args.size() == 3 && args[0].text == "expect" && args[1].text == "message") {
            // The part is looked for in the caption, title and text joined by newlines, so it may
            // come from any one of them.
            std::string all = request.caption + "\n" + request.title + "\n" + request.text;
            if (all.find(args[2].text) == std::string::npos)
                throw DriverError("expect message " + QuotedText(args[2].text) +
                                  ": the box shows " + QuotedText(shown));
            continue;
        }
        // Only an answer line closes the box; any other line, a form command included, fails the
        // script.
        if (args.size() == 2 && args[0].text == "answer")
            return MessageAnswer(request, args[1].text);
        throw DriverError("a message box is open (" + QuotedText(shown) + "), not: " + *line);
    }
}

namespace {

// What Escape does on a form with a Cancel button; the close box on one without.
void Cancel(TForm& form) {
    TButton* button = FindButton(form, &TButton::Cancel);
    if (button && button->IsReachable())
        DispatchUserAction([&] { button->Click(); });
    else
        DispatchUserAction([&] { form.Close(); });
}

} // namespace

void THostFormDriver::RunForm(TForm& form) {
    rt::IHostUi& ui = rt::HostUi();
    // When the host UI runs the form itself through the session, the command loop below is
    // skipped.
    TModalFormSession session(form);
    if (ui.RunModalForm(session))
        return;
    bool terminal = ui.IsTerminal();
    auto write = [&ui](const std::string& text) { ui.WriteLine(text); };
    if (terminal)
        WriteLines(Render(form), write);
    while (form.ModalResult == mrNone) {
        auto line = ui.ReadLine("form> ");
        // End of input after an interrupt cancels the form and reads again; the loop ends only
        // once that Cancel or Close sets ModalResult.
        if (!line && ui.WasInterrupted()) {
            Cancel(form);
            continue;
        }
        try {
            if (!line)
                throw DriverError("the input ended with the form " + QuotedText(form.Caption()) +
                                  " open");
            ExecuteFormCommand(form, *line, write);
            // Redraws after each command that counts and left the form open; comments and blank
            // lines redraw nothing.
            if (terminal && form.ModalResult == mrNone && !IsSkipped(*line))
                WriteLines(Render(form), write);
        } catch (const std::exception& e) {
            // Nothing may leave the module: an error in a script ends the form; a person
            // is told and tries again.
            if (terminal && line) {
                // At a terminal with a line read, an error is shown and the next line is read
                // while the form stays open.
                ui.WriteLine(std::string("error: ") + e.what());
                continue;
            }
            // Otherwise, including end of input at a terminal, Fail reports the error and mrCancel
            // ends the loop.
            ui.Fail(e.what());
            form.ModalResult = mrCancel;
        } catch (...) {
            // Exceptions not derived from std::exception are handled the same way, with a fixed
            // text.
            ui.Fail("an unknown error ended the form");
            form.ModalResult = mrCancel;
        }
    }
}

} // namespace pw::vcl
