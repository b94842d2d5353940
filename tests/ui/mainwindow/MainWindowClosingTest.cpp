// Closing the real main window: the update window's stages, the device
// worker, the favourites sent once to the fake service, running transfers,
// the prepared update and the stored frame.
#include "DeviceWindowFixture.h"
#include "MainWindowTestSupport.h"

#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/LocalizedStrings.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "QtPrinters.h"
#include "library/SQLConnection.h"
#include "platform/SecureText.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace {

constexpr const char* kSecret = "closing-secret";

VorelProgress* openProgress()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* progress = qobject_cast<VorelProgress*>(window); progress && progress->isVisible())
            return progress;
    return nullptr;
}

class ClosingTest : public ::testing::Test, public vtest::MainWindowFixture {
protected:
    ClosingTest() : fake({kSecret, "updater", "update-pass", false, 0}) {}

    MainWindow& openOnFake()
    {
        if (!mStarted) {
            mStarted = fake.start();
            EXPECT_TRUE(mStarted);
        }
        MainWindow& w = open();
        kivQuentaAPI* api = w.QuentaAPI();
        api->HostURL = fake.baseUrl();
        api->setExtraCaFile(fake.caFile());
        api->SetSharedSecretSource([] { return SecureText(QByteArray(kSecret)); });
        messages.clear(); // the disclaimer
        return w;
    }

    // One close attempt as the user makes it; true when the window closed.
    bool closeOnce(MainWindow& w)
    {
        QCloseEvent event;
        QCoreApplication::sendEvent(&w, &event);
        return event.isAccepted();
    }

    void markFavourites(MainWindow& w, int count)
    {
        w.SQLDB()->SQLExecute(QStringLiteral("UPDATE Programs SET isFavorite = 0"));
        w.SQLDB()->SQLExecute(QStringLiteral("UPDATE Programs SET isFavorite = 1 WHERE DBIndex IN "
                                             "(SELECT DBIndex FROM Programs ORDER BY DBIndex LIMIT %1)")
                                  .arg(count));
    }

    // A window with `count` starred programs and a device's serial number.
    MainWindow& openWithFavourites(int count)
    {
        MainWindow& w = openOnFake();
        markFavourites(w, count);
        AppProperties::Prefs().SetValue("Serial", "VOREL-0042");
        return w;
    }

    // The quit that the end of a hold asked for closes the window, releases
    // the prepared update and asks for no second quit.
    void expectTheQuitCloses(MainWindow& w)
    {
        EXPECT_TRUE(closeOnce(w));
        EXPECT_EQ(releases, 1);
        EXPECT_EQ(quits, 1);
    }

    QStringList titles() const
    {
        QStringList out;
        for (const vtest::Shown& m : messages)
            out << m.title;
        return out;
    }

    quentafake::QuentaFake fake;

private:
    bool mStarted = false;
};

TEST_F(ClosingTest, UpdateWindowStagesHoldTheCloseWithOneMessage)
{
    MainWindow& w = openOnFake();
    markFavourites(w, 0);
    for (const int stage : {0, 3, 4, 0}) {
        updateStage = stage;
        EXPECT_FALSE(closeOnce(w)) << stage;
        EXPECT_TRUE(w.Closing());
    }
    EXPECT_EQ(titles(), QStringList{LocalizedStrings::kcap_UpdateOngoing("en_US")});
    EXPECT_EQ(messages[0].message, LocalizedStrings::ktxt_WaitUntilFinished("en_US"));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(releases, 0);

    // The update window's own quit passes its stage.
    w.QuitForUpdateWindow();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(closeOnce(w));
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(quits, 1) << "a quit does not ask to quit again";
}

TEST_F(ClosingTest, DownloadingAndReadyStagesLetTheCloseGoOn)
{
    for (const int stage : {1, 2}) {
        SCOPED_TRACE(stage);
        MainWindow& w = openOnFake();
        markFavourites(w, 0);
        updateStage = stage;
        EXPECT_TRUE(closeOnce(w));
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(releases, 1);
        EXPECT_EQ(quits, 1) << "the user's close asks the application to quit";
        close();
        releases = quits = 0;
        fake.clearRequests();
        AppProperties::Reset();
    }
}

TEST_F(ClosingTest, ThreeFavouritesAreSentOnceAndTheirEndQuits)
{
    MainWindow& w = openWithFavourites(3);

    EXPECT_FALSE(closeOnce(w));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(MainWindowTestSeam(w).closingState(), ClosingSequence::State::SendingFavourites);
    ASSERT_TRUE(vtest::waitUntil([&] { return quits == 1; })) << "the transfer's end quits";
    const QList<quentafake::RecordedRequest> sent = fake.requests("add_favorites");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].problems.isEmpty()) << sent[0].problems.join("; ").toStdString();
    EXPECT_EQ(sent[0].header("userid_sequence"), "VOREL-0042");
    const QByteArray ids = sent[0].header("favorites_list");
    EXPECT_EQ(ids.split(',').size(), 3) << ids.toStdString();

    // The quit closes the window again: nothing is sent a second time.
    expectTheQuitCloses(w);
    EXPECT_EQ(fake.requests("add_favorites").size(), 1);
}

