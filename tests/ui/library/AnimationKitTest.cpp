/*
 * Checks how a coordinator drives animation tasks through time, using a clock that the tests move
 * by hand. The fixture gives its clock to the coordinator, and tick() moves that clock and then
 * lets Qt deliver the frame timer, so frame times can be compared exactly. A test builds tasks,
 * hands them over with Run and ticks; the tasks record their own signals, while the fixture logs
 * additions and removals in one shared list whose order matters. Times are in microseconds, so one
 * tick adds 10000.
 */
#include "ui/library/AnimationKit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using AnimationKit::Coordinator;
using AnimationKit::Task;
using AnimationKit::TaskPtr;

namespace {

// A task that is over from `doneAt` microseconds on and records its frames.
class TestTask : public Task {
public:
    // Infinity means never over, since no finite time reaches it. Tests lower it once they know
    // the current time.
    double doneAt = INFINITY;
    std::vector<double> frames;
    std::vector<bool> doneFlags;
    int completedEvents = 0;
    int startedEvents = 0;
    bool startedBeforeStartTime = false;

    TestTask()
    {
        connect(this, qOverload<bool, double>(&Task::Perform), [this](bool done, double now) {
            frames.push_back(now);
            doneFlags.push_back(done);
        });
        // Completed names both a signal without arguments and the virtual test on a time, so the
        // empty qOverload is needed to pick the signal.
        connect(this, qOverload<>(&Task::Completed), [this] { ++completedEvents; });
        connect(this, &Task::Started, [this] {
            ++startedEvents;
            // The start time is taken only after the handler ran.
            startedBeforeStartTime = !HasStarted() && ElapsedTime(123) == 123;
        });
    }
    bool Completed(double now) override { return now >= doneAt; }
};

class AnimationKitTest : public ::testing::Test {
protected:
    AnimationKitTest()
    {
        QObject::connect(&coordinator, &Coordinator::TaskAdded,
                         [this](const TaskPtr& t) { log.push_back("added " + name(t)); });
        QObject::connect(&coordinator, &Coordinator::TaskRemoved,
                         [this](const TaskPtr& t) { log.push_back("removed " + name(t)); });
    }

    // A task without an item counts as cancelled, so an item is set unless a test wants that case.
    // The name identifies the task in the log.
    std::shared_ptr<TestTask> makeTask(const std::string& name, bool withItem = true)
    {
        auto task = std::make_shared<TestTask>();
        task->setObjectName(QString::fromStdString(name));
        if (withItem)
            task->SetItem(&item);
        return task;
    }
    static std::string name(const TaskPtr& t) { return t->objectName().toStdString(); }

    // One tick of the frame timer: 10 ms pass on the clock.
    void tick()
    {
        // The clock has to move first, because the coordinator reads the time while the events are
        // processed.
        clock.advance(10ms);
        QCoreApplication::processEvents();
    }
    double now() const { return coordinator.Now(); }

