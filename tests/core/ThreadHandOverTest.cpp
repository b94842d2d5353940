#include "core/OwnedThreads.h"
#include "base/ThreadHandOver.h"

#include <QCoreApplication>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Calls handed over from other threads run on the context's thread, in the
// order they were handed over, and only once its event loop gets to them;
// what a call captured arrives whole. A call whose context has gone is
// dropped.
TEST(ThreadHandOver, CallsFromWorkersRunInOrderOnTheContextsThreadOrNotAtAll)
{
    QObject context;
    auto doomed = std::make_unique<QObject>();
    std::vector<int> ran;
    std::vector<Qt::HANDLE> threads;
    bool doomedRan = false;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            RunOnThreadOf(&context, [&, i, payload = std::vector<int>(64, i)] {
                ran.push_back(payload.back());
                threads.push_back(QThread::currentThreadId());
            });
        }
        RunOnThreadOf(doomed.get(), [&] { doomedRan = true; });
    });
    worker.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the event loop turns";
    doomed.reset();
    QTRY_COMPARE(ran.size(), size_t(50));
    QCoreApplication::processEvents();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ran[size_t(i)], i);
    for (Qt::HANDLE t : threads)
        EXPECT_EQ(t, QThread::currentThreadId());
    EXPECT_FALSE(doomedRan);

    // What a dropped call captured is let go once another call is handed over.
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    {
        QObject gone;
        RunOnThreadOf(&gone, [held = std::move(held)] {});
    }
    RunOnThreadOf(&context, [] {});
    EXPECT_TRUE(watch.expired());
    QCoreApplication::processEvents();
}

// A worker's results reach its completion on the owner's thread; waiting for
// all leaves the completions to the event loop, and an owner that goes first
// drops them.
TEST(OwnedThreads, CompletionsSeeTheWorkAndAreDroppedWithTheOwner)
{
    auto owner = std::make_unique<OwnedThreads>();
    auto result = std::make_shared<std::vector<int>>();
    std::vector<int> seen;
    owner->Start([result] { result->assign({1, 2, 3}); }, [&] { seen = *result; });
    owner->WaitForAll();
    EXPECT_TRUE(seen.empty());
    QTRY_COMPARE(seen.size(), size_t(3));

    bool lateRan = false;
    owner->Start([] {}, [&] { lateRan = true; });
    owner.reset(); // waits for the work; its completion goes with the owner
    QCoreApplication::processEvents();
    EXPECT_FALSE(lateRan);
}

} // namespace
