// A host user-interface hook for tests: keeps every message-box request and answers it
// through a function the test sets; forms read no input.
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

    int ShowMessage(const rt::MessageRequest& request) override {
        Requests.push_back(request);
        return Answer(request);
    }
    void Beep(uint32_t) override {}
    int TrackPopupMenu(const std::vector<rt::MenuChoice>&, int, int) override { return 0; }
    std::optional<std::string> ReadLine(std::string_view) override { return std::nullopt; }
    void WriteLine(std::string_view) override {}
    bool IsTerminal() override { return false; }
    void Fail(std::string_view) override {}
    void ReportError(std::string_view) override {}
};

} // namespace pw::test
