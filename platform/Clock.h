#pragma once
// Time source for every time-out and delay in the program. Production code
// uses Clock::system(); tests install a ManualClock so waits never take real
// time.
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Blocks the calling thread for d (or, on a manual clock, until another
    // thread advances time past the deadline).
    virtual void sleepFor(duration d) = 0;
    // Waits on cv until pred() holds or d has passed; returns pred().
    virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                         const std::function<bool()>& pred) = 0;

    static Clock& system();
};

// A clock that only moves when told. sleepFor() advances it at once, so code
// under test that sleeps runs instantly while still seeing time pass.
class ManualClock final : public Clock {
public:
    time_point now() const override;
    void sleepFor(duration d) override;
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& pred) override;
    void advance(duration d);

private:
    mutable std::mutex m_mutex;
    time_point m_now{std::chrono::hours(1)};
};
