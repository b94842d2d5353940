/*
 * Runs a device's commands one after another on a worker thread and hands updates to the main
 * thread in posting order. AddCommand queues a command and wakes the worker, whose loop in run
 * takes it through CheckForNewCommand to ProcessCommand, which passes the other layers' commands
 * to the subclass. Updates return through AddUserInterfaceUpdate to dispatchUpdates, which turns
 * them into signals or offers them to the subclass. mInterfaceCount counts updates not yet
 * handled, so the worker can wait for the main thread. Start joins an earlier run first; Stop only
 * asks, while StopAndWait also joins.
 */
#include "device/link/QVThreadDevice.h"

#include "core/MainThread.h"
#include "base/ThreadHandOver.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <system_error>
#include <thread>

// The default threshold is warning, so the qCDebug lines in Trace stay silent until a logging rule
// enables this category.
Q_LOGGING_CATEGORY(lcDeviceTrace, "kivvorel.device.trace", QtWarningMsg)

using namespace std::chrono;

QVThreadDevice::QVThreadDevice(QObject* parent, Clock& clock) : QObject(parent), mClock(clock)
{
    // Qt needs the type registered to carry an ExceptionRef through a queued signal connection.
    qRegisterMetaType<ExceptionRef>();
    // Opening is emitted from the event loop, not from here, so the creator has time to connect to
    // it and the derived constructor has finished.
    QTimer::singleShot(0, this, &QVThreadDevice::RaiseOpen);
}

// The worker uses the members through this, so it has to be joined before they go; destroying a
// std::thread that is still joinable would also terminate the program.
QVThreadDevice::~QVThreadDevice()
{
    StopAndWait();
}

void QVThreadDevice::Trace(const QString& text)
{
    qCDebug(lcDeviceTrace).noquote() << text;
}

void QVThreadDevice::StopAndWait()
{
    // Nothing to join: no run was started, or the last one has been joined already.
    if (!mThread.joinable())
        return;
    mQuitTask = true;
    mAbandon = true; // the worker no longer waits for this thread's dispatch
    mDispatched.notify_all();
    // A join, not a Qt wait: everything the worker did is then known to have
    // happened before what this thread does next (the members' destruction).
    mThread.join();
    mAbandon = false;
}

void QVThreadDevice::Start()
{
    // A previous run may still be finishing (its end is reported a little
    // after its quit was dispatched): let it end first. Clearing the quit
    // request before that join would keep the old run going for ever, and a
    // join from the main thread must not leave it waiting for a dispatch.
    StopAndWait();
    mQuitTask = false;
    mAbandon = false;
    // Numbers the run, so that a late Quit report can be told from one of the current run.
    ++mRun;
    // Set before the thread exists: set afterwards, it could overwrite the false of a run that had
    // already ended.
    mRunning = true;
    try {
        mThread = std::thread([this] {
            run();
            // Changed under the lock StopAndWaitFor waits with, so the end cannot slip in between
            // its test and its wait.
            std::lock_guard lock(mEndLock);
            mRunning = false;
            mEnded.notify_all();
        });
    } catch (const std::system_error&) {
        mRunning = false;
    }
    if (!TaskRunning())
        HandleException(std::make_shared<RuntimeException>(QStringLiteral("Could not start task"), -800),
                        QStringLiteral("QVThreadDevice.Start"));
}

// Like StopAndWait, but gives up after the bound. On false the thread is still running with quit
// and abandon set, and stays joinable, so a later StopAndWait or Start can still join it. With a
// bound of 120 ms the waits are at most 50, 50 and 20 ms.
bool QVThreadDevice::StopAndWaitFor(std::chrono::milliseconds bound)
{
    if (!mThread.joinable())
        return true;
    mQuitTask = true;
    mAbandon = true;
    mDispatched.notify_all();
    // In slices, so that a manual clock (which lets each wait's time pass at
    // once) still gives the worker real time to end.
    constexpr auto slice = milliseconds(50);
    const auto deadline = mClock.now() + bound;
    {
        std::unique_lock lock(mEndLock);
        while (mRunning.load() && mClock.now() < deadline)
            mClock.waitFor(lock, mEnded, std::min<Clock::duration>(slice, deadline - mClock.now()),
                            [this] { return !mRunning.load(); });
    }
    if (mRunning.load())
        return false;
    mThread.join();
    mAbandon = false;
    return true;
}

