// The terminal's input and the signals that end or interrupt it: a signal that comes after
// the input looked at its flags and before it waits ends the wait at once, not at the next
// key or timer. Standard input is a pipe here (plain lines); the signal is raised on the
// waiting thread from the hook that runs right before the wait.
#include "platform/console/host/terminal/TerminalInput.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace pw::host {
namespace {

class TerminalInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(FPipe), 0);
        FStdin = ::dup(STDIN_FILENO);
        ASSERT_EQ(::dup2(FPipe[0], STDIN_FILENO), STDIN_FILENO);
    }
    void TearDown() override {
        SetBeforeWaitHook({});
        ::dup2(FStdin, STDIN_FILENO);
        for (int fd : {FStdin, FPipe[0], FPipe[1]})
            ::close(fd);
    }

    // The line Next gives when signal comes just before the first wait. A line typed a
    // while later ends a wait the signal did not.
    std::optional<std::string> NextWith(TTerminalInput& input, int signal) {
        bool raised = false;
        SetBeforeWaitHook([&] {
            if (!std::exchange(raised, true))
                ::raise(signal);
        });
        std::mutex lock;
        std::condition_variable returned;
        bool done = false;
        std::thread typist([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!returned.wait_for(hold, std::chrono::seconds(2), [&] { return done; })) {
                EXPECT_EQ(::write(FPipe[1], "typed later\n", 12), 12);
            }
        });
        std::optional<std::string> line = input.Next("> ");
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        returned.notify_one();
        typist.join();
        EXPECT_TRUE(raised);
        return line;
    }

    int FPipe[2] = {-1, -1};
    int FStdin = -1;
};

TEST_F(TerminalInputTest, ASignalJustBeforeTheWaitEndsIt) {
    // Ctrl-C where it interrupts the line, then SIGTERM (which ends the input for good).
    CatchSignals(true);
    TTerminalInput input;
    EXPECT_EQ(NextWith(input, SIGINT), std::nullopt);
    EXPECT_TRUE(input.Interrupted());
    EXPECT_FALSE(StopRequested());

    EXPECT_EQ(NextWith(input, SIGTERM), std::nullopt);
    EXPECT_FALSE(input.Interrupted());
    EXPECT_TRUE(StopRequested());
}

} // namespace
} // namespace pw::host
