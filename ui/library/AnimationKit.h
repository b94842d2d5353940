#pragma once
// Timed animations of objects. A Task animates one object, its Item; a
// Coordinator runs any number of tasks from one repeating 10 ms frame timer,
// which runs only while it has tasks. On each tick it drops cancelled tasks
// (and those whose object is gone), performs every task whose frame period
// has passed since its last frame (or that has completed), removes the
// completed ones and starts the task chained behind each of them.
//
// Task is abstract: a concrete animation overrides Completed(now) and acts on
// its frames in Perform(now) or through the task's signals. Times are
// microseconds of the coordinator's monotonic clock; 0 means "not yet".
//
// The events share their names with the operations they come from: the
// signals Completed() and Perform(done, now) beside the virtual operations
// Completed(now) and Perform(now); the Started property reads as
// HasStarted() next to the Started() signal.
#include "platform/Clock.h"
#include "platform/RuntimeException.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class ClockTimer;

// An operation that a class leaves to its subclasses.
VOREL_EXCEPTION_CLASS(UnsupportedOperationException, RuntimeException)

namespace AnimationKit {

class Coordinator;
class Task;
using TaskPtr = std::shared_ptr<Task>;

class Task : public QObject, public std::enable_shared_from_this<Task> {
    Q_OBJECT
public:
    Task() = default;

    // Has the task dropped on the coordinator's next tick: no further frame,
    // no Completed signal, and its next task is not started.
    virtual void Cancel();
    // Whether the animation is over at `now`; every concrete task supplies
    // its own (this one throws UnsupportedOperationException).
    virtual bool Completed(double now);
    // `now` minus the time of the first performed frame.
    virtual double ElapsedTime(double now) const;
    // Performs one frame: Started on the first one, then Perform(done, now),
    // then Completed when done. Nothing happens without an item.
    virtual void Perform(double now);
    // Runs the task on the shared coordinator.
    virtual void Run();
    // Runs the task on `coordinator`; throws NilObjectException without one.
    virtual void Run(Coordinator* coordinator);

    // The cancel mark, or an item that is not (or no longer) there.
    bool Cancelled() const;
    QObject* Item() const { return mItemRef.data(); }
    // Held weakly: a destroyed item reads as none.
    void SetItem(QObject* item) { mItemRef = item; }
    double LastFrameTime() const { return mPrivateLastFrameTime; }
    TaskPtr NextTask() const { return mPrivateNextTask; }
    // Appends `task` at the end of the chain; nullptr detaches the rest of
    // the chain from this task.
    void SetNextTask(const TaskPtr& task);
    // Whether a frame has been performed.
    bool HasStarted() const { return mPrivateLastFrameTime > 0; }

signals:
    void Completed();
    void Perform(bool done, double now);
    void Started();

private:
    QPointer<QObject> mItemRef;
    bool mPrivateCancelled = false;
    double mPrivateLastFrameTime = 0;
    TaskPtr mPrivateNextTask;
    double mStartTime = 0;
};

class Coordinator : public QObject {
    Q_OBJECT
public:
    explicit Coordinator(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~Coordinator() override;

    // Appends the task (no check for doubles) and starts the frame timer
    // when it is off.
    virtual void AddTask(const TaskPtr& task);

    // The frame rate aimed at for each task, read at every frame check.
    qint64 FramesPerSecond = 60;
    // 1,000,000 / FramesPerSecond microseconds (infinite at 0).
    double FramePeriod() const;

    // Whether the frame timer runs.
    bool isRunning() const;
    const std::vector<TaskPtr>& Tasks() const { return mTasks; }
    // The clock's time in microseconds.
    double Now() const;

signals:
    void TaskAdded(const AnimationKit::TaskPtr& task);
    void TaskRemoved(const AnimationKit::TaskPtr& task);

private:
    void Animator_Action(ClockTimer* timer);

    Clock& mClock;
    ClockTimer* mAnimator = nullptr;
    std::vector<TaskPtr> mTasks;
};

// The coordinator tasks run on unless given another, made on the first call
// and kept until the process ends.
Coordinator& SharedCoordinator();

} // namespace AnimationKit
