#include "platform/KeptThreads.h"

#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

KeptThreads::KeptThreads(std::string name) : mName(std::move(name)) {}

KeptThreads::~KeptThreads()
{
    {
        const std::lock_guard<std::mutex> held(mLock);
        mStop = true;
    }
    mWake.notify_all();
    // A task under way may still hand over another, and make a thread for it.
    for (;;) {
        std::thread thread;
        {
            const std::lock_guard<std::mutex> held(mLock);
            if (mThreads.empty())
                break;
            thread = std::move(mThreads.back());
            mThreads.pop_back();
        }
        thread.join();
    }
}

void KeptThreads::add(std::unique_lock<std::mutex>& held, std::function<void()> first)
{
    const bool coming = !first;
    if (coming)
        ++mComing;
    held.unlock();
    std::thread made;
    try {
        made = std::thread([this, coming, first = std::move(first)]() mutable {
#if defined(__linux__)
            pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
#endif
            if (first) {
                first();
                first = nullptr;
            }
            loop(coming);
        });
    } catch (...) {
        held.lock();
        if (coming)
            --mComing;
        throw;
    }
    held.lock();
    mThreads.push_back(std::move(made));
}

void KeptThreads::Keep(unsigned idle)
{
    std::unique_lock<std::mutex> held(mLock);
    while (mIdle + mComing < idle + mTasks.size())
        add(held, nullptr);
}

void KeptThreads::Run(std::function<void()> task)
{
    std::unique_lock<std::mutex> held(mLock);
    // A thread that waits, or is about to, and that no task handed over
    // before is owed to.
    if (mIdle + mComing > mTasks.size()) {
        mTasks.push_back(std::move(task));
        held.unlock();
        mWake.notify_one();
        return;
    }
    add(held, std::move(task));
}

std::size_t KeptThreads::Count() const
{
    const std::lock_guard<std::mutex> held(mLock);
    return mThreads.size();
}

void KeptThreads::loop(bool coming)
{
    std::unique_lock<std::mutex> held(mLock);
    if (coming)
        --mComing;
    for (;;) {
        ++mIdle;
        mWake.wait(held, [this] { return mStop || !mTasks.empty(); });
        --mIdle;
        if (mTasks.empty())
            return; // stopped, and every task handed over has run
        std::function<void()> task = std::move(mTasks.front());
        mTasks.pop_front();
        held.unlock();
        task();
        task = nullptr; // what it holds goes before the thread waits again
        held.lock();
    }
}
