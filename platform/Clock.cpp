/*
 * Supplies time and waiting in two forms: one on the steady clock, poll and Qt timers, the other
 * on a stored time that moves only through advance(). In the manual form sleeps and timed-out
 * waits call advance() themselves, so a worker's time-out can release deferred calls that belong
 * to another thread. Such calls are taken out under the mutex and handed over after it is
 * released.
 */
#include "platform/Clock.h"

#include "base/ThreadHandOver.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <poll.h>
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
    short waitForFd(int fd, short events, duration d) override
    {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + d;
        for (;;) {
            // Worked out anew each turn, so signals don't lengthen the wait. The added 999
            // microseconds round up: 1.2 ms left becomes 2.199 and is cut to 2, where a plain cut
            // to 1 would end the wait before its deadline.
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now() + microseconds(999));
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, int(std::clamp<milliseconds::rep>(left.count(), 0, 1 << 30)));
            if (r > 0)
                return p.revents;
            if (r == 0 || errno != EINTR)
                return 0;
        }
    }
    void callLater(duration d, QObject* context, std::function<void()> fn) override
    {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(d + microseconds(999)).count();
        QTimer::singleShot(int(std::max<milliseconds::rep>(ms, 0)), context, std::move(fn));
    }
};

short pollOnce(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0 ? p.revents : 0;
}
} // namespace

// Looks at once, then for one real millisecond, and only then lets d pass through sleepFor(); the
// last look catches what became ready meanwhile. A d of zero or less gets the first look alone.
short Clock::waitForFd(int fd, short events, duration d)
{
    if (short r = pollOnce(fd, events, 0))
        return r;
    if (d <= duration::zero())
        return 0;
    if (short r = pollOnce(fd, events, 1))
        return r;
    sleepFor(d);
    return pollOnce(fd, events, 0);
}


Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock::time_point ManualClock::now() const
{
    std::lock_guard lock(mMutex);
    return mNow;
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
    // The failed wait has taken the caller's lock again, so advance() runs with it held.
    advance(d);
    return pred();
}

void ManualClock::callLater(duration d, QObject* context, std::function<void()> fn)
{
    std::lock_guard lock(mMutex);
    // Even with d = 0 the call waits here until the next advance().
    mDeferred.push_back({mNow + d, QPointer<QObject>(context), std::move(fn)});
}

int ManualClock::pendingCalls() const
{
    std::lock_guard lock(mMutex);
    return int(mDeferred.size());
}

void ManualClock::advance(duration d)
{
    std::vector<Deferred> due;
    {
        std::lock_guard lock(mMutex);
        mNow += d;
        // A call due exactly at the new time counts as due. Partition and sort are both stable, so
        // calls with equal times keep the order in which they were made.
        auto firstLater = std::stable_partition(mDeferred.begin(), mDeferred.end(),
                                                [this](const Deferred& c) { return c.due <= mNow; });
        due.assign(std::make_move_iterator(mDeferred.begin()), std::make_move_iterator(firstLater));
        mDeferred.erase(mDeferred.begin(), firstLater);
    }
    std::stable_sort(due.begin(), due.end(), [](const Deferred& a, const Deferred& b) { return a.due < b.due; });
    for (auto& call : due) {
        QObject* context = call.context.data();
        if (!context)
            continue;
        // advance() may run on any thread (a worker's time-out).
        RunOnThreadOf(context, std::move(call.fn));
    }
}
