#pragma once
// The device worker: one thread per device object that alone talks to the
// device. The main thread queues commands and returns at once; the worker
// runs them one per pass of its loop, sleeps when there is none, runs a
// periodic action while the device is not busy, and reports every result,
// log line and failure back as typed updates (DeviceUpdate). The main thread
// dispatches those one at a time, in posting order, as the object's signals.
//
// Subclasses answer the worker's hooks (the subclass_* virtuals). Every
// class that derives from a device class stops the worker first thing in its
// own destructor (StopAndWait): the worker calls hooks through the object's
// virtual table, which each destructor level rewrites. The worker is a
// joined thread, so once StopAndWait returns nothing of it is still running.
//
// Time: every sleep, period and delay goes through the injected Clock.
#include "platform/Clock.h"
#include "device/link/DeviceCommand.h"
#include "device/link/DeviceUpdate.h"
#include "platform/RuntimeException.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QVThreadDevice : public QObject {
    Q_OBJECT
public:
    using PeriodicActionDelegate = std::function<void()>;

    explicit QVThreadDevice(QObject* parent = nullptr, Clock& clock = Clock::system());
    ~QVThreadDevice() override;

    // Set once, after construction and before the first Start().
    bool Debug = false;
    qint64 PeriodicActionPeriod_ms = 60000;
    double SleepPeriod = 200;
    // The worker's priority on a 0..7 scale, kept for callers that set it;
    // the worker runs at the host's normal priority whatever it holds.
    int ThreadPriority = 3;
    // The periodic action, run on the worker at each period (worker only).
    PeriodicActionDelegate ActionDel;

    Clock& clock() const { return mClock; }

    // Main thread. Starts the worker. A run still going is stopped and
    // joined first; the end of a run started over is not reported.
    void Start();
    // Main thread. Asks the worker to stop and returns at once: the running
    // command finishes, queued ones are dropped, "Quit" follows, and
    // TaskStopped 250 ms after it was dispatched, unless the worker was
    // started again meanwhile.
    void Stop();
    bool TaskRunning() const;
    bool isQuitting() const { return mQuitTask.load(); }
    // Main thread. Asks the worker to stop and waits at most `bound` (on the
    // device's clock) for its end; the worker no longer waits for the main
    // thread's dispatch of its updates meanwhile (they are dispatched later).
    // True when no worker runs any more (it is then joined); false when it
    // still ran at the bound (the destructor joins it then).
    bool StopAndWaitFor(std::chrono::milliseconds bound);

    // Queue "Connect" / "Disconnect" (on any thread).
    void ConnectDevice();
    void DisconnectDevice();

    // Queues an update for the main thread (any thread).
    void AddUserInterfaceUpdate(DeviceUpdate update);

    bool isBusy() const { return mBusy.load(); }
    // On the worker posts "Devicebusy", on the main thread emits DeviceBusy
    // at once; then stores the value. Every write notifies.
    void setBusy(bool busy);

    // Cancel hooks (nothing in the program requests a cancel).
    void CancelAction(PeriodicActionDelegate action);
    bool CancelAction() const { return mCancelAction.load(); }

    // Returns once ms milliseconds have passed on the clock.
    void Wait(double ms);

    // Whether the subclass reports its instrument connected.
    bool InstrumentIsConnected();

    // Updates posted and not yet dispatched on the main thread.
    qint64 pendingUpdates() const { return mInterfaceCount.load(); }

signals:
    void ActionCancelled();
    void DeviceBusy(bool busy);
    void ExceptionOccurred(ExceptionRef e, const QString& where);
    void HelperConnected();
    void Log(const QString& text, qint64 level);
    void Opening();
    void PeriodicAction();
    void TaskStopped();

