/*
 * Routes the console's user-facing calls through one hook. HostUi gives the hook installed by
 * SetHostUi, or else a recording default created once and never destroyed. The default turns each
 * call into one text line and gives each dialog its escape result, each menu 0 and each line read
 * nothing. TakeDefaultHostUiCalls hands those lines out and clears them.
 */
#include "platform/console/runtime/HostUi.h"

#include <string>

namespace pw::rt {

using namespace pw::com;

namespace {

const char* TypeName(MessageRequest::Type type) {
    switch (type) {
    case MessageRequest::Type::Warning:
        return "Warning";
    case MessageRequest::Type::Error:
        return "Error";
    case MessageRequest::Type::Information:
        return "Information";
    case MessageRequest::Type::Confirmation:
        return "Confirmation";
    case MessageRequest::Type::Custom:
        return "Custom";
    }
    // Reached only for a value outside the five named types.
    return "?";
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Records every call and answers as a person who presses Escape would.
class TRecordingHostUi final : public IHostUi {
public:
    void Beep(uint32_t type) override { Record("beep " + std::to_string(type)); }
    int ShowMessage(const MessageRequest& request) override {
        Record(std::string("message ") + TypeName(request.type) + " " + Quoted(request.caption) +
               " " + Quoted(request.title) + " " + Quoted(request.text) + " -> " +
               std::to_string(request.escapeResult));
        // Answers as pressing Escape would, whatever buttons the request lists.
        return request.escapeResult;
    }
    int TrackPopupMenu(const std::vector<MenuChoice>& items, int x, int y) override {
        Record("menu " + std::to_string(items.size()) + " -> 0");
        return 0;
    }
    std::optional<std::string> ReadLine(std::string_view prompt) override {
        Record("readline " + Quoted(prompt));
        return std::nullopt;
    }
    void WriteLine(std::string_view text) override { Record("write " + Quoted(text)); }
    bool IsTerminal() override { return false; }
    void Fail(std::string_view why) override { Record("fail " + Quoted(why)); }
    void ReportError(std::string_view text) override { Record("error " + Quoted(text)); }

    // Returns the lines recorded so far and leaves the list empty for the next take.
    std::vector<std::string> Take() { return std::exchange(FCalls, {}); }

private:
    void Record(std::string line) {
        // A failing allocation loses the line rather than throwing into the caller.
        try {
            FCalls.push_back(std::move(line));
        } catch (...) {
        }
    }

    std::vector<std::string> FCalls;
};

TRecordingHostUi& DefaultUi() {
    static TRecordingHostUi* ui = new TRecordingHostUi;
    return *ui;
}

IHostUi* gInstalled = nullptr;

} // namespace

void SetHostUi(IHostUi* ui) {
    gInstalled = ui;
}

IHostUi& HostUi() {
    // Installing null brings back the default.
    return gInstalled ? *gInstalled : DefaultUi();
}

std::vector<std::string> TakeDefaultHostUiCalls() {
    return DefaultUi().Take();
}

BOOL MessageBeep(UINT type) {
    // The result is TRUE whatever the hook does.
    HostUi().Beep(type);
    return TRUE;
}

} // namespace pw::rt
