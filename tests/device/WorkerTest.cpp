#include "DeviceTestSupport.h"
#include "QtPrinters.h"
#include "device/link/VorelException.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

using namespace std::chrono_literals;
using dtest::Events;
using dtest::TestWorker;
using dtest::waitUntil;
using dtest::Is;
namespace cmd = dtest::cmd;

namespace {

// A command that holds the worker until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;

    void pass()
    {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
    }
    void waitEntered()
    {
        std::unique_lock l(m);
        cv.wait_for(l, 10s, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

void fast(QVThreadDevice& d)
{
    d.SleepPeriod = 1;
}

} // namespace

TEST(DeviceWorker, RunsCommandsInQueueOrderAndDispatchesUpdatesInPostingOrder)
{
    TestWorker w;
    fast(w);
    Events ev;
    ev.attach(&w);
    for (int i = 1; i <= 5; ++i)
        w.AddCommand(cmd::Echo(QString::number(i)));
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return w.echoes.size() == 5; }));
    EXPECT_EQ(w.echoes, (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(w.trail.get().mid(0, 6), (QStringList{"Initialize", "Echo", "Echo", "Echo", "Echo", "Echo"}));
    EXPECT_TRUE(ev.has("HelperConnected"));
    w.Stop();
    ASSERT_TRUE(waitUntil([&] { return !w.TaskRunning(); }));
}

// An idle worker does not sit out its idle pause when a command or a stop
// request arrives: the pause here is far longer than the test may wait.
TEST(DeviceWorker, ACommandOrAStopEndsTheIdlePause)
{
    TestWorker w;
    w.SleepPeriod = 600000;
    Events ev;
    ev.attach(&w);
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return ev.has("HelperConnected"); }));
    QCoreApplication::processEvents();
    for (const char* text : {"one", "two"}) {
        w.AddCommand(cmd::Echo(text));
        ASSERT_TRUE(waitUntil([&] { return w.echoes.contains(text); }, 5000)) << text;
    }
    w.Stop();
    EXPECT_TRUE(waitUntil([&] { return !w.TaskRunning(); }, 5000));
}

// A run started before an ended run's delayed report falls due makes that
// report untrue: it is dropped, and the new run's own end is reported. So is
// the report of a run that a Start ended while it still ran.
TEST(DeviceWorker, AStartWithinTheStopDelayDropsTheEndedRunsReport)
{
    dtest::FrozenClock clock;
    TestWorker w(clock);
    fast(w);
    Events ev;
    ev.attach(&w);
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return ev.has("HelperConnected"); }));
    w.Start();
    w.Stop();
    ASSERT_TRUE(waitUntil([&] { return !w.TaskRunning() && clock.pendingCalls() == 2; }));
    w.Start();
    clock.advance(250ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ev.has("TaskStopped"));
    EXPECT_TRUE(w.TaskRunning());

    w.Stop();
    ASSERT_TRUE(waitUntil([&] { return !w.TaskRunning() && clock.pendingCalls() == 1; }));
    clock.advance(250ms);
    EXPECT_TRUE(waitUntil([&] { return ev.has("TaskStopped"); }));
}

TEST(DeviceWorker, StopFinishesTheCommandDrainsUpdatesDropsTheQueueAndReportsTaskStopped250msLater)
{
    dtest::FrozenClock clock;
    TestWorker w(clock);
    fast(w);
    Events ev;
    ev.attach(&w);
    Gate gate;
    w.onCommand = [&](const DeviceCommand& c) {
        if (!Is<cmd::Hold>(c))
            return false;
        for (int i = 0; i < 5; ++i)
            w.Echo(QStringLiteral("during %1").arg(i));
        gate.pass();
        w.Echo("after the stop");
        return true;
    };
    w.AddCommand(cmd::Hold{});
    w.AddCommand(cmd::Echo("never"));
    w.Start();
    gate.waitEntered();
    w.Stop();
    w.AddCommand(cmd::Echo("also never"));
    gate.release();

    // The worker waits for the main thread to dispatch its updates, then ends.
    ASSERT_TRUE(waitUntil([&] { return !w.TaskRunning(); }));
    EXPECT_EQ(w.echoes, (QStringList{"during 0", "during 1", "during 2", "during 3", "during 4", "after the stop"}));
    EXPECT_EQ(w.trail.get(), (QStringList{"Initialize", "Hold", "DeInitialize"}));

    // Once "Quit" is dispatched, TaskStopped follows 250 ms later on the clock.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCalls() == 1; }));
    EXPECT_EQ(w.pendingUpdates(), 0);
    clock.advance(249ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ev.has("TaskStopped"));
    clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ev.has("TaskStopped"));

    // A new start runs afresh: the dropped commands stay dropped.
    w.AddCommand(cmd::Echo("second run"));
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return w.echoes.contains("second run"); }));
    EXPECT_EQ(ev.starting("HelperConnected").size(), 2);
    EXPECT_FALSE(w.echoes.contains("never"));
    EXPECT_FALSE(w.echoes.contains("also never"));
}

