// Handlers of the main window's controls whose work belongs to other subjects
// of the window. Each is connected already (MainWindowControls.cpp) and does
// nothing yet; the subject that fills one moves it into its own
// MainWindow<Subject>.cpp.
#include "MainWindow.h"

#include "ColorGroup.h"
#include "DesktopCanvas.h"
#include "LibraryDatabase.h"
#include "RoundButton.h"
#include "VorelHeadlessProgramControl.h"

#include <QPainter>

// ---------------------------------------------------------------- sidebar

void MainWindow::BackgroundCanvas_Paint(DesktopCanvas* canvas, QPainter& g)
{
    // Until the sidebar painter: a plain background of the appearance.
    static const ColorGroup background(QColor(0xF2, 0xF2, 0xF4), QColor(0x23, 0x1F, 0x2B));
    g.fillRect(canvas->rect(), background.resolve());
}

void MainWindow::BackgroundCanvas_MouseMove(DesktopCanvas*, int, int) {}
void MainWindow::BackgroundCanvas_MouseUp(DesktopCanvas*, int, int) {}
void MainWindow::BackgroundCanvas_MouseExit(DesktopCanvas*) {}
bool MainWindow::BackgroundCanvas_MouseDown(DesktopCanvas*, int, int)
{
    return false;
}
void MainWindow::BackgroundCanvas_Opening(DesktopCanvas*) {}
void MainWindow::RefreshBackground()
{
    mBackgroundCanvas->update();
}
void MainWindow::RenderIcons()
{
    // Until the sidebar's icons: the library is read at once.
    LoadDBData();
}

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

// ---------------------------------------------------------------- web-service events

void MainWindow::QuentaAPI_CurlDebug(kivQuentaAPI*, const CurlServerTransferPtr&, const QString&, const QString&) {}
void MainWindow::QuentaAPI_Error(kivQuentaAPI*, const CurlServerTransferPtr&, const RuntimeException&) {}
void MainWindow::QuentaAPI_TransferFinished(kivQuentaAPI*, const CurlServerTransferPtr&, int, int) {}
void MainWindow::QuentaAPI_AddedTransfer(kivQuentaAPI*, const CurlServerTransferPtr&) {}
bool MainWindow::QuentaAPI_CurlProgress(kivQuentaAPI*, const CurlServerTransferPtr&, qint64, qint64, qint64, qint64,
                                        double)
{
    return false;
}
void MainWindow::QuentaAPI_DatabaseVersion(kivQuentaAPI*, const QJsonObject&) {}
void MainWindow::QuentaAPI_GotNews(kivQuentaAPI*, const QList<vorelNews>&) {}
void MainWindow::QuentaAPI_NewDatabaseContent(kivQuentaAPI*, const QJsonValue&) {}
void MainWindow::QuentaAPI_TransfersFinished(kivQuentaAPI*) {}
void MainWindow::QuentaAPI_SentRuntimes(kivQuentaAPI*) {}
void MainWindow::QuentaAPI_SentLog(kivQuentaAPI*) {}
void MainWindow::QuentaAPI_ExceptionOccurred(kivQuentaAPI*, const RuntimeException&, const QString&) {}
void MainWindow::QuentaAPI_TranslatedCategories(kivQuentaAPI*, qint64, const QJsonValue&) {}
void MainWindow::QuentaAPI_TranslatedNews(kivQuentaAPI*, qint64, const QJsonValue&) {}
void MainWindow::QuentaAPI_TranslatedPrograms(kivQuentaAPI*, qint64, const QJsonValue&) {}
void MainWindow::CSVParser1_newLine(CSVParser*, int, QList<QByteArray>&) {}
void MainWindow::CSVParser1_ParseFinished(CSVParser*) {}
void MainWindow::CSVParser1_csvError(CSVParser*, int, int, const QString&) {}
bool MainWindow::_menuAdminLoadDB_Action()
{
    return true;
}
bool MainWindow::_menuFileSendLog_Action()
{
    return true;
}
