#include "library/PageMemoryAhead.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

PageMemoryAhead::~PageMemoryAhead()
{
    End();
    std::free(mSentinel);
}

bool PageMemoryAhead::Begin(long long bytes, long long used, unsigned threads)
{
    if (mBegun || bytes < kFewest || threads == 0)
        return false;
    // Beside the writer, which goes on meanwhile.
    threads = std::min(threads, std::max(2u, std::thread::hardware_concurrency()) - 1);
    mBegun = true;
    mBase = used;
    const size_t count = size_t(bytes) / kBlock + 1;
    mBlocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        if (!block)
            break;
        mBlocks.push_back(block);
    }
    // The last block stays taken until the end: above the others, it keeps
    // them from joining the free space at the top of the heap, which the
    // allocator gives back to the system as soon as it grows large.
    if (!mBlocks.empty()) {
        mSentinel = mBlocks.back();
        mBlocks.pop_back();
    }
    mTouched = std::make_unique<std::atomic<bool>[]>(mBlocks.size());
    try {
        for (unsigned t = 0; t < threads && t < mBlocks.size(); ++t)
            mThreads.emplace_back([this] { touch(); });
    } catch (const std::system_error&) {
        // Fewer threads (or none: the blocks go back untouched at the end).
    }
    return true;
}

// One write to every page of each block, blocks in order, each thread taking
// the next block not yet taken.
void PageMemoryAhead::touch()
{
    static const size_t page = size_t(std::max(4096L, sysconf(_SC_PAGESIZE)));
    for (;;) {
        if (mStop.load(std::memory_order_relaxed))
            return;
        const size_t i = mNext.fetch_add(1);
        if (i >= mBlocks.size())
            return;
        volatile char* block = mBlocks[i];
        for (size_t at = 0; at < kBlock; at += page)
            block[at] = 0;
        mTouched[i].store(true, std::memory_order_release);
    }
}

void PageMemoryAhead::release(size_t upTo)
{
    for (; mReleased < upTo; ++mReleased) {
        std::free(mBlocks[mReleased]);
        mBlocks[mReleased] = nullptr;
    }
}

void PageMemoryAhead::Grew(long long used)
{
    if (!mBegun || mReleased == mBlocks.size())
        return;
    // A little ahead of the cache, so that the pages it takes until the next
    // call find memory handed back; never a block that is still being
    // touched (or not yet), which would go to the cache beneath the writing
    // thread.
    constexpr long long kAhead = 1 << 20;
    const long long wanted = std::max(0LL, used - mBase + kAhead);
    const size_t upTo = std::min(mBlocks.size(), size_t((wanted + static_cast<long long>(kBlock) - 1) / static_cast<long long>(kBlock)));
    size_t ready = mReleased;
    while (ready < upTo && mTouched[ready].load(std::memory_order_acquire))
        ++ready;
    release(ready);
}

void PageMemoryAhead::End()
{
    mStop = true;
    for (std::thread& t : mThreads)
        t.join();
    mThreads.clear();
    release(mBlocks.size());
}
