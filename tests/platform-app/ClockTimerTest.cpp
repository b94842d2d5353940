/*
 * Tests a timer against a hand-moved clock, so periods pass without any real waiting. Each test
 * switches the run mode, moves time with Fixture::advance, which steps the clock and then
 * processes Qt events, and compares the count kept by the slot connected in the constructor.
 */
#include "platform/ClockTimer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Mode = ClockTimer::RunModes;

struct Fixture {
    // Declared before the timer, which is built on it and must be destroyed first.
    ManualClock clock;
    ClockTimer timer{clock};
    int actions = 0;

    Fixture()
    {
        timer.setPeriod(100ms);
        QObject::connect(&timer, &ClockTimer::Action, [this](ClockTimer* t) {
            EXPECT_EQ(t, &timer);
            ++actions;
        });
    }
    void advance(std::chrono::milliseconds d)
    {
        clock.advance(d);
        QCoreApplication::processEvents();
    }
};

TEST(ClockTimer, RepeatingFiresOncePerPeriodUntilSwitchedOff)
{
    Fixture f;
    f.advance(500ms);
    EXPECT_EQ(f.actions, 0); // made off

    f.timer.setRunMode(Mode::Multiple);
    f.advance(99ms);
    EXPECT_EQ(f.actions, 0);
    f.advance(1ms);
    EXPECT_EQ(f.actions, 1);
    // Setting the mode of a running timer again keeps its period running.
    f.advance(50ms);
    f.timer.setRunMode(Mode::Multiple);
    // The 50 ms on either side of the repeated call complete one 100 ms period; a restart would
    // leave the count at 1.
    f.advance(50ms);
    EXPECT_EQ(f.actions, 2);

    f.timer.setRunMode(Mode::Off);
    f.advance(1000ms);
    EXPECT_EQ(f.actions, 2);
}

TEST(ClockTimer, SingleFiresOnceAndIsOffWhenItActs)
{
    Fixture f;
    QObject::connect(&f.timer, &ClockTimer::Action, [](ClockTimer* t) { EXPECT_EQ(t->runMode(), Mode::Off); });
    f.timer.setRunMode(Mode::Single);
    f.advance(100ms);
    f.advance(100ms);
    EXPECT_EQ(f.actions, 1);

    // Off and on again before the period ends: the old period is dropped.
    f.timer.setRunMode(Mode::Single);
    f.advance(60ms);
    f.timer.setRunMode(Mode::Off);
    f.timer.setRunMode(Mode::Single);
    // Now 120 ms after the first Single but only 60 ms into the new period; the next 40 ms
    // complete it.
    f.advance(60ms);
    EXPECT_EQ(f.actions, 1);
    f.advance(40ms);
    EXPECT_EQ(f.actions, 2);
}

} // namespace