// Once the close waits for the last transfers, their failures are logged
// and asked about no more: a question would hold the quit for good (a
// termination signal has nobody to answer it).
TEST_F(ClosingTest, AFailureWhileTheCloseWaitsIsLoggedAndTheQuitGoesOn)
{
    MainWindow& w = openWithFavourites(2);
    fake.setFault("add_favorites", quentafake::Fault::Code500);
    int questions = 0;
    VorelMessage::SetTestAnswerer([&](VorelMessageDialog&) {
        ++questions;
        return QString();
    });

    EXPECT_FALSE(closeOnce(w));
    ASSERT_TRUE(vtest::waitUntil([&] { return quits == 1; })) << "the failed transfer's end quits";
    VorelMessage::SetTestAnswerer({});
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(fake.requests("add_favorites").size(), 1);
    EXPECT_TRUE(std::any_of(logs.entries().begin(), logs.entries().end(),
                            [](const QVLog& e) { return e.Level == QVLog::Failure; }));
    EXPECT_TRUE(closeOnce(w));
}

// Without a serial number nothing is sent, and the close is not held for
// it: the user's quit quits. "Unknown" (what the feedback report stores
// before any device was read) names no device either.
TEST_F(ClosingTest, FavouritesWithoutASerialNumberAreNotSentAndTheCloseGoesOn)
{
    for (const std::optional<QString>& serial : {std::optional<QString>(), std::optional<QString>("Unknown")}) {
        SCOPED_TRACE(serial.value_or("(none)").toStdString());
        MainWindow& w = openOnFake();
        markFavourites(w, 2);
        if (serial)
            AppProperties::Prefs().SetValue("Serial", *serial);
        EXPECT_TRUE(closeOnce(w));
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(MainWindowTestSeam(w).closingState(), ClosingSequence::State::Closed);
        EXPECT_EQ(logs.count("Favourites not sent"), 1);
        QCoreApplication::processEvents();
        EXPECT_TRUE(fake.requests("add_favorites").isEmpty());
        close();
        quits = releases = 0;
        logs.clear();
        AppProperties::Reset();
    }
}

TEST_F(ClosingTest, AFailingFavouritesQueryIsLoggedAndTheCloseGoesOn)
{
    MainWindow& w = openOnFake();
    w.SQLDB()->SQLExecute(QStringLiteral("ALTER TABLE Programs RENAME TO ProgramsAside"));
    EXPECT_TRUE(closeOnce(w));
    EXPECT_EQ(logs.count("Favourites not read"), 1);
    EXPECT_EQ(unhandled, 0);
    EXPECT_EQ(quits, 1);
}

TEST_F(ClosingTest, RunningTransfersHoldTheCloseWithOneMessageAndTheirEndQuits)
{
    MainWindow& w = openOnFake();
    markFavourites(w, 0);
    fake.holdAnswers();
    w.QuentaAPI()->GetNews();
    ASSERT_TRUE(vtest::waitUntil([&] { return fake.heldAnswers() == 1; }));

    EXPECT_FALSE(closeOnce(w));
    EXPECT_FALSE(closeOnce(w));
    EXPECT_EQ(titles(), QStringList{LocalizedStrings::kcap_ServerCommActive("en_US")});
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(quits, 0);

    fake.releaseAnswers();
    ASSERT_TRUE(vtest::waitUntil([&] { return quits == 1; }));
    expectTheQuitCloses(w);
}

// The close asks the worker to stop and goes on when it has ended; the
// main thread does not wait for it meanwhile.
TEST_F(ClosingTest, TheDeviceWorkerEndsBeforeTheWindowGoes)
{
    MainWindow& w = openOnFake();
    markFavourites(w, 0);
    w.Vorel()->Start();
    ASSERT_TRUE(w.Vorel()->TaskRunning());
    EXPECT_FALSE(closeOnce(w));
    EXPECT_EQ(MainWindowTestSeam(w).closingState(), ClosingSequence::State::StoppingWorker);
    ASSERT_TRUE(vtest::waitUntil([&] { return !w.Vorel()->TaskRunning(); }));
    // The worker's end is reported a little later on the device's clock.
    // Its end closes the window again, which then goes and asks the
    // application to quit.
    ASSERT_TRUE(vtest::waitUntil([&] {
        clock.advance(std::chrono::milliseconds(100));
        return !w.isVisible();
    }));
    EXPECT_EQ(MainWindowTestSeam(w).closingState(), ClosingSequence::State::Closed);
    EXPECT_EQ(quits, 1);
    expectTheQuitCloses(w);
}

