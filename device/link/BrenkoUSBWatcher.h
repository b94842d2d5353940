#pragma once
// Tells the main window when a device with the Vorel's USB-to-UART bridge
// (vendor 0x10C4, product 0xEA60) is attached or removed. It opens nothing:
// it turns platform notifications into its own signals, on the main thread.
//
// The program's road is the notification object (BrenkoMacUSBNotification
// over the libudev watch backend), which reports the bridges present at
// start and every arrival and removal with the properties "idVendor",
// "idProduct", "USB Address", "locationID" and "USB Serial Number". The
// monitoring-line parser of the shell branch (processShellResult) and the
// port presence watch (STartLinuxWatch) are kept for a monitoring process;
// Init does not start one.
#include "platform/UsbWatchBackend.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

class BrenkoUSBWatcher;

class BrenkoMacUSBNotification : public QObject {
    Q_OBJECT
public:
    // Starts notifications for the vendor/product; reports go to the watcher
    // (held weakly: the watcher owns this object).
    BrenkoMacUSBNotification(quint16 vendor, quint16 product, BrenkoUSBWatcher* watcher,
                             std::unique_ptr<UsbEventSource> source = {});

    UsbWatchBackend* backend() const { return mBackend.get(); }

private:
    void Event_DeviceAdded(const QVariantMap& properties, bool newDevice, const QString& className,
                           const QString& deviceName, qint64 deviceHandle);
    void Event_DeviceRemoved(const QVariantMap& properties, bool newDevice, const QString& className,
                             const QString& deviceName, qint64 deviceHandle);

    QPointer<BrenkoUSBWatcher> Parent;
    std::unique_ptr<UsbWatchBackend> mBackend;
};

class BrenkoUSBWatcher : public QObject {
    Q_OBJECT
public:
    explicit BrenkoUSBWatcher(QObject* parent = nullptr);
    ~BrenkoUSBWatcher() override;

    // Starts watching; later calls do nothing.
    void Init();
    // The notification object, created on first use.
    BrenkoMacUSBNotification* macUSBWatcher();

    // Watches for a serial port name to disappear from the port list.
    void STartLinuxWatch(const QString& address);
    // Ends a monitoring process (none runs on the program's road);
    // restart asks for Init when it has ended.
    void CloseLinuxShell(bool restart);
    // The Windows enumeration has no body.
    void GetWinUSBDevices() {}

    void RaiseMacDeviceAdded(const QVariantMap& properties, bool newDevice, const QString& className,
                             const QString& deviceName, qint64 deviceHandle);
    void RaiseMacDeviceRemoved(const QVariantMap& properties, bool newDevice, const QString& className,
                               const QString& deviceName, qint64 deviceHandle);
    void RaiseLinuxDeviceAdded(const QVariant& name);
    void RaiseLinuxDeviceRemoved(const QVariant& name);

    // Output of a monitoring process: each non-empty line goes to
    // processShellResult; its reports are raised on the next turn of the
    // event loop, in line order.
    void HandleShellData(const QByteArray& output);
    void HandleShellComplete();
    void processShellResult(const QString& line);
    // The presence timer's check (public for tests).
    void HandleLinuxWatchTimer();

    QString LinuxDeviceAddress;
    bool Closing() const { return mClosing; }
    QTimer* LinuxWatchTimer() const { return mLinuxWatchTimer; }

    // Tests: where the notification object gets its udev events.
    static void SetEventSourceFactory(std::function<std::unique_ptr<UsbEventSource>()> factory);

signals:
    void LinuxShellCompleted();
    void MacDeviceAdded(const QVariantMap& properties, bool newDevice, const QString& className,
                        const QString& deviceName, qint64 deviceHandle);
    void MacDeviceRemoved(const QVariantMap& properties, bool newDevice, const QString& className,
                          const QString& deviceName, qint64 deviceHandle);
    void WinLinuxDeviceAdded(const QString& name);
    void WinLinuxDeviceRemoved(const QString& name);

private:
    bool Initialized = false;
    bool restartLinux = false;
    bool mClosing = false;
    std::unique_ptr<BrenkoMacUSBNotification> mmacUSBWatcher;
    QTimer* mLinuxWatchTimer = nullptr;
};
