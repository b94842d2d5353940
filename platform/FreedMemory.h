#pragma once
// After a large piece of work: gives the memory that the allocator holds
// free back to the system. Memory freed by one thread is kept for the
// allocator's later use, and a later allocation on another thread does not
// take it up, so without this the stages of a large job would stay resident
// one beside the other.
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>

inline void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Memory that a few threads let go, given back every `step` bytes: a
// large job that frees as it goes while others allocate stays near what it
// holds, without a trim after every piece.
class FreedMemoryMeter {
public:
    explicit FreedMemoryMeter(long long step = 32ll << 20) : mStep(step) {}
    void LetGo(long long bytes)
    {
        const long long before = mFreed.fetch_add(bytes);
        if ((before + bytes) / mStep != before / mStep)
            ReturnFreedMemory();
    }

private:
    const long long mStep;
    std::atomic<long long> mFreed{0};
};

// The whole pages between `begin` and `end`, memory this program owns and
// will not read again before it writes it: given back to the system at once.
// They read as zeros afterwards.
inline void ReleasePages(char* begin, char* end)
{
#if defined(__linux__)
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(begin) + page - 1) / page * page;
    const std::uintptr_t to = std::uintptr_t(end) / page * page;
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
    (void)begin;
    (void)end;
#endif
}
