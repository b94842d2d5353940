#pragma once
// What port enumeration yields for one serial port.
#include <QMetaType>
#include <QString>

struct SerialPortInfo {
    // The name shown in logs and matched against remembered USB ids: for a
    // USB port it contains the device's serial number and location id.
    QString name;
    // The device node that is opened ("/dev/ttyUSB0"); also the key under
    // which device objects claim the port.
    QString inputDriverName;

    bool isNull() const { return inputDriverName.isEmpty(); }
    bool operator==(const SerialPortInfo&) const = default;
};
Q_DECLARE_METATYPE(SerialPortInfo)
