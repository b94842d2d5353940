// Finding, opening and identifying the device: the USB watcher's reports
// become candidate serial ports, which are handed one at a time to the device
// object; its connection, identification and status events decide whether
// the device is accepted, set aside, asked about or forgotten.
#include "ui/mainwindow/MainWindow.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"

#include "core/AppProperties.h"
#include "device/link/BrenkoUSBWatcher.h"
#include "platform/ClockTimer.h"
#include "core/DazurevoSettings.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/dialogs/MessageWindows.h"
#include "ui/windows/VorelPopover.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "platform/WindowRegistry.h"
#include "ui/controls/RoundButton.h"
#include "platform/SerialConnection.h"
#include "platform/SerialPortEnumerator.h"
#include "platform/UsbIds.h"
#include "ui/web/VorelNotifier.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDeviceConsole, "kivvorel.mainwindow.device")

namespace {

using namespace std::chrono_literals;

const QString kOrigin = QStringLiteral("kiv vorel");

QString locale()
{
    return AppProperties::UserLocale().identifier();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The properties of a watcher report that the window reads.
struct UsbDevice {
    qint64 vendor, product, address, location;
    QString serial;

    explicit UsbDevice(const QVariantMap& p)
        : vendor(p.value(QStringLiteral("idVendor")).toLongLong()),
          product(p.value(QStringLiteral("idProduct")).toLongLong()),
          address(p.value(QStringLiteral("USB Address")).toLongLong()),
          location(p.value(QStringLiteral("locationID")).toLongLong()),
          serial(p.value(QStringLiteral("USB Serial Number")).toString())
    {
    }
    bool isVorel() const { return vendor == UsbIds::VorelVendor && product == UsbIds::VorelProduct; }
    static QString hex(qint64 value) { return QString::number(value, 16).toUpper(); }
    QString id() const { return serial.isEmpty() ? hex(location) : serial; }
    QString ids() const
    {
        return hex(vendor) + u'/' + hex(product) + QStringLiteral(" USB: ") + QString::number(address) +
               QStringLiteral(" Ser: ") + serial;
    }
};

// Where a port name stands in a list, letter case ignored; from the last
// entry backwards with fromLast. -1 when it is not there.
qsizetype indexOfPort(const QStringList& list, const QString& port, bool fromLast = false)
{
    for (qsizetype n = 0; n < list.size(); ++n) {
        const qsizetype i = fromLast ? list.size() - 1 - n : n;
        if (list.at(i).compare(port, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Firmware older than version 2 is not served; an unknown version is not old.
bool firmwareTooOld(const QString& version)
{
    return !version.isEmpty() && version.toDouble() < 2;
}

} // namespace

void MainWindow::restartNoVorelFoundTimer()
{
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Off);
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Single);
}

// ---------------------------------------------------------------- discovery and connection

void MainWindow::USBWatcher_MacDeviceAdded(BrenkoUSBWatcher*, const QVariantMap& properties, bool, const QString&,
                                           const QString&, qint64)
{
    const UsbDevice usb(properties);
    const QString origin = QStringLiteral("MainWindow.USBWatcher.MacDeviceAdded");
    if (!usb.isVorel()) {
        LogWindow::Log(QStringLiteral("unmatching serial port found with IDs ") + usb.ids(), origin,
                       UsbDevice::hex(usb.location), QVLog::Debug);
        return;
    }
    qCDebug(lcDeviceConsole) << "Port found";
    // A working device keeps its connection: the no-device countdown starts
    // only while nothing is identified.
    if (!(mVorel->TaskRunning() && mVorel->isVorel()))
        restartNoVorelFoundTimer();
    if (!mVorel->TaskRunning()) {
        qCDebug(lcDeviceConsole) << "Starting thread";
        mVorel->Start();
    }
    const QString id = usb.id();
    if (!PossibleMacPorts.contains(id, Qt::CaseInsensitive)) {
        qCDebug(lcDeviceConsole).noquote() << "Possible port added: " + id;
        PossibleMacPorts << id;
    }
    if (!mVorel->InstrumentIsConnected())
        mClock.callLater(1000ms, this, [this] { Guarded([this] { DelayedPortlist(); }); });
    else
        qCDebug(lcDeviceConsole) << "Instrument already connected";
    LogWindow::Log(QStringLiteral("possible vorel port found with IDs ") + usb.ids(), origin,
                   UsbDevice::hex(usb.location), QVLog::Debug);
}

void MainWindow::DelayedPortlist()
{
    if (mVorel->GettingPortList())
        return;
    qCDebug(lcDeviceConsole) << "Getting port list";
    mVorel->GetPortList();
}

void MainWindow::Vorel_PortList(kivVorel*, const QList<SerialPortInfo>& ports)
{
    // A notice about a missing or lost device is out of date now (but for
    // one the user has to close).
    const QString locale = ::locale();
    const QString noDevice = LocalizedStrings::kcap_NoVorelConnected(locale);
    const QString lost = LocalizedStrings::kcap_voreldisconnected(locale);
    const QList<QObject*> windows = WindowRegistry::Windows();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        auto* notice = qobject_cast<VorelMessage*>(*it);
        if (notice && !notice->UserCloses && (notice->Title().compare(noDevice, Qt::CaseInsensitive) == 0 ||
                       notice->Title().compare(lost, Qt::CaseInsensitive) == 0)) {
            notice->close();
            break;
        }
    }
    LastVorelException.reset();
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Off);
    qCDebug(lcDeviceConsole) << "PortList running";

    if (PossiblePorts.isEmpty())
        for (const SerialPortInfo& port : ports)
            for (const QString& id : std::as_const(PossibleMacPorts))
                if (port.name.contains(id, Qt::CaseInsensitive))
                    PossiblePorts << port.name;
    if (!PossiblePorts.isEmpty())
        TryConnection();
}

void MainWindow::TryConnection()
{
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Single);
    if (!mVorel->TaskRunning())
        mVorel->Start();
    const QString name = PossiblePorts.first();
    LogWindow::Log(QStringLiteral("Trying connection to ") + name, kOrigin, QStringLiteral("MainWindow.TryConnection"),
                   QVLog::Debug);
    mVorel->SetDevice(SerialPortEnumerator::find(name), true);
}

