// Work for the console thread. The console's model and the snap-in run on one thread, as
// a console's user-interface thread does; other threads (the web server's) hand it tasks
// here and wait for them. The console thread serves the queue from its main loop and from
// every modal loop (a dialog or message box that is open), between its timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace pw::host::web {

// The queue closed before the task ran: the console is shutting down.
class EQueueClosed : public std::runtime_error {
public:
    EQueueClosed() : std::runtime_error("the console is closing") {}
};

class TConsoleQueue {
public:
    using TClock = std::chrono::steady_clock;

    // Any thread but the console thread: runs task there and waits for it to end; what the
    // task raises is raised here. Raises EQueueClosed when the queue closed first.
    void Call(std::function<void()> task);

    // The console thread: runs the next task, waiting for one at most until deadline;
    // false when none came or the queue is closed.
    bool RunNext(TClock::time_point deadline);

    // The console thread, from inside tasks: every task running now (a modal loop runs tasks
    // inside the task that opened it) lets its caller go on as if it had ended; what it
    // raises later goes to the late-error handler.
    void ReleaseCallers();
    void SetLateErrorHandler(std::function<void(std::exception_ptr)> handler) {
        FLateError = std::move(handler);
    }

    // Any thread: no task runs any more; those waiting are failed with EQueueClosed.
    void Close();
    bool IsClosed() const;

private:
    struct TTask {
        std::function<void()> work;
        std::promise<void> done;
        bool released = false;
    };

    mutable std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<TTask> FTasks;
    bool FClosed = false;
    // The console thread's own: the tasks running, outermost first.
    std::vector<TTask*> FRunning;
    std::function<void(std::exception_ptr)> FLateError;
};

} // namespace pw::host::web
