// The failures of the TCP layer. Every one is an ESocketError; the silent ones
// (the peer closed, the connection is no longer open) are what a connection handler
// ends on quietly, the others carry the system's error text in their message.
#pragma once

#include "platform/base/Exception.h"

#include <string>

namespace pw {

class ESocketError : public Exception {
public:
    explicit ESocketError(const std::string& message, int errorCode = 0)
        : Exception(message), FErrorCode(errorCode) {}
    // The errno value behind the failure, 0 when there is none.
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// Failures that are part of a connection's normal end.
class ESilentException : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// The peer closed the connection before the data that a read waits for arrived.
class EConnClosedGracefully : public ESilentException {
public:
    EConnClosedGracefully() : ESilentException("Connection closed gracefully.") {}
};

// An operation on a connection that was closed on this side or disconnected by its
// server.
class ENotConnected : public ESilentException {
public:
    ENotConnected() : ESilentException("Not connected.") {}
};

// A read or a write did not finish within its time-out.
class ESocketTimeout : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// A read that was to end at its server's stop notice (TTcpConnection::SetEndsAtStopNotice)
// ended there: the server is stopping.
class EStopNotice : public ESocketError {
public:
    EStopNotice() : ESocketError("Server stopping.") {}
};

// A line longer than the limit arrived.
class ELineTooLong : public ESocketError {
public:
    ELineTooLong() : ESocketError("Max line length exceeded.") {}
};

// An outgoing connection could not be made: the host is unknown, refused,
// unreachable, or did not answer in time.
class EConnectError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

class EConnectTimeout : public EConnectError {
public:
    using EConnectError::EConnectError;
};

// "what: system error text"
std::string SystemErrorText(const std::string& what, int errorCode);

} // namespace pw
