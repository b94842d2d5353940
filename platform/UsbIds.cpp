/*
 * Builds the ids and port names by which USB serial devices are recognised. usbId() and portName()
 * must write the location id in the same upper-case hexadecimal form, because a port is found by
 * looking for the id inside its name.
 */
#include "platform/UsbIds.h"

#include <QRegularExpression>

namespace UsbIds {

quint32 locationIdFromSysName(const QString& sysName)
{
    static const QRegularExpression rootHub(QStringLiteral("^usb(\\d+)$"));
    static const QRegularExpression device(QStringLiteral("^(\\d+)-(\\d+(?:\\.\\d+)*)$"));
    if (auto m = rootHub.match(sysName); m.hasMatch())
        return (m.captured(1).toUInt() & 0xFF) << 24;
    auto m = device.match(sysName);
    if (!m.hasMatch())
        return 0;
    quint32 id = (m.captured(1).toUInt() & 0xFF) << 24;
    // Six ports fit, at shifts 20 down to 0; deeper ones are dropped. "2-3.1" gives 0x02000000 |
    // 0x00300000 | 0x00010000 = 0x02310000.
    int shift = 20;
    for (const QString& port : m.captured(2).split(QLatin1Char('.'))) {
        if (shift < 0)
            break;
        id |= (port.toUInt() & 0xF) << shift;
        shift -= 4;
    }
    return id;
}

QString usbId(const QString& serial, quint32 locationId)
{
    if (!serial.isEmpty())
        return serial;
    return QString::number(locationId, 16).toUpper();
}

QString portName(const QString& devNode, const QString& serial, quint32 locationId)
{
    return QStringLiteral("%1 [serial %2, location %3]")
        .arg(devNode, serial, QString::number(locationId, 16).toUpper());
}

QString simulatedPort()
{
    static const QString value = qEnvironmentVariable(SimulatedPortVariable).trimmed();
    return value;
}

} // namespace UsbIds