// A server that never answers holds the quit no longer than the bound on
// the window's clock; the starred programs stay in the library and go to
// the service at the next run's close.
TEST_F(ClosingTest, ASilentServerHoldsTheQuitOnlyUntilTheBoundAndNoFavouriteIsLost)
{
    MainWindow& w = openWithFavourites(3);
    fake.holdAnswers();
    w.QuentaAPI()->GetNews();
    EXPECT_FALSE(closeOnce(w));
    ASSERT_TRUE(vtest::waitUntil([&] { return fake.heldAnswers() == 2; }));

    clock.advance(ClosingSequence::kTransfersBound - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(vtest::waitUntil([&] { return quits == 1; }));
    EXPECT_EQ(w.QuentaAPI()->runningTransfers(), 0);
    EXPECT_EQ(logs.count("Transfers still running at closing were ended: news, add_favorites", QVLog::Warning), 1);
    expectTheQuitCloses(w);
    close();

    fake.releaseAnswers();
    fake.clearRequests();
    quits = releases = 0;
    MainWindow& next = openOnFake();
    EXPECT_FALSE(closeOnce(next));
    ASSERT_TRUE(vtest::waitUntil([&] { return quits == 1; }));
    const QList<quentafake::RecordedRequest> sent = fake.requests("add_favorites");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("favorites_list").split(',').size(), 3);
}

// A firmware download that trickles: its progress window blocks the main
// window, yet the Quit key and the window manager's close of the progress
// window reach the main window's closing, which ends the download at its
// bound for running transfers and quits. The progress window stays until
// the quit closes it.
TEST_F(ClosingTest, AQuitAtTheProgressWindowOfATricklingDownloadEndsItAtTheBound)
{
    for (const bool byWindowManager : {false, true}) {
        SCOPED_TRACE(byWindowManager ? "the window manager's close" : "Ctrl+Q");
        quits = releases = 0;
        MainWindow& w = openOnFake();
        markFavourites(w, 0);
        // The download's credentials, as the application gives them.
        w.QuentaAPI()->SetUpdateCheckLink(std::make_shared<mwtest::Credentials>());
        fake.setFile("/files/firmware/vorel-slow.bin", QByteArray(64 * 1024, 'x'), false);
        fake.setFault(QString(), quentafake::Fault::TrickleBody);
        fake.setTrickleInterval(std::chrono::milliseconds(20));
        w.HandleFirmwareInstall({{"url", fake.baseUrl() + "/files/firmware/vorel-slow.bin"}});
        ASSERT_TRUE(vtest::waitUntil([&] { return fake.trickledBytes() > 0; }));
        VorelProgress* progress = openProgress();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), progress);

        if (byWindowManager) {
            // As the window system delivers it (sendEvent would make it the
            // program's own).
            QCloseEvent event;
            QSpontaneKeyEvent::setSpontaneous(&event);
            QCoreApplication::instance()->notify(progress, &event);
            EXPECT_FALSE(event.isAccepted());
        } else {
            progress->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(progress));
            QTest::keyClick(progress, Qt::Key_Q, Qt::ControlModifier);
        }
        ASSERT_TRUE(vtest::waitUntil(
            [&] { return MainWindowTestSeam(w).closingState() == ClosingSequence::State::WaitingForTransfers; }));
        EXPECT_EQ(titles(), QStringList{LocalizedStrings::kcap_ServerCommActive("en_US")});
        EXPECT_EQ(openProgress(), progress);
        EXPECT_EQ(quits, 0);

        clock.advance(ClosingSequence::kTransfersBound);
        ASSERT_TRUE(vtest::waitUntil([&] { return quits == 1; }));
        EXPECT_EQ(w.QuentaAPI()->runningTransfers(), 0);
        EXPECT_EQ(logs.count("Transfers still running at closing were ended: firmware_download", QVLog::Warning), 1);
        expectTheQuitCloses(w);
        fake.clearFaults();
        close();
        logs.clear();
    }
}

TEST_F(ClosingTest, TheFrameKeysHoldThePlaceAndTheContentSize)
{
    MainWindow& w = openOnFake();
    markFavourites(w, 0);
    setContentSize(900, 700);
    w.move(100, 50);
    QCoreApplication::processEvents();
    const QRect frame = w.geometry();
    EXPECT_TRUE(closeOnce(w));
    DazurevoSettings& prefs = AppProperties::Prefs();
    EXPECT_EQ(prefs.GetValue("x").toDouble(), frame.x());
    EXPECT_EQ(prefs.GetValue("y").toDouble(), frame.y());
    EXPECT_EQ(prefs.GetValue("w").toDouble(), 900);
    EXPECT_EQ(prefs.GetValue("h").toDouble(), 700);
    EXPECT_EQ(prefs.GetValue("MainWinFrame").toString(), "True");
    // The opening places the window's geometry() at the stored place again
    // (the offscreen screen is too small to restore a whole frame here).
}

} // namespace