    // Stands before the coordinator: members are built in declaration order, and the coordinator
    // takes the clock in its constructor.
    ManualClock clock;
    Coordinator coordinator{clock};
    QObject item;
    std::vector<std::string> log;
};

TEST_F(AnimationKitTest, RunningTaskIsPerformedOncePerFramePeriod)
{
    auto task = makeTask("a");
    EXPECT_FALSE(coordinator.isRunning());
    task->Run(&coordinator);
    EXPECT_TRUE(coordinator.isRunning());
    EXPECT_EQ(log, (std::vector<std::string>{"added a"}));

    tick();
    // The clock stands still between ticks, so this is exactly the time of the first frame.
    const double t = now();
    EXPECT_EQ(task->startedEvents, 1);
    EXPECT_TRUE(task->startedBeforeStartTime);
    EXPECT_TRUE(task->HasStarted());
    for (int i = 0; i < 4; ++i)
        tick();
    // Ticks at t … t + 40 ms; at 60 frames per second every second one performs.
    EXPECT_EQ(task->frames, (std::vector<double>{t, t + 20000, t + 40000}));
    // Started belongs to the first frame alone; the two later frames do not raise it again.
    EXPECT_EQ(task->startedEvents, 1);
    EXPECT_EQ(task->ElapsedTime(t + 40000), 40000);
    EXPECT_EQ(task->LastFrameTime(), t + 40000);
    EXPECT_TRUE(coordinator.isRunning());
}

TEST_F(AnimationKitTest, CompletingTaskIsPerformedOnceMoreAndRemovedInTheSameTick)
{
    auto a = makeTask("a");
    auto b = makeTask("b");
    a->Run(&coordinator);
    b->Run(&coordinator);
    tick();
    const double t = now();
    // Less than a frame period later, both are over.
    a->doneAt = b->doneAt = t + 10000;
    tick();
    // The second frame comes only 10000 after the first, less than the period of about 16667.
    // Completion overrides the frame rate, so the task still gets a last frame with its done flag
    // set.
    EXPECT_EQ(a->frames, (std::vector<double>{t, t + 10000}));
    EXPECT_EQ(a->doneFlags, (std::vector<bool>{false, true}));
    EXPECT_EQ(a->completedEvents, 1);
    EXPECT_EQ(b->completedEvents, 1);
    // Removals are announced after the walk, from the end of the list.
    EXPECT_EQ(log, (std::vector<std::string>{"added a", "added b", "removed b", "removed a"}));
    EXPECT_TRUE(coordinator.Tasks().empty());
    EXPECT_FALSE(coordinator.isRunning());

    // An idle coordinator starts its timer again for a new task.
    auto c = makeTask("c");
    c->Run(&coordinator);
    EXPECT_TRUE(coordinator.isRunning());
    tick();
    EXPECT_EQ(c->frames.size(), 1u);
}

TEST_F(AnimationKitTest, CancelledOrItemlessTasksAreDroppedBeforeAnyFrame)
{
    auto cancelled = makeTask("cancelled");
    auto itemless = makeTask("itemless", false);
    auto orphan = makeTask("orphan");
    auto chained = makeTask("chained");
    cancelled->SetNextTask(chained);
    auto owner = std::make_unique<QObject>();
    // Replaces the fixture's item with one that the test can destroy while the task is running.
    orphan->SetItem(owner.get());
    cancelled->Run(&coordinator);
    itemless->Run(&coordinator);
    orphan->Run(&coordinator);
    tick();
    // The first tick already performs the task that has an item, while the itemless one is dropped
    // without even a Started signal.
    EXPECT_EQ(cancelled->frames.size(), 1u);
    EXPECT_TRUE(itemless->frames.empty());
    EXPECT_EQ(itemless->startedEvents, 0);

    cancelled->Cancel();
    // Destroying the item clears the task's reference to it, and a task without an item reports
    // itself cancelled. No call to Cancel is needed.
    owner.reset();
    EXPECT_EQ(orphan->Item(), nullptr);
    EXPECT_TRUE(orphan->Cancelled());
    tick();
    tick();
    EXPECT_EQ(cancelled->frames.size(), 1u);
    // Cancelling is not completing: no Completed signal is raised, and the chained task is never
    // added.
    EXPECT_EQ(cancelled->completedEvents, 0);
    EXPECT_TRUE(chained->frames.empty());
    EXPECT_EQ(log, (std::vector<std::string>{"added cancelled", "added itemless", "added orphan", "removed itemless",
                                             "removed orphan", "removed cancelled"}));
    EXPECT_FALSE(coordinator.isRunning());
}

TEST_F(AnimationKitTest, ChainedTasksRunOneAfterAnother)
{
    auto a = makeTask("a");
    auto b = makeTask("b");
    auto c = makeTask("c");
    a->SetNextTask(b);
    // A second call does not replace b. It appends c to the end of the chain, giving a, b, c.
    a->SetNextTask(c);
    EXPECT_EQ(a->NextTask(), b);
    EXPECT_EQ(b->NextTask(), c);

    // Null cuts the chain right after a, and b keeps its own link to c. Setting b again therefore
    // restores the whole chain.
    a->SetNextTask(nullptr);
    EXPECT_EQ(a->NextTask(), nullptr);
    EXPECT_EQ(b->NextTask(), c);
    a->SetNextTask(b);

    a->Run(&coordinator);
    tick();
    const double t = now();
    // The end times lie one tick apart. Task a ends at t + 10000, b gets its only frame at t +
    // 20000 and c its only one at t + 30000, because a follower is first performed in the tick
    // after it was added.
    a->doneAt = t + 10000;
    b->doneAt = t + 20000;
    c->doneAt = t + 30000;
    tick(); // a completes, b is added
    EXPECT_TRUE(b->frames.empty());
    tick(); // b's first frame, which also completes it; c is added
    tick();
    EXPECT_EQ(a->frames.back(), t + 10000);
    EXPECT_EQ(b->frames, (std::vector<double>{t + 20000}));
    EXPECT_EQ(c->frames, (std::vector<double>{t + 30000}));
    // The follower is added during the walk, before the finished task is removed, so the list does
    // not run empty between two links.
    EXPECT_EQ(log, (std::vector<std::string>{"added a", "added b", "removed a", "added c", "removed b",
                                             "removed c"}));
    EXPECT_FALSE(coordinator.isRunning());
}

TEST_F(AnimationKitTest, FailuresAndSharedCoordinator)
{
    Task plain;
    try {
        plain.Completed(1);
        FAIL() << "the base class has no completion test";
    } catch (const UnsupportedOperationException& e) {
        EXPECT_EQ(e.message(), "Subclasses of AnimationKit.Task must override the Completed method.");
    }
    // Without a start time the elapsed time is simply the time passed in.
    EXPECT_EQ(plain.ElapsedTime(500), 500);
    EXPECT_FALSE(plain.HasStarted());
    EXPECT_TRUE(plain.Cancelled());

    auto task = makeTask("a");
    // The null coordinator is refused by an exception, and the same task can still be run normally
    // further down.
    EXPECT_THROW(task->Run(nullptr), NilObjectException);
    EXPECT_TRUE(coordinator.Tasks().empty());

    EXPECT_EQ(&AnimationKit::SharedCoordinator(), &AnimationKit::SharedCoordinator());
    // One second is 1000000 microseconds, and 1000000 / 60 is about 16666.67.
    EXPECT_NEAR(coordinator.FramePeriod(), 16666.67, 0.01);

    // With no frame rate a running task is performed only when it completes.
    coordinator.FramesPerSecond = 0;
    // A rate of 0 gives an infinite period, so no frame ever falls due, not even the first.
    EXPECT_TRUE(std::isinf(coordinator.FramePeriod()));
    task->Run(&coordinator);
    tick();
    tick();
    EXPECT_TRUE(task->frames.empty());
    // The next tick lands exactly on this time, which counts as over because the task compares
    // with >=.
    task->doneAt = now() + 10000;
    tick();
    EXPECT_EQ(task->frames.size(), 1u);
    EXPECT_EQ(task->completedEvents, 1);
}

} // namespace
