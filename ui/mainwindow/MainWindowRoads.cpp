// The window's roads as objects of their own: the web-service client's
// events, the program transfer and the device connection. The window makes
// each with the controls and the parts of the frame it needs (its Ports);
// each connects itself to the controls, the device object, the USB watcher
// or the web-service client. They are made in this order, after the
// window's own connections and before the closing's, so that the device's
// events that the closing waits for reach the device connection first.
#include "ui/mainwindow/MainWindow.h"

#include "core/Result.h"
#include "library/CSVParser.h"
#include "library/LibraryDatabase.h"
#include "ui/controls/NewsPane.h"
#include "ui/library/InfoControl.h"
#include "ui/mainwindow/ClosingSequence.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/mainwindow/device/DeviceConnection.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/transfer/ProgramTransfer.h"
#include "ui/web/VorelNotifier.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <functional>

namespace {

// What every road is given of the window's exception reporting.
std::function<void(const ResultError&, const QString&)> errorReport(MainWindow* window)
{
    // The callback holds a plain pointer to the window and keeps nothing alive, so a road must not
    // call it once the window is gone. Service events and the program transfer get this one; the
    // device connection has no port for a ResultError.
    return [window](const ResultError& error, const QString& where) { window->HandleError(error, where); };
}

// The counterpart for a caught std::exception, handed to all three roads. The reference is passed
// straight on within the call, so a road can use it inside its catch block.
std::function<void(const std::exception&, const QString&)> exceptionReport(MainWindow* window)
{
    return [window](const std::exception& error, const QString& where) { window->HandleException(error, where); };
}

// Takes the work itself instead of an error: the road wraps a step in a function and the window's
// Guarded receives it.
std::function<void(const std::function<void()>&)> catchAll(MainWindow* window)
{
    return [window](const std::function<void()>& fn) { window->Guarded(fn); };
}

} // namespace

// Plain pointers such as mQuentaAPI and mLibrary are copied here, so they must be set before this
// runs. Members named inside the lambdas are read through the window at each call and may be set
// later.
void MainWindow::createServiceEvents()
{
    ServiceEvents::Ports service;
    service.Client = mQuentaAPI;
    service.Device = mVorel;
    service.Library = mLibrary;
    service.LogReader = mCSVParser1;
    service.DialogParent = this;
    service.ShowLibraryDescription = [this](const QString& description) { mProgInfo->setText(description); };
    // Replaces the ticker's content with the list as given, so an empty list leaves it empty. The
    // language and Deleted checks of QuentaAPI_GotNews are not made here; an item that should not
    // show must be left out by the caller.
    service.ShowNews = [this](const QList<vorelNews>& news) {
        mNews->RemoveAllMessages();
        for (const vorelNews& item : news)
            mNews->AddMessage(item);
    };
    service.Notify = [this](NotificationProvider::NotificationType type, const QString& title, const QString& message) {
        mNotificationProvider->TimedNotify(type, title, message, mQuentaAPI, 30);
    };
    // With create false the result can be null, the case closeProgressWindow tests for, so a
    // caller that merely wants to close or update an open window has to check it.
    service.ProgressWindow = [this](bool create, const QString& title, const QString& message) {
        return GetProgWindow(create, title, message);
    };
    // Asked at each call because the answer changes while the window closes. mClosing is read at
    // that moment too, so it must be set before the first call.
    service.ClosingWaitsForTransfers = [this] { return mClosing->WaitsForTransfers(); };
    // This copies the function held now; replacing the entry in mServices later does not reach the
    // road. An empty entry stays empty, and calling it would throw std::bad_function_call.
    service.InformOnUpdateResult = mServices.InformOnUpdateResult;
    service.KeyboardModifiers = mServices.KeyboardModifiers;
    service.ShowLastingMessage = [this](const QString& title, const QString& message) {
        showLastingMessage(title, message);
    };
    service.RefreshLibrary = [this] { RefreshLibrary(); };
    service.HandleError = errorReport(this);
    service.HandleException = exceptionReport(this);
    service.Guarded = catchAll(this);
    // The ports are moved out, so the local struct is not to be used after this. The member is
    // assigned after the constructor returns; a callback that runs during construction does not
    // find the new object in it.
    mServiceEvents = new ServiceEvents(std::move(service), this);
}

