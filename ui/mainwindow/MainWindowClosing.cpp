// Closing the main window, which ends the program: the update window's
// guard, the device worker's end, the favourites sent once, the wait for
// running transfers, the prepared update released, and the frame stored for
// the next start. The application's quit and the termination signal take the
// same road.
#include "ui/mainwindow/MainWindow.h"

#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/DeviceSerial.h"
#include "core/LocalizedStrings.h"
#include "library/LibraryDatabase.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"
#include "ui/common/BlockedWindowClose.h"
#include "ui/mainwindow/ClosingSequence.h"

#include <QCloseEvent>

#include <utility>

namespace {

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

} // namespace

void MainWindow::createClosingSequence()
{
    ClosingSequence::Ports ports;
    ports.UpdateWindowStage = [this] { return mServices.UpdateWindowStage(); };
    ports.Tell = [this](ClosingSequence::Notice notice) {
        const QString locale = userLocale();
        const QString text = LocalizedStrings::ktxt_WaitUntilFinished(locale);
        switch (notice) {
        case ClosingSequence::Notice::UpdateOngoing:
            showMessage(LocalizedStrings::kcap_UpdateOngoing(locale), text);
            break;
        case ClosingSequence::Notice::FirmwareInstalling:
            showMessage(LocalizedStrings::kcap_FirmwareInstallation(locale), text);
            break;
        case ClosingSequence::Notice::TransfersRunning:
            showMessage(LocalizedStrings::kcap_ServerCommActive(locale), text);
            break;
        }
    };
    ports.WorkerRunning = [this] { return mVorel->TaskRunning(); };
    ports.FirmwareInstalling = [this] { return mVorel->FirmwareInstallRunning(); };
    ports.StopWorker = [this] { mVorel->Stop(); };
    // The marks still waiting for an import to settle count as stored.
    ports.Favourites = [this] { return mLibrary->FavouriteIndices(); };
    ports.SendFavourites = [this](const QList<qint64>& favourites) {
        const QString serial = AppProperties::Prefs().Get(Pref::Serial);
        return mQuentaAPI->SendFavorites(DeviceSerial::ForRequest(serial), favourites);
    };
    ports.RunningTransfers = [this] { return mQuentaAPI->runningTransfers(); };
    ports.AbortTransfers = [this] {
        QStringList tags;
        for (const auto& transfer : mQuentaAPI->curls())
            tags << transfer->tag().toString();
        mQuentaAPI->removeAll();
        return tags;
    };
    ports.ReleasePreparedUpdate = [this] { mServices.ReleasePreparedUpdate(); };
    ports.Quit = [this] { QuitApplication(); };
    ports.CloseAgain = [this] { close(); };
    ports.StoreFrame = [this] { Event_Closing(); };
    mClosing = new ClosingSequence(std::move(ports), mClock, this);

    // The window manager's close reaches the window while a progress
    // window blocks it.
    BlockedWindowClose::PassOn(this);

    // The events that end the sequence's holds.
    connect(mVorel, &kivVorel::TaskStopped, mClosing, &ClosingSequence::WorkerEnded);
    connect(mVorel, &kivVorel::FirmwareInstalled, mClosing, &ClosingSequence::FirmwareInstallEnded);
    connect(mQuentaAPI, &kivQuentaAPI::TransfersFinished, mClosing, &ClosingSequence::TransfersFinished);
}

bool MainWindow::Closing() const
{
    return mClosing && mClosing->Started();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const bool appQuitting = std::exchange(mQuitRequested, false);
    bool refuse = false;
    Guarded([&] { refuse = Event_CancelClosing(appQuitting); });
    if (refuse) {
        event->ignore();
        return;
    }
    Guarded([&] { mClosing->Close(); });
    event->accept();
}

void MainWindow::QuitApplication()
{
    mQuitRequested = true;
    mServices.QuitApplication();
}

void MainWindow::QuitForUpdateWindow()
{
    mClosing->WaiveUpdateGuard();
    QuitApplication();
}

bool MainWindow::Event_CancelClosing(bool appQuitting)
{
    return mClosing->Attempt(appQuitting);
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

