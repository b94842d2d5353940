// The system's fonts read on a thread of its own: the configuration before
// the application object exists, the list of fonts once it asks for it; the
// thread has ended when the object is done with it, whether or not it asked.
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

TEST(FontConfigPreload, TheListIsReadOnlyWhenAskedForAndTheThreadEndsEitherWay)
{
    {
        FontConfigPreload preload;
        preload.WaitForFontConfig();
        preload.WaitForFontConfig(); // a second wait returns at once
        // Read, and waiting to be asked for the list.
        EXPECT_TRUE(readerListed());
        // With the stand-ins of two families to find after the list.
        preload.ReadFontList({QString(), QStringLiteral("DejaVu Sans")});
        // A measurement made while the list is being read waits for it.
        EXPECT_FALSE(QFontDatabase::families().isEmpty());
        EXPECT_GT(QFontMetrics(QFont()).horizontalAdvance(QStringLiteral("kivVorel")), 0);
        preload.FinishFontReading();
        EXPECT_TRUE(readerGone());
        preload.ReadFontList(); // too late: nothing is left to ask
        preload.FinishFontReading();
    }
    // Ended while it reads: the families not yet measured are left.
    {
        FontConfigPreload hurried;
        hurried.ReadFontList({QString(), QStringLiteral("DejaVu Sans"), QStringLiteral("Open Sans")});
    }
    EXPECT_TRUE(readerGone());
    // Never asked for the list, never waited for: the end of the object ends
    // the thread.
    { FontConfigPreload unwaited; }
    EXPECT_TRUE(readerGone());
    {
        FontConfigPreload unasked;
        unasked.WaitForFontConfig();
    }
    EXPECT_TRUE(readerGone());
}
