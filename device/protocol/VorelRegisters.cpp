/*
 * Builds register command lines and turns reply text into values, keeping no state. The firmware,
 * serial number and hardware parsers strip the echoed register and a comma before using the rest.
 * The strict number conversions fail through one shared throwing helper, while VersionNumber falls
 * back to 0.
 */
#include "device/protocol/VorelRegisters.h"

#include "platform/RuntimeException.h"

#include <QLocale>

#include <cmath>

namespace VorelRegisters {

namespace {

constexpr qint64 NotANumber = -20;

[[noreturn]] void notANumber(const QString& text)
{
    throw InvalidArgumentException(QStringLiteral("Not a decimal number: \"%1\"").arg(text), NotANumber);
}

// Takes out the first match wherever it stands, not just at the front; text without a match comes
// back unchanged.
QString removeFirst(QString text, const QString& what)
{
    const qsizetype at = text.indexOf(what, 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.remove(at, what.size());
    return text;
}

} // namespace

QString ExecutionStateWrite(qint64 state)
{
    return QStringLiteral(":w09=%1,").arg(state);
}

QString BrightnessWrite(qint64 value)
{
    return QStringLiteral(":w20=%1,").arg(value);
}

QString ModulationWrite(const QString& deviceNumber)
{
    return QStringLiteral(":w26=") + deviceNumber + QLatin1Char(',');
}

qint64 ToInteger(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        notANumber(text);
    return value;
}

double ToDecimal(const QString& text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        notANumber(text);
    return value;
}

QString FormatVersion(double hundredths)
{
    return QString::number(hundredths / 100.0, 'f', 2);
}

double VersionNumber(const QString& version)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(version.trimmed(), &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

FirmwareAnswer ParseFirmware(const QString& reply)
{
    FirmwareAnswer answer;
    const QString text = reply.trimmed();
    if (!text.contains(QLatin1String("Vure"), Qt::CaseInsensitive))
        return answer;
    answer.hasVure = true;
    // ":r00=Vure213," becomes "213," and then 213. A line that holds "Vure" without the full
    // prefix keeps its other text, so the conversion throws.
    QString number = removeFirst(text, QStringLiteral(":r00=Vure")).trimmed();
    if (number.endsWith(QLatin1Char(',')))
        number.chop(1);
    answer.number = ToDecimal(number);
    return answer;
}

QString ParseSerialNumber(const QString& reply)
{
    return removeFirst(removeFirst(reply, QStringLiteral(":r01=")), QStringLiteral(",")).trimmed();
}

QString ParseHardwareText(const QString& reply)
{
    return removeFirst(removeFirst(reply, QStringLiteral(":r03=")), QStringLiteral(",")).trimmed();
}

Battery ParseBattery(const QString& value)
{
    Battery battery;
    const QStringList fields = value.split(QLatin1Char(','));
    battery.fields = int(fields.size());
    // Two fields match neither branch and leave the values at -1. An empty value still splits into
    // one field, which ToInteger rejects. Fields after the third are counted but not read.
    if (fields.size() >= 3) {
        battery.chargePercent = ToInteger(fields[0]);
        battery.milliVolts = ToInteger(fields[1]);
        battery.milliAmperes = ToInteger(fields[2]);
    } else if (fields.size() == 1) {
        battery.milliVolts = ToInteger(fields[0]);
    }
    return battery;
}

} // namespace VorelRegisters
