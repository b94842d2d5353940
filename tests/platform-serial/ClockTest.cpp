/*
 * Checks a manually advanced clock in two ways: deferred calls run once the time has been moved to
 * their due moment and the event loop has turned, and waiting for a quiet descriptor moves the
 * clock by the whole time-out instead of blocking.
 */
#include "platform/Clock.h"
#include "PtyPair.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ManualClock, DeferredCallsFireWhenTimeIsAdvancedPastThem)
{
    ManualClock clock;
    QObject context;
    QStringList fired;
    clock.callLater(250ms, &context, [&] { fired << "b"; });
    clock.callLater(100ms, &context, [&] { fired << "a"; });
    {
        QObject gone;
        clock.callLater(10ms, &gone, [&] { fired << "gone"; });
    }
    // At 249 ms only the 100 ms call is due. The 10 ms call is overdue too, but its context object
    // has been destroyed, so it must stay silent.
    clock.advance(249ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, QStringList{"a"});
    clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, (QStringList{"a", "b"}));
    EXPECT_EQ(clock.pendingCalls(), 0);
}

TEST(ManualClock, WaitingForADescriptorLetsTheTimeOutPassAtOnce)
{
    ManualClock clock;
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    const int fd = ::open(pty.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto start = clock.now();
    EXPECT_EQ(clock.waitForFd(fd, POLLIN, 3s), 0);
    EXPECT_EQ(clock.now() - start, 3s);
    pty.send("x");
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 2000), 1); // the byte has arrived for real
    EXPECT_TRUE(clock.waitForFd(fd, POLLIN, 3s) & POLLIN);
    // A ready descriptor costs no time: the total is still the 3 s of the first wait.
    EXPECT_EQ(clock.now() - start, 3s);
    ::close(fd);
}
