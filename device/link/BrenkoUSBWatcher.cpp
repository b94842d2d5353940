/*
 * Turns three sources of device news into signals: the USB backend, lines of shell output, and a
 * timer that polls the serial ports. BrenkoMacUSBNotification owns the backend and passes its
 * events to the watcher, which emits them as the MacDevice signals; shell lines and the timer end
 * in the WinLinuxDevice signals. Init() creates the backend wrapper once. STartLinuxWatch()
 * follows one port until it disappears, after which the timer stops and Init() is called.
 */
#include "device/link/BrenkoUSBWatcher.h"

#include "core/LogWindow.h"
#include "platform/SerialPortEnumerator.h"
#include "platform/UsbIds.h"

namespace {

std::function<std::unique_ptr<UsbEventSource>()>& sourceFactory()
{
    // Empty until SetEventSourceFactory() fills it; as a function-local static it is constructed
    // by its first use, whatever the order of static initialization.
    static std::function<std::unique_ptr<UsbEventSource>()> factory;
    return factory;
}

const QString BridgeName = QStringLiteral("Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller");

// The word after the first occurrence of `word`; "" when there is none.
QString wordAfter(const QStringList& words, const QString& word)
{
    const qsizetype i = words.indexOf(word);
    return i >= 0 && i + 1 < words.size() ? words[i + 1] : QString();
}

} // namespace

BrenkoMacUSBNotification::BrenkoMacUSBNotification(quint16 vendor, quint16 product, BrenkoUSBWatcher* watcher,
                                                   std::unique_ptr<UsbEventSource> source)
    : Parent(watcher)
{
    // Parent is in place before anything can be reported.
    mBackend = std::make_unique<UsbWatchBackend>(vendor, product, std::move(source));
    // Connected before start(), so that a device reported during start() already reaches the
    // handlers.
    connect(mBackend.get(), &UsbWatchBackend::deviceAdded, this, &BrenkoMacUSBNotification::Event_DeviceAdded);
    connect(mBackend.get(), &UsbWatchBackend::deviceRemoved, this, &BrenkoMacUSBNotification::Event_DeviceRemoved);
    mBackend->start();
}

void BrenkoMacUSBNotification::Event_DeviceAdded(const QVariantMap& properties, bool newDevice,
                                                 const QString& className, const QString& deviceName,
                                                 qint64 deviceHandle)
{
    if (Parent)
        Parent->RaiseMacDeviceAdded(properties, newDevice, className, deviceName, deviceHandle);
}

void BrenkoMacUSBNotification::Event_DeviceRemoved(const QVariantMap& properties, bool newDevice,
                                                   const QString& className, const QString& deviceName,
                                                   qint64 deviceHandle)
{
    if (Parent)
        Parent->RaiseMacDeviceRemoved(properties, newDevice, className, deviceName, deviceHandle);
}

BrenkoUSBWatcher::BrenkoUSBWatcher(QObject* parent) : QObject(parent) {}

BrenkoUSBWatcher::~BrenkoUSBWatcher()
{
    mClosing = true;
}

void BrenkoUSBWatcher::SetEventSourceFactory(std::function<std::unique_ptr<UsbEventSource>()> factory)
{
    sourceFactory() = std::move(factory);
}

BrenkoMacUSBNotification* BrenkoUSBWatcher::macUSBWatcher()
{
    // Made on first use and kept, so a factory set after this point has no effect on this watcher.
    if (!mmacUSBWatcher) {
        const QString simulated = UsbIds::simulatedPort();
        if (!simulated.isEmpty())
            LogWindow::Log(QStringLiteral("Simulated device on %1 (from %2)").arg(simulated, QLatin1String(UsbIds::SimulatedPortVariable)),
                           QStringLiteral("USBWatcher"), QString(), QVLog::Info);
        auto& factory = sourceFactory();
        mmacUSBWatcher = std::make_unique<BrenkoMacUSBNotification>(UsbIds::VorelVendor, UsbIds::VorelProduct, this,
                                                                    factory ? factory() : nullptr);
    }
    return mmacUSBWatcher.get();
}

void BrenkoUSBWatcher::Init()
{
    // Repeated calls end here, which lets HandleShellComplete() and HandleLinuxWatchTimer() call
    // Init() without checking whether it ran.
    if (Initialized)
        return;
    macUSBWatcher();
    Initialized = true;
}

