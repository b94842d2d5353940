/*
 * Drives BrenkoUSBWatcher without hardware, feeding it made-up udev events, monitor text and port
 * lists, and reads its signals through QSignalSpy. Events go in through a FakeUsbEventSource,
 * which the watcher obtains from a replaceable factory or a notification receives directly. Text
 * lines and the port presence check enter through the watcher's own handlers. The factory and the
 * port enumerator are shared by the whole process, so a test that replaces one puts it back before
 * it ends.
 */
#include "device/link/BrenkoUSBWatcher.h"
#include "DeviceTestSupport.h"
#include "QtPrinters.h"
#include "platform/SerialPortEnumerator.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Event = UsbEventSource::Event;

// The ids are hexadecimal text and DEVNUM is zero-padded, so the tests can check their conversion
// to numbers: "10c4" becomes 4292, "ea60" 60000 and "004" 4.
Event bridge(const QString& action, const QString& sysName, const QString& serial)
{
    Event e{action, "/sys/devices/pci0000:00/usb2/" + sysName, {{"PRODUCT", "10c4/ea60/100"}, {"DEVNUM", "004"}}};
    // Only an arrival carries the attributes; a removal has to be recognised without the serial
    // number.
    if (action == "add")
        e.properties.insert({{"ATTR{idVendor}", "10c4"}, {"ATTR{idProduct}", "ea60"}, {"ATTR{serial}", serial}});
    return e;
}

// Hands the watcher a fake udev source that the test keeps a handle on.
struct FakeSource {
    // Not owned: the factory hands the object over to its caller, so this pointer is usable only
    // while that owner lives. It is null until the factory has run.
    FakeUsbEventSource* source = nullptr;
    int made = 0;
    // Fill this before Init, since the factory passes it on at the moment it creates the source.
    QList<Event> present;
    FakeSource()
    {
        // The stored lambda captures this, so the destructor has to replace it before the object
        // goes away.
        BrenkoUSBWatcher::SetEventSourceFactory([this] {
            auto s = std::make_unique<FakeUsbEventSource>();
            s->setPresent(present);
            source = s.get();
            ++made;
            return s;
        });
    }
    ~FakeSource() { BrenkoUSBWatcher::SetEventSourceFactory({}); }
};

QStringList names(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& args : spy)
        out << args.value(0).toString();
    return out;
}

} // namespace

TEST(BrenkoUSBWatcher, ReportsPresentArrivingAndLeavingBridgesWithTheirProperties)
{
    FakeSource fake;
    fake.present = {bridge("add", "2-1", "0001")};
    BrenkoUSBWatcher watcher;
    QSignalSpy added(&watcher, &BrenkoUSBWatcher::MacDeviceAdded);
    QSignalSpy removed(&watcher, &BrenkoUSBWatcher::MacDeviceRemoved);
    watcher.Init();
    watcher.Init(); // a second Init creates nothing and reports nothing new
    EXPECT_EQ(fake.made, 1);
    QCoreApplication::processEvents();
    ASSERT_EQ(added.count(), 1);
    QVariantMap p = added.at(0).at(0).toMap();
    EXPECT_EQ(p.value("USB Serial Number").toString(), "0001");
    // From "2-1": bus 2 gives the top byte 0x02 and port 1 the next hex digit.
    EXPECT_EQ(p.value("locationID").toLongLong(), 0x02100000);
    EXPECT_EQ(p.value("idVendor").toLongLong(), 4292);
    EXPECT_EQ(p.value("idProduct").toLongLong(), 60000);
    EXPECT_EQ(p.value("USB Address").toLongLong(), 4);

    fake.source->send(bridge("add", "2-3", ""));
    fake.source->send(bridge("remove", "2-1", ""));
    ASSERT_EQ(added.count(), 2);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_TRUE(added.at(1).at(1).toBool()); // arrived while watching
    // The remove event had no serial number, yet the signal carries the same map as the arrival
    // did.
    EXPECT_EQ(removed.at(0).at(0).toMap(), p);
}

