#include "service/ProtocolLog.h"

#include "common/DataFolder.h"
#include "platform/clock/TickCount.h"
#include "platform/files/FileIO.h"
#include "service/Common.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace pw {
namespace {

// Names tried for a new protocol log before giving up.
constexpr int kLogNameAttempts = 1000;

int RandomLogNumber() {
    thread_local std::minstd_rand generator(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ CurrentThreadId()));
    return static_cast<int>(generator() % 1000);
}

// Log buffers of closed logs, kept by their thread for the logs it opens next: a stream
// that lives for one message would otherwise allocate its buffer afresh and hand it back
// at its end, and the allocator would return those pages to the system each time.
constexpr std::size_t kSpareLogBuffers = 8;

std::vector<std::string>& SpareLogBuffers() {
    thread_local std::vector<std::string> spares;
    return spares;
}

// The logs of this thread with lines waiting to be written.
std::vector<TProtocolLog*>& WaitingLogs() {
    thread_local std::vector<TProtocolLog*> logs;
    return logs;
}

void WriteLog(int fd, std::string_view bytes, std::string_view more) {
    if (const int error = WriteAll(fd, bytes, more); error != 0)
        throw EProtocolLogError(std::string("Cannot write protocol log: ") + std::strerror(error));
}

} // namespace

bool HasThreadLogsWaiting() {
    return !WaitingLogs().empty();
}

void FlushThreadLogs() {
    std::vector<TProtocolLog*>& logs = WaitingLogs();
    // Each flush takes its log off the list, also when it fails.
    while (!logs.empty())
        logs.back()->Flush();
}

TProtocolLog::~TProtocolLog() {
    try {
        Close();
    } catch (const EProtocolLogError&) {
        // Nothing can report it any more; the file is closed all the same.
    }
    Unlist();
}

void TProtocolLog::ListOnThisThread() {
    FListedIn = &WaitingLogs();
    FListedIn->push_back(this);
}

void TProtocolLog::Unlist() {
    if (FListedIn == nullptr)
        return;
    std::vector<TProtocolLog*>& logs = *FListedIn;
    FListedIn = nullptr;
    // From the back: the thread's flush takes its logs off the list from there.
    auto found = std::find(logs.rbegin(), logs.rend(), this);
    if (found == logs.rend())
        return;
    *found = logs.back();
    logs.pop_back();
}

void TProtocolLog::Open(const std::string& host, int port) {
    if (IsOpen())
        return;
    const std::string folder = ServiceDataPath();
    const int32_t ticks = static_cast<int32_t>(GetTickCount());
    const int thread = CurrentThreadId();
    int error = 0;
    bool folderMade = false;
    // Never overwrite: a name that exists gets a new random part.
    for (int attempt = 0; attempt < kLogNameAttempts; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "-%d.log", RandomLogNumber());
        std::string path = folder + "/" + std::to_string(ticks) + "-" + std::to_string(thread) +
                           "-" + host + "-" + std::to_string(port) + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FFd = fd;
            FName = std::move(path);
            std::vector<std::string>& spares = SpareLogBuffers();
            if (FWaiting.empty() && !spares.empty()) {
                FWaiting.swap(spares.back());
                spares.pop_back();
            }
            return;
        }
        error = errno;
        // The data folder is made only when the open finds it missing, once.
        if (error == ENOENT && !folderMade) {
            ServiceDataFolder();
            folderMade = true;
            continue;
        }
        if (error != EEXIST)
            break;
    }
    throw EProtocolLogError("Cannot create protocol log in " + folder + ": " +
                            std::strerror(error));
}

void TProtocolLog::Flush(std::string_view more) {
    Unlist();
    if ((FWaiting.empty() && more.empty()) || FFd < 0)
        return;
    std::string pending;
    pending.swap(FWaiting);
    WriteLog(FFd, pending, more);
    // A burst leaves no large buffer behind in a log that lives on.
    if (pending.capacity() <= kProtocolLogBufferSize * 2) {
        pending.clear();
        FWaiting.swap(pending);
    }
}

void TProtocolLog::KeepBufferForNextLog() {
    std::vector<std::string>& spares = SpareLogBuffers();
    const std::size_t capacity = FWaiting.capacity();
    if (spares.size() >= kSpareLogBuffers || capacity <= std::string().capacity() ||
        capacity > kProtocolLogBufferSize * 2)
        return;
    FWaiting.clear();
    spares.push_back(std::move(FWaiting));
    FWaiting = std::string();
}

void TProtocolLog::Close() {
    if (FFd < 0)
        return;
    struct TCloser {
        TProtocolLog& Log;
        ~TCloser() {
            ::close(Log.FFd);
            Log.FFd = -1;
            Log.KeepBufferForNextLog();
        }
    } closer{*this};
    Flush();
}

} // namespace pw
