#include "platform/PagesAhead.h"

#include "platform/FreedMemory.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace {

// The start of the page that holds `p`.
const char* pageOf(const char* p)
{
#if defined(__linux__)
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
#else
    constexpr std::uintptr_t page = 4096;
#endif
    return p - std::uintptr_t(p) % page;
}

} // namespace

PagesAhead::PagesAhead(const char* begin, const char* end, std::size_t ahead, std::size_t step)
    : mBegin(begin), mEnd(std::max(begin, end)), mAhead(ahead), mStep(std::max<std::size_t>(step, 1)),
      mWritten(begin), mFaulted(begin)
{
    if (mEnd > mBegin)
        mThread = std::thread([this] { run(); });
}

PagesAhead::~PagesAhead()
{
    {
        const std::lock_guard<std::mutex> held(mLock);
        mStop = true;
    }
    mWake.notify_one();
    if (mThread.joinable())
        mThread.join();
}

void PagesAhead::Written(const char* upTo)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> held(mLock);
        mWritten = std::clamp(upTo, mWritten, mEnd);
        // Woken once there is a whole step to do (or what is left), not for
        // every write.
        wake = mWaiting && stepReady();
    }
    if (wake)
        mWake.notify_one();
}

const char* PagesAhead::limit() const
{
    return mWritten + std::min<std::size_t>(mAhead, std::size_t(mEnd - mWritten));
}

// A whole step (or what is left before the end) may be given memory.
bool PagesAhead::stepReady() const
{
    const char* from = std::max(mFaulted, mWritten);
    return from < mEnd && limit() - from >= std::ptrdiff_t(std::min<std::size_t>(mStep, std::size_t(mEnd - from)));
}

void PagesAhead::run()
{
    std::unique_lock<std::mutex> held(mLock);
    while (!mStop && mFaulted < mEnd) {
        // Never behind the writes (those pages have their memory already)
        // and never more than `ahead` past them.
        if (!stepReady()) {
            mWaiting = true;
            mWake.wait(held);
            mWaiting = false;
            continue;
        }
        const char* from = std::max(mFaulted, mWritten);
        const char* const until = limit();
        // Whole pages: a step ends at a page's start, so the page across
        // it is done by the next step (the end's page by the last).
        const char* to = from + std::min<std::size_t>(mStep, std::size_t(until - from));
        if (to < mEnd && pageOf(to) > from)
            to = pageOf(to);
        held.unlock();
        FaultInPages(pageOf(from), to == mEnd ? to : pageOf(to));
        held.lock();
        mFaulted = to;
    }
}
