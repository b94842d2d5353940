#pragma once
// The device's connection: the USB watcher's reports become candidate serial
// ports, which are handed one at a time to the device object; its
// connection, identification and status events decide whether the device is
// accepted, set aside, asked about or forgotten, and the no-device timer
// ends a search that found nothing. Also the device heading, the battery's
// log lines, and the firmware: the check with the web service, the offer and
// its second confirmation, the download, the installation from a file the
// user picks, and the installation's progress and result.
//
// The object connects itself to the device object, the USB watcher, the
// no-device timer, the device heading and the client's firmware answers when
// it is made, and keeps the handlers' names (Vorel_DeviceConnected,
// USBWatcher_MacDeviceAdded, QuentaAPI_FirmwareCheck, ...). The window keeps
// the controls and their layout; what the connection needs of the window
// comes through its Ports.
//
// Main thread only.
#include "platform/RuntimeException.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>

class BrenkoUSBWatcher;
class ClockTimer;
class Clock;
class DesktopCanvas;
class PackPanel;
class QPainter;
class QWidget;
class RoundButton;
class VorelHeadlessProgramControl;
class VorelMessage;
class VorelPopover;
class VorelProgress;
class kivQuentaAPI;
class kivVorel;
struct SerialPortInfo;

class DeviceConnection : public QObject {
    Q_OBJECT
public:
    struct Ports {
        kivVorel* Device = nullptr;
        BrenkoUSBWatcher* Watcher = nullptr;
        // Checks and downloads the firmware.
        kivQuentaAPI* Client = nullptr;
        // Ends a search that found nothing (single shot).
        ClockTimer* NoDeviceTimer = nullptr;
        // The device heading above the device program list.
        DesktopCanvas* Label = nullptr;
        // The transfer buttons and the device program list, which follow
        // the device's state.
        RoundButton* LoadButton = nullptr;
        RoundButton* DeleteButton = nullptr;
        PackPanel* Pack = nullptr;
        VorelHeadlessProgramControl* SlotList = nullptr;
        // The window the device's questions and notices stand over.
        QWidget* DialogParent = nullptr;
        // The Load button and the library heading follow the marked programs.
        std::function<void()> LibrarySelectionChanged;
        std::function<void(const QString& title, const QString& message)> ShowMessage;
        // A notice only the user closes.
        std::function<void(const QString& title, const QString& message)> ShowLastingMessage;
        // The open progress window, or with create a new one.
        std::function<VorelProgress*(bool create, const QString& title, const QString& message)> ProgressWindow;
        // The window's notifications go (a device was accepted).
        std::function<void()> ClearNotifications;
        // A close of the window has been asked for.
        std::function<bool()> Closing;
        // Closes the window, as the user does.
        std::function<void()> CloseWindow;
        // The sidebar selection goes back to what it was before the last press.
        std::function<void()> RestoreMenuSelection;
        // The application's flag that the outcome of the request just
        // started is shown to the user.
        std::function<void(bool inform)> SetInformOnUpdateResult;
        // Offline work ends.
        std::function<void()> GoOnline;
        std::function<Qt::KeyboardModifiers()> KeyboardModifiers;
        // The open-file dialog for files of a MIME type; "" when cancelled.
        // Without one, a file dialog of its own.
        std::function<QString(QWidget* parent, const QString& mimeType)> ChooseFile;
        std::function<void(const std::exception& error, const QString& where)> HandleException;
        // The window's catch-all for deferred calls.
        std::function<void(const std::function<void()>& fn)> Guarded;
    };

    DeviceConnection(Ports ports, Clock& clock, QObject* parent = nullptr);

    // ---- the device search as it stands --------------------------------------
    // Serial numbers (or location ids) of matching USB devices seen,
    // candidate port names (first one first), port names tried in vain
    // during this search, and the last exception the device worker reported.
    struct Search {
        QStringList PossibleMacPorts;
        QStringList PossiblePorts;
        QStringList UnsuccesfulPortnames;
        ExceptionRef LastVorelException;
    };
    Search SearchState() const;
    // Candidates as the USB watcher and the port list leave them.
    void SetPossibleMacPorts(const QStringList& ids) { PossibleMacPorts = ids; }
    void SetPossiblePorts(const QStringList& ports) { PossiblePorts = ports; }
    // Between the start and the end of a firmware installation.
    bool FirmwareInstalling() const { return mFirmwareInstalling; }