protected:
    // Hooks raised on the worker.
    virtual void subclass_Initialize() {}
    virtual void subclass_DeInitialize() {}
    virtual void subclass_ConnectDevice() {}
    virtual void subclass_DisconnectDevice() {}
    // True when the command was handled (also when its handling failed and
    // was reported).
    virtual bool subclass_ProcessCommand(const DeviceCommand&) { return false; }
    virtual bool subclass_GetInstrumentIsConnected() { return false; }
    virtual void subclass_resetAfterCancel() {}
    // Raised on the main thread for update kinds this class does not know;
    // true when handled.
    virtual bool subclass_ProcessUserInterfaceUpdate(const DeviceUpdate&) { return false; }
    // The run loop's idle pause when a pass took no command: as long as
    // SafeSleep(ms), ended as soon as a command is queued; the serial layer
    // watches its port meanwhile.
    virtual void IdleWait(double ms) { WaitForCommand(SafeSleepPeriod(ms)); }
    // Raised on the main thread for "Period" (a subclass may filter it).
    virtual void RaisePeriodicAction() { emit PeriodicAction(); }

    void AddCommand(const DeviceCommand& command);
    // Counts the worker's runs (each Start() begins the next), so that an
    // update can tell whether it still speaks of the current run.
    qint64 RunNumber() const { return mRun.load(); }
    // Runs the first queued command; false when there was none.
    bool CheckForNewCommand();
    // Whether a command waits in the queue.
    bool CommandWaiting();
    // Returns once a command is queued, a stop is requested or atMost has
    // passed.
    void WaitForCommand(std::chrono::milliseconds atMost);
    // Debug lines: nothing unless Debug; text + " @" + where.
    void DebugLog(const QString& text, const QString& where);
    // Reports a failure: "Exception" then "Devicebusy" false on the worker,
    // ExceptionOccurred then DeviceBusy(false) on the main thread.
    void HandleException(const ExceptionRef& e, const QString& where);
    void HandleException(const RuntimeException& e, const QString& where) { HandleException(e.clone(), where); }
    // Posts a "Log" update; the main thread raises the Log signal with it.
    void PostLog(const QString& text, qint64 level);
    void RaiseOpen();
    void RaiseTaskStopped();
    void ResetActiveFlags();
    void ResetCancel();
    // Sleeps ms milliseconds, a quarter of that while updates are pending;
    // whole milliseconds.
    void SafeSleep(double ms);
    // How long SafeSleep(ms) would sleep now.
    std::chrono::milliseconds SafeSleepPeriod(double ms) const;
    // Returns when every posted update has been dispatched.
    void TaskWaitForUserUpdates();
    // Stops the worker and waits for its end (destructors of subclasses).
    void StopAndWait();
    // The device object's lock for state shared by both threads.
    std::mutex& StateLock() const { return mStateLock; }
    // The system debug trace (developer console, not the program's log).
    static void Trace(const QString& text);

private:
    void run();
    void ProcessCommand(const DeviceCommand& command);
    void processUserInterfaceUpdate(const DeviceUpdate& update);
    void dispatchUpdates();
    void IncrementInterfaceCount();
    void DecrementInterfaceCount();
    // Waits (for real, briefly) for the main thread to dispatch updates.
    void waitForDispatch(std::chrono::milliseconds at_most);

    Clock& mClock;
    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::atomic<qint64> mRun{0};
    std::mutex mEndLock;
    std::condition_variable mEnded;
    std::atomic<bool> mQuitTask{false};
    std::atomic<bool> mCancelAction{false};
    std::atomic<bool> mBusy{false};
    std::atomic<bool> mAbandon{false};
    PeriodicActionDelegate mCancelDelegate;

    std::mutex mCommandsLock;
    std::condition_variable mCommandQueued;
    std::deque<DeviceCommand> mCommands;

    std::atomic<qint64> mInterfaceCount{0};
    std::mutex mDispatchLock;
    std::condition_variable mDispatched;
    std::deque<DeviceUpdate> mUpdates;
    bool mDispatchScheduled = false;
    bool mDispatching = false; // main thread only

    mutable std::mutex mStateLock;
};
