#pragma once
// Memory for a large write transaction's page cache, made resident ahead of
// its use by a few threads beside the writer.
//
// A transaction that keeps every page it changes until its commit takes tens
// of megabytes of fresh memory, one page at a time, on the writer's thread;
// each first touch of a fresh page of memory is a fault into the system,
// which on a busy or virtual machine costs several microseconds: a third of
// the writer's time went there. Here the writer's allocator is asked for the
// memory at once (on the writer's thread, so that it lies where the
// writer's later allocations look first), a few threads touch it, and the
// writer hands it back to its allocator block by block as its cache grows,
// so that the cache's pages are taken from memory already resident. A block
// is handed back only once it has been touched and only when the cache is
// about to need it: free memory is what a trim gives back to the system.
//
// Only the allocator's layout decides whether the cache lands in that
// memory; where it does not, the writing is as fast as without this.
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

class PageMemoryAhead {
public:
    PageMemoryAhead() = default;
    ~PageMemoryAhead(); // waits for the threads, hands back what is left
    PageMemoryAhead(const PageMemoryAhead&) = delete;
    PageMemoryAhead& operator=(const PageMemoryAhead&) = delete;

    // On the writer's thread: `bytes` more for the cache, beyond `used`
    // bytes it holds now, touched by up to `threads` threads. Once only;
    // false when nothing was begun (less than kFewest bytes: a small cache
    // gains less than the threads cost).
    static constexpr long long kFewest = 4ll << 20;
    bool Begin(long long bytes, long long used, unsigned threads = 4);
    // On the writer's thread, as its cache holds `used` bytes: the blocks
    // the cache will want next are handed back (those touched by then).
    void Grew(long long used);
    // Everything left is handed back (the cache will not take it up).
    void End();

    bool Begun() const { return mBegun; }

private:
    void touch();
    void release(size_t upTo);

    static constexpr size_t kBlock = 64 * 1024;
    bool mBegun = false;
    long long mBase = 0; // cache bytes when begun
    std::vector<char*> mBlocks;
    std::unique_ptr<std::atomic<bool>[]> mTouched;
    std::atomic<size_t> mNext{0};
    std::atomic<bool> mStop{false};
    size_t mReleased = 0;
    char* mSentinel = nullptr;
    std::vector<std::thread> mThreads;
};
