// The console thread's queue and the state board under several threads: the web server's
// threads hand tasks to the console thread and wait, a modal loop inside a task serves the
// queue and lets the task's caller go, and long polls wait for published states.
#include "platform/console/host/web/ConsoleQueue.h"
#include "platform/console/host/web/StateBoard.h"
#include "support/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pw::host::web {
namespace {

using namespace std::chrono_literals;

// The console thread: serves the queue until told to end.
class TConsoleThread {
public:
    explicit TConsoleThread(TConsoleQueue& queue) : FQueue(queue) {
        FThread = std::thread([this] { Serve([this] { return FEnd.load(); }); });
    }
    ~TConsoleThread() {
        FEnd = true;
        FThread.join();
    }
    // Runs tasks until done() (also from inside a task: a modal loop).
    void Serve(const std::function<bool()>& done) {
        while (!done())
            FQueue.RunNext(TConsoleQueue::TClock::now() + 10ms);
    }

private:
    TConsoleQueue& FQueue;
    std::atomic<bool> FEnd{false};
    std::thread FThread;
};

TEST(ConsoleThreadTest, CallsFromManyThreadsRunOneAtATimeInTheirOrder) {
    TConsoleQueue queue;
    TConsoleThread console(queue);
    constexpr int kThreads = 4, kCalls = 200;
    int total = 0; // the console thread's alone
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                queue.Call([&, t, i] {
                    ++total;
                    seen[t].push_back(i);
                });
        });
    for (std::thread& caller : callers)
        caller.join();
    int count = 0;
    queue.Call([&] { count = total; });
    EXPECT_EQ(count, kThreads * kCalls);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i)
            EXPECT_EQ(seen[t][static_cast<size_t>(i)], i);
    }
}

TEST(ConsoleThreadTest, WhatATaskRaisesIsRaisedToItsCaller) {
    TConsoleQueue queue;
    TConsoleThread console(queue);
    EXPECT_THROW(queue.Call([] { throw std::invalid_argument("no row 7"); }),
                 std::invalid_argument);
    bool ran = false;
    queue.Call([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// A task that opens a dialog: its caller goes on at once, the dialog's loop serves the next
// calls, and the one that answers ends the loop and so the first task.
TEST(ConsoleThreadTest, AModalLoopLetsItsCallerGoAndServesTheQueue) {
    TConsoleQueue queue;
    TConsoleThread console(queue);
    std::vector<std::string> errors; // the console thread's
    queue.SetLateErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    });
    bool answered = false, closed = false; // the console thread's
    queue.Call([&] {
        queue.ReleaseCallers();
        console.Serve([&] { return answered; });
        closed = true;
        throw std::runtime_error("after the dialog");
    });
    // Here while the dialog is open.
    bool closedWhileOpen = true;
    queue.Call([&] { closedWhileOpen = closed; });
    EXPECT_FALSE(closedWhileOpen);
    queue.Call([&] { answered = true; });
    bool closedAfter = false;
    std::vector<std::string> late;
    queue.Call([&] {
        closedAfter = closed;
        late = errors;
    });
    EXPECT_TRUE(closedAfter);
    EXPECT_EQ(late, std::vector<std::string>{"after the dialog"});
}

TEST(ConsoleThreadTest, ClosingFailsTheCallsWaitingAndThoseAfter) {
    TConsoleQueue queue; // no console thread: nothing is served
    std::atomic<int> failed{0};
    std::vector<std::promise<pid_t>> started(3);
    std::vector<std::thread> callers;
    for (auto& caller : started)
        callers.emplace_back([&] {
            caller.set_value(::pw::test::ThisThreadId());
            try {
                queue.Call([] {});
            } catch (const EQueueClosed&) {
                ++failed;
            }
        });
    for (auto& caller : started)
        ::pw::test::WaitUntilAsleep(caller.get_future().get()); // waiting in the call
    queue.Close();
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(failed.load(), 3);
    EXPECT_THROW(queue.Call([] {}), EQueueClosed);
    EXPECT_FALSE(queue.RunNext(TConsoleQueue::TClock::now() + 1ms));
}

TEST(ConsoleThreadTest, ALongPollWakesOnANewStateOnly) {
    TStateBoard board;
    board.Publish("{\"a\":1}");
    ASSERT_EQ(board.Current().version, 1u);
    board.Publish("{\"a\":1}"); // the same again: no new version
    EXPECT_EQ(board.Current().version, 1u);
    EXPECT_EQ(board.WaitNewer(1, 10ms).version, 1u); // timed out
    const pid_t poller = ::pw::test::ThisThreadId();
    std::thread publisher([&] {
        ::pw::test::WaitUntilAsleep(poller); // in the wait below
        board.Publish("{\"a\":2}");
    });
    TPublishedState state = board.WaitNewer(1, 10s);
    publisher.join();
    EXPECT_EQ(state.version, 2u);
    EXPECT_EQ(state.json, "{\"a\":2}");
}

TEST(ConsoleThreadTest, ClosingTheBoardEndsTheLongPolls) {
    TStateBoard board;
    std::vector<std::thread> polls;
    std::atomic<int> ended{0};
    std::vector<std::promise<pid_t>> started(4);
    for (auto& poll : started)
        polls.emplace_back([&] {
            poll.set_value(::pw::test::ThisThreadId());
            board.WaitNewer(0, 60s);
            ++ended;
        });
    for (auto& poll : started)
        ::pw::test::WaitUntilAsleep(poll.get_future().get()); // in its long poll
    board.Close();
    for (std::thread& poll : polls)
        poll.join();
    EXPECT_EQ(ended.load(), 4);
}

} // namespace
} // namespace pw::host::web
