// The queue of the snap-in's calls: a change waits for the outermost call into the snap-in,
// a change that calls the snap-in itself does not run the queue inside it, and a change
// that fails is printed while those behind it wait for the next call's end.
#include "platform/console/host/model/CallQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pw::host::test {
namespace {

using ::testing::ElementsAre;

class CallQueue : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    TConsoleTranscript transcript{[this](std::string_view line) { lines.emplace_back(line); }};
    TCallQueue calls{transcript};
    std::vector<std::string> order;
};

TEST_F(CallQueue, AChangeWaitsForTheOutermostCall) {
    {
        TSnapinCall outer(calls);
        {
            TSnapinCall inner(calls);
            calls.Post([&] {
                order.push_back("first");
                {
                    TSnapinCall call(calls); // the change calls into the snap-in
                    calls.Post([&] { order.push_back("posted by first"); });
                }
                order.push_back("first done");
            });
        }
        EXPECT_TRUE(calls.IsBusy());
        order.push_back("outer returns");
    }
    EXPECT_THAT(order, ElementsAre("outer returns", "first", "first done", "posted by first"));
    EXPECT_FALSE(calls.IsBusy());
}

TEST_F(CallQueue, AFailingChangeIsPrintedAndTheRestWait) {
    calls.Post([] { throw std::runtime_error("the view is gone"); });
    calls.Post([&] { order.push_back("second"); });
    { TSnapinCall call(calls); }
    EXPECT_THAT(lines, ElementsAre("failed: the view is gone"));
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(calls.IsBusy());
    { TSnapinCall call(calls); }
    EXPECT_THAT(order, ElementsAre("second"));
    // Changes of a snap-in that goes are forgotten.
    calls.Post([&] { order.push_back("third"); });
    calls.Clear();
    { TSnapinCall call(calls); }
    EXPECT_THAT(order, ElementsAre("second"));
}

} // namespace
} // namespace pw::host::test
