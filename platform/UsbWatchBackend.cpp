/*
 * Reports when USB devices of one vendor and product come and go. Events reach handle() by two
 * ways, live from the source's monitor and from a list of the devices already present, and it
 * filters them by id before emitting deviceAdded or deviceRemoved. mAttached, keyed by sysfs path,
 * carries what was learned at arrival over to the removal, when the device's attributes can no
 * longer be read. The event loop must run for either way to deliver anything.
 */
#include "platform/UsbWatchBackend.h"

#include "platform/UsbIds.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

namespace {

const QString ClassName = QStringLiteral("usb_device");

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

const char* const Attributes[] = {"idVendor", "idProduct", "serial", "busnum", "devnum", "product"};

// Copies everything into Qt strings, so the caller may unref the device straight after. The action
// is passed in because an enumerated device carries none of its own.
UsbEventSource::Event eventOf(udev_device* dev, const QString& action, bool readAttributes)
{
    UsbEventSource::Event e;
    e.action = action;
    e.sysPath = text(udev_device_get_syspath(dev));
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(dev))
    {
        e.properties.insert(text(udev_list_entry_get_name(entry)), text(udev_list_entry_get_value(entry)));
    }
    if (readAttributes) {
        for (const char* name : Attributes) {
            if (const char* value = udev_device_get_sysattr_value(dev, name))
                e.properties.insert(QStringLiteral("ATTR{%1}").arg(QLatin1String(name)), text(value).trimmed());
        }
    }
    return e;
}

// The first non-empty value among the keys.
QString first(const UsbEventSource::Event& e, std::initializer_list<const char*> keys)
{
    // Values are trimmed before the test, so a blank one counts as missing and the next key is
    // tried.
    for (const char* key : keys) {
        const QString v = e.properties.value(QString::fromLatin1(key)).trimmed();
        if (!v.isEmpty())
            return v;
    }
    return {};
}

} // namespace

struct UdevUsbEventSource::Private {
    udev* u = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
};

UdevUsbEventSource::UdevUsbEventSource(QObject* parent) : UsbEventSource(parent), d(new Private)
{
    d->u = udev_new();
}

UdevUsbEventSource::~UdevUsbEventSource()
{
    // The notifier goes before the monitor, which owns the descriptor it watches.
    delete d->notifier;
    if (d->monitor)
        udev_monitor_unref(d->monitor);
    if (d->u)
        udev_unref(d->u);
}

QList<UsbEventSource::Event> UdevUsbEventSource::present()
{
    QList<Event> events;
    if (!d->u)
        return events;
    udev_enumerate* e = udev_enumerate_new(d->u);
    if (!e)
        return events;
    udev_enumerate_add_match_subsystem(e, "usb");
    // Narrows the subsystem to whole devices, leaving out their interfaces.
    udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
    {
        if (udev_device* dev = udev_device_new_from_syspath(d->u, udev_list_entry_get_name(entry))) {
            // Labelled "add" so that handle() treats a device already present like an arrival.
            events.append(eventOf(dev, QStringLiteral("add"), true));
            udev_device_unref(dev);
        }
    }
    udev_enumerate_unref(e);
    return events;
}

bool UdevUsbEventSource::start()
{
    if (d->monitor)
        return true;
    if (!d->u)
        return false;
    // Without udevd (containers, minimal systems) only the kernel's own
    // events arrive; the sysfs attributes are read for them on arrival.
    const char* source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
    d->monitor = udev_monitor_new_from_netlink(d->u, source);
    if (!d->monitor)
        return false;
    // The filter is set before receiving starts, so that it applies from the first event.
    udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "usb", "usb_device");
    if (udev_monitor_enable_receiving(d->monitor) < 0) {
        udev_monitor_unref(d->monitor);
        // Back to null, or the next start() would take the failed monitor for a running one and
        // return true.
        d->monitor = nullptr;
        return false;
    }
    d->notifier = new QSocketNotifier(udev_monitor_get_fd(d->monitor), QSocketNotifier::Read);
    connect(d->notifier, &QSocketNotifier::activated, this, &UdevUsbEventSource::readMonitor);
    return true;
}

void UdevUsbEventSource::readMonitor()
{
    // One activation can stand for several events, so this reads until none is left.
    while (udev_device* dev = udev_monitor_receive_device(d->monitor)) {
        const QString action = text(udev_device_get_action(dev));
        // Attributes are read for arrivals only; at a removal the sysfs entry is gone, and the
        // event's own properties have to do.
        Event e = eventOf(dev, action, action == QLatin1String("add"));
        udev_device_unref(dev);
        emit deviceEvent(e);
    }
}

UsbWatchBackend::UsbWatchBackend(quint16 vendor, quint16 product, std::unique_ptr<UsbEventSource> source,
                                 QObject* parent)
    : QObject(parent), mVendor(vendor), mProduct(product), mSource(std::move(source)),
      mSimulatedPort(UsbIds::simulatedPort())
{
    if (!mSource)
        mSource = std::make_unique<UdevUsbEventSource>();
    connect(mSource.get(), &UsbEventSource::deviceEvent, this, [this](const UsbEventSource::Event& e) { handle(e, true); });
}

UsbWatchBackend::~UsbWatchBackend() = default;