void QVThreadDevice::Stop()
{
    {
        // The flag changes under the lock WaitForCommand tests it with; otherwise a worker between
        // its test and its wait would miss the wake-up and sleep out its pause.
        std::lock_guard lock(mCommandsLock);
        mQuitTask = true;
    }
    mCommandQueued.notify_all();
}

bool QVThreadDevice::TaskRunning() const
{
    return mRunning.load();
}

void QVThreadDevice::ConnectDevice()
{
    AddCommand(DeviceCommands::Connect{});
}

void QVThreadDevice::DisconnectDevice()
{
    AddCommand(DeviceCommands::Disconnect{});
}

// Commands queued while no run is active stay here, and the next run takes them after
// subclass_Initialize.
void QVThreadDevice::AddCommand(const DeviceCommand& command)
{
    {
        std::lock_guard lock(mCommandsLock);
        mCommands.push_back(command);
    }
    // An idle worker takes it now rather than at the end of its pause, and
    // a stop request ends that pause too.
    mCommandQueued.notify_all();
}

bool QVThreadDevice::CommandWaiting()
{
    std::lock_guard lock(mCommandsLock);
    return !mCommands.empty();
}

// Returns early on a queued command or a stop request, and leaves the command in the queue. A zero
// or negative time returns at once.
void QVThreadDevice::WaitForCommand(milliseconds atMost)
{
    if (atMost <= milliseconds::zero())
        return;
    std::unique_lock lock(mCommandsLock);
    mClock.waitFor(lock, mCommandQueued, atMost, [this] { return !mCommands.empty() || mQuitTask.load(); });
}

// Takes the oldest command off under the lock but runs it after releasing it, so other threads can
// queue more during a long command and the command itself may call AddCommand or CommandWaiting.
// False means the queue was empty, not that a command failed.
bool QVThreadDevice::CheckForNewCommand()
{
    std::optional<DeviceCommand> command;
    {
        std::lock_guard lock(mCommandsLock);
        if (mCommands.empty())
            return false;
        command = std::move(mCommands.front());
        mCommands.pop_front();
    }
    ProcessCommand(*command);
    return true;
}

void QVThreadDevice::ProcessCommand(const DeviceCommand& command)
{
    namespace C = DeviceCommands;
    DebugLog(QStringLiteral("Processing ") + DeviceCommandName(command), QString());
    try {
        // The other layers' commands go to the device object's own layers.
        const auto toSubclass = [this, &command] {
            if (!subclass_ProcessCommand(command))
                HandleException(std::make_shared<InvalidArgumentException>(
                                    QStringLiteral("Unknown Command: ") + DeviceCommandName(command), -1),
                                QStringLiteral("QVThreadDevice.ProcessCommand"));
        };
        std::visit(Overloaded{
                       [this](const C::Worker& worker) {
                           std::visit(Overloaded{
                                          [this](const C::Connect&) { subclass_ConnectDevice(); },
                                          [this](const C::Disconnect&) { subclass_DisconnectDevice(); },
                                      },
                                      worker);
                       },
                       [&toSubclass](const C::Serial&) { toSubclass(); },
                       [&toSubclass](const C::DeviceClass&) { toSubclass(); },
                       [&toSubclass](const C::Slot&) { toSubclass(); },
                   },
                   command);
    } catch (const ThreadEndException&) {
        // Passed on so that it ends the run; any other exception is reported below and the worker
        // goes on with the next command.
        throw;
    } catch (...) {
        HandleException(RuntimeException::current(), QStringLiteral("QVThreadDevice.ProcessCommand"));
    }
}

// Waits are cut to a quarter while updates are pending, and the fraction is dropped: 50 becomes 12
// ms, 10 becomes 2 ms, and 3 becomes 0, which SafeSleep skips.
milliseconds QVThreadDevice::SafeSleepPeriod(double ms) const
{
    return milliseconds(qint64(mInterfaceCount.load() == 0 ? ms : ms / 4));
}

