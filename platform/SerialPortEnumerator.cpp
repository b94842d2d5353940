/*
 * Keeps one process-wide source of serial ports and answers lookups by name through it. instance()
 * hands out the installed enumerator, or a built-in one over libudev when none is installed, and
 * find() searches whatever that one lists. The built-in ports() scans afresh on every call, so a
 * device plugged in or pulled out shows up with the next call.
 */
#include "platform/SerialPortEnumerator.h"

#include "platform/UsbIds.h"

#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <libudev.h>

namespace {
// Not owned: whoever installs an enumerator must put nullptr back before destroying it, or
// instance() returns a dangling reference. The atomic covers the pointer alone, not the object
// behind it.
std::atomic<SerialPortEnumerator*> installed{nullptr};

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}
} // namespace

SerialPortEnumerator::~SerialPortEnumerator() = default;

SerialPortEnumerator& SerialPortEnumerator::instance()
{
    if (SerialPortEnumerator* e = installed.load())
        return *e;
    static UdevSerialPortEnumerator standard;
    return standard;
}

void SerialPortEnumerator::setInstance(SerialPortEnumerator* enumerator)
{
    installed.store(enumerator);
}

SerialPortInfo SerialPortEnumerator::find(const QString& name)
{
    const auto ports = instance().ports();
    for (const SerialPortInfo& port : ports) {
        if (port.name == name)
            return port;
    }
    return {};
}

QList<SerialPortInfo> UdevSerialPortEnumerator::ports()
{
    QList<SerialPortInfo> result;
    if (udev* u = udev_new()) {
        if (udev_enumerate* e = udev_enumerate_new(u)) {
            udev_enumerate_add_match_subsystem(e, "tty");
            udev_enumerate_scan_devices(e);
            udev_list_entry* entry;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
            {
                const char* path = udev_list_entry_get_name(entry);
                // The terminals the kernel makes itself (consoles, virtual
                // terminals, pseudo-terminals) have no USB device above them
                // and are most of the list: passed over without reading them.
                if (!path || std::strstr(path, "/devices/virtual/"))
                    continue;
                udev_device* tty = udev_device_new_from_syspath(u, path);
                if (!tty)
                    continue;
                // The parent is owned by the child; no unref of its own.
                udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
                const QString node = text(udev_device_get_devnode(tty));
                if (usb && !node.isEmpty()) {
                    const QString serial = text(udev_device_get_sysattr_value(usb, "serial"));
                    // A parent named "1-1.4" gives 0x01140000, which portName() writes as
                    // "location 1140000".
                    const quint32 location = UsbIds::locationIdFromSysName(text(udev_device_get_sysname(usb)));
                    result.append({UsbIds::portName(node, serial, location), node});
                }
                // This releases the USB parent too; the strings read from both were copied by
                // text() before this point.
                udev_device_unref(tty);
            }
            udev_enumerate_unref(e);
        }
        udev_unref(u);
    }
    const QString simulated = UsbIds::simulatedPort();
    // A path that no longer exists, such as the pseudo-terminal of a simulator that has ended, is
    // not listed.
    if (!simulated.isEmpty() && QFileInfo::exists(simulated))
        result.append({simulated, simulated});
    return result;
}