void MainWindow::Vorel_DeviceConnected(kivVorel*)
{
    LogWindow::Log(QStringLiteral("serial connected"), kOrigin, mVorel->PortName(), QVLog::Success);
    mVorelProgramControl1->setEnabled(true);
    mVorelControlLabel->update();
}

void MainWindow::Vorel_Log(kivVorel*, const QString& text, qint64 level)
{
    if (text.startsWith(QLatin1String("UserinterfaceUpdate"), Qt::CaseInsensitive))
        return;
    LogWindow::Log(text, kOrigin, mVorel->PortName(), QVLog::LogLevel(level));
}

void MainWindow::Vorel_ExceptionOccurred(kivVorel*, const ExceptionRef& error, const QString& where)
{
    QString message = QStringLiteral("Exception: ") + QString::number(error->errorNumber()) +
                      QStringLiteral(" of type ") + error->className();
    if (!error->message().isEmpty())
        message += QStringLiteral(": ") + error->message();
    LogWindow::Log(message, kOrigin, where, QVLog::Failure);

    // Opening the port was refused (held elsewhere): that candidate is done.
    if (dynamic_cast<const IOException*>(error.get()) && error->errorNumber() == 100) {
        if (!PossiblePorts.isEmpty())
            PossiblePorts.removeFirst();
        mVorel->Stop();
    }
    LastVorelException = error;
    try {
        mVorel->setBusy(false);
    } catch (...) {
    }
}

void MainWindow::Vorel_TimeoutOccurred(kivVorel*)
{
    const QString port = mVorel->PortName();
    LogWindow::Log(QStringLiteral("timeout"), kOrigin, port, QVLog::Failure);
    // An identified device keeps its port: the restart connects to it again.
    if (!mVorel->isVorel()) {
        const qsizetype at = indexOfPort(PossiblePorts, port);
        if (at >= 0)
            PossiblePorts.removeAt(at);
        UnsuccesfulPortnames << port;
    }
    mVorel->Stop();
}

