// A host user-interface hook for tests: keeps every message-box request and answers it
// through a function the test sets; forms read the given input lines, as from a terminal
// when Terminal is set; what is written and every failure are kept.
#pragma once

#include "platform/console/runtime/HostUi.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pw::test {

class TRecordingHostUi final : public rt::IHostUi {
public:
    std::function<int(const rt::MessageRequest&)> Answer = [](const rt::MessageRequest& r) {
        return r.escapeResult;
    };
    std::vector<rt::MessageRequest> Requests;
    std::vector<std::string> Input;
    bool Terminal = false;
    std::vector<std::string> Output, Failures;

    int ShowMessage(const rt::MessageRequest& request) override {
        Requests.push_back(request);
        return Answer(request);
    }
    void Beep(uint32_t) override {}
    int TrackPopupMenu(const std::vector<rt::MenuChoice>&, int, int) override { return 0; }
    std::optional<std::string> ReadLine(std::string_view) override {
        if (FNext == Input.size())
            return std::nullopt;
        return Input[FNext++];
    }
    void WriteLine(std::string_view text) override { Output.emplace_back(text); }
    bool IsTerminal() override { return Terminal; }
    void Fail(std::string_view why) override { Failures.emplace_back(why); }
    void ReportError(std::string_view text) override { Failures.emplace_back(text); }

private:
    size_t FNext = 0;
};

} // namespace pw::test