void MainWindow::createProgramTransfer()
{
    ProgramTransfer::Ports transfer;
    transfer.Device = mVorel;
    transfer.Client = mQuentaAPI;
    transfer.Library = mLibrary;
    transfer.LoadButton = mLoadButton;
    transfer.DeleteButton = mDeleteButton;
    transfer.Pack = mPackPanel1;
    transfer.SlotList = mVorelProgramControl1;
    transfer.DeviceLabel = mVorelControlLabel;
    transfer.DialogParent = this;
    // Fetches the tiles anew at each call, so the transfer works on those present then, not on a
    // list taken when it was made.
    transfer.LibraryTiles = [this] { return libraryTiles(); };
    transfer.ClearLibrarySelection = [this] { ClearLibrarySelection(); };
    transfer.LibrarySelectionChanged = [this] { HandleProgramSelectionChange(nullptr, nullptr); };
    transfer.ShowProgramInfo = [this](const QString& text) { mProgInfo->setText(text); };
    transfer.ShowMessage = [this](const QString& title, const QString& message) { showMessage(title, message); };
    transfer.ProgressWindow = [this](bool create, const QString& title, const QString& message) {
        return GetProgWindow(create, title, message);
    };
    // Tells the device connection directly that the device is no longer busy, without an event
    // from the device. The connection is made after the transfer, so this must not be called
    // before createDeviceConnection has set mDevice.
    transfer.DeviceIdle = [this] { mDevice->Vorel_DeviceBusy(mVorel, false); };
    transfer.KeyboardModifiers = mServices.KeyboardModifiers;
    transfer.HandleError = errorReport(this);
    transfer.HandleException = exceptionReport(this);
    mTransfer = new ProgramTransfer(std::move(transfer), mClock, this);
}

void MainWindow::createDeviceConnection()
{
    DeviceConnection::Ports device;
    device.Device = mVorel;
    device.Watcher = mUSBWatcher;
    device.Client = mQuentaAPI;
    device.NoDeviceTimer = mNoVorelFoundTimer;
    device.Label = mVorelControlLabel;
    device.LoadButton = mLoadButton;
    device.DeleteButton = mDeleteButton;
    device.Pack = mPackPanel1;
    device.SlotList = mVorelProgramControl1;
    device.DialogParent = this;
    device.LibrarySelectionChanged = [this] { HandleProgramSelectionChange(nullptr, nullptr); };
    device.ShowMessage = [this](const QString& title, const QString& message) { showMessage(title, message); };
    device.ShowLastingMessage = [this](const QString& title, const QString& message) {
        showLastingMessage(title, message);
    };
    device.ProgressWindow = [this](bool create, const QString& title, const QString& message) {
        return GetProgWindow(create, title, message);
    };
    device.ClearNotifications = [this] { mNotificationProvider->Clear(); };
    // A function rather than a bool, since a value copied here would keep the state from the time
    // of construction.
    device.Closing = [this] { return Closing(); };
    device.CloseWindow = [this] { close(); };
    device.RestoreMenuSelection = [this] { RestoreMenuSelection(); };
    device.SetInformOnUpdateResult = mServices.SetInformOnUpdateResult;
    // Relies on the service events having been made first. It is the same call the sidebar's
    // Update button makes before it starts a check.
    device.GoOnline = [this] { mServiceEvents->SetOfflineMode(false); };
    device.KeyboardModifiers = mServices.KeyboardModifiers;
    device.ChooseFile = mServices.ChooseFile;
    device.HandleException = exceptionReport(this);
    device.Guarded = catchAll(this);
    mDevice = new DeviceConnection(std::move(device), mClock, this);
}

