/*
 * Feeds hand-made udev events to the USB watcher and checks the arrival and removal signals it
 * raises, together with the id helpers and the replaceable port listing. A fake event source holds
 * the devices already present and passes on live events; the watcher picks by vendor and product
 * and turns what is left into property maps, which signal spies collect. Devices present at the
 * start are reported on a later turn of the event loop, so the tests process events after start
 * before they look. Live events are expected as soon as send returns.
 */
#include "platform/SerialPortEnumerator.h"
#include "platform/UsbIds.h"
#include "platform/UsbWatchBackend.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Event = UsbEventSource::Event;

// A bridge as udev reports it on arrival (attributes read from sysfs).
Event bridgeAdded(const QString& sysName, const QString& serial)
{
    // Vendor and product are hexadecimal text, while the watcher reports numbers: 10c4 becomes
    // 4292 and ea60 becomes 60000. An empty serial stays in the map as an empty value, which must
    // count as no serial number.
    return {QStringLiteral("add"), QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + sysName,
            {{QStringLiteral("PRODUCT"), QStringLiteral("10c4/ea60/100")},
             {QStringLiteral("BUSNUM"), QStringLiteral("001")},
             {QStringLiteral("DEVNUM"), QStringLiteral("007")},
             {QStringLiteral("ATTR{idVendor}"), QStringLiteral("10c4")},
             {QStringLiteral("ATTR{idProduct}"), QStringLiteral("ea60")},
             {QStringLiteral("ATTR{serial}"), serial},
             {QStringLiteral("ATTR{devnum}"), QStringLiteral("7")},
             {QStringLiteral("ATTR{product}"), QStringLiteral("CP2102 USB to UART Bridge Controller")}}};
}

// Its removal: no sysfs attributes any more, only the event's own keys.
Event bridgeRemoved(const QString& sysName)
{
    return {QStringLiteral("remove"), QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + sysName,
            {{QStringLiteral("PRODUCT"), QStringLiteral("10c4/ea60/100")},
             {QStringLiteral("DEVNUM"), QStringLiteral("007")}}};
}

// A watcher on a fake source with spies on both of its signals. The backend owns the source; the
// plain pointer is kept for steering it and is valid only as long as the backend lives. Present
// devices and the simulated port are set here because start, which the test calls itself, makes
// use of them.
struct Watch {
    FakeUsbEventSource* source;
    std::unique_ptr<UsbWatchBackend> backend;
    std::unique_ptr<QSignalSpy> added, removed;

    explicit Watch(QList<Event> present = {}, const QString& simulated = {})
    {
        auto s = std::make_unique<FakeUsbEventSource>();
        source = s.get();
        source->setPresent(std::move(present));
        backend = std::make_unique<UsbWatchBackend>(UsbIds::VorelVendor, UsbIds::VorelProduct, std::move(s));
        backend->setSimulatedPort(simulated);
        added = std::make_unique<QSignalSpy>(backend.get(), &UsbWatchBackend::deviceAdded);
        removed = std::make_unique<QSignalSpy>(backend.get(), &UsbWatchBackend::deviceRemoved);
    }
};

} // namespace

