/*
 * Switches the device into its loader and sends it a checked firmware image packet by packet.
 * Install runs strictly in order: image check, loader command, three seconds of waiting, three
 * request and reply steps, then the packets, each sent only after the one before was acknowledged.
 * The first failure ends the installation with false. Repeats after a time-out are left to the
 * transport.
 */
#include "device/protocol/VorelFirmwareLoader.h"

#include "platform/FirmwarePacket.h"
#include "platform/SerialConnection.h"
#include "VorelDeviceSecrets.h"
#include "device/protocol/VorelFirmwareImage.h"
#include "device/protocol/VorelLineTransport.h"
#include "device/protocol/VorelLogMask.h"

#include <QVariantList>

using namespace std::chrono;

namespace VorelFirmwareLoader {

namespace {

constexpr qint64 Ticks = VorelLineTransport::DefaultTimeoutTicks;

QString command()
{
    return QStringLiteral(":w60=") + QLatin1String(VorelDeviceSecrets::LoaderGuard) + QLatin1Char(',');
}

// One step of the opening dialogue; reports and gives false on a wrong reply.
bool request(VorelLineTransport& transport, TransportHost& host, const char* sent, const char* expected, qint64 number)
{
    // The reply is empty once the transport has given up, and then counts as a wrong reply here.
    // The comparison is exact, letter case included.
    const QString reply = transport.WriteToSerialWithOneByteResponse(QByteArray(sent), Ticks);
    if (reply == QLatin1String(expected))
        return true;
    host.reportException(IOException(QStringLiteral("vorel firmware handshake incorrect, ") + reply + QStringLiteral(" <> ")
                                         + QLatin1String(expected),
                                     number),
                         InstallLocation);
    return false;
}

} // namespace

double ProgressPercent(int k, int last)
{
    // The single-packet case avoids 100.0 / 0 * 0, which is not a number. With last = 4 the
    // packets report 0, 25, 50, 75 and 100.
    return last == 0 ? 100.0 : 100.0 / last * k;
}

bool EnterFirmwareUpgradeMode(TransportHost& host)
{
    try {
        const QString line = command();
        SerialConnection* serial = host.transportConnection();
        if (!serial)
            throw NilObjectException(QStringLiteral("No serial connection"), -1);
        // Bypasses the transport's command exchange, which would wait for a reply line and reset
        // the connection when none came.
        serial->write(line.toLatin1() + "\r\n");
        host.debugLog(QStringLiteral(" > ") + VorelLogMask::Command(line));
        return true;
    } catch (...) {
        host.reportException(*RuntimeException::current(), UpgradeModeLocation);
        return false;
    }
}

bool Install(VorelLineTransport& transport, TransportHost& host, QByteArrayView image, const QString& caption)
{
    // Called without the kind tag requirement, so an image lacking the tag is still installed;
    // checkFile is the stricter test.
    if (const auto fault = VorelFirmwareImage::check(image)) {
        host.reportException(InvalidArgumentException(fault->message, fault->number), InstallLocation);
        return false;
    }
    Clock& clock = host.transportClock();
    if (!EnterFirmwareUpgradeMode(host))
        return false;
    // The three seconds count from the end of the write and are slept in steps of 50 ms through
    // the host.
    const auto written = clock.now();
    while (clock.now() - written < seconds(3))
        host.safeSleep(50);
    if (!request(transport, host, "AD", "D", -1))
        return false;
    clock.sleepFor(milliseconds(100));
    if (!request(transport, host, "AR", "N", -2))
        return false;
    clock.sleepFor(milliseconds(100));
    if (!request(transport, host, "AN", "0", -3))
        return false;
    clock.sleepFor(milliseconds(100));
    const int last = VorelFirmwareImage::lastIndex(image);
    // Runs up to and including last, which is an index. The check above proved each packet whole,
    // so the index byte can be read without another size test.
    for (int k = 0; k <= last; ++k) {
        const QByteArrayView packet = VorelFirmwareImage::packet(image, k);
        if (int(quint8(packet[FirmwarePacket::IndexOffset])) != k) {
            host.reportException(InvalidArgumentException(QStringLiteral("packetID <> packet"), -4), InstallLocation);
            return false;
        }
        host.post(DeviceUpdates::Progress{caption, ProgressPercent(k, last)});
        host.debugLog(QStringLiteral("Sending Firmware packet #%1 of %2").arg(k).arg(last));
        // On a time-out the transport resets the connection and sends the whole packet again, up
        // to three tries; a wrong reply is not retried and ends the installation below.
        const QString reply = transport.WriteToSerialWithOneByteResponse(packet.toByteArray(), Ticks);
        if (reply != QLatin1String("C")) {
            host.reportException(IOException(QStringLiteral("vorel firmware acknowledge incorrect, ") + reply
                                                 + QStringLiteral(" <> C"),
                                             -1),
                                 InstallLocation);
            return false;
        }
    }
    clock.sleepFor(milliseconds(200));
    return true;
}

} // namespace VorelFirmwareLoader
