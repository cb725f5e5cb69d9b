// What the web server asks of the console, and all it may ask: the window's state (a long
// poll), one action of the page, a picture. The console behind it runs every call on its
// own thread; the server checks who asks and how, the console what is asked.
#pragma once

#include "platform/console/host/web/StateBoard.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace pw::host::web {

struct TActionReply {
    int status = 200; // 400: a request that does not fit, 404: an unknown item, 409: modal
    std::string json; // an object: {"ok":true,...} or {"error":"why"}
};

class IConsoleEndpoint {
public:
    virtual TPublishedState WaitState(uint64_t since, std::chrono::milliseconds timeout) = 0;
    // action: a JSON object with "do" naming what the person did.
    virtual TActionReply Act(const nlohmann::json& action) = 0;
    // A picture by the name the state gave it ("scope/16/5"), as PNG; nothing when unknown.
    virtual std::optional<std::string> Picture(const std::string& name) = 0;

protected:
    ~IConsoleEndpoint() = default;
};

} // namespace pw::host::web