TEST(DeviceWorker, UnknownCommandsAndUpdateTypesAreReportedAndTheLoopGoesOn)
{
    TestWorker w;
    fast(w);
    Events ev;
    ev.attach(&w);
    w.AddCommand(cmd::Unknown{});
    w.AddCommand(cmd::Echo("next"));
    w.AddCommand(cmd::Throw{});
    w.onCommand = [&](const DeviceCommand& c) {
        if (!Is<cmd::Throw>(c))
            return false;
        throw VorelException("Programindex > 30 (31)", -1);
    };
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return ev.exceptions.size() == 2; }));
    EXPECT_EQ(w.echoes, QStringList{"next"});
    const QStringList reports = ev.starting("Exception");
    EXPECT_EQ(reports.value(0), "Exception InvalidArgumentException -1 Unknown Command: Brightness @QVThreadDevice.ProcessCommand");
    EXPECT_EQ(reports.value(1), "Exception VorelException -1 Programindex > 30 (31) @QVThreadDevice.ProcessCommand");
    EXPECT_TRUE(isException<VorelException>(ev.exceptions.value(1)));
    // Each report is followed by the end of the busy state.
    const qsizetype first = ev.lines.indexOf(reports.value(0));
    EXPECT_EQ(ev.lines.value(first + 1), "DeviceBusy 0");

    // Update kinds no layer of this object handles (the device class's) are
    // reported as unknown; the dispatch goes on in order.
    ev.lines.clear();
    w.AddUserInterfaceUpdate(DeviceUpdates::Battery{});
    w.AddUserInterfaceUpdate(DeviceUpdates::Timeout{});
    w.Echo("still dispatched");
    w.AddUserInterfaceUpdate(DeviceUpdates::DeviceBusy{true});
    ASSERT_TRUE(waitUntil([&] { return w.echoes.contains("still dispatched") && ev.has("DeviceBusy 1"); }));
    EXPECT_EQ(ev.starting("Exception"),
              (QStringList{"Exception InvalidArgumentException -3 Unknown command: Battery @QVThreadDevice.processUserInterfaceUpdate",
                           "Exception InvalidArgumentException -3 Unknown command: Timeout @QVThreadDevice.processUserInterfaceUpdate"}));
    w.Stop();
}

TEST(DeviceWorker, AFailedInitializationEndsTheRunAndKeepsTheQueue)
{
    dtest::PacedClock clock;
    TestWorker w(clock);
    fast(w);
    Events ev;
    ev.attach(&w);
    bool failOnce = true;
    w.onInitialize = [&] {
        if (std::exchange(failOnce, false))
            throw IOException("no port", -5);
    };
    w.AddCommand(cmd::Echo("kept"));
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return !w.TaskRunning(); }));
    QCoreApplication::processEvents();
    clock.advance(250ms); // the "Quit" without value also leads to TaskStopped
    ASSERT_TRUE(waitUntil([&] { return ev.has("TaskStopped"); }));
    EXPECT_EQ(ev.lines.value(0), "Exception IOException -5 no port @QVThreadDevice.Run");
    EXPECT_EQ(ev.lines.value(1), "DeviceBusy 0");
    EXPECT_FALSE(ev.has("HelperConnected"));
    EXPECT_TRUE(w.echoes.isEmpty());
    EXPECT_FALSE(w.trail.get().contains("DeInitialize"));

    w.Start(); // the queued command runs in the next run
    ASSERT_TRUE(waitUntil([&] { return w.echoes == QStringList{"kept"}; }));
    EXPECT_TRUE(ev.has("HelperConnected"));
    w.Stop();
}

TEST(DeviceWorker, PeriodicActionWaitsForTheDeviceToBeIdleAndDoesNotPileUp)
{
    dtest::PacedClock clock;
    TestWorker w(clock);
    w.SleepPeriod = 200;
    w.PeriodicActionPeriod_ms = 60000;
    Events ev;
    ev.attach(&w);
    std::mutex m;
    std::vector<Clock::time_point> runs;
    const auto started = clock.now();
    w.onInitialize = [&] {
        w.ActionDel = [&] {
            std::lock_guard l(m);
            runs.push_back(clock.now());
        };
    };
    // The run loop clears ActionDel when it starts; install it with a command.
    w.onCommand = [&](const DeviceCommand& c) {
        if (!Is<cmd::Arm>(c))
            return false;
        w.onInitialize();
        return true;
    };
    w.AddCommand(cmd::Arm{});
    w.Start();
    const auto count = [&] {
        std::lock_guard l(m);
        return runs.size();
    };
    ASSERT_TRUE(waitUntil([&] { return count() >= 1; }));
    {
        std::lock_guard l(m);
        EXPECT_GE(runs[0] - started, 60s); // a full period after the start
    }
    // Three minutes busy: no action meanwhile, one right after, none piled up.
    w.setBusy(true);
    const size_t before = count();
    const auto busyFrom = clock.now();
    ASSERT_TRUE(waitUntil([&] { return clock.now() - busyFrom > 180s; }));
    EXPECT_LE(count(), before + 1); // at most one that was already under way
    const size_t atRelease = count();
    const auto released = clock.now();
    w.setBusy(false);
    ASSERT_TRUE(waitUntil([&] { return count() >= atRelease + 2; }));
    {
        std::lock_guard l(m);
        EXPECT_LT(runs[atRelease] - released, 1s);
        EXPECT_GE(runs[atRelease + 1] - runs[atRelease], 60s);
    }
    ASSERT_TRUE(waitUntil([&] { return ev.has("PeriodicAction"); }));
    w.Stop();
}