void MainWindow::Vorel_TaskStopped(kivVorel*)
{
    LogWindow::Log(QStringLiteral("task stopped"), kOrigin, mVorel->PortName(), QVLog::Warning);
    mFirmwareInstalling = false;
    if (Closing())
        return;
    if (!PossiblePorts.isEmpty()) {
        restartNoVorelFoundTimer();
        mVorel->Start();
        mVorel->GetPortList();
        return;
    }
    mVorelProgramControl1->ClearPrograms();
    PossiblePorts.clear();
    UnsuccesfulPortnames.clear();
}

void MainWindow::NoVorelFoundTimer_Action(ClockTimer*)
{
    qCDebug(lcDeviceConsole) << "No vorel found timer firing";
    if (mVorel->TaskRunning())
        mVorel->Stop();
    mVorelProgramControl1->ClearPrograms();
    PossiblePorts.clear();
    UnsuccesfulPortnames.clear();
    if (!LastVorelException)
        return;
    const ExceptionRef error = std::exchange(LastVorelException, nullptr);
    if (!(dynamic_cast<const IOException*>(error.get()) && error->errorNumber() == 100))
        return;
    // A refusal for want of permission is told as such; any other refusal
    // means the port is held elsewhere.
    const auto* refused = dynamic_cast<const SerialOpenRefused*>(error.get());
    const bool notPermitted = refused && refused->reason() == SerialOpenRefused::Reason::NotPermitted;
    const QString advice = notPermitted ? LocalizedStrings::ktxt_serialnotpermitted(::locale())
                                        : LocalizedStrings::ktxt_serialinuse(::locale());
    new VorelMessage(error->className() + u' ' + QString::number(error->errorNumber()),
                     error->message() + u'\n' + advice, this, true);
}

void MainWindow::USBWatcher_MacDeviceRemoved(BrenkoUSBWatcher*, const QVariantMap& properties, bool, const QString&,
                                             const QString&, qint64)
{
    const UsbDevice usb(properties);
    if (!usb.isVorel())
        return;
    LogWindow::Log(QStringLiteral("possible vorel port removal with IDs ") + usb.ids(),
                   QStringLiteral("MainWindow.USBWatcher.MacDeviceRemoved"), UsbDevice::hex(usb.location),
                   QVLog::Warning);
    if (mVorel->TaskRunning() && mVorel->isVorel())
        mClock.callLater(50ms, this, [this] { Guarded([this] { CheckVorelDisconnection(); }); });
}

void MainWindow::CheckVorelDisconnection()
{
    if (!(mVorel->TaskRunning() && mVorel->isVorel() && !mVorel->hasCTS()))
        return;
    PossiblePorts.clear();
    UnsuccesfulPortnames.clear();
    LogWindow::Log(LocalizedStrings::kcap_voreldisconnected(QString()), kOrigin, mVorel->PortName(), QVLog::Failure);
    mVorel->Stop();
}

// The device could not be written to any more: it is given up like an
// unplugged one (no reconnection on this port until it is plugged in
// again), and the user is told.
void MainWindow::Vorel_ConnectionLost(kivVorel*)
{
    PossiblePorts.clear();
    UnsuccesfulPortnames.clear();
    LogWindow::Log(LocalizedStrings::kcap_voreldisconnected(QString()), kOrigin, mVorel->PortName(), QVLog::Failure);
    mVorel->Stop();
    // The worker's end closes the messages of the device; this one tells of
    // that end and stays until the user closes it or a port list makes it
    // out of date.
    const QString locale = ::locale();
    auto* notice = new VorelMessage(LocalizedStrings::kcap_voreldisconnected(locale),
                                    LocalizedStrings::ktxt_NoVorelConnected(locale), this, true);
    notice->DontAutoClose = true;
}

// A device answered but named no readable firmware version: it stays
// unidentified (its port is set aside by the failed handshake), and the user
// learns why nothing shows. The disconnection that follows leaves the
// message open: only the user closes it.
void MainWindow::Vorel_NotIdentified(kivVorel*)
{
    LogWindow::Log(QStringLiteral("device not identified: unreadable firmware version"), kOrigin, mVorel->PortName(),
                   QVLog::Failure);
    const QString locale = ::locale();
    showLastingMessage(LocalizedStrings::kcap_NoVorelConnected(locale), LocalizedStrings::ktxt_NoVorelConnected(locale));
}

