// The pages of a buffer given memory ahead of its writes: never further
// than the allowance past what is written, and the written bytes left as
// written, also around pages let go behind the writes.
#include "platform/PagesAhead.h"
#include "platform/FreedMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::size_t kPage = std::size_t(sysconf(_SC_PAGESIZE));

struct Mapping {
    explicit Mapping(std::size_t size)
        : size(size), bytes(static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~Mapping() { munmap(bytes, size); }
    // Whether each page in [from, to) has memory.
    std::vector<bool> Resident(std::size_t from, std::size_t to) const
    {
        std::vector<unsigned char> in((to - from) / kPage);
        EXPECT_EQ(mincore(bytes + from, to - from, in.data()), 0);
        return {in.begin(), in.end()};
    }
    std::size_t size;
    char* bytes;
};

struct Case {
    const char* name;
    std::size_t written;  // bytes written before the object ends
    std::size_t piece;    // bytes a write
    std::size_t released; // pages let go behind the writes, from the start
};

TEST(PagesAheadTest, GivesMemoryOnlyWithinItsAllowanceAndKeepsWhatIsWritten)
{
    constexpr std::size_t kAhead = 1u << 20, kStep = 128u << 10, kSize = 16u << 20;
    const Case cases[] = {
        {"nothing written", 0, 16384, 0},
        {"a few writes", 300000, 16384, 0},
        {"writes of odd sizes, pages let go behind them", 5000000, 12345, 2000000},
        {"written to the end", kSize, 65536, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mapping memory(kSize);
        ASSERT_NE(memory.bytes, MAP_FAILED);
        {
            PagesAhead ahead(memory.bytes, memory.bytes + kSize, kAhead, kStep);
            for (std::size_t at = 0; at < c.written; at += c.piece) {
                const std::size_t n = std::min(c.piece, c.written - at);
                for (std::size_t i = 0; i < n; ++i)
                    memory.bytes[at + i] = char('a' + (at + i) % 23);
                if (c.released && at + n >= c.released && at < c.released)
                    madvise(memory.bytes, c.released / kPage * kPage, MADV_DONTNEED);
                ahead.Written(memory.bytes + at + n);
            }
        } // the thread has ended here
        const std::size_t reach = std::min(kSize, (c.written + kAhead + kPage - 1) / kPage * kPage);
        const std::vector<bool> beyond = memory.Resident(reach, kSize);
        EXPECT_EQ(std::count(beyond.begin(), beyond.end(), true), 0) << "pages given memory past the allowance";
        for (std::size_t at = c.released / kPage * kPage; at < c.written; ++at)
            if (memory.bytes[at] != char('a' + at % 23)) {
                ADD_FAILURE() << "byte " << at << " changed";
                break;
            }
    }
}

// A range of several megabytes, given its memory in pieces: every whole page
// within it gets memory, the pages it only touches do not, and what was
// written stays.
TEST(PagesAheadTest, FaultingInARangeGivesMemoryToItsWholePagesOnly)
{
    constexpr std::size_t kSize = 6u << 20;
    Mapping memory(kSize);
    ASSERT_NE(memory.bytes, MAP_FAILED);
    madvise(memory.bytes, kSize, MADV_NOHUGEPAGE); // page by page, whatever the system's default
    const std::size_t from = 3 * kPage + 100, to = kSize - 2 * kPage - 7;
    memory.bytes[5 * kPage] = 'x';
    FaultInPages(memory.bytes + from, memory.bytes + to);
    const std::vector<bool> pages = memory.Resident(0, kSize);
    const std::size_t first = (from + kPage - 1) / kPage, last = to / kPage; // whole pages [first, last)
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] != (i >= first && i < last)) {
            ADD_FAILURE() << "page " << i << (pages[i] ? " has memory" : " has none");
            break;
        }
    EXPECT_EQ(memory.bytes[5 * kPage], 'x');
}

long long residentBytes()
{
    long long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (long long)kPage;
}

// Memory let go past a step of the meter goes back to the system beside the
// one that let it go: freed blocks that lie between kept ones, which the
// allocator keeps for itself until it is told to give them back.
TEST(PagesAheadTest, AMetersStepGivesFreedMemoryBackBesideTheCaller)
{
    constexpr std::size_t kBlock = 16 << 10, kBlocks = 4096; // 64 MiB
    std::vector<char*> blocks(kBlocks);
    for (char*& block : blocks) {
        block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
    }
    for (std::size_t i = 0; i < kBlocks; ++i)
        if (i % 8 != 0)
            std::free(std::exchange(blocks[i], nullptr));
    const long long before = residentBytes();
    FreedMemoryMeter meter(1 << 20);
    meter.LetGo(1 << 19); // below the step: nothing asked
    meter.LetGo(1 << 19);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    for (char* block : blocks)
        std::free(block);
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory its own way";
#endif
    // Given back within moments; the wait only ends the test should it never be.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (before - residentBytes() < (32ll << 20) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(before - residentBytes(), 32ll << 20);
    for (char* block : blocks)
        std::free(block);
}

} // namespace
