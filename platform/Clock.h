#pragma once
// Time source for every time-out and delay in the program. Production code
// uses Clock::system(); tests install a ManualClock so waits never take real
// time.
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <QPointer>

class QObject;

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
    // Waits until the file descriptor reports one of `events` (poll(2) bits)
    // or d has passed; returns the reported bits, 0 on time-out. A manual
    // clock looks briefly for real and then lets the time-out pass at once.
    virtual short waitForFd(int fd, short events, duration d);
    // Runs fn on context's thread once d has passed (a deferred call on the
    // main thread's event loop). Dropped when context is gone by then.
    virtual void callLater(duration d, QObject* context, std::function<void()> fn) = 0;

    static Clock& system();
};

// A clock that only moves when told. sleepFor() advances it at once, so code
// under test that sleeps runs instantly while still seeing time pass.
class ManualClock : public Clock {
public:
    time_point now() const override;
    void sleepFor(duration d) override;
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& pred) override;
    // Deferred calls fire (queued to their context's thread) when advance()
    // passes their time.
    void callLater(duration d, QObject* context, std::function<void()> fn) override;
    void advance(duration d);
    // Deferred calls not yet due.
    int pendingCalls() const;

private:
    struct Deferred {
        time_point due;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    mutable std::mutex mMutex;
    time_point mNow{std::chrono::hours(1)};
    std::vector<Deferred> mDeferred;
};
