#include "platform/FreedMemory.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// One thread for the whole program, made at the first trim asked for. It
// is never ended: a thread that lets memory go while the program ends may
// still ask, and a trim has nothing to finish.
class Returner {
public:
    void Ask()
    {
        {
            const std::lock_guard<std::mutex> held(mLock);
            mAsked = true;
            if (!mStarted) {
                try {
                    std::thread([this] { run(); }).detach();
                    mStarted = true;
                } catch (const std::system_error&) {
                    mAsked = false;
                    return; // nothing given back now: the next trim takes it
                }
            }
        }
        mWake.notify_one();
    }

private:
    [[noreturn]] void run()
    {
        std::unique_lock<std::mutex> held(mLock);
        for (;;) {
            mWake.wait(held, [this] { return mAsked; });
            mAsked = false;
            held.unlock();
            ReturnFreedMemory();
            held.lock();
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    bool mAsked = false;
    bool mStarted = false;
};

} // namespace

void ReturnFreedMemoryBeside()
{
    static Returner* const returner = new Returner; // never destroyed, as above
    returner->Ask();
}
