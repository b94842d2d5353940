#pragma once
// The serial number that requests for a device are made with. The "Serial"
// preference holds the serial number of the last device whose programs were
// read; before any read it is missing, empty, or "Unknown" (what the
// feedback report stores when it reads the preference with that default).
// None of these names a device, so nothing is sent for them.
#include <QString>

namespace DeviceSerial {

// The placeholder the feedback report puts in place of a serial number.
inline const QString kUnknown = QStringLiteral("Unknown");

// Whether a stored serial number names a device.
inline bool IsKnown(const QString& serial)
{
    const QString trimmed = serial.trimmed();
    return !trimmed.isEmpty() && trimmed != kUnknown;
}

// The serial number as requests for a device take it: unchanged when it
// names a device, else empty.
inline QString ForRequest(const QString& serial)
{
    return IsKnown(serial) ? serial : QString();
}

} // namespace DeviceSerial
