// Kept threads: a task runs at once, on a kept thread while one waits and on
// a thread made for it when none does, so tasks may wait for each other; the
// end runs every task handed over before the threads go.
#include "platform/KeptThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace {

TEST(KeptThreads, TasksThatWaitForEachOtherRunAtOnceOnThreadsKeptOrMade)
{
    struct Case {
        unsigned kept;
        unsigned tasks;
        std::size_t threads; // after the tasks
    };
    for (const Case c : {Case{0, 3, 3}, Case{4, 4, 4}, Case{2, 5, 5}, Case{6, 2, 6}}) {
        SCOPED_TRACE(testing::Message() << c.kept << " kept, " << c.tasks << " tasks");
        KeptThreads threads;
        threads.Keep(c.kept);
        EXPECT_EQ(threads.Count(), c.kept);
        // Each task goes on only once every task has begun.
        std::latch begun(c.tasks);
        std::latch ended(c.tasks);
        std::mutex lock;
        std::set<std::thread::id> ran;
        for (unsigned i = 0; i < c.tasks; ++i)
            threads.Run([&] {
                begun.arrive_and_wait();
                {
                    const std::lock_guard<std::mutex> held(lock);
                    ran.insert(std::this_thread::get_id());
                }
                ended.count_down();
            });
        ended.wait();
        EXPECT_EQ(ran.size(), c.tasks);
        EXPECT_FALSE(ran.contains(std::this_thread::get_id()));
        EXPECT_EQ(threads.Count(), c.threads);
        // Kept enough already: none more.
        threads.Keep(0);
        EXPECT_EQ(threads.Count(), c.threads);
    }
}

TEST(KeptThreads, TheEndRunsEveryTaskHandedOverAndWaitsForThoseUnderWay)
{
    std::atomic<int> ran{0};
    std::atomic<bool> lastEnded{false};
    {
        KeptThreads threads;
        threads.Keep(1);
        for (int i = 0; i < 200; ++i)
            threads.Run([&ran] { ++ran; });
        threads.Run([&] {
            // Hands over one more while the end may already wait.
            threads.Run([&] { lastEnded = true; });
        });
    }
    EXPECT_EQ(ran, 200);
    EXPECT_TRUE(lastEnded);
}

} // namespace
