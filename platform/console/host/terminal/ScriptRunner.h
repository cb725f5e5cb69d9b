// The host's command language over the console model: one command per line from a script,
// standard input or a terminal user. It is also the console's user interface for the snap-in
// (rt::IHostUi): a message box prints one "dialog" line and takes the next input lines
// ("expect message", then "answer"); a modal form reads its lines from the same input. The
// input and output are UTF-8; what crosses rt::IHostUi is the module's ISO-8859-1, and a
// form line with a character beyond it is refused.
#pragma once

#include "platform/console/host/model/ConsoleModel.h"
#include "platform/console/host/terminal/HostOutput.h"
#include "platform/console/runtime/HostUi.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pw::host {

// Where the command lines come from.
class TInput {
public:
    virtual ~TInput() = default;
    // The next line; nothing at the end of input. prompt is shown to a person only.
    virtual std::optional<std::string> Next(std::string_view prompt) = 0;
    virtual bool IsInteractive() const = 0;
    // After Next gave nothing: true when a person interrupted it (Ctrl-C) rather than the
    // input ending; the command prompt then starts afresh and a dialog is cancelled.
    virtual bool Interrupted() const { return false; }
};

struct TRunOptions {
    bool strict = false;
    bool keepLoaded = false;
    bool echo = true; // print each command line (a script's transcript)
    bool mask = true; // module folder and run-time GUIDs as tokens (machine-independent)
    // A person's view: the verb state lines of a command fold into one line of the verbs
    // the view offers, printed when that changed ("v0 verbs: properties delete refresh").
    bool foldVerbStates = false;
};

class TScriptRunner final : public pw::rt::IHostUi {
public:
    TScriptRunner(THostOutput& output, TInput& input, TRunOptions options);
    ~TScriptRunner();

    // Runs one command line (as if read from the input); false when it failed.
    bool RunLine(const std::string& line);
    // Runs the input to its end, then closes what is loaded; the exit status: 1 when a line
    // of a script failed, else 0 (also after failures a person typed at a terminal).
    int Run();
    // Interactive mode, while waiting for input: fires due timers and prints the display
    // texts of shown items that changed; true when it printed.
    bool Idle();
    bool Failed() const { return FFailed; }
    TConsoleModel& Model() { return *FModel; }
    // Every command by group, or the one named by topic.
    std::string HelpText(const std::string& topic = "") const;

    // rt::IHostUi
    void Beep(uint32_t type) override;
    int ShowMessage(const pw::rt::MessageRequest& request) override;
    int TrackPopupMenu(const std::vector<pw::rt::MenuChoice>& items, int x, int y) override;
    std::optional<std::string> ReadLine(std::string_view prompt) override;
    void WriteLine(std::string_view text) override;
    bool IsTerminal() override;
    void Fail(std::string_view why) override;
    void ReportError(std::string_view text) override;
    bool WasInterrupted() override { return FInterrupted; }

private:
    struct TCommand;
    struct THandlers; // the longer handlers of the commands
    static const std::vector<TCommand>& Commands();

    std::optional<std::string> NextLine(std::string_view prompt);
    void Failure(const std::string& why);
    void Dispatch(int view, const std::vector<std::string>& words);
    bool IsFixedGuid(const std::string& braced);
    void CloseAll();
    void ShowRetitled();
    void ModelLine(std::string_view line);
    void ShowVerbsOffered();

    THostOutput& FOutput;
    TInput& FInput;
    TRunOptions FOptions;
    std::unique_ptr<TConsoleModel> FModel;
    std::optional<std::string> FPushedBack;
    bool FFailed = false;
    bool FCommandFailed = false;
    int FDialogDepth = 0;
    std::optional<int> FMenuChoice;
    bool FFormAtEnd = false;
    std::map<mmc::HSCOPEITEM, std::string> FShownTexts; // the item texts last printed
    int FShownFor = 0;                                  // of this snap-in instance
    bool FInterrupted = false;                          // the last form line was Ctrl-C
    bool FListingVerbs = false;                         // the verbs command prints them all
    std::map<int, std::string> FVerbsShown;             // view -> the verbs offered, last printed
    std::vector<int> FVerbsChanged;                     // views whose verb states changed since
};

} // namespace pw::host
