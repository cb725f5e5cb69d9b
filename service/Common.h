// The small pieces every unit of the service uses: the lockable base object, "host:port"
// splitting and the number of the calling thread. The day log, the syntax of mail texts and
// the version text have units of their own (DayLog, MailSyntax, GatewayVersion).
#pragma once

#include <mutex>
#include <string>

namespace pw {

// An object with a lock of its own; re-entrant: the thread that holds it may take it
// again and must release it as often.
class TThreadSafeObject {
public:
    TThreadSafeObject() = default;
    virtual ~TThreadSafeObject() = default;
    TThreadSafeObject(const TThreadSafeObject&) = delete;
    TThreadSafeObject& operator=(const TThreadSafeObject&) = delete;

    void Lock() { CriticalSection.lock(); }
    void Unlock() { CriticalSection.unlock(); }

private:
    std::recursive_mutex CriticalSection;
};

// Holds the lock of a TThreadSafeObject for its scope.
class TObjectLock {
public:
    explicit TObjectLock(TThreadSafeObject& object) : FObject(object) { FObject.Lock(); }
    ~TObjectLock() { FObject.Unlock(); }
    TObjectLock(const TObjectLock&) = delete;
    TObjectLock& operator=(const TObjectLock&) = delete;

private:
    TThreadSafeObject& FObject;
};

// The highest TCP port.
inline constexpr int kMaxPort = 65535;

// Splits "host:port" at the first ":". Without a ":", or when the text after it is not a
// whole decimal number (digits only), port := defaultPort. A number past kMaxPort gives
// kMaxPort + 1, which the caller refuses as out of range.
void SplitHostPort(const std::string& text, int defaultPort, std::string& host, int& port);

// The system's number of the calling thread (protocol-log names, Received: headers),
// asked of the system once per thread.
int CurrentThreadId();

} // namespace pw
