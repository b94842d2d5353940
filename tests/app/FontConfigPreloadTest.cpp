// The font configuration read on a thread of its own before the application
// object exists: the wait ends the thread, and the fonts are there after it.
#include "app/FontConfigPreload.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Whether the reader thread is listed in this process. Other threads may come
// and go meanwhile (a sanitizer's, the desktop bus connection's), so the
// reader is told by its name.
bool readerListed()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kFontConfigReaderName)
            return true;
    }
    return false;
}

// A joined thread can stay listed for a moment: the join returns when the
// thread has ended, the kernel drops it from the list a little later.
bool readerGone()
{
    QDeadlineTimer bound(2000);
    while (readerListed()) {
        if (bound.hasExpired())
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace

TEST(FontConfigPreload, TheWaitEndsTheReaderAndTheFontsAreThereAfterIt)
{
    {
        FontConfigPreload preload;
        preload.WaitForFontConfig();
        EXPECT_TRUE(readerGone());
        preload.WaitForFontConfig(); // a second wait returns at once
        EXPECT_FALSE(QFontDatabase::families().isEmpty());
        EXPECT_GT(QFontMetrics(QFont()).horizontalAdvance(QStringLiteral("kivVorel")), 0);
    }
    // Never waited for: the end of the object waits.
    { FontConfigPreload unwaited; }
    EXPECT_TRUE(readerGone());
}
