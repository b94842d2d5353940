#pragma once
// After a large piece of work: gives the memory that the allocator holds
// free back to the system. Memory freed by one thread is kept for the
// allocator's later use, and a later allocation on another thread does not
// take it up, so without this the stages of a large job would stay resident
// one beside the other.
#include <atomic>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

inline void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The same on a thread kept for it, so that the caller goes on at once: a
// trim walks the allocator's free memory, and the threads that free or
// allocate meanwhile wait for it arena by arena. Asked for again while one
// runs, it runs once more after it.
void ReturnFreedMemoryBeside();

// Memory that a few threads let go, given back (beside them) every `step`
// bytes: a large job that frees as it goes while others allocate stays
// near what it holds, without a trim after every piece and without a wait
// for one in the middle of its work.
class FreedMemoryMeter {
public:
    explicit FreedMemoryMeter(long long step = 32ll << 20) : mStep(step) {}
    void LetGo(long long bytes)
    {
        const long long before = mFreed.fetch_add(bytes);
        if ((before + bytes) / mStep != before / mStep)
            ReturnFreedMemoryBeside();
    }

private:
    const long long mStep;
    std::atomic<long long> mFreed{0};
};

// Gives the system `advice` about the whole pages between `begin` and `end`.
inline void AdvisePages([[maybe_unused]] const void* begin, [[maybe_unused]] const void* end,
                        [[maybe_unused]] int advice)
{
#if defined(__linux__)
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(begin) + page - 1) / page * page;
    const std::uintptr_t to = std::uintptr_t(end) / page * page;
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, advice);
#endif
}

// The whole pages between `begin` and `end`, memory this program owns and
// will not read again before it writes it: given back to the system at once.
// They read as zeros afterwards.
inline void ReleasePages([[maybe_unused]] char* begin, [[maybe_unused]] char* end)
{
#if defined(__linux__)
    AdvisePages(begin, end, MADV_DONTNEED);
#endif
}

// The whole pages between `begin` and `end`, memory this program is about to
// write: the system gives them their memory now, 64 KiB per call, instead of
// page by page as each is first written. Their contents stay as they are.
// Memory no longer mapped, or a system without the call, is left alone.
// Each call holds the process's memory map for reading while it runs: a
// thread mapping or unmapping memory meanwhile (an allocation, a thread's
// stack, a font file) waits for it. In pieces, such a thread waits for one
// piece, not for the whole range (a window's buffer, some 5 MB); a piece of
// 256 KiB held the main thread's allocations some 100 us each while the
// window opened, one of 64 KiB a quarter of that.
inline void FaultInPages([[maybe_unused]] const void* begin, [[maybe_unused]] const void* end)
{
#if defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kPiece = 64 * 1024;
    std::uintptr_t at = std::uintptr_t(begin);
    const std::uintptr_t to = std::uintptr_t(end);
    while (at < to) {
        const std::uintptr_t next = to - at > kPiece ? (at + kPiece) / kPiece * kPiece : to;
        AdvisePages(reinterpret_cast<const void*>(at), reinterpret_cast<const void*>(next), MADV_POPULATE_WRITE);
        at = next;
    }
#endif
}
