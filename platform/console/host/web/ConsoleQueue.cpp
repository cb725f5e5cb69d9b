/*
 * Carries work from other threads to the console thread. Call queues a task under the lock and
 * blocks on its promise. RunNext takes the task out, runs it and settles the promise. It also
 * keeps a stack of running tasks, so that ReleaseCallers can settle their promises early from
 * inside a nested modal loop. Close fails the tasks still queued.
 */
#include "platform/console/host/web/ConsoleQueue.h"

namespace pw::host::web {

void TConsoleQueue::Call(std::function<void()> task) {
    std::future<void> done;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FClosed)
            throw EQueueClosed();
        FTasks.push_back(TTask{std::move(task), {}});
        done = FTasks.back().done.get_future();
    }
    FArrived.notify_one();
    done.get();
}

bool TConsoleQueue::RunNext(TClock::time_point deadline) {
    TTask task;
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (!FArrived.wait_until(lock, deadline, [this] { return FClosed || !FTasks.empty(); }))
            return false;
        if (FClosed)
            return false;
        task = std::move(FTasks.front());
        FTasks.pop_front();
    }
    // The task lives in this frame, so its pointer stays valid until the pop_back below; nested
    // RunNext calls from a modal loop push above it.
    FRunning.push_back(&task);
    std::exception_ptr error;
    try {
        task.work();
    } catch (...) {
        error = std::current_exception();
    }
    FRunning.pop_back();
    // A released task's promise was already set by ReleaseCallers and cannot be set twice, so its
    // error can only go to the late-error handler.
    if (!task.released)
        error ? task.done.set_exception(error) : task.done.set_value();
    else if (error && FLateError)
        FLateError(error);
    return true;
}

void TConsoleQueue::ReleaseCallers() {
    for (TTask* task : FRunning) {
        if (task->released)
            continue;
        task->released = true;
        task->done.set_value();
    }
}

void TConsoleQueue::Close() {
    std::deque<TTask> left;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FClosed = true;
        left.swap(FTasks);
    }
    FArrived.notify_all();
    for (TTask& task : left)
        task.done.set_exception(std::make_exception_ptr(EQueueClosed()));
}

bool TConsoleQueue::IsClosed() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FClosed;
}

} // namespace pw::host::web