void MainWindow::USBWatcher_WinLinuxDeviceAdded(BrenkoUSBWatcher*, const QString&) {}

void MainWindow::USBWatcher_WinLinuxDeviceRemoved(BrenkoUSBWatcher*, const QString& name)
{
    LogWindow::Log(QStringLiteral("Device removed"), QStringLiteral("USB Watcher"), name, QVLog::Warning);
}

void MainWindow::USBWatcher_LinuxShellCompleted(BrenkoUSBWatcher*)
{
    LogWindow::Log(QStringLiteral("Watcher shell completed"), QStringLiteral("USB Watcher"), QString(), QVLog::Debug);
}

void MainWindow::Vorel_Opening(kivVorel*) {}

// ---------------------------------------------------------------- identification and status

void MainWindow::setTransferButtonsEnabled(bool enabled)
{
    mLoadButton->SetEnabled(enabled);
    mDeleteButton->SetEnabled(enabled);
    mPackPanel1->PackButton()->SetEnabled(enabled);
}

// The port of the device object is no candidate any more this search.
void MainWindow::setPortAside()
{
    const QString port = mVorel->PortName();
    const qsizetype at = indexOfPort(PossiblePorts, port);
    if (at >= 0)
        PossiblePorts.removeAt(at);
    UnsuccesfulPortnames << port;
    mVorel->Stop();
}

void MainWindow::Vorel_GotFirmware(kivVorel*, const QString& version)
{
    LogWindow::Log(version, kOrigin, QStringLiteral("MainWindow.Vorel.GotFirmware"), QVLog::Debug);
    if (firmwareTooOld(version))
        setPortAside();
    else if (!version.isEmpty())
        mQuentaAPI->CheckFirmware(version, QString(), false);
}

void MainWindow::Vorel_VorelHandshake(kivVorel*, bool passed)
{
    LogWindow::Log(QStringLiteral("handshake: ") + boolText(passed), kOrigin, mVorel->PortName(),
                   passed ? QVLog::Success : QVLog::Warning);
    if (!passed) {
        setPortAside();
        return;
    }
    AppProperties::Prefs().Set(Pref::VorelPort, mVorel->PortName());
    mNotificationProvider->Clear();
}

void MainWindow::Vorel_isVorel(kivVorel*, bool identified)
{
    const QString port = mVorel->PortName();
    qCDebug(lcDeviceConsole).noquote() << "is vorel: " + boolText(identified) + u' ' + port;
    LogWindow::Log(QStringLiteral("is vorel: ") + boolText(identified), kOrigin, port,
                   identified ? QVLog::Success : QVLog::Warning);
    mLoadButton->SetMode(RoundButton::ModeButton);
    mPackPanel1->PackButton()->SetMode(RoundButton::ModeButton);
    mDeleteButton->SetMode(RoundButton::ModeButton);

    if (!identified) {
        setTransferButtonsEnabled(false);
        if (indexOfPort(UnsuccesfulPortnames, port) < 0)
            UnsuccesfulPortnames << port;
        const qsizetype at = indexOfPort(PossiblePorts, port, true);
        if (at >= 0)
            PossiblePorts.removeAt(at);
        mVorel->Stop();
        mVorelControlLabel->update();
        return;
    }

    PossiblePorts = QStringList{port};
    LastVorelException.reset();
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Off);
    const QString version = mVorel->FirmwareVersion();
    LogWindow::Log(QStringLiteral("vorel connected with firmware ") + version, kOrigin, port, QVLog::Success);
    LogWindow::Log(QStringLiteral("Hardware Version"), kOrigin, mVorel->HardwareVersion(), QVLog::Debug);
    if (firmwareTooOld(version)) {
        LogWindow::Log(QStringLiteral("Firmware version check failed ") + version, kOrigin, port, QVLog::Success);
        setPortAside();
    }
    // The messages about a missing device go; an offer of new firmware
    // stays: the silent check's answer can come before the identification.
    VorelMessage::CloseMessages(&MainWindow::isFirmwareOffer);
    mVorelControlLabel->update();
}

