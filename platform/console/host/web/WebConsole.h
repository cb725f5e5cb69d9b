// The console in a browser: the front end that drives the console model and the snap-in's
// forms on the console thread, as the script runner does for a terminal. It is the host's
// user interface: message boxes, popup menus and modal forms each open a modal loop that
// serves the page's requests until the person answers, as ShowModal does. The web server reaches it
// only through IConsoleEndpoint; every call is queued to the console thread, and after each task
// and timer the window's state is published.
#pragma once

#include "platform/console/host/model/ConsoleModel.h"
#include "platform/console/host/web/ConsoleEndpoint.h"
#include "platform/console/host/web/ConsoleQueue.h"
#include "platform/console/host/web/StateBoard.h"
#include "platform/console/runtime/HostUi.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pw::host::web {

class TWebConsole final : public IConsoleEndpoint, public pw::rt::IHostUi {
public:
    // The front end of model's view viewNumber; it installs itself as the host's user
    // interface until it is destroyed.
    TWebConsole(TConsoleModel& model, int viewNumber);
    ~TWebConsole();
    TWebConsole(const TWebConsole&) = delete;
    TWebConsole& operator=(const TWebConsole&) = delete;

    // The console thread: runs first, then serves requests and timers until stop says so
    // (asked every 100 ms and after each task); then every dialog still open is cancelled
    // and the queue closed, so that waiting requests end. A dialog that first opens is served
    // as any other, and stop ends it; what first raises becomes a notice.
    void Serve(const std::function<bool()>& stop, const std::function<void()>& first = {});
    // Publishes the window as it is now (the console thread); without readWindow the window
    // is the one read last, and only the dialogs are new.
    void Publish(bool readWindow = true);

    // IConsoleEndpoint: any thread.
    TPublishedState WaitState(uint64_t since, std::chrono::milliseconds timeout) override;
    TActionReply Act(const nlohmann::json& action) override;
    std::optional<std::string> Picture(const std::string& name) override;

    // rt::IHostUi: the console thread.
    void Beep(uint32_t type) override {}
    int ShowMessage(const pw::rt::MessageRequest& request) override;
    int TrackPopupMenu(const std::vector<pw::rt::MenuChoice>& items, int x, int y) override;
    std::optional<std::string> ReadLine(std::string_view prompt) override { return std::nullopt; }
    void WriteLine(std::string_view text) override {}
    bool IsTerminal() override { return false; }
    void Fail(std::string_view why) override;
    void ReportError(std::string_view text) override;
    bool RunModalForm(pw::rt::IModalForm& form) override;

private:
    struct TDialog;
    struct TAction;
    struct THandlers; // the longer actions
    static const std::vector<TAction>& Actions();

    // Runs the page's requests and the timers until done() or the end.
    void ServeUntil(const std::function<bool()>& done);
    // Shows dialog (on top), lets the requests that opened it go and serves the page until
    // it has its answer or done(); the answer, nothing when there was none.
    std::optional<int> RunModal(std::unique_ptr<TDialog> dialog, const std::function<bool()>& done);
    bool Stopping() const { return FStopping; }
    TActionReply Perform(const nlohmann::json& action);
    TDialog* TopDialog();
    TDialog& DialogOf(const nlohmann::json& action);
    void RequireNoDialog();
    // The action names the window it was made on: one older than the window now is refused.
    void RequireCurrentWindow(const nlohmann::json& action) const;
    std::string StateJson(bool readWindow);
    void Notice(std::string text);
    // Runs work, a snap-in command the person named by caption, with the window marked busy
    // for the page until it returns (not while a dialog of it waits for an answer); a command
    // that kept the console busy a while says so as a notice when it ends, and one the snap-in
    // answers with a failure says that it failed.
    void RunBusy(const std::string& caption, const std::function<com::HRESULT()>& work);

    TConsoleModel& FModel;
    int FViewNumber;
    TConsoleQueue FQueue;
    TStateBoard FBoard;
    std::function<bool()> FStop;
    bool FStopping = false;
    std::vector<std::unique_ptr<TDialog>> FDialogs; // open, the top one last
    nlohmann::json FWindow;                         // the window as last read
    nlohmann::json FPlaces;                         // PlacesOf(FWindow)
    uint64_t FWindowVersion = 0;                    // counts the changes of FPlaces
    uint64_t FNextDialogId = 1;
    std::vector<std::string> FNotices; // errors to show, newest last (a few)
    std::string FBusy;                 // the caption of the command running, "" when none
    bool FBusyAsked = false;           // a dialog of the running command asked the person
    uint64_t FNoticeCount = 0;
};

} // namespace pw::host::web
