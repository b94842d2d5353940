#pragma once
// A main-thread timer that runs on an injectable Clock, so tests step it with a
// ManualClock instead of waiting. Its modes follow the desktop timer the
// controls were designed around: off, one shot, repeating.
#include <QObject>

#include <chrono>

#include "platform/Clock.h"

class ClockTimer : public QObject {
    Q_OBJECT
public:
    enum class RunModes { Off, Single, Multiple };

    explicit ClockTimer(Clock& clock = Clock::system(), QObject* parent = nullptr);

    std::chrono::milliseconds period() const { return mPeriod; }
    // A running timer starts its period anew.
    void setPeriod(std::chrono::milliseconds period);

    RunModes runMode() const { return mMode; }
    // Off stops the timer; Single or Multiple starts a stopped timer. Setting a
    // running timer's mode again keeps its current period running.
    void setRunMode(RunModes mode);

signals:
    // Raised on the timer's thread when a period has passed. A Single timer
    // is Off by then.
    void Action(ClockTimer* timer);

private:
    void schedule();

    Clock& mClock;
    std::chrono::milliseconds mPeriod{1000};
    RunModes mMode = RunModes::Off;
    quint64 mGeneration = 0; // bumped on every stop or restart; stale calls see a newer one
};