void MainWindow::Vorel_DeviceBusy(kivVorel*, bool busy)
{
    qCDebug(lcDeviceConsole).noquote() << "Busy: " + boolText(busy);
    // From the start to the end of a firmware installation nothing may be
    // written: the device reboots after it.
    if (busy || mFirmwareInstalling) {
        mDeleteButton->SetEnabled(false);
        mPackPanel1->PackButton()->SetEnabled(false);
        mLoadButton->SetEnabled(false);
        return;
    }
    HandleProgramSelectionChange(nullptr, nullptr);
    mPackPanel1->PackButton()->SetEnabled(true);
    mDeleteButton->SetEnabled(!mVorelProgramControl1->SelectedPrograms().isEmpty());
}

void MainWindow::Vorel_DeviceIsOff(kivVorel*, const QString&)
{
    LogWindow::Log(QStringLiteral("device is switched off"), kOrigin, mVorel->PortName(), QVLog::Failure);
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Off);
    const QString locale = ::locale();
    const QString title = LocalizedStrings::kcap_deviceOff(locale);
    const QList<QObject*> windows = WindowRegistry::Windows();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if (auto* question = qobject_cast<VorelMessageDialog*>(*it);
            question && question->Title().compare(title, Qt::CaseInsensitive) == 0)
            return;

    const QString retry = LocalizedStrings::kcap_Retry(locale);
    const QString quit = LocalizedStrings::kcap_quit(locale);
    const QPointer<MainWindow> self = this;
    const QString answer =
        VorelMessage::RunModal(title, LocalizedStrings::ktxt_deviceOff(locale), this, {retry, quit});
    if (!self)
        return;
    if (answer == retry) {
        mVorel->Retry = true;
        return;
    }
    mVorel->Stop();
    // Only Quit quits; a question closed without an answer (the device was
    // unplugged meanwhile) leaves the window open.
    if (answer == quit)
        close();
}

void MainWindow::Vorel_DeviceDisconnected(kivVorel*, bool expected)
{
    if (QThread::currentThread() != thread()) {
        mVorel->AddUserInterfaceUpdate(DeviceUpdates::DeviceDisconnected{expected});
        return;
    }
    mLoadButton->SetEnabled(false);
    mLoadButton->SetMode(RoundButton::ModeButton);
    mDeleteButton->SetEnabled(false);
    mPackPanel1->PackButton()->SetEnabled(false);
    mPackPanel1->PackButton()->SetMode(RoundButton::ModeButton);
    MessageWindows::CloseOnDisconnection();
    if (expected)
        LogWindow::Log(QStringLiteral("Device disconnected"), kOrigin, mVorel->PortName(), QVLog::Debug);
    else
        LogWindow::Log(QStringLiteral("Device disconnected unexpectedly"), kOrigin, mVorel->PortName(),
                       QVLog::Failure);
    mVorelProgramControl1->ClearPrograms();
    mVorelControlLabel->update();
}

VorelPopover* MainWindow::getVorelPopover() const
{
    return VorelPopover::Find();
}

void MainWindow::Vorel_PeriodicAction(kivVorel*)
{
    const qint64 milliVolts = mVorel->BatteryMV();
    LogWindow::Log(QStringLiteral("Battery Voltage"), kOrigin, QString::number(milliVolts) + QStringLiteral(" mV"),
                   QVLog::Debug);
    // An open device information window shows the fresh charge.
    if (VorelPopover* popover = getVorelPopover())
        popover->RefreshCharge();
    const qint64 charge = mVorel->BatteryChargePercent();
    if (charge < 0)
        return;
    LogWindow::Log(QStringLiteral("Battery Charge"), kOrigin, QString::number(charge) + u'%', QVLog::Debug);
    LogWindow::Log(QStringLiteral("Battery Amperage"), kOrigin, QString::number(mVorel->BatteryMA()) + QStringLiteral(" mA, "),
                   QVLog::Debug);
}

bool MainWindow::AdminTest_Action()
{
    mVorel->setBacklightBrightness(1);
    return true;
}
