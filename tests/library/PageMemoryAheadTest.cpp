// Memory made resident ahead of a growing page cache: blocks are handed back
// to the allocator only once touched, in step with the use, and all of them
// by the end, while the writing thread allocates and writes beside the
// touching threads (the sanitizer builds watch the memory and the threads).
#include "library/PageMemoryAhead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A writer that takes pages of a cache's size as the cache grows, writes
// them whole and keeps them, telling the memory ahead after each.
void writePages(PageMemoryAhead& ahead, long long bytes, long long base)
{
    constexpr size_t kPage = 4096 + 256;
    std::vector<char*> pages;
    long long used = base;
    for (; used < base + bytes; used += kPage) {
        char* page = static_cast<char*>(std::malloc(kPage));
        ASSERT_NE(page, nullptr);
        std::memset(page, 0x5a, kPage);
        pages.push_back(page);
        ahead.Grew(used);
    }
    // Nothing handed back was written beneath the pages.
    for (char* page : pages) {
        EXPECT_EQ(page[0], 0x5a);
        EXPECT_EQ(page[kPage - 1], 0x5a);
        std::free(page);
    }
}

TEST(PageMemoryAheadTest, HandsBackEveryBlockWhileTheCacheGrowsBesideTheTouching)
{
    struct Case {
        long long ahead;  // bytes asked for
        long long grown;  // bytes the cache then takes
        unsigned threads;
        bool begun;
    };
    const Case cases[] = {
        {16ll << 20, 16ll << 20, 4, true}, // as guessed
        {16ll << 20, 4ll << 20, 2, true},  // far less than guessed: the rest goes back at the end
        {8ll << 20, 24ll << 20, 1, true},  // more than guessed
        {1ll << 20, 2ll << 20, 4, false},  // too little to bother
        {16ll << 20, 1ll << 20, 0, false}, // no thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        PageMemoryAhead ahead;
        EXPECT_EQ(ahead.Begin(c.ahead, 1 << 20, c.threads), c.begun);
        EXPECT_EQ(ahead.Begun(), c.begun);
        EXPECT_FALSE(ahead.Begin(c.ahead, 1 << 20, c.threads)); // once only
        writePages(ahead, c.grown, 1 << 20);
        ahead.End();
        ahead.End(); // and again from the destructor
    }
}

TEST(PageMemoryAheadTest, EndsWhileTheThreadsStillTouch)
{
    PageMemoryAhead ahead;
    ASSERT_TRUE(ahead.Begin(256ll << 20, 0, 4));
    ahead.Grew(0);
    // The destructor stops the threads and hands back touched and untouched blocks alike.
}

} // namespace
