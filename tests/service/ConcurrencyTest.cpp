// Many requests at once run side by side on the event loop: none waits for
// its answer, on the main thread or behind another request. (How long the
// main thread is held up meanwhile is measured in bench/service.)
#include "ServiceTestSupport.h"

using namespace vtest;

namespace {

class ConcurrencyTest : public ServiceTest {};

TEST_F(ConcurrencyTest, TwentyRequestsAreAllUnderWayBeforeAnyIsAnswered)
{
    fake.holdAnswers();
    for (int i = 0; i < 20; ++i)
        api.GetNews();
    // Each call returned at once, and the event loop alone carries all twenty
    // to the service while it answers none: one after another, or waiting on
    // the main thread, would stop at the first.
    ASSERT_TRUE(quentafake::waitUntil([&] { return fake.heldAnswers() == 20; }))
        << fake.heldAnswers() << " requests arrived";
    EXPECT_EQ(log.count("TransferFinished"), 0);

    fake.releaseAnswers();
    waitForFinished(20);
    EXPECT_EQ(log.count("GotNews"), 20);
    EXPECT_EQ(int(fake.requests("news").size()), 20);
    EXPECT_EQ(log.count("Error"), 0);
}

} // namespace
