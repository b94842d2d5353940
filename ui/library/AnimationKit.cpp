/*
 * Drives timed tasks from a common tick. AddTask puts a task on the list and wakes the timer; each
 * tick then drops cancelled tasks, performs due ones, removes completed ones and stops the timer
 * when none are left. A task decides through Completed(now) when it is over, and that virtual can
 * be asked more than once per tick, so an override should give the same answer for the same time.
 */
#include "ui/library/AnimationKit.h"

#include "platform/ClockTimer.h"

#include <chrono>
#include <limits>

namespace AnimationKit {

void Task::Cancel()
{
    mPrivateCancelled = true;
}

bool Task::Completed(double)
{
    throw UnsupportedOperationException(
        QStringLiteral("Subclasses of AnimationKit.Task must override the Completed method."));
}

double Task::ElapsedTime(double now) const
{
    return now - mStartTime;
}

void Task::Perform(double now)
{
    if (!Item())
        return;
    if (!HasStarted()) {
        emit Started();
        // Set before Completed(now) is asked, so ElapsedTime(now) is 0 on the first frame.
        mStartTime = now;
    }
    mPrivateLastFrameTime = now;
    const bool done = Completed(now);
    emit Perform(done, now);
    if (done)
        emit Completed();
}

void Task::Run()
{
    Run(&SharedCoordinator());
}

void Task::Run(Coordinator* coordinator)
{
    if (!coordinator)
        throw NilObjectException(QStringLiteral("A task needs a coordinator to run on (AnimationKit.Task.Run)."));
    // The task must already be owned by a shared_ptr, or shared_from_this throws.
    coordinator->AddTask(shared_from_this());
}

bool Task::Cancelled() const
{
    return mPrivateCancelled || !Item();
}

// Each call passes the task down until a link is free, so setting two tasks on one head chains
// them in call order.
void Task::SetNextTask(const TaskPtr& task)
{
    if (!task)
        mPrivateNextTask.reset();
    else if (!mPrivateNextTask)
        mPrivateNextTask = task;
    else
        mPrivateNextTask->SetNextTask(task);
}

Coordinator::Coordinator(Clock& clock, QObject* parent)
    : QObject(parent), mClock(clock), mAnimator(new ClockTimer(clock, this))
{
    mAnimator->setPeriod(std::chrono::milliseconds(10));
    connect(mAnimator, &ClockTimer::Action, this, &Coordinator::Animator_Action);
}

Coordinator::~Coordinator() = default;

void Coordinator::AddTask(const TaskPtr& task)
{
    mTasks.push_back(task);
    emit TaskAdded(task);
    if (mAnimator->runMode() == ClockTimer::RunModes::Off)
        mAnimator->setRunMode(ClockTimer::RunModes::Multiple);
}

double Coordinator::FramePeriod() const
{
    if (FramesPerSecond == 0)
        return std::numeric_limits<double>::infinity();
    // 60 gives about 16,667 microseconds. With ticks 10 ms apart, a task is not due after 10,000
    // and is due after 20,000, so it gets every second tick.
    return 1000000.0 / double(FramesPerSecond);
}

bool Coordinator::isRunning() const
{
    return mAnimator->runMode() != ClockTimer::RunModes::Off;
}

double Coordinator::Now() const
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(mClock.now().time_since_epoch()).count());
}

void Coordinator::Animator_Action(ClockTimer* timer)
{
    std::vector<TaskPtr> removed;
    // Going backwards, an erase shifts only entries already checked.
    for (auto i = std::ptrdiff_t(mTasks.size()) - 1; i >= 0; --i) {
        if (mTasks[size_t(i)]->Cancelled()) {
            removed.push_back(mTasks[size_t(i)]);
            mTasks.erase(mTasks.begin() + i);
        }
    }

    const double now = Now();
    // A task appended while this walk runs is reached in the same walk.
    for (size_t i = 0; i < mTasks.size(); ++i) {
        // The copied pointer keeps the task alive and reachable if Perform adds tasks and the
        // vector reallocates.
        const TaskPtr task = mTasks[i];
        if (task->Completed(now) || now - task->LastFrameTime() >= FramePeriod())
            task->Perform(now);
    }

    for (auto i = std::ptrdiff_t(mTasks.size()) - 1; i >= 0; --i) {
        const TaskPtr task = mTasks[size_t(i)];
        if (!task->Completed(now))
            continue;
        removed.push_back(task);
        mTasks.erase(mTasks.begin() + i);
        // The chained task is announced as it is added; it runs from the
        // next tick on.
        if (const TaskPtr next = task->NextTask())
            AddTask(next);
    }

    if (mTasks.empty())
        timer->setRunMode(ClockTimer::RunModes::Off);
    // Announced last, when list and timer are settled, so a handler that calls AddTask can start
    // the timer again.
    for (const TaskPtr& task : removed)
        emit TaskRemoved(task);
}

Coordinator& SharedCoordinator()
{
    // Kept for the life of the process, like the animations it runs.
    static Coordinator* const shared = new Coordinator();
    return *shared;
}

} // namespace AnimationKit
