// The control channel between the manager and a running service: a Unix stream socket that
// the service listens on (mode 0600), one request line ("<control> <service name>") and one
// reply line (an error number and the status after the request) per connection. Both ends
// check the other's credentials: the service serves only its own user and root, the manager
// talks only to the process that the status file names.
#pragma once

#include "platform/svc/ServiceTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pw {

struct TControlReply {
    std::uint32_t Error = ERROR_SUCCESS;
    SERVICE_STATUS Status;
};

// Sends one control to the service process servicePid listening at socketPath and returns
// the status it replied with. Raises EServiceError: the service's refusal, ERROR_ACCESS_DENIED
// when the socket may not be used, ERROR_SERVICE_NOT_ACTIVE when nothing of that process
// listens, ERROR_SERVICE_REQUEST_TIMEOUT when no reply comes within the time-out.
SERVICE_STATUS SendServiceControl(const std::string& socketPath, pid_t servicePid,
                                  std::string_view serviceName, std::uint32_t control,
                                  std::chrono::milliseconds timeout);

// The listening end, owned by the service process.
class TControlListener {
public:
    using THandler = std::function<TControlReply(std::uint32_t control, std::string_view name)>;

    // Binds and listens at path (replacing a stale socket there). Raises EServiceError.
    explicit TControlListener(std::string path);
    // Closes the socket and removes its file.
    ~TControlListener();
    TControlListener(const TControlListener&) = delete;
    TControlListener& operator=(const TControlListener&) = delete;

    int Fd() const { return FFd; }
    const std::string& Path() const { return FPath; }

    // Accepts one waiting connection, reads its request (within a short time-out) and answers
    // it with handler's reply; a peer of another user gets ERROR_ACCESS_DENIED, a malformed
    // request ERROR_INVALID_PARAMETER. Never raises: a broken connection is dropped.
    void ServeOne(const THandler& handler) noexcept;

    // Closes the socket and removes its file now, so that no new request reaches the service.
    void Close() noexcept;

private:
    std::string FPath;
    int FFd = -1;
};

} // namespace pw
