#include "platform/FreedMemory.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// One thread for the whole program, made at the first trim asked for and
// ended when the program ends.
class Returner {
public:
    ~Returner()
    {
        {
            const std::lock_guard<std::mutex> held(mLock);
            mStop = true;
        }
        mWake.notify_one();
        if (mThread.joinable())
            mThread.join();
    }

    void Ask()
    {
        {
            const std::lock_guard<std::mutex> held(mLock);
            if (mStop)
                return;
            mAsked = true;
            if (!mThread.joinable()) {
                try {
                    mThread = std::thread([this] { run(); });
                } catch (const std::system_error&) {
                    mAsked = false;
                    return; // nothing given back now: the next trim takes it
                }
            }
        }
        mWake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> held(mLock);
        for (;;) {
            mWake.wait(held, [this] { return mStop || mAsked; });
            if (mStop)
                return;
            mAsked = false;
            held.unlock();
            ReturnFreedMemory();
            held.lock();
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    bool mAsked = false;
    bool mStop = false;
    std::thread mThread;
};

} // namespace

void ReturnFreedMemoryBeside()
{
    static Returner returner;
    returner.Ask();
}
