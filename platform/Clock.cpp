#include "Clock.h"

#include <thread>

namespace {
class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(duration d) override { std::this_thread::sleep_for(d); }
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& pred) override
    {
        return cv.wait_for(lock, d, pred);
    }
};
} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock::time_point ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::sleepFor(duration d)
{
    advance(d);
}

bool ManualClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                          const std::function<bool()>& pred)
{
    // Give other threads a brief real chance to satisfy the predicate, then
    // let the simulated time-out elapse at once.
    if (cv.wait_for(lock, std::chrono::milliseconds(1), pred))
        return true;
    advance(d);
    return pred();
}

void ManualClock::advance(duration d)
{
    std::lock_guard lock(m_mutex);
    m_now += d;
}