TEST(UsbIds, LocationIdsAndPortNames)
{
    struct Case {
        const char* sysName;
        quint32 location;
    };
    // The bus number fills the top byte and each port number takes one hex digit after it, from
    // the left: "1-1.4" gives 01, 1, 4 and so 0x01140000. A root hub has a bus but no ports. Names
    // of interfaces, with a colon, and of other devices give 0.
    const Case cases[] = {
        {"1-1.4", 0x01140000}, {"3-2", 0x03200000}, {"2-1.2.3.4", 0x02123400}, {"usb1", 0x01000000},
        {"1-1:1.0", 0},        {"ttyUSB0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbIds::locationIdFromSysName(QString::fromLatin1(c.sysName)), c.location) << c.sysName;

    EXPECT_EQ(UsbIds::usbId(QStringLiteral("0001"), 0x01140000), QStringLiteral("0001"));
    // Without a serial number the id is the location in hex with no leading zero, so 0x01140000
    // becomes "1140000".
    EXPECT_EQ(UsbIds::usbId({}, 0x01140000), QStringLiteral("1140000"));
    EXPECT_EQ(UsbIds::usbId({}, 0), QStringLiteral("0"));
    // The name holds both ids, so the main window's substring test finds it
    // by either.
    const QString name = UsbIds::portName(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("0001"), 0x01140000);
    EXPECT_TRUE(name.startsWith(QStringLiteral("/dev/ttyUSB0")));
    EXPECT_TRUE(name.contains(UsbIds::usbId(QStringLiteral("0001"), 0)));
    EXPECT_TRUE(name.contains(UsbIds::usbId({}, 0x01140000)));
}

TEST(SerialPortEnumerator, InstalledEnumeratorIsUsedAndFoundByName)
{
    FixedSerialPortEnumerator fixed({{QStringLiteral("a"), QStringLiteral("/dev/a")},
                                     {QStringLiteral("b"), QStringLiteral("/dev/b")}});
    SerialPortEnumerator::setInstance(&fixed);
    EXPECT_EQ(SerialPortEnumerator::instance().ports().size(), 2);
    EXPECT_EQ(SerialPortEnumerator::find(QStringLiteral("b")).inputDriverName, QStringLiteral("/dev/b"));
    EXPECT_TRUE(SerialPortEnumerator::find(QStringLiteral("c")).isNull());
    // Null brings the built-in listing back. The fixed one is a local object, so it must not stay
    // installed after this test.
    SerialPortEnumerator::setInstance(nullptr);
    EXPECT_NE(&SerialPortEnumerator::instance(), &fixed);
    // The udev listing runs on any machine, with or without USB ports.
    EXPECT_NO_THROW(SerialPortEnumerator::instance().ports());
}

TEST(UsbWatchBackend, ReportsDevicesPresentAtStartOnTheNextTurn)
{
    Event other = bridgeAdded(QStringLiteral("1-2"), QStringLiteral("X"));
    // The vendor matches and the product is off by one, so the single arrival expected below shows
    // that both ids are compared.
    other.properties[QStringLiteral("ATTR{idProduct}")] = QStringLiteral("ea61");
    Watch w({bridgeAdded(QStringLiteral("1-1.4"), QStringLiteral("0001")), other});
    w.backend->start();
    EXPECT_TRUE(w.source->started());
    EXPECT_EQ(w.added->count(), 0); // not inside start(): handlers attach first
    QCoreApplication::processEvents();
    ASSERT_EQ(w.added->count(), 1);
    // Taking the entry out empties the spy, so the count after the second start begins at zero.
    const QList<QVariant> args = w.added->takeFirst();
    const QVariantMap p = args[0].toMap();
    EXPECT_EQ(p.value("idVendor").toLongLong(), 4292);
    EXPECT_EQ(p.value("idProduct").toLongLong(), 60000);
    EXPECT_EQ(p.value("USB Address").toLongLong(), 7);
    EXPECT_EQ(p.value("locationID").toLongLong(), 0x01140000);
    EXPECT_EQ(p.value("USB Serial Number").toString(), QStringLiteral("0001"));
    EXPECT_FALSE(args[1].toBool()); // attached before watching began
    EXPECT_EQ(args[3].toString(), QStringLiteral("CP2102 USB to UART Bridge Controller"));

    w.backend->start(); // a second start reports nothing again
    QCoreApplication::processEvents();
    EXPECT_EQ(w.added->count(), 0);
}

TEST(UsbWatchBackend, TurnsLiveAddAndRemoveIntoTheTwoEvents)
{
    Watch w;
    w.backend->start();
    // Nothing was present, so this turn only gets the start-up report out of the way; what follows
    // comes from live events alone.
    QCoreApplication::processEvents();
    w.source->send(bridgeAdded(QStringLiteral("3-2"), QString()));
    ASSERT_EQ(w.added->count(), 1);
    const QVariantMap added = w.added->at(0)[0].toMap();
    EXPECT_TRUE(w.added->at(0)[1].toBool());
    // The serial attribute was there but empty, and the key is left out rather than reported with
    // an empty value.
    EXPECT_FALSE(added.contains("USB Serial Number"));
    EXPECT_EQ(added.value("locationID").toLongLong(), 0x03200000);

    // Other actions and other devices are not reported.
    Event bind = bridgeAdded(QStringLiteral("3-2"), QString());
    // The device is the right one and only the action differs, so the event is dropped because of
    // its action.
    bind.action = QStringLiteral("bind");
    w.source->send(bind);
    Event mouse = bridgeAdded(QStringLiteral("3-3"), QString());
    mouse.properties[QStringLiteral("ATTR{idVendor}")] = QStringLiteral("46d");
    w.source->send(mouse);
    EXPECT_EQ(w.added->count(), 1);

    // The removal carries what the arrival reported, although the event
    // itself no longer has the sysfs attributes.
    w.source->send(bridgeRemoved(QStringLiteral("3-2")));
    ASSERT_EQ(w.removed->count(), 1);
    // The maps are equal because the watcher remembers what it reported for 3-2; the removal event
    // alone has no location attribute or product text to rebuild it from.
    EXPECT_EQ(w.removed->at(0)[0].toMap(), added);

    // A removal of a device never seen is reported from the event's keys.
    w.source->send(bridgeRemoved(QStringLiteral("1-5")));
    ASSERT_EQ(w.removed->count(), 2);
    const QVariantMap unseen = w.removed->at(1)[0].toMap();
    // Both ids are parsed from PRODUCT, "10c4/ea60/100", and the location from the last part of
    // the device path: 1-5 gives 0x01500000.
    EXPECT_EQ(unseen.value("idVendor").toLongLong(), 4292);
    EXPECT_EQ(unseen.value("idProduct").toLongLong(), 60000);
    EXPECT_EQ(unseen.value("locationID").toLongLong(), 0x01500000);
}

TEST(UsbWatchBackend, SimulatedPortArrivesOnceWithThePathAsSerialNumber)
{
    Watch w({}, QStringLiteral("/dev/pts/7"));
    w.backend->start();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.added->count(), 1);
    const QVariantMap p = w.added->at(0)[0].toMap();
    EXPECT_EQ(p.value("idVendor").toLongLong(), 4292);
    EXPECT_EQ(p.value("idProduct").toLongLong(), 60000);
    // The path stands in the serial number's place, so the simulated port can be found by it just
    // as a real one is found by its serial number.
    EXPECT_EQ(p.value("USB Serial Number").toString(), QStringLiteral("/dev/pts/7"));
}