void BrenkoUSBWatcher::RaiseMacDeviceAdded(const QVariantMap& properties, bool newDevice, const QString& className,
                                           const QString& deviceName, qint64 deviceHandle)
{
    emit MacDeviceAdded(properties, newDevice, className, deviceName, deviceHandle);
}

void BrenkoUSBWatcher::RaiseMacDeviceRemoved(const QVariantMap& properties, bool newDevice, const QString& className,
                                             const QString& deviceName, qint64 deviceHandle)
{
    emit MacDeviceRemoved(properties, newDevice, className, deviceName, deviceHandle);
}

void BrenkoUSBWatcher::RaiseLinuxDeviceAdded(const QVariant& name)
{
    emit WinLinuxDeviceAdded(name.toString());
}

void BrenkoUSBWatcher::RaiseLinuxDeviceRemoved(const QVariant& name)
{
    emit WinLinuxDeviceRemoved(name.toString());
}

void BrenkoUSBWatcher::HandleShellData(const QByteArray& output)
{
    QString text = QString::fromUtf8(output);
    // Brings all line ends to "\n", so "a\r\nb\rc" yields three lines; the pair goes first, or it
    // would become two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty())
            processShellResult(line);
    }
}

void BrenkoUSBWatcher::processShellResult(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '));
    // Raises the signal from the event loop rather than inside the parser; with the watcher as
    // context object, the call is dropped if the watcher is destroyed first.
    const auto schedule = [this](void (BrenkoUSBWatcher::*raise)(const QVariant&), const QString& name) {
        QTimer::singleShot(0, this, [this, raise, name] { (this->*raise)(name); });
    };
    // The bridge name matches in any case, but the action must be a whole lower-case word. A line
    // of "add", "ttyUSB0" and the bridge name, separated by blanks, announces "ttyUSB0" as added.
    if (line.contains(BridgeName, Qt::CaseInsensitive)) {
        if (words.contains(QStringLiteral("add"))) {
            // A line that ends with "add" names no device.
            const QString name = wordAfter(words, QStringLiteral("add"));
            if (!name.isEmpty())
                schedule(&BrenkoUSBWatcher::RaiseLinuxDeviceAdded, name);
        } else if (words.contains(QStringLiteral("bind"))) {
            // the driver bound: nothing to report
        } else if (restartLinux) {
            // After CloseLinuxShell(true) the first bridge line with neither "add" nor "bind" is
            // swallowed and ends the restart state; the next such line announces its first word.
            restartLinux = false;
        } else {
            schedule(&BrenkoUSBWatcher::RaiseLinuxDeviceAdded, words.first());
        }
    } else if (words.contains(QStringLiteral("unbind"))) {
        // Reached by lines without the bridge name, so the word after "unbind" is reported
        // whichever device it belongs to.
        const QString name = wordAfter(words, QStringLiteral("unbind"));
        if (!name.isEmpty())
            schedule(&BrenkoUSBWatcher::RaiseLinuxDeviceRemoved, name);
    }
}

void BrenkoUSBWatcher::HandleShellComplete()
{
    emit LinuxShellCompleted();
    // Read after the signal, so a directly connected slot that calls CloseLinuxShell() still
    // decides whether Init() is called.
    if (restartLinux)
        Init();
}

void BrenkoUSBWatcher::CloseLinuxShell(bool restart)
{
    restartLinux = restart;
}

void BrenkoUSBWatcher::STartLinuxWatch(const QString& address)
{
    LinuxDeviceAddress = address;
    // One timer serves every watch: a second call replaces the address and restarts the one-second
    // interval, so just the latest address is followed.
    if (!mLinuxWatchTimer) {
        mLinuxWatchTimer = new QTimer(this);
        mLinuxWatchTimer->setInterval(1000);
        connect(mLinuxWatchTimer, &QTimer::timeout, this, &BrenkoUSBWatcher::HandleLinuxWatchTimer);
    }
    mLinuxWatchTimer->start();
}

void BrenkoUSBWatcher::HandleLinuxWatchTimer()
{
    const QList<SerialPortInfo> ports = SerialPortEnumerator::instance().ports();
    for (auto it = ports.crbegin(); it != ports.crend(); ++it) {
        // An exact name match means the port is still there, and the timer keeps running. With an
        // empty port list nothing matches and the device counts as removed.
        if (it->name == LinuxDeviceAddress)
            return;
    }
    emit WinLinuxDeviceRemoved(LinuxDeviceAddress);
    // Stopped so that the removal is not reported again every second.
    mLinuxWatchTimer->stop();
    Init();
}
