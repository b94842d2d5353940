// The closing's states without a window: every hold ends with its event or
// its bound on a manual clock, and nothing waits on the calling thread.
#include "ui/mainwindow/ClosingSequence.h"

#include "LogCapture.h"
#include "QtPrinters.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using State = ClosingSequence::State;
using Notice = ClosingSequence::Notice;

// Stands outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup on
// the state's type; failures then print the state's name instead of a number.
inline void PrintTo(State s, std::ostream* os)
{
    *os << ClosingSequence::Name(s);
}

namespace {

// The world around the sequence, written down.
struct World {
    // From here to runningTags are the answers the ports give; a test sets them before or between
    // attempts. With no stage set, the update check does not hold the close.
    std::optional<int> stage;
    bool workerRunning = false;
    bool installing = false;
    Result<QList<qint64>> favourites = QList<qint64>{};
    // False makes the SendFavourites port refuse the list.
    bool sendQueues = true;
    int running = 0;
    // Moves together with running: the ports change both, and a test that sets a count by hand
    // sets the tags too.
    QStringList runningTags;

    // From here on is what the sequence did through its ports, as lists and counters. Assigning an
    // empty World clears both halves.
    QList<Notice> told;
    int stops = 0;
    QList<QList<qint64>> sent;
    QStringList aborted;
    int releases = 0;
    int quits = 0;
    int recloses = 0;
    int frames = 0;
};

class ClosingSequenceTest : public ::testing::Test {
protected:
    ClosingSequenceTest() : sequence(ports(), clock) {}

    // The lambdas read world at each call, so a change between two attempts is seen at once. Tests
    // that loop over cases build their own sequence on these same ports, while the fixture's
    // sequence stays idle.
    ClosingSequence::Ports ports()
    {
        ClosingSequence::Ports p;
        p.UpdateWindowStage = [this] { return world.stage; };
        p.Tell = [this](Notice n) { world.told << n; };
        p.WorkerRunning = [this] { return world.workerRunning; };
        p.FirmwareInstalling = [this] { return world.installing; };
        p.StopWorker = [this] { ++world.stops; };
        p.Favourites = [this] { return world.favourites; };
        p.SendFavourites = [this](const QList<qint64>& ids) {
            // A refusal leaves running as it was, so the sequence finds no new transfer to wait
            // for.
            if (!world.sendQueues)
                return false;
            world.sent << ids;
            // A list that is accepted counts as one more running transfer, which the sequence then
            // has to wait for like the others.
            ++world.running;
            world.runningTags << "add_favorites";
            return true;
        };
        p.RunningTransfers = [this] { return world.running; };
        p.AbortTransfers = [this] {
            // The tags are noted before the exchange hands them to the caller and leaves the list
            // empty.
            world.aborted << world.runningTags;
            world.running = 0;
            return std::exchange(world.runningTags, {});
        };
        p.ReleasePreparedUpdate = [this] { ++world.releases; };
        p.Quit = [this] { ++world.quits; };
        p.CloseAgain = [this] { ++world.recloses; };
        p.StoreFrame = [this] { ++world.frames; };
        return p;
    }

    // Time passes on the manual clock; its deferred calls run.
    void pass(std::chrono::milliseconds d)
    {
        clock.advance(d);
        QCoreApplication::processEvents();
    }

    // The transfers end by themselves: the client reports it.
    void transfersEnd()
    {
        // The count drops before the report, so a sequence that asks for running transfers while
        // handling it finds none.
        world.running = 0;
        world.runningTags.clear();
        sequence.TransfersFinished();
    }

