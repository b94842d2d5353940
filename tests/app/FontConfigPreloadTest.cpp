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

#include <future>
#include <memory>
#include <thread>
#include <utility>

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

// The questions asked with the list run once, on the reader thread, with the
// list read; those that cannot run any more are dropped, so that nobody
// waits for their answer.
TEST(FontConfigPreload, TheQuestionsWithTheListRunOnTheReaderOrAreDropped)
{
    struct Question {
        std::shared_ptr<std::packaged_task<std::thread::id()>> task =
            std::make_shared<std::packaged_task<std::thread::id()>>([] {
                EXPECT_FALSE(QFontDatabase::families().isEmpty());
                return std::this_thread::get_id();
            });
        std::future<std::thread::id> answer = task->get_future();
        // Handed over: the preload holds the only reference.
        std::function<void()> run()
        {
            return [task = std::exchange(task, nullptr)] { (*task)(); };
        }
        // Answered or dropped by now; a dropped question's answer is broken.
        bool dropped()
        {
            EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
            try {
                answer.get();
            } catch (const std::future_error& error) {
                return error.code() == std::future_errc::broken_promise;
            }
            return false;
        }
    };
    {
        FontConfigPreload preload;
        Question first, second;
        preload.ReadFontList({QString()}, first.run());
        preload.ReadFontList({QString()}, second.run()); // only the first call counts
        const std::thread::id reader = first.answer.get();
        EXPECT_NE(reader, std::this_thread::get_id());
        preload.FinishFontReading();
        EXPECT_TRUE(second.dropped());
    }
    {
        // Ended before it was asked: nothing runs.
        Question late;
        FontConfigPreload preload;
        preload.FinishFontReading();
        preload.ReadFontList({}, late.run());
        EXPECT_TRUE(late.dropped());
    }
    {
        // Asked and ended at once: run or dropped, never left waiting.
        Question hurried;
        {
            FontConfigPreload preload;
            preload.ReadFontList({}, hurried.run());
        }
        EXPECT_EQ(hurried.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
    EXPECT_TRUE(readerGone());
}
