#pragma once
// Installing a firmware packet image through the device's loader: the
// guarded command ":w60=" + guard number + "," switches the device into its
// loader; after 3 s the one-byte dialogue "AD"/"D", "AR"/"N", "AN"/"0"
// follows, then each packet of 2060 bytes, acknowledged with "C".
//
// The image is checked before anything is sent: the loader never gets a
// broken image. Progress goes out as "Progress" updates (caption, percent),
// 0 before the first packet and 100 before the last (a single packet: 100).
// The guard number never reaches the log.
#include <QByteArrayView>
#include <QString>

class TransportHost;
class VorelLineTransport;

namespace VorelFirmwareLoader {

inline const QString InstallLocation = QStringLiteral("kivVorel.InstallFirmware");
inline const QString UpgradeModeLocation = QStringLiteral("kivVorel.EnterFirmwareUpgradeMode");

// Writes the loader command straight to the connection (no Clear To Send
// wait, no reply awaited). False, after reporting, when the write failed.
bool EnterFirmwareUpgradeMode(TransportHost& host);

// The whole installation; true when every packet was acknowledged. Failures
// of the dialogue are reported at InstallLocation and give false. Failures
// raised by the transport's own connection go to the caller.
bool Install(VorelLineTransport& transport, TransportHost& host, QByteArrayView image, const QString& caption);

// The percent reported before packet k of packets 0..last.
double ProgressPercent(int k, int last);

} // namespace VorelFirmwareLoader
