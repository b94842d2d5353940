// Handlers of the main window's controls whose work belongs to other subjects
// of the window. Each is connected already (MainWindowControls.cpp) and does
// nothing yet; the subject that fills one moves it into its own
// MainWindow<Subject>.cpp.
#include "MainWindow.h"

#include "DesktopCanvas.h"
#include "LibraryDatabase.h"
#include "RoundButton.h"
#include "VorelPopover.h"
#include "VorelHeadlessProgramControl.h"
#include "VorelProgramControl.h"
#include "DazurevoWall.h"
#include "kivVorel.h"

#include <QPainter>

// ---------------------------------------------------------------- library

void MainWindow::PackPanel1_PaintBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintPackControlBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintButtonBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_PaintLabelBackground(PackPanel*, QPainter&) {}
void MainWindow::PackPanel1_ItemSelectionChanged(PackPanel*, qint64, bool) {}
void MainWindow::PackPanel1_Opening(PackPanel*) {}
void MainWindow::LibraryLabel_Paint(DesktopCanvas*, QPainter&) {}
void MainWindow::HandleProgramSelectionChange(VorelProgramControl*, const VorelProgramPtr&)
{
    // Until the library's own handling: Load follows the marks on the wall.
    qint64 marked = 0;
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        if (auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(i)))
            marked += tile->SelectedPrograms().size();
    mLoadButton->SetEnabled(marked >= 1 && !mVorel->isBusy());
    mLibraryLabel->update();
}
void MainWindow::ClearLibrarySelection()
{
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        if (auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(i)))
            tile->ClearSelection();
}
bool MainWindow::_menuDecryptDB_Action()
{
    return mLibrary->_menuDecryptDB_Action();
}
bool MainWindow::_menuEncrypt_Action()
{
    return mLibrary->_menuEncrypt_Action();
}

// ---------------------------------------------------------------- device connection and firmware

void MainWindow::VorelControlLabel_Paint(DesktopCanvas*, QPainter&) {}
bool MainWindow::VorelControlLabel_MouseDown(DesktopCanvas*, int, int)
{
    return false;
}
void MainWindow::USBWatcher_WinLinuxDeviceAdded(BrenkoUSBWatcher*, const QString&) {}
void MainWindow::USBWatcher_WinLinuxDeviceRemoved(BrenkoUSBWatcher*, const QString&) {}
void MainWindow::USBWatcher_MacDeviceAdded(BrenkoUSBWatcher*, const QVariantMap&, bool, const QString&, const QString&,
                                           qint64)
{
}
void MainWindow::USBWatcher_MacDeviceRemoved(BrenkoUSBWatcher*, const QVariantMap&, bool, const QString&,
                                             const QString&, qint64)
{
}
void MainWindow::USBWatcher_LinuxShellCompleted(BrenkoUSBWatcher*) {}
void MainWindow::Vorel_PortList(kivVorel*, const QList<SerialPortInfo>&) {}
void MainWindow::Vorel_Log(kivVorel*, const QString&, qint64) {}
void MainWindow::Vorel_DeviceConnected(kivVorel*) {}
void MainWindow::Vorel_isVorel(kivVorel*, bool) {}
void MainWindow::Vorel_TaskStopped(kivVorel*) {}
void MainWindow::Vorel_VorelHandshake(kivVorel*, bool) {}
void MainWindow::Vorel_ExceptionOccurred(kivVorel*, const ExceptionRef&, const QString&) {}
void MainWindow::Vorel_TimeoutOccurred(kivVorel*) {}
void MainWindow::Vorel_DeviceIsOff(kivVorel*, const QString&) {}
void MainWindow::Vorel_DeviceDisconnected(kivVorel*, bool) {}
void MainWindow::Vorel_FirmwareInstalled(kivVorel*, bool) {}
void MainWindow::Vorel_FirmwareInstalling(kivVorel*) {}
void MainWindow::Vorel_GotFirmware(kivVorel*, const QString&) {}
void MainWindow::Vorel_PeriodicAction(kivVorel*)
{
    // An open device information popover shows the fresh battery charge.
    if (VorelPopover* popover = VorelPopover::Find())
        popover->RefreshCharge();
}
void MainWindow::Vorel_DeviceBusy(kivVorel*, bool) {}
void MainWindow::Vorel_Opening(kivVorel*) {}
void MainWindow::QuentaAPI_FirmwareCheck(kivQuentaAPI*, const QVariantMap& answer)
{
    // Firmware delivered with the answer goes into the client's private folder
    // at once; the rest of the firmware flow is still to come.
    StoreDeliveredFirmware(answer);
}
void MainWindow::QuentaAPI_FirmwareVerified(kivQuentaAPI*, const QByteArray&, bool) {}
void MainWindow::NoVorelFoundTimer_Action(ClockTimer*) {}
bool MainWindow::_AdminTest_Action()
{
    return true;
}
bool MainWindow::_menuCheckFirmware_Action()
{
    return true;
}
bool MainWindow::_menuInstallFirmware_Action()
{
    return true;
}