    vtest::LogCapture logs;
    ManualClock clock;
    World world;
    // Declared last, so the clock and the world it works with exist before it and outlive it.
    ClosingSequence sequence;
};

TEST_F(ClosingSequenceTest, NothingToWaitForClosesAtOnceAndStoresTheFrameOnce)
{
    for (const bool appQuitting : {false, true}) {
        SCOPED_TRACE(appQuitting);
        world = {};
        ClosingSequence s(ports(), clock);
        EXPECT_FALSE(s.Started());
        // Attempt answers whether the close is held: true keeps the window open, false lets it go.
        // Its argument says whether the application is already quitting.
        EXPECT_FALSE(s.Attempt(appQuitting));
        EXPECT_EQ(s.state(), State::Closed);
        EXPECT_EQ(world.releases, 1);
        EXPECT_EQ(world.quits, appQuitting ? 0 : 1) << "a quit does not ask to quit again";
        EXPECT_EQ(world.frames, 1);
        // A quit that reaches a window already closed finds nothing to do.
        EXPECT_FALSE(s.Attempt(true));
        s.Close();
        EXPECT_EQ(world.frames, 1);
        EXPECT_EQ(world.releases, 1);
        EXPECT_TRUE(world.told.isEmpty());
    }
}

TEST_F(ClosingSequenceTest, UpdateStagesThatHoldTheCloseAndTheUpdateWindowsOwnQuit)
{
    const struct {
        int stage;
        // Stages 0, 3 and 4 hold the close; 1 and 2 let it through.
        bool holds;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        world = {};
        world.stage = c.stage;
        ClosingSequence s(ports(), clock);
        EXPECT_EQ(s.Attempt(false), c.holds);
        // A quit is held just like the user's close, and the two attempts together give a single
        // notice. Where nothing holds, this second attempt meets a sequence that is already
        // closed.
        EXPECT_EQ(s.Attempt(true), c.holds);
        EXPECT_EQ(s.state(), c.holds ? State::HeldByUpdate : State::Closed);
        EXPECT_EQ(world.told, c.holds ? QList<Notice>{Notice::UpdateOngoing} : QList<Notice>{}) << "once per run";
        if (!c.holds)
            continue;
        EXPECT_EQ(world.releases, 0);
        // The stage stays as it was, so it is the waiver alone that lets the next quit through and
        // releases the prepared update.
        s.WaiveUpdateGuard();
        EXPECT_FALSE(s.Attempt(true));
        EXPECT_EQ(world.releases, 1);
    }
}

TEST_F(ClosingSequenceTest, TheWorkerIsAskedToStopAndItsEndResumesTheClose)
{
    world.workerRunning = true;
    EXPECT_TRUE(sequence.Attempt(false));
    EXPECT_EQ(sequence.state(), State::StoppingWorker);
    EXPECT_TRUE(sequence.Started());
    EXPECT_EQ(world.stops, 1);
    EXPECT_TRUE(sequence.Attempt(false)) << "a second attempt while the worker stops";
    EXPECT_EQ(world.stops, 1);
    EXPECT_EQ(world.quits, 0);

    // The flag falls before the report, as the worker is over by the time its end is announced.
    world.workerRunning = false;
    sequence.WorkerEnded();
    EXPECT_EQ(sequence.state(), State::WorkerStopped);
    EXPECT_EQ(world.recloses, 1) << "the window is closed again";
    // The CloseAgain port merely counts, so the test plays the window here and makes the repeated
    // attempt itself.
    EXPECT_FALSE(sequence.Attempt(false));
    EXPECT_EQ(world.quits, 1) << "that close asks the application to quit";
    // The bound that was armed for the worker finds nothing left to do.
    pass(ClosingSequence::kWorkerStopBound);
    EXPECT_EQ(world.recloses, 1);
    EXPECT_EQ(logs.count("did not end in time"), 0);
}

TEST_F(ClosingSequenceTest, AWorkerThatDoesNotEndHoldsTheCloseUntilItsBound)
{
    world.workerRunning = true;
    EXPECT_TRUE(sequence.Attempt(true));
    // Stopping 1 ms short and then adding that 1 ms pins the bound from both sides: nothing
    // happens before it, and the close resumes exactly on it.
    pass(ClosingSequence::kWorkerStopBound - 1ms);
    EXPECT_EQ(world.recloses, 0);
    pass(1ms);
    EXPECT_EQ(world.recloses, 1);
    EXPECT_EQ(logs.count("The device worker did not end in time", QVLog::Warning), 1);
    // workerRunning is still true here. Once the bound has passed, the sequence gives up on the
    // worker, so the attempt goes through without a second stop request.
    EXPECT_FALSE(sequence.Attempt(false));
    EXPECT_EQ(world.stops, 1);
    // A late end changes nothing.
    sequence.WorkerEnded();
    EXPECT_EQ(world.recloses, 1);
}

TEST_F(ClosingSequenceTest, AFirmwareInstallationHoldsTheCloseAndAQuitComesBackAfterIt)
{
    // Both flags are set to show the order of the checks: the installation is looked at first, and
    // the worker is not asked to stop while it lasts.
    world.workerRunning = world.installing = true;
    EXPECT_TRUE(sequence.Attempt(false));
    EXPECT_EQ(sequence.state(), State::HeldByFirmware);
    sequence.FirmwareInstallEnded();
    EXPECT_EQ(world.quits, 0) << "the user's close alone does not come back";

    // A quit turns the plain hold into a pending quit, and the user's close after it does not turn
    // it back. The three held attempts give one notice.
    EXPECT_TRUE(sequence.Attempt(true));
    EXPECT_EQ(sequence.state(), State::QuitAfterFirmware);
    EXPECT_TRUE(sequence.Attempt(false));
    EXPECT_EQ(sequence.state(), State::QuitAfterFirmware) << "a pending quit stays pending";
    EXPECT_EQ(world.told, QList<Notice>{Notice::FirmwareInstalling});
    EXPECT_EQ(world.stops, 0) << "the installation is not cut off";

    world.installing = false;
    sequence.FirmwareInstallEnded();
    EXPECT_EQ(world.quits, 1);
    // The Quit port just counts, so the test makes the attempt that a real quit would bring. The
    // worker still runs, so the close moves on to stopping it.
    EXPECT_TRUE(sequence.Attempt(true));
    EXPECT_EQ(sequence.state(), State::StoppingWorker);
    EXPECT_EQ(world.stops, 1);
}

TEST_F(ClosingSequenceTest, FavouritesAreSentOnceAndTheirEndQuits)
{
    world.favourites = QList<qint64>{3, 17, 250};
    EXPECT_TRUE(sequence.Attempt(false));
    EXPECT_EQ(sequence.state(), State::SendingFavourites);
    EXPECT_TRUE(sequence.WaitsForTransfers());
    // One batch with all three ids. The outer parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(world.sent, (QList<QList<qint64>>{{3, 17, 250}}));
    EXPECT_TRUE(world.told.isEmpty()) << "no message for the favourites";

    transfersEnd();
    EXPECT_EQ(sequence.state(), State::FavouritesHandled);
    EXPECT_EQ(world.quits, 1);
    // The favourites port still returns three ids, but they have been handled, so this attempt
    // passes without sending again. It comes from a quit and asks for no other, which keeps the
    // count at 1.
    EXPECT_FALSE(sequence.Attempt(true));
    EXPECT_EQ(world.sent.size(), 1);
    EXPECT_EQ(world.releases, 1);
    EXPECT_EQ(world.quits, 1);
}

TEST_F(ClosingSequenceTest, FavouritesThatAreNoneUnreadableOrNotQueuedLetTheCloseGoOn)
{
    // In each case nothing is left to wait for, so the first attempt closes at once. The logged
    // text must appear exactly once; nullptr means that no text is checked.
    const struct {
        const char* name;
        Result<QList<qint64>> favourites;
        bool queues;
        const char* logged;
    } cases[] = {
        {"none starred", QList<qint64>{}, true, nullptr},
        {"library unreadable", ResultError{1, "no such table: Programs", "SQLException"}, true,
         "Favourites not read: no such table: Programs"},
        {"no device known", QList<qint64>{4}, false, "Favourites not sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = {};
        world.favourites = c.favourites;
        world.sendQueues = c.queues;
        // One capture serves all cases, so it is emptied to keep the count to the current one.
        logs.clear();
        ClosingSequence s(ports(), clock);
        EXPECT_FALSE(s.Attempt(false));
        EXPECT_TRUE(world.sent.isEmpty());
        EXPECT_EQ(world.quits, 1);
        if (c.logged) {
            EXPECT_EQ(logs.count(c.logged), 1);
        }
    }
}

TEST_F(ClosingSequenceTest, RunningTransfersHoldTheCloseWithOneMessageAndTheirEndQuits)
{
    // With no favourites to send, transfers that already run lead to WaitingForTransfers rather
    // than SendingFavourites.
    world.running = 2;
    world.runningTags = {"news", "program_library"};
    EXPECT_TRUE(sequence.Attempt(false));
    EXPECT_TRUE(sequence.Attempt(false));
    EXPECT_EQ(sequence.state(), State::WaitingForTransfers);
    EXPECT_EQ(world.told, QList<Notice>{Notice::TransfersRunning});
    EXPECT_EQ(world.quits, 0);

    pass(ClosingSequence::kTransfersBound - 1ms);
    EXPECT_EQ(world.quits, 0);
    transfersEnd();
    EXPECT_EQ(world.quits, 1);
    EXPECT_FALSE(sequence.Attempt(true));
    EXPECT_TRUE(world.aborted.isEmpty());
    // Goes well past the bound, which was 1 ms away when the transfers ended.
    pass(1s);
    EXPECT_EQ(world.quits, 1) << "the bound of a finished wait does nothing";
}

// A server that keeps answering a byte now and then (or nothing) does not
// hold the quit: the wait ends at its bound, whatever it was waiting for.
TEST_F(ClosingSequenceTest, TransfersStillRunningAtTheBoundAreEndedLoggedAndTheQuitGoesOn)
{
    // The favourites join the transfer that already runs, so two are under way and both tags are
    // expected when the bound ends them.
    world.favourites = QList<qint64>{5};
    world.running = 1;
    world.runningTags = {"news"};
    EXPECT_TRUE(sequence.Attempt(true));
    EXPECT_EQ(sequence.state(), State::SendingFavourites);
    pass(3s);
    EXPECT_TRUE(sequence.Attempt(true)) << "a second attempt waits on, within the same bound";
    EXPECT_EQ(sequence.state(), State::SendingFavourites);
    // 3 s and the bound less 3 s add up to exactly one bound. Had the second attempt started the
    // time anew, nothing would be ended yet and the checks below would fail.
    pass(ClosingSequence::kTransfersBound - 3s);
    EXPECT_EQ(world.aborted, (QStringList{"news", "add_favorites"}));
    EXPECT_EQ(world.quits, 1);
    EXPECT_EQ(logs.count("Transfers still running at closing were ended: news, add_favorites", QVLog::Warning), 1);
    EXPECT_EQ(logs.count("Favourites not sent; they are sent at the next close"), 1);

    // The list still holds id 5, yet this attempt passes: favourites cut off at the bound are not
    // tried again within the same closing.
    EXPECT_FALSE(sequence.Attempt(true));
    EXPECT_EQ(world.releases, 1);
    EXPECT_EQ(world.frames, 1);
}

// A transfer that starts after the bound has passed is ended by the next
// attempt itself: the bound covers the whole wait, not each transfer.
TEST_F(ClosingSequenceTest, AnAttemptPastTheBoundEndsTheTransfersAtOnce)
{
    world.running = 1;
    world.runningTags = {"news"};
    EXPECT_TRUE(sequence.Attempt(true));
    transfersEnd();
    EXPECT_EQ(world.quits, 1);
    // Time counts from the first held attempt, although that wait ended early and its quit has
    // already been asked for.
    pass(ClosingSequence::kTransfersBound);
    world.running = 1;
    world.runningTags = {"check_program_library"};
    // The new transfer would normally hold the close; with the bound used up it is ended inside
    // the attempt, which returns false.
    EXPECT_FALSE(sequence.Attempt(true));
    EXPECT_EQ(world.aborted, QStringList{"check_program_library"});
    EXPECT_EQ(sequence.state(), State::Closed);
}

} // namespace
