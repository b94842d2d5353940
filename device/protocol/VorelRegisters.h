#pragma once
// The device's register values as text: the command lines that read and
// write them, and the conversion of their replies. No I/O here; the device
// class sends the lines through its transport and keeps the results.
//
// Numbers in replies are decimal. A value that is not a number is a failure
// (InvalidArgumentException, -20), which the caller's own failure handling
// reports.
#include <QString>
#include <QStringList>

#include <optional>

namespace VorelRegisters {

// Read commands.
inline const QString FirmwareRead = QStringLiteral(":r00=0,");
inline const QString SerialNumberRead = QStringLiteral(":r01=0,");
inline const QString HardwareRead = QStringLiteral(":r03=0,");
inline const QString ExecutionStateRead = QStringLiteral(":r09=0,");
inline const QString BrightnessRead = QStringLiteral(":r20=0,");
inline const QString ModulationRead = QStringLiteral(":r26=0,");
inline const QString BatteryRead = QStringLiteral(":r52=0,");

// Write commands: ":w09=" + state + ",", ":w20=" + value + ",", ":w26=" +
// device number + ",". Integers in decimal, "-" when negative.
QString ExecutionStateWrite(qint64 state);
QString BrightnessWrite(qint64 value);
QString ModulationWrite(const QString& deviceNumber);

// A decimal integer (surrounding blanks allowed); throws
// InvalidArgumentException (-20) for anything else.
qint64 ToInteger(const QString& text);
// A decimal number with a point as separator; throws likewise.
double ToDecimal(const QString& text);
// A version number n / 100 with exactly two decimals: 213 -> "2.13",
// 200 -> "2.00", 5 -> "0.05".
QString FormatVersion(double hundredths);
// A version text as a number ("2.13" -> 2.13); 0 for text that is no number.
double VersionNumber(const QString& version);

// Firmware reply (":r00=Vure213,"). Nothing when it holds no "Vure" (any
// case): the read ends without a version. Otherwise the number after the
// first ":r00=Vure" (any case), its trailing "," not part of it; a number of
// 0 or less asks the device again. Throws for a number that cannot be read.
struct FirmwareAnswer {
    bool hasVure = false;
    double number = 0;
};
FirmwareAnswer ParseFirmware(const QString& reply);

// Serial number reply: the first ":r01=" and then the first "," removed,
// blanks trimmed.
QString ParseSerialNumber(const QString& reply);
// Hardware version reply: the first ":r03=" and then the first "," removed,
// blanks trimmed; "" when nothing is left.
QString ParseHardwareText(const QString& reply);

// Battery value (value part of the r52 reply): the fields split at ",".
struct Battery {
    int fields = 0;
    qint64 chargePercent = -1;
    qint64 milliVolts = -1;
    qint64 milliAmperes = -1;
};
// Fields 1..3 when there are three or more, the voltage alone from one
// field; with two fields only the count is set. Throws for a field that is
// not a number.
Battery ParseBattery(const QString& value);

} // namespace VorelRegisters
