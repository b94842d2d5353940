// Closing the main window, which ends the program: the update window's
// guard, the device worker's end, the favourites sent once, the wait for
// running transfers, the prepared update released, and the frame stored for
// the next start. The application's quit and the termination signal take the
// same road.
#include "ui/mainwindow/MainWindow.h"

#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "library/LibraryDatabase.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "library/SQLConnection.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QCloseEvent>

namespace {

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

void logClosing(const QString& message, QVLog::LogLevel level)
{
    LogWindow::Log(message, QStringLiteral("MainWindow"), QStringLiteral("MainWindow.CancelClosing"), level);
}

} // namespace

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A quit that reaches a window already closed finds nothing left to do.
    if (mClosed) {
        event->accept();
        return;
    }
    const bool appQuitting = mQuitRequested;
    mQuitRequested = false;
    bool refuse = false;
    Guarded([&] { refuse = Event_CancelClosing(appQuitting); });
    if (refuse) {
        event->ignore();
        return;
    }
    Event_Closing();
    mClosed = true;
    event->accept();
}

void MainWindow::QuitApplication()
{
    mQuitRequested = true;
    mServices.QuitApplication();
}

void MainWindow::QuitForUpdateWindow()
{
    mUpdateWindowQuits = true;
    QuitApplication();
}

bool MainWindow::Event_CancelClosing(bool appQuitting)
{
    Closing = true;
    const QString locale = userLocale();

    // While the update window offers an update, shows an error or was
    // cancelled, the window stays; its own quit passes.
    const std::optional<int> stage = mServices.UpdateWindowStage();
    if (stage && (*stage == 0 || *stage > 2) && !mUpdateWindowQuits) {
        if (!hasInformedAboutUpdate) {
            showMessage(LocalizedStrings::kcap_UpdateOngoing(locale), LocalizedStrings::ktxt_WaitUntilFinished(locale));
            hasInformedAboutUpdate = true;
        }
        return true;
    }

    // The device worker ends before the window goes: a firmware installation
    // must not be cut off; anything else finishes its running command.
    if (mVorel->TaskRunning()) {
        if (mVorel->FirmwareInstallRunning()) {
            if (!hasInformedAboutFirmware) {
                hasInformedAboutFirmware = true;
                showMessage(LocalizedStrings::kcap_FirmwareInstallation(locale),
                            LocalizedStrings::ktxt_WaitUntilFinished(locale));
            }
            // A quit comes back once the installation has ended.
            mQuitAfterFirmware = mQuitAfterFirmware || appQuitting;
            return true;
        }
        mVorel->Stop();
        if (!mVorel->StopAndWaitFor(std::chrono::milliseconds(kWorkerStopBoundMs)))
            logClosing(QStringLiteral("The device worker did not end in time"), QVLog::Warning);
    }

    // The favourite programs go to the service once per run.
    if (!hassentFavs) {
        QList<qint64> favourites;
        bool queried = false;
        try {
            SQLConnection* db = SQLDB();
            if (!db)
                throw std::runtime_error("The library is not open");
            const auto rows =
                db->SQLSelectAsRowSet(QStringLiteral("Select DBIndex from Programs Where isFavorite is True order by DBIndex"));
            for (; !rows->AfterLastRow(); rows->MoveToNextRow())
                favourites << rows->ColumnAt(0).Int64Value();
            queried = true;
        } catch (const std::exception& error) {
            // Logged, and the close goes on: a library that cannot be read
            // must not keep the window open for good.
            logClosing(QStringLiteral("Favourites not read: ") + QString::fromUtf8(error.what()), QVLog::Failure);
        }
        if (queried) {
            hassentFavs = true;
            if (!favourites.isEmpty()) {
                const QString serial = AppProperties::Prefs().Get(Pref::Serial);
                // Held only while the request runs: its end quits. When
                // nothing was sent (no serial number yet) the close goes on,
                // or the user's quit would do nothing at all.
                if (mQuentaAPI->SendFavorites(serial, favourites)) {
                    quitAfterCurl = true;
                    return true;
                }
                logClosing(QStringLiteral("Favourites not sent"), QVLog::Debug);
            }
        }
    }

    // Running transfers hold the close; their end quits.
    if (mQuentaAPI->runningTransfers() <= 0) {
        mServices.ReleasePreparedUpdate();
        if (!appQuitting)
            QuitApplication();
        return false;
    }
    if (!hasinformedUser) {
        hasinformedUser = true;
        showMessage(LocalizedStrings::kcap_ServerCommActive(locale), LocalizedStrings::ktxt_WaitUntilFinished(locale));
    }
    quitAfterCurl = true;
    return true;
}

void MainWindow::Event_Closing()
{
    try {
        // The frame the opening restores: the window's place and its content
        // area's size (never the frame with the title bar, so the window does
        // not move at every start).
        DazurevoSettings& prefs = AppProperties::Prefs();
        const QRect frame = geometry();
        prefs.Set(Pref::MainWinX, frame.x());
        prefs.Set(Pref::MainWinY, frame.y());
        prefs.Set(Pref::MainWinW, mContent->width());
        prefs.Set(Pref::MainWinH, mContent->height());
        prefs.Set(Pref::MainWinFrame, true);
    } catch (...) {
        // Dropped: the next start places the window anew.
    }
}

void MainWindow::QuentaAPI_TransfersFinished(kivQuentaAPI*)
{
    if (quitAfterCurl)
        QuitApplication();
}

void MainWindow::Vorel_FirmwareInstallEnded()
{
    if (mQuitAfterFirmware) {
        mQuitAfterFirmware = false;
        QuitApplication();
    }
}
