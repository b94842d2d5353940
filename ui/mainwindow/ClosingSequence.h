#pragma once
// The main window's closing, which ends the program, as one sequence of
// named states, in the order a close passes them (a state with nothing to
// do is passed over):
//
//   Open ─► HeldByUpdate        the update window's stage holds the close
//        ─► HeldByFirmware      a firmware installation must not be cut off
//        ─► QuitAfterFirmware   ... and a quit comes back once it has ended
//        ─► StoppingWorker      the device worker was asked to stop
//        ─► WorkerStopped
//        ─► SendingFavourites   the starred programs are on their way
//        ─► FavouritesHandled
//        ─► WaitingForTransfers the last web transfers run
//        ─► Released            the prepared update is released
//        ─► Closed              the window's frame is stored
//
// Each close attempt (Attempt) runs from the state reached so far until a
// state holds it; the attempt is then refused, and nothing waits on the
// main thread. A hold ends with an event (WorkerEnded, TransfersFinished,
// FirmwareInstallEnded) or, for the worker and the transfers, at a bound on
// the injected clock. The sequence then goes on with a new attempt: the end
// of the worker closes the window again (as the user's close, which asks
// the application to quit when it goes through), the end of the transfers
// or of a firmware installation asks the application to quit, and that
// quit comes back as the next attempt. The update guard is asked at every
// attempt; each message is shown once per run.
//
// Main thread only.
#include "core/Result.h"
#include "platform/Clock.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class ClosingSequence : public QObject {
    Q_OBJECT
public:
    enum class State {
        Open,
        HeldByUpdate,
        HeldByFirmware,
        QuitAfterFirmware,
        StoppingWorker,
        WorkerStopped,
        SendingFavourites,
        FavouritesHandled,
        WaitingForTransfers,
        Released,
        Closed,
    };
    // The messages a close may show, each at most once per run.
    enum class Notice { UpdateOngoing, FirmwareInstalling, TransfersRunning };

    // What the sequence needs of the window, the device, the library, the
    // web-service client and the application.
    struct Ports {
        // The open update window's stage; none when no update window is open.
        std::function<std::optional<int>()> UpdateWindowStage;
        // Shows the message of a notice (not modal; nobody waits for it).
        std::function<void(Notice)> Tell;
        std::function<bool()> WorkerRunning;
        std::function<bool()> FirmwareInstalling;
        // Asks the device worker to stop; returns at once.
        std::function<void()> StopWorker;
        // The library indices of the starred programs.
        std::function<Result<QList<qint64>>()> Favourites;
        // Hands the favourites to the service; true when a transfer was queued.
        std::function<bool(const QList<qint64>&)> SendFavourites;
        std::function<int()> RunningTransfers;
        // Ends every running transfer without waiting; the tags it ended.
        std::function<QStringList()> AbortTransfers;
        std::function<void()> ReleasePreparedUpdate;
        // Asks the application to quit; the quit closes the window again.
        std::function<void()> Quit;
        // Closes the window again, as the user does.
        std::function<void()> CloseAgain;
        // Stores the window's frame for the next start.
        std::function<void()> StoreFrame;
    };

    // The longest the close waits for the device worker's end: more than
    // one acknowledgement window of the device (3 s) with its resets.
    static constexpr std::chrono::seconds kWorkerStopBound{10};
    // The longest the close waits for the last web transfers.
    static constexpr std::chrono::seconds kTransfersBound{5};

    ClosingSequence(Ports ports, Clock& clock, QObject* parent = nullptr);

    // One close attempt; appQuitting: the close is part of the application's
    // quit. True refuses the close, false lets the window go.
    bool Attempt(bool appQuitting);
    // Stores the frame once, if the last attempt has not (a failure within
    // the attempt still lets the window go).
    void Close();
    // The update window's own quit: its stage holds no close any more.
    void WaiveUpdateGuard() { mUpdateGuardWaived = true; }

    // Events that end a hold.
    void WorkerEnded();
    void FirmwareInstallEnded();
    void TransfersFinished();

    State state() const { return mState; }
    static const char* Name(State state);
    // A close has been asked for (a refused one too).
    bool Started() const { return mState != State::Open; }
    // The close holds for the last web transfers and quits at their end.
    bool WaitsForTransfers() const
    {
        return mState == State::SendingFavourites || mState == State::WaitingForTransfers;
    }

private:
    enum class Step { Done, Hold };
    bool updateGuardHolds() const;
    Step stopWorker(bool appQuitting);
    Step sendFavourites();
    Step awaitTransfers();
    void release(bool appQuitting);
    void abortTransfers();
    void tellOnce(Notice notice);
    void enter(State state);
    void resumeWith(State state, const std::function<void()>& attempt);
    void log(const QString& message, int level) const;

    Ports mPorts;
    Clock& mClock;
    State mState = State::Open;
    unsigned mTold = 0;
    bool mUpdateGuardWaived = false;
    // Set when the close first waits for transfers: the whole wait ends there.
    std::optional<Clock::time_point> mTransfersDeadline;
};