TEST(DeviceWorker, LoggingAndFailureReportsDependOnTheThread)
{
    TestWorker w;
    fast(w);
    Events ev;
    ev.attach(&w);
    QCoreApplication::processEvents(); // Opening
    // Main thread: raised at once, nothing posted.
    w.DebugLog("ignored", "here");
    EXPECT_TRUE(ev.lines.isEmpty());
    w.Debug = true;
    w.DebugLog("now", "QVThreadDevice.Test");
    w.HandleException(VorelException("late", -2), "Main.Where");
    EXPECT_EQ(ev.lines, (QStringList{"Log 0 now @QVThreadDevice.Test", "Exception VorelException -2 late @Main.Where",
                                     "DeviceBusy 0"}));
    EXPECT_EQ(w.pendingUpdates(), 0);

    // Worker: posted as updates, two for a failure.
    ev.lines.clear();
    std::atomic<qint64> countAfterReport{-1};
    std::promise<void> counted;
    w.onCommand = [&](const DeviceCommand& c) {
        if (!Is<cmd::Report>(c))
            return false;
        w.DebugLog("plain", "");
        w.DebugLog("placed", "Worker.Where");
        const qint64 before = w.pendingUpdates();
        w.HandleException(IOException("Timeout for :r00=0,", -1), "kivVorel.WriteToSerialWithAck");
        countAfterReport = w.pendingUpdates() - before;
        counted.set_value();
        w.setBusy(true);
        w.setBusy(true);
        return true;
    };
    w.AddCommand(cmd::Report{});
    w.Start();
    // The main thread takes no updates off the queue until the worker has
    // counted, so the count is the failure report's own.
    ASSERT_EQ(counted.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(countAfterReport.load(), 2);
    ASSERT_TRUE(waitUntil([&] { return ev.starting("DeviceBusy 1").size() == 2; }));
    const QStringList expected{"Log 0 plain", "Log 0 placed @Worker.Where",
                               "Exception IOException -1 Timeout for :r00=0, @kivVorel.WriteToSerialWithAck",
                               "DeviceBusy 0", "DeviceBusy 1", "DeviceBusy 1"};
    QStringList seen;
    for (const QString& l : ev.lines)
        if (expected.contains(l))
            seen << l;
    EXPECT_EQ(seen, expected);
    w.Stop();
}

TEST(DeviceWorker, AModalLoopInsideAHandlerNeitherReordersNorLosesUpdates)
{
    TestWorker w;
    fast(w);
    bool nested = false;
    w.onEcho = [&](const QString& echo) {
        if (echo != "1" || nested)
            return;
        nested = true;
        // As a modal dialog would: run the event loop while the worker posts
        // more updates.
        w.AddCommand(cmd::Echo("4"));
        w.AddCommand(cmd::Echo("5"));
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    };
    w.AddCommand(cmd::Echo("1"));
    w.AddCommand(cmd::Echo("2"));
    w.AddCommand(cmd::Echo("3"));
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return w.echoes.size() == 5; }));
    EXPECT_EQ(w.echoes, (QStringList{"1", "2", "3", "4", "5"}));
    ASSERT_TRUE(waitUntil([&] { return w.pendingUpdates() == 0; }));
    w.Stop();
}

TEST(DeviceWorker, CancelHooks)
{
    TestWorker w;
    fast(w);
    Events ev;
    ev.attach(&w);
    std::atomic<bool> delegateRan{false}, cancelSeen{false};
    w.onCommand = [&](const DeviceCommand& c) {
        if (!Is<cmd::Long>(c))
            return false;
        cancelSeen = w.CancelAction();
        return true;
    };
    w.CancelAction([&] { delegateRan = true; });
    EXPECT_TRUE(w.CancelAction());
    w.Start(); // a start clears the request and the delegate
    w.AddCommand(cmd::Long{});
    ASSERT_TRUE(waitUntil([&] { return w.trail.get().contains("Long"); }));
    EXPECT_FALSE(cancelSeen.load());
    EXPECT_FALSE(delegateRan.load());
    w.Stop();
}

TEST(DeviceWorker, AStopRightAfterTheStartIsNotLost)
{
    for (int i = 0; i < 20; ++i) {
        TestWorker w;
        fast(w);
        w.Start();
        w.Stop();
        ASSERT_TRUE(waitUntil([&] { return !w.TaskRunning(); }, 5000)) << "run " << i;
    }
}
