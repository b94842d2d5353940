#pragma once
// How a USB serial device is identified and how its serial ports are named,
// shared by the USB watcher and the port enumeration: the main window
// remembers a device's USB id (its serial number, or its location id in
// hexadecimal) and picks the ports whose names contain it.
#include <QString>

namespace UsbIds {

// Vendor and product of the Vorel's USB-to-UART bridge.
constexpr quint16 VorelVendor = 0x10C4;
constexpr quint16 VorelProduct = 0xEA60;

// A location id in the usual 32-bit form: the bus number in the top byte,
// then one hexadecimal digit per hub port from the root down. The sysfs name
// "1-1.4" (bus 1, port 1, then port 4) gives 0x01140000. Root hubs ("usb1")
// give the bus alone; 0 for a name that is not a USB device name.
quint32 locationIdFromSysName(const QString& sysName);

// "ABC123" for a serial number, else the location id in upper-case hex
// without leading zeros ("1140000"; 0 gives "0").
QString usbId(const QString& serial, quint32 locationId);

// The name under which a USB serial port is listed: the device node, then
// the serial number and the location id, e.g.
// "/dev/ttyUSB0 [serial 0001, location 1140000]".
QString portName(const QString& devNode, const QString& serial, quint32 locationId);

// The environment variable that points the program at a simulated device:
// when it holds a port path (the simulator prints its pseudo-terminal), the
// USB watcher reports one arrival of a Vorel whose serial number is that
// path, and the port enumeration lists that path under its own name.
constexpr const char* SimulatedPortVariable = "VOREL_SIM_PORT";
// The variable's value, read once per process (empty when unset).
QString simulatedPort();

} // namespace UsbIds