void QVThreadDevice::SafeSleep(double ms)
{
    const milliseconds period = SafeSleepPeriod(ms);
    if (period.count() > 0)
        mClock.sleepFor(period);
}

// The limit matters: StopAndWait notifies without holding mDispatchLock, so a missed wake-up costs
// no more than atMost.
void QVThreadDevice::waitForDispatch(milliseconds atMost)
{
    std::unique_lock lock(mDispatchLock);
    mDispatched.wait_for(lock, atMost, [this] { return mInterfaceCount.load() <= 0 || mAbandon.load(); });
}

// For the worker only. On the main thread it would block the very dispatch it waits for.
void QVThreadDevice::TaskWaitForUserUpdates()
{
    // SafeSleep(10) while updates are pending is 2 ms; the wait ends as soon
    // as the main thread has dispatched the last one.
    while (mInterfaceCount.load() > 0 && !mAbandon.load())
        waitForDispatch(milliseconds(2));
}

// Sleeps again if a sleep ends early, until the deadline has passed. Unlike SafeSleep it does not
// shorten the time for pending updates.
void QVThreadDevice::Wait(double ms)
{
    const auto deadline = mClock.now() + duration_cast<Clock::duration>(duration<double, std::milli>(ms));
    while (mClock.now() < deadline) {
        mClock.sleepFor(deadline - mClock.now());
        std::this_thread::yield();
    }
}

bool QVThreadDevice::InstrumentIsConnected()
{
    return subclass_GetInstrumentIsConnected();
}

// Only records the request; the action runs when ResetCancel is called, on that caller's thread.
// An empty action is skipped there.
void QVThreadDevice::CancelAction(PeriodicActionDelegate action)
{
    mCancelDelegate = std::move(action);
    mCancelAction = true;
}

// Cancel is posted first, so updates the delegate posts come after it, and mCancelAction is still
// set while the delegate runs.
void QVThreadDevice::ResetCancel()
{
    AddUserInterfaceUpdate(DeviceUpdates::Cancel{});
    if (mCancelDelegate)
        mCancelDelegate();
    mCancelDelegate = nullptr;
    mCancelAction = false;
    subclass_resetAfterCancel();
}

void QVThreadDevice::ResetActiveFlags()
{
    subclass_resetAfterCancel();
}

void QVThreadDevice::run()
{
    auto elapsedSince = [this](Clock::time_point start) {
        return duration_cast<microseconds>(mClock.now() - start).count();
    };
    try {
        DebugLog(QStringLiteral("Running"), QString());
        // Start() has cleared the stop request; clearing it again here would
        // lose a Stop() that came before the thread got going.
        mCancelAction = false;
        mCancelDelegate = nullptr;
        ActionDel = nullptr;
        subclass_Initialize();
        AddUserInterfaceUpdate(DeviceUpdates::Init{});
        const auto start = mClock.now();
        auto nextPeriod = start + milliseconds(PeriodicActionPeriod_ms);
        for (;;) {
            // A stop takes effect once the posted updates have been dispatched, or at once when a
            // joining thread has set mAbandon, since that thread may be the one that dispatches.
            if (mQuitTask && (mInterfaceCount.load() <= 0 || mAbandon))
                break;
            if (!mQuitTask) {
                if (!CheckForNewCommand())
                    IdleWait(SleepPeriod);
                // A period that falls due while busy is held back, not made up for. With a period
                // of 100 ms and a busy spell from 90 to 350, the action runs once at about 350 and
                // is next due 100 ms later.
                if (mClock.now() >= nextPeriod && !isBusy()) {
                    if (ActionDel)
                        ActionDel();
                    AddUserInterfaceUpdate(DeviceUpdates::Period{});
                    nextPeriod = mClock.now() + milliseconds(PeriodicActionPeriod_ms);
                }
                std::this_thread::yield();
            } else {
                // Stopping: only wait for the main thread to catch up.
                waitForDispatch(milliseconds(1));
            }
        }
        Trace(QStringLiteral("Deinitialization after %1 µs").arg(elapsedSince(start)));
        mQuitTask = false;
        mCancelAction = false;
        mInterfaceCount = 0;
        {
            std::lock_guard lock(mCommandsLock);
            // Commands the stop overtook are dropped, so the next run does not start with them.
            mCommands.clear();
        }
        subclass_DeInitialize();
        // Posted after subclass_DeInitialize, so the main thread hears of the end when the
        // subclass has finished its clean-up.
        AddUserInterfaceUpdate(DeviceUpdates::Quit{RunNumber()});
        SafeSleep(50);
    } catch (const ThreadEndException&) {
        // This way out posts neither an error nor a Quit, so no TaskStopped follows from it.
        return;
    } catch (...) {
        try {
            HandleException(RuntimeException::current(), QStringLiteral("QVThreadDevice.Run"));
            AddUserInterfaceUpdate(DeviceUpdates::Quit{RunNumber()});
            // Gives the main thread time to show the error before the thread ends, unless someone
            // is joining it.
            while (mInterfaceCount.load() > 0 && !mAbandon.load())
                waitForDispatch(milliseconds(6));
        } catch (...) {
            // dropped: the thread ends
        }
    }
}

