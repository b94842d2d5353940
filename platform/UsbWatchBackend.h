#pragma once
// USB arrival and removal notifications for one vendor/product pair, on the
// main thread: a libudev monitor read through a QSocketNotifier. Devices that
// are already attached when watching starts are reported as arrivals too.
//
// Each report carries the properties the main window reads:
//   "idVendor", "idProduct" (integers), "USB Address" (the device number on
//   its bus), "locationID" (UsbIds::locationIdFromSysName), and
//   "USB Serial Number" (text).
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

// Where udev events come from. Property keys are udev's own (ACTION-less:
// "PRODUCT", "BUSNUM", "DEVNUM", "ID_SERIAL_SHORT", "ID_MODEL", ...); device
// attributes read from sysfs are added as "ATTR{name}" ("ATTR{idVendor}").
class UsbEventSource : public QObject {
    Q_OBJECT
public:
    struct Event {
        QString action;  // "add", "remove", "bind", ...
        QString sysPath; // "/sys/devices/pci0000:00/.../1-1.4"
        QHash<QString, QString> properties;
    };

    using QObject::QObject;
    // The USB devices attached now, as "add" events.
    virtual QList<Event> present() = 0;
    // Starts emitting `event` for changes; false when no monitor can be had.
    virtual bool start() = 0;

signals:
    void deviceEvent(const UsbEventSource::Event& e);
};

// The real source: libudev's monitor (udev events when udevd runs, kernel
// events otherwise) filtered to USB devices.
class UdevUsbEventSource final : public UsbEventSource {
    Q_OBJECT
public:
    explicit UdevUsbEventSource(QObject* parent = nullptr);
    ~UdevUsbEventSource() override;
    QList<Event> present() override;
    bool start() override;

private:
    void readMonitor();

    struct Private;
    std::unique_ptr<Private> d;
};

// A source that tests drive by hand.
class FakeUsbEventSource final : public UsbEventSource {
    Q_OBJECT
public:
    using UsbEventSource::UsbEventSource;
    QList<Event> present() override { return mPresent; }
    bool start() override { return mStarted = true; }
    bool started() const { return mStarted; }
    void setPresent(QList<Event> events) { mPresent = std::move(events); }
    void send(const Event& e) { emit deviceEvent(e); }

private:
    QList<Event> mPresent;
    bool mStarted = false;
};

class UsbWatchBackend : public QObject {
    Q_OBJECT
public:
    // Without a source the libudev one is used.
    UsbWatchBackend(quint16 vendor, quint16 product, std::unique_ptr<UsbEventSource> source = {},
                    QObject* parent = nullptr);
    ~UsbWatchBackend() override;

    // The simulated device's port (UsbIds::simulatedPort() by default): when
    // not empty, start() also reports one arrival of a device with the
    // watched vendor and product whose serial number is this path.
    void setSimulatedPort(const QString& path) { mSimulatedPort = path; }
    QString simulatedPort() const { return mSimulatedPort; }

    // Begins watching. The devices already attached (and the simulated one)
    // are reported on the next turn of the event loop, so handlers connected
    // right after start() see them. A second call does nothing.
    void start();
    bool isStarted() const { return mStarted; }

    // The watcher's properties for one udev event (see the header comment).
    static QVariantMap propertiesOf(const UsbEventSource::Event& e);
    static QString deviceNameOf(const UsbEventSource::Event& e);

signals:
    // newDevice is false for devices that were attached before start().
    void deviceAdded(const QVariantMap& properties, bool newDevice, const QString& className,
                     const QString& deviceName, qint64 deviceHandle);
    void deviceRemoved(const QVariantMap& properties, bool newDevice, const QString& className,
                       const QString& deviceName, qint64 deviceHandle);

private:
    void handle(const UsbEventSource::Event& e, bool live);
    bool matches(const QVariantMap& properties) const;

    quint16 mVendor;
    quint16 mProduct;
    std::unique_ptr<UsbEventSource> mSource;
    QString mSimulatedPort;
    bool mStarted = false;
    // What was reported for each attached device, so that its removal
    // carries the same properties (removal events lack the sysfs attributes).
    QHash<QString, std::pair<QVariantMap, QString>> mAttached;
};