TEST(BrenkoUSBWatcher, ALateNotificationAfterTheWatcherIsGoneRaisesNothing)
{
    auto source = std::make_unique<FakeUsbEventSource>();
    FakeUsbEventSource* handle = source.get();
    auto watcher = std::make_unique<BrenkoUSBWatcher>();
    // The notification outlives the watcher it was given, and it owns the source, so handle stays
    // valid for the second send.
    BrenkoMacUSBNotification notification(0x10C4, 0xEA60, watcher.get(), std::move(source));
    QSignalSpy added(watcher.get(), &BrenkoUSBWatcher::MacDeviceAdded);
    handle->send(bridge("add", "1-1", "A"));
    EXPECT_EQ(added.count(), 1);
    watcher.reset();
    handle->send(bridge("add", "1-2", "B")); // dropped without a trace
}

TEST(BrenkoUSBWatcher, MonitoringLinesAreParsedAndReportedOnTheNextTurnInOrder)
{
    BrenkoUSBWatcher watcher;
    QSignalSpy added(&watcher, &BrenkoUSBWatcher::WinLinuxDeviceAdded);
    QSignalSpy removed(&watcher, &BrenkoUSBWatcher::WinLinuxDeviceRemoved);
    const QString bridgeName = "Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller";
    // A line naming both the bridge, in either case, and a ttyUSB port counts as an arrival, even
    // with "unbind" in it. "unbind ttyUSB0" is a removal without the bridge name; "rebind" and
    // lines lacking a port report nothing.
    watcher.HandleShellData(("KERNEL[12.3] add ttyUSB0 " + bridgeName + "\r\n"
                             "KERNEL[12.4] bind " + bridgeName + "\r"
                             "ttyUSB9 " + bridgeName.toLower() + " seen\n"
                             "   \n"
                             "KERNEL[13.0] unbind ttyUSB0\n"
                             "ttyUSB5 " + bridgeName + " unbind now\n"
                             "KERNEL[13.1] rebind ttyUSB3\n"
                             "KERNEL add\n"
                             "x " + bridgeName + " add\n"
                             "KERNEL[14] unbind\n")
                                .toUtf8());
    EXPECT_EQ(added.count(), 0); // not before the next turn of the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(names(added), (QStringList{"ttyUSB0", "ttyUSB9", "ttyUSB5"}));
    EXPECT_EQ(names(removed), QStringList{"ttyUSB0"});

    // After a restart request a bridge line without an action only clears it.
    watcher.CloseLinuxShell(true);
    watcher.processShellResult("ttyUSB1 " + bridgeName);
    watcher.processShellResult("ttyUSB2 " + bridgeName);
    QCoreApplication::processEvents();
    // The first three entries are the arrivals checked above; ttyUSB1 was used up by the restart
    // request.
    EXPECT_EQ(names(added).mid(3), QStringList{"ttyUSB2"});
}

TEST(BrenkoUSBWatcher, PresenceWatchReportsAVanishedPortOnceAndRestartsWatching)
{
    FakeSource fake;
    FixedSerialPortEnumerator ports({{"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"/dev/ttyUSB1", "/dev/ttyUSB1"}});
    SerialPortEnumerator::setInstance(&ports);
    BrenkoUSBWatcher watcher;
    QSignalSpy removed(&watcher, &BrenkoUSBWatcher::WinLinuxDeviceRemoved);
    watcher.STartLinuxWatch("/dev/ttyUSB1");
    ASSERT_TRUE(watcher.LinuxWatchTimer()->isActive());
    // The handler is called directly, so the test need not wait for the timer: one check with the
    // port present, one after it has vanished.
    watcher.HandleLinuxWatchTimer();
    EXPECT_EQ(removed.count(), 0);
    ports.setPorts({{"/dev/ttyUSB0", "/dev/ttyUSB0"}});
    watcher.HandleLinuxWatchTimer();
    EXPECT_EQ(names(removed), QStringList{"/dev/ttyUSB1"});
    EXPECT_FALSE(watcher.LinuxWatchTimer()->isActive());
    EXPECT_EQ(fake.made, 1); // Init started the watching
    // Withdraws the pointer to the local ports before that object is destroyed.
    SerialPortEnumerator::setInstance(nullptr);
}
