/*
 * Builds a timer on deferred calls that can't be cancelled: each start or stop takes a new
 * generation number, and a call that comes in with an older one does nothing.
 */
#include "platform/ClockTimer.h"

ClockTimer::ClockTimer(Clock& clock, QObject* parent) : QObject(parent), mClock(clock) {}

void ClockTimer::setPeriod(std::chrono::milliseconds period)
{
    mPeriod = period;
    if (mMode != RunModes::Off)
        schedule();
}

void ClockTimer::setRunMode(RunModes mode)
{
    const RunModes was = mMode;
    mMode = mode;
    if (mode == RunModes::Off)
        ++mGeneration;
    else if (was == RunModes::Off)
        schedule();
}

void ClockTimer::schedule()
{
    const quint64 generation = ++mGeneration;
    mClock.callLater(mPeriod, this, [this, generation] {
        if (generation != mGeneration || mMode == RunModes::Off)
            return;
        if (mMode == RunModes::Single)
            mMode = RunModes::Off;
        else
            schedule();
        // Comes last, so a slot that stops or restarts the timer has the final word.
        emit Action(this);
    });
}