void QVThreadDevice::IncrementInterfaceCount()
{
    ++mInterfaceCount;
}

void QVThreadDevice::DecrementInterfaceCount()
{
    --mInterfaceCount;
    // Taking the lock before notifying means a waiter that has just seen the old count is already
    // waiting, so it is not missed.
    std::lock_guard lock(mDispatchLock);
    mDispatched.notify_all();
}

void QVThreadDevice::AddUserInterfaceUpdate(DeviceUpdate update)
{
    // Counted before it is queued: the other way round, the main thread could handle it first and
    // a waiter would see zero too early.
    IncrementInterfaceCount();
    bool schedule = false;
    {
        std::lock_guard lock(mDispatchLock);
        mUpdates.push_back(std::move(update));
        // One dispatch call serves a burst: three updates posted before the main thread gets a
        // turn schedule one call, which takes all three as its batch.
        schedule = !mDispatchScheduled;
        mDispatchScheduled = true;
    }
    if (schedule)
        RunOnThreadOf(this, [this] { dispatchUpdates(); });
}

void QVThreadDevice::dispatchUpdates()
{
    std::deque<DeviceUpdate> batch;
    {
        std::lock_guard lock(mDispatchLock);
        // Cleared together with taking the batch, so the next post schedules a new call.
        mDispatchScheduled = false;
        if (mDispatching)
            return; // a modal loop inside a handler: the outer dispatch goes on
        batch.swap(mUpdates);
        mDispatching = !batch.empty();
    }
    if (batch.empty())
        return;
    QPointer<QVThreadDevice> self(this);
    Trace(QStringLiteral("UI Interfacecount before: %1").arg(mInterfaceCount.load()));
    while (!batch.empty()) {
        const DeviceUpdate update = std::move(batch.front());
        batch.pop_front();
        processUserInterfaceUpdate(update);
        // A handler may have deleted this object; no member may be touched after that.
        if (!self)
            return;
        // Counted down after the handler has returned, so TaskWaitForUserUpdates waits for the
        // handling and not just for the pick-up.
        DecrementInterfaceCount();
        std::this_thread::yield();
        if (batch.empty()) {
            // Updates that arrived while this batch ran (a modal loop may
            // have let the worker post more) come next, still in order.
            std::lock_guard lock(mDispatchLock);
            if (mDispatchScheduled || !mUpdates.empty()) {
                // The new call must run after this function returns: mDispatchLock is held here
                // and mDispatching is still set. A surplus call finds the queue empty and does
                // nothing.
                mDispatchScheduled = true;
                RunOnThreadOf(this, [this] { dispatchUpdates(); });
            }
        }
    }
    Trace(QStringLiteral("UI Interfacecount after: %1").arg(mInterfaceCount.load()));
    mDispatching = false;
}

