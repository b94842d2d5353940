#include "ClockTimer.h"

ClockTimer::ClockTimer(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

void ClockTimer::setPeriod(std::chrono::milliseconds period)
{
    m_period = period;
    if (m_mode != RunModes::Off)
        schedule();
}

void ClockTimer::setRunMode(RunModes mode)
{
    const RunModes was = m_mode;
    m_mode = mode;
    if (mode == RunModes::Off)
        ++m_generation;
    else if (was == RunModes::Off)
        schedule();
}

void ClockTimer::schedule()
{
    const quint64 generation = ++m_generation;
    m_clock.callLater(m_period, this, [this, generation] {
        if (generation != m_generation || m_mode == RunModes::Off)
            return;
        if (m_mode == RunModes::Single)
            m_mode = RunModes::Off;
        else
            schedule();
        emit Action(this);
    });
}