    // ---- discovery and connection ---------------------------------------------
    void USBWatcher_WinLinuxDeviceAdded(BrenkoUSBWatcher* watcher, const QString& name);
    void USBWatcher_WinLinuxDeviceRemoved(BrenkoUSBWatcher* watcher, const QString& name);
    void USBWatcher_MacDeviceAdded(BrenkoUSBWatcher* watcher, const QVariantMap& properties, bool newDevice,
                                   const QString& className, const QString& deviceName, qint64 deviceHandle);
    void USBWatcher_MacDeviceRemoved(BrenkoUSBWatcher* watcher, const QVariantMap& properties, bool newDevice,
                                     const QString& className, const QString& deviceName, qint64 deviceHandle);
    void USBWatcher_LinuxShellCompleted(BrenkoUSBWatcher* watcher);
    void Vorel_PortList(kivVorel* device, const QList<SerialPortInfo>& ports);
    void Vorel_Log(kivVorel* device, const QString& text, qint64 level);
    void Vorel_DeviceConnected(kivVorel* device);
    void Vorel_ExceptionOccurred(kivVorel* device, const ExceptionRef& error, const QString& where);
    void Vorel_TimeoutOccurred(kivVorel* device);
    void Vorel_TaskStopped(kivVorel* device);
    void Vorel_ConnectionLost(kivVorel* device);
    void Vorel_NotIdentified(kivVorel* device);
    void Vorel_Opening(kivVorel* device);
    void NoVorelFoundTimer_Action(ClockTimer* timer);
    // Deferred calls of the connection road.
    void DelayedPortlist();
    void TryConnection();
    void CheckVorelDisconnection();

    // ---- identification and status ---------------------------------------------
    void Vorel_GotFirmware(kivVorel* device, const QString& version);
    void Vorel_VorelHandshake(kivVorel* device, bool passed);
    void Vorel_isVorel(kivVorel* device, bool identified);
    void Vorel_DeviceBusy(kivVorel* device, bool busy);
    void Vorel_DeviceIsOff(kivVorel* device, const QString& where);
    void Vorel_DeviceDisconnected(kivVorel* device, bool expected);
    void Vorel_PeriodicAction(kivVorel* device);
    // The open device popover, the last one met; nullptr when none is open.
    VorelPopover* getVorelPopover() const;

    // ---- the device heading --------------------------------------------------------
    void VorelControlLabel_Paint(DesktopCanvas* canvas, QPainter& g);
    bool VorelControlLabel_MouseDown(DesktopCanvas* canvas, int x, int y);

    // ---- firmware --------------------------------------------------------------------
    bool _menuCheckFirmware_Action();
    bool _menuInstallFirmware_Action();
    bool AdminTest_Action();
    void QuentaAPI_FirmwareCheck(kivQuentaAPI* client, const QVariantMap& answer);
    void QuentaAPI_FirmwareVerified(kivQuentaAPI* client, const QByteArray& image, bool verified);
    void Vorel_FirmwareInstalled(kivVorel* device, bool success);
    void Vorel_FirmwareInstalling(kivVorel* device);
    // The offer's second confirmation, the installation from an answer, and
    // the installation from a file the user picks.
    void HandleFirmwareSecurityQ(const QVariantMap& answer);
    // Whether a notice is the offer of new firmware or its confirmation.
    static bool isFirmwareOffer(const VorelMessage& notice);
    void HandleFirmwareInstall(const QVariantMap& answer);
    void InstallFirmwareManually();
    // Firmware that came with a check answer ("firmwarename", "firmwaredata"),
    // stored in the web-service client's private folder: the firmware file,
    // "" when the answer carries none. Throws when it cannot be stored.
    QString StoreDeliveredFirmware(const QVariantMap& answer);

private:
    void connectDevice();
    void connectWatcherAndControls();
    bool deviceReady();
    void restartNoVorelFoundTimer();
    void setTransferButtonsEnabled(bool enabled);
    void setPortAside();
    // Hands the image to the device when it is ready, and for firmware the
    // service offered only to the device of that serial number; otherwise
    // the no-device message and false.
    bool installFirmwareImage(const QByteArray& image, const std::optional<QString>& offeredFor);
    void showDeviceMessage(const QString& title, const QString& message);

    Ports mPorts;
    Clock& mClock;
    kivVorel* mVorel;
    ClockTimer* mNoVorelFoundTimer;
    QStringList PossibleMacPorts;
    QStringList PossiblePorts;
    QStringList UnsuccesfulPortnames;
    ExceptionRef LastVorelException;
    // The serial number of the device a running firmware download is for.
    QString mFirmwareDownloadSerial;
    bool mFirmwareInstalling = false;
};
