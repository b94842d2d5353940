#include "ui/mainwindow/ClosingSequence.h"

#include "core/LogWindow.h"

namespace {

bool before(ClosingSequence::State a, ClosingSequence::State b)
{
    return int(a) < int(b);
}

} // namespace

ClosingSequence::ClosingSequence(Ports ports, Clock& clock, QObject* parent)
    : QObject(parent), mPorts(std::move(ports)), mClock(clock)
{
}

const char* ClosingSequence::Name(State state)
{
    switch (state) {
    case State::Open: return "Open";
    case State::HeldByUpdate: return "HeldByUpdate";
    case State::HeldByFirmware: return "HeldByFirmware";
    case State::QuitAfterFirmware: return "QuitAfterFirmware";
    case State::StoppingWorker: return "StoppingWorker";
    case State::WorkerStopped: return "WorkerStopped";
    case State::SendingFavourites: return "SendingFavourites";
    case State::FavouritesHandled: return "FavouritesHandled";
    case State::WaitingForTransfers: return "WaitingForTransfers";
    case State::Released: return "Released";
    case State::Closed: return "Closed";
    }
    return "?";
}

bool ClosingSequence::Attempt(bool appQuitting)
{
    // A quit that reaches a window already closed finds nothing left to do.
    if (!before(mState, State::Released))
        return false;

    if (updateGuardHolds()) {
        tellOnce(Notice::UpdateOngoing);
        if (mState == State::Open)
            enter(State::HeldByUpdate);
        return true;
    }
    if (before(mState, State::WorkerStopped) && stopWorker(appQuitting) == Step::Hold)
        return true;
    if (before(mState, State::SendingFavourites) && sendFavourites() == Step::Hold)
        return true;
    if (awaitTransfers() == Step::Hold)
        return true;
    release(appQuitting);
    Close();
    return false;
}

// While the update window offers an update (0), shows an error (3) or was
// cancelled (4), the window stays. Downloading (1) and ready to install (2)
// do not hold: the installation quits by itself.
bool ClosingSequence::updateGuardHolds() const
{
    if (mUpdateGuardWaived)
        return false;
    const std::optional<int> stage = mPorts.UpdateWindowStage();
    return stage && (*stage == 0 || *stage > 2);
}

// The device worker ends before the window goes; a firmware installation
// must not be cut off.
ClosingSequence::Step ClosingSequence::stopWorker(bool appQuitting)
{
    if (mState == State::StoppingWorker)
        return Step::Hold;
    if (mPorts.FirmwareInstalling()) {
        tellOnce(Notice::FirmwareInstalling);
        // A quit comes back once the installation has ended.
        if (appQuitting || mState == State::QuitAfterFirmware)
            enter(State::QuitAfterFirmware);
        else
            enter(State::HeldByFirmware);
        return Step::Hold;
    }
    if (!mPorts.WorkerRunning()) {
        enter(State::WorkerStopped);
        return Step::Done;
    }
    mPorts.StopWorker();
    enter(State::StoppingWorker);
    mClock.callLater(kWorkerStopBound, this, [this] {
        if (mState != State::StoppingWorker)
            return;
        log(QStringLiteral("The device worker did not end in time"), QVLog::Warning);
        resumeWith(State::WorkerStopped, mPorts.CloseAgain);
    });
    return Step::Hold;
}

// The starred programs go to the service once per run. A library that
// cannot be read must not keep the window open for good: it is logged and
// the close goes on. The marks stay in the library, so favourites that are
// not sent now go at the next run's close.
ClosingSequence::Step ClosingSequence::sendFavourites()
{
    const Result<QList<qint64>> favourites = mPorts.Favourites();
    if (!favourites) {
        log(QStringLiteral("Favourites not read: ") + favourites.error().message, QVLog::Failure);
    } else if (!favourites->isEmpty()) {
        // Held only while the request runs: its end quits. When nothing was
        // sent (no device known yet) the close goes on, or the user's quit
        // would do nothing at all.
        if (mPorts.SendFavourites(*favourites)) {
            enter(State::SendingFavourites);
            return Step::Hold;
        }
        log(QStringLiteral("Favourites not sent"), QVLog::Debug);
    }
    enter(State::FavouritesHandled);
    return Step::Done;
}

// Running transfers hold the close; their end quits. A server that keeps
// them open does not: past the bound they are ended.
ClosingSequence::Step ClosingSequence::awaitTransfers()
{
    if (mPorts.RunningTransfers() <= 0)
        return Step::Done;
    if (mTransfersDeadline && mClock.now() >= *mTransfersDeadline) {
        abortTransfers();
        return Step::Done;
    }
    if (mState != State::SendingFavourites) {
        tellOnce(Notice::TransfersRunning);
        enter(State::WaitingForTransfers);
    }
    return Step::Hold;
}

void ClosingSequence::release(bool appQuitting)
{
    // A prepared update now writes and starts its installation script.
    mPorts.ReleasePreparedUpdate();
    enter(State::Released);
    if (!appQuitting)
        mPorts.Quit();
}

void ClosingSequence::Close()
{
    if (mState == State::Closed)
        return;
    enter(State::Closed);
    mPorts.StoreFrame();
}

void ClosingSequence::abortTransfers()
{
    const QStringList tags = mPorts.AbortTransfers();
    if (tags.isEmpty())
        return;
    log(QStringLiteral("Transfers still running at closing were ended: ") + tags.join(QStringLiteral(", ")),
        QVLog::Warning);
    if (tags.contains(QStringLiteral("add_favorites"), Qt::CaseInsensitive))
        log(QStringLiteral("Favourites not sent; they are sent at the next close"), QVLog::Info);
}

void ClosingSequence::WorkerEnded()
{
    if (mState == State::StoppingWorker)
        resumeWith(State::WorkerStopped, mPorts.CloseAgain);
}

void ClosingSequence::FirmwareInstallEnded()
{
    if (mState == State::QuitAfterFirmware)
        resumeWith(State::HeldByFirmware, mPorts.Quit);
}

void ClosingSequence::TransfersFinished()
{
    if (mState == State::SendingFavourites)
        resumeWith(State::FavouritesHandled, mPorts.Quit);
    else if (mState == State::WaitingForTransfers)
        mPorts.Quit();
}

void ClosingSequence::tellOnce(Notice notice)
{
    const unsigned bit = 1u << unsigned(notice);
    if (mTold & bit)
        return;
    mTold |= bit;
    mPorts.Tell(notice);
}

void ClosingSequence::enter(State state)
{
    if (state == mState)
        return;
    // The bound of the transfer wait starts with the first wait for them.
    if ((state == State::SendingFavourites || state == State::WaitingForTransfers) && !mTransfersDeadline) {
        mTransfersDeadline = mClock.now() + kTransfersBound;
        mClock.callLater(kTransfersBound, this, [this] {
            // Their end has quit already when none runs any more.
            if (!WaitsForTransfers() || mPorts.RunningTransfers() <= 0)
                return;
            abortTransfers();
            mPorts.Quit();
        });
    }
    log(QStringLiteral("Closing: ") + QLatin1String(Name(mState)) + QStringLiteral(" -> ") +
            QLatin1String(Name(state)),
        QVLog::Debug);
    mState = state;
}

// A hold has ended: the sequence goes on from there with the next attempt.
void ClosingSequence::resumeWith(State state, const std::function<void()>& attempt)
{
    enter(state);
    attempt();
}

void ClosingSequence::log(const QString& message, int level) const
{
    LogWindow::Log(message, QStringLiteral("MainWindow"), QStringLiteral("MainWindow.CancelClosing"),
                   QVLog::LogLevel(level));
}
