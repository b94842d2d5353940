// The font configuration read on a thread of its own before the application
// object exists: the wait ends the thread, and the fonts are there after it.
#include "app/FontConfigPreload.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <thread>

namespace {

qsizetype threadsOfThisProcess()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

TEST(FontConfigPreload, TheWaitEndsTheReaderAndTheFontsAreThereAfterIt)
{
    // A sanitizer's runtime starts a thread of its own with the first thread
    // made: that one is made before counting.
    std::thread([] {}).join();
    const qsizetype before = threadsOfThisProcess();
    {
        FontConfigPreload preload;
        preload.WaitForFontConfig();
        EXPECT_EQ(threadsOfThisProcess(), before);
        preload.WaitForFontConfig(); // a second wait returns at once
        EXPECT_FALSE(QFontDatabase::families().isEmpty());
        EXPECT_GT(QFontMetrics(QFont()).horizontalAdvance(QStringLiteral("kivVorel")), 0);
    }
    // Never waited for: the end of the object waits.
    { FontConfigPreload unwaited; }
    EXPECT_EQ(threadsOfThisProcess(), before);
}