// No exception may leave this method, or dispatchUpdates would skip the count-down and leave
// mDispatching set, which blocks later dispatches.
void QVThreadDevice::processUserInterfaceUpdate(const DeviceUpdate& update)
{
    namespace U = DeviceUpdates;
    try {
        DebugLog(QStringLiteral("UserInterfaceUpdate: ") + DeviceUpdateName(update),
                 QStringLiteral("QVThreadDevice.processUserInterfaceUpdate"));
        const auto toSubclass = [this, &update] {
            if (!subclass_ProcessUserInterfaceUpdate(update))
                HandleException(std::make_shared<InvalidArgumentException>(
                                    QStringLiteral("Unknown command: ") + DeviceUpdateName(update), -3),
                                QStringLiteral("QVThreadDevice.processUserInterfaceUpdate"));
        };
        const auto own = [this](const U::Worker& worker) {
            std::visit(Overloaded{
                       [this](const U::Cancel&) { emit ActionCancelled(); },
                       [this](const U::DeviceBusy& u) { emit DeviceBusy(u.busy); },
                       [this](const U::Exception& u) {
                           if (!u.error)
                               throw TypeMismatchException(QStringLiteral("An Exception update carries no exception"), -1);
                           emit ExceptionOccurred(u.error, u.location);
                       },
                       [this](const U::Init&) { emit HelperConnected(); },
                       [this](const U::Log& u) { emit Log(u.text, u.level); },
                       [this](const U::Period&) { RaisePeriodicAction(); },
                       [this](const U::Quit& u) {
                           // A run started since then (the report and its delay can
                           // outlast the next Start) makes "stopped" untrue: it is dropped.
                           mClock.callLater(milliseconds(250), this, [this, run = u.run] {
                               // For example, the Quit of run 3 is ignored once Start has made the
                               // current run 4.
                               if (run != RunNumber())
                                   return;
                               RaiseTaskStopped();
                           });
                       },
                   },
                   worker);
        };
        std::visit(Overloaded{
                       own,
                       [&toSubclass](const U::Serial&) { toSubclass(); },
                       [&toSubclass](const U::DeviceClass&) { toSubclass(); },
                   },
                   update);
    } catch (...) {
        HandleException(RuntimeException::current(), QStringLiteral("QVThreadDevice.processUserInterfaceUpdate"));
    }
}

void QVThreadDevice::PostLog(const QString& text, qint64 level)
{
    AddUserInterfaceUpdate(DeviceUpdates::Log{text, level});
}

void QVThreadDevice::DebugLog(const QString& text, const QString& where)
{
    if (!Debug)
        return;
    const QString message = where.isEmpty() ? text : text + QStringLiteral(" @") + where;
    // On the main thread the text is emitted directly. Were it queued, dispatching a Log update
    // would itself queue another Log update without end. Direct lines can therefore appear before
    // lines the worker posted earlier.
    if (IsMainThread())
        emit Log(message, 0);
    else
        PostLog(message, 0);
}

// ThreadEndException is not reported, being a way to end the thread, but busy is cleared for it
// too. From the worker, the error is queued ahead of the busy change.
void QVThreadDevice::HandleException(const ExceptionRef& e, const QString& where)
{
    if (!isException<ThreadEndException>(e)) {
        if (IsMainThread()) {
            emit ExceptionOccurred(e, where);
        } else {
            AddUserInterfaceUpdate(DeviceUpdates::Exception{e, where});
        }
    }
    setBusy(false);
}

// Reports even when the value is unchanged. From the worker, mBusy changes at once while the
// signal follows when the update is dispatched.
void QVThreadDevice::setBusy(bool busy)
{
    if (IsMainThread())
        emit DeviceBusy(busy);
    else
        AddUserInterfaceUpdate(DeviceUpdates::DeviceBusy{busy});
    mBusy = busy;
}

void QVThreadDevice::RaiseOpen()
{
    emit Opening();
}

void QVThreadDevice::RaiseTaskStopped()
{
    try {
        emit TaskStopped();
    } catch (...) {
        // dropped
    }
}
