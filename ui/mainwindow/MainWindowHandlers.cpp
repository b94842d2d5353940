// Handlers of the main window's controls whose work belongs to other subjects
// of the window. Each is connected already (MainWindowControls.cpp) and does
// nothing yet; the subject that fills one moves it into its own
// MainWindow<Subject>.cpp.
#include "MainWindow.h"

#include "DesktopCanvas.h"
#include "LibraryDatabase.h"
#include "RoundButton.h"
#include "VorelHeadlessProgramControl.h"

#include <QPainter>

// ---------------------------------------------------------------- library

bool MainWindow::_menuDecryptDB_Action()
{
    return mLibrary->_menuDecryptDB_Action();
}
bool MainWindow::_menuEncrypt_Action()
{
    return mLibrary->_menuEncrypt_Action();
}

// ---------------------------------------------------------------- program transfer

void MainWindow::PackPanel1_PackDefaultsToVorel(PackPanel*) {}
void MainWindow::VorelProgramControl1_Opening(VorelHeadlessProgramControl* list)
{
    SlotListDesign::Opening(*list);
}
void MainWindow::VorelProgramControl1_ProgSelectionChanged(VorelHeadlessProgramControl*, const VorelProgramPtr&) {}
void MainWindow::VorelProgramControl1_SelectionChanged(VorelHeadlessProgramControl*, qint64) {}
void MainWindow::VorelProgramControl1_ProgFavoriteChanged(VorelHeadlessProgramControl*, const VorelProgramPtr&) {}
bool MainWindow::LoadButton_Pressed(RoundButton*)
{
    return false;
}
void MainWindow::LoadButton_Opening(RoundButton*)
{
    RepositionControls();
}
void MainWindow::LoadButton_PaintBackground(RoundButton*, QPainter&) {}
bool MainWindow::DeleteButton_Pressed(RoundButton*)
{
    return false;
}
void MainWindow::DeleteButton_Opening(RoundButton*) {}
void MainWindow::DeleteButton_PaintBackground(RoundButton*, QPainter&) {}
void MainWindow::Vorel_GotPrograms(kivVorel*, const QList<VorelProgramPtr>&) {}
void MainWindow::Vorel_WriteResult(kivVorel*, const QString&) {}
void MainWindow::Vorel_SendProgress(kivVorel*, double) {}
void MainWindow::Vorel_ProgramWritten(kivVorel*, const VorelProgramPtr&, qint64) {}
void MainWindow::Vorel_ClearedProgram(kivVorel*, qint64) {}
void MainWindow::Vorel_Progress(kivVorel*, const QString&, double) {}
void MainWindow::Vorel_ClearedProgramRuntimes(kivVorel*) {}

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
void MainWindow::Vorel_PeriodicAction(kivVorel*) {}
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