void UsbWatchBackend::start()
{
    if (mStarted)
        return;
    mStarted = true;
    // Monitoring starts before the present devices are listed, so one plugged in between is not
    // missed. It may turn up both ways, and deviceAdded is then emitted twice for the same path.
    // The result is not needed: the list below is reported even without a monitor.
    mSource->start();
    // Put off to the event loop, so no device is reported before start() has returned; with this
    // object as context, nothing runs once it is destroyed.
    QTimer::singleShot(0, this, [this] {
        if (!mSimulatedPort.isEmpty()) {
            UsbEventSource::Event e;
            e.action = QStringLiteral("add");
            e.sysPath = mSimulatedPort;
            // Written in hexadecimal because propertiesOf() parses the ids in base 16: 0x10C4
            // becomes "10c4" and is read back as 4292.
            e.properties = {{QStringLiteral("ATTR{idVendor}"), QString::number(mVendor, 16)},
                            {QStringLiteral("ATTR{idProduct}"), QString::number(mProduct, 16)},
                            {QStringLiteral("ATTR{serial}"), mSimulatedPort},
                            {QStringLiteral("ATTR{product}"), QStringLiteral("Simulated Vorel")}};
            handle(e, false);
        }
        const auto present = mSource->present();
        for (const auto& e : present)
            handle(e, false);
    });
}

QVariantMap UsbWatchBackend::propertiesOf(const UsbEventSource::Event& e)
{
    QVariantMap p;
    // PRODUCT is "vendor/product/bcdDevice" in hexadecimal, present in both
    // the kernel's and udev's add and remove events.
    const QStringList product = e.properties.value(QStringLiteral("PRODUCT")).split(QLatin1Char('/'));
    bool ok = false;
    // The sysfs attribute comes first, then udev's property, then PRODUCT. PRODUCT has no leading
    // zeros, which the parsing does not mind: "403" and "0403" both give 0x403.
    QString vendorHex = first(e, {"ATTR{idVendor}", "ID_VENDOR_ID"});
    if (vendorHex.isEmpty() && product.size() >= 2)
        vendorHex = product[0];
    // A value that does not parse leaves its key out, and matches() then reads it as 0.
    if (const uint v = vendorHex.toUInt(&ok, 16); ok)
        p.insert(QStringLiteral("idVendor"), qint64(v));
    QString productHex = first(e, {"ATTR{idProduct}", "ID_MODEL_ID"});
    if (productHex.isEmpty() && product.size() >= 2)
        productHex = product[1];
    if (const uint v = productHex.toUInt(&ok, 16); ok)
        p.insert(QStringLiteral("idProduct"), qint64(v));
    // Base 10 is given because DEVNUM is padded with zeros: "012" means 12, not an octal number.
    if (const uint v = first(e, {"ATTR{devnum}", "DEVNUM"}).toUInt(&ok, 10); ok)
        p.insert(QStringLiteral("USB Address"), qint64(v));
    // The last part of the sysfs path is the bus and port name, such as "1-1.4".
    const QString sysName = QFileInfo(e.sysPath).fileName();
    p.insert(QStringLiteral("locationID"), qint64(UsbIds::locationIdFromSysName(sysName)));
    const QString serial = first(e, {"ATTR{serial}", "ID_SERIAL_SHORT"});
    if (!serial.isEmpty())
        p.insert(QStringLiteral("USB Serial Number"), serial);
    return p;
}

QString UsbWatchBackend::deviceNameOf(const UsbEventSource::Event& e)
{
    QString name = first(e, {"ATTR{product}", "ID_MODEL_FROM_DATABASE"});
    // ID_MODEL has underscores in place of blanks, so "USB_Serial" is shown as "USB Serial".
    if (name.isEmpty())
        name = first(e, {"ID_MODEL"}).replace(QLatin1Char('_'), QLatin1Char(' '));
    if (name.isEmpty())
        name = QFileInfo(e.sysPath).fileName();
    return name;
}

bool UsbWatchBackend::matches(const QVariantMap& p) const
{
    return p.value(QStringLiteral("idVendor")).toLongLong() == mVendor
        && p.value(QStringLiteral("idProduct")).toLongLong() == mProduct;
}

// live tells an event from the monitor apart from a device found at start-up and is passed on
// unchanged. Actions other than "add" and "remove" are ignored.
void UsbWatchBackend::handle(const UsbEventSource::Event& e, bool live)
{
    if (e.action == QLatin1String("add")) {
        const QVariantMap p = propertiesOf(e);
        if (!matches(p))
            return;
        const QString name = deviceNameOf(e);
        mAttached.insert(e.sysPath, {p, name});
        emit deviceAdded(p, live, ClassName, name, p.value(QStringLiteral("USB Address")).toLongLong());
    } else if (e.action == QLatin1String("remove")) {
        QVariantMap p;
        QString name;
        if (auto it = mAttached.find(e.sysPath); it != mAttached.end()) {
            // Copied out before the erase, which invalidates the iterator.
            std::tie(p, name) = *it;
            mAttached.erase(it);
        } else {
            // An arrival that was never recorded leaves only the removal event to go by; its
            // PRODUCT property still yields the ids for matches().
            p = propertiesOf(e);
            name = deviceNameOf(e);
        }
        if (!matches(p))
            return;
        emit deviceRemoved(p, live, ClassName, name, p.value(QStringLiteral("USB Address")).toLongLong());
    }
}
