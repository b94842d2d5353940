/*
 * Validates a firmware packet image held in memory or in a file. The check runs from cheap to
 * costly: leading bytes, total size, the optional kind tag, then each packet's header, index and
 * CRC, and it stops at the first fault. The size test must come before the packet reads, because
 * it guarantees that every packet from 0 to the last index is whole.
 */
#include "device/protocol/VorelFirmwareImage.h"

#include "platform/Crc16.h"
#include "platform/FirmwarePacket.h"

#include <QFile>

namespace VorelFirmwareImage {

namespace {

using namespace FirmwarePacket;

constexpr qint64 MaxImageSize = qint64(MaxPackets) * PacketSize;

bool startsWithAB(QByteArrayView bytes)
{
    return bytes.size() >= 2 && bytes[0] == 'A' && bytes[1] == 'B';
}

quint16 storedCrc(QByteArrayView packet)
{
    // Low byte first: 0x34 followed by 0x12 gives 0x1234. The quint8 casts keep bytes from 0x80 up
    // from being sign-extended where char is signed.
    return quint16(quint8(packet[CrcOffset]) | (quint8(packet[CrcOffset + 1]) << 8));
}

} // namespace

int lastIndex(QByteArrayView image)
{
    return image.size() > LastIndexOffset ? int(quint8(image[LastIndexOffset])) : -1;
}

QByteArrayView packet(QByteArrayView image, int k)
{
    const qint64 base = qint64(k) * PacketSize;
    // The returned view shares the image's memory and is valid only as long as that is.
    if (k < 0 || base + PacketSize > image.size())
        return {};
    return image.sliced(base, PacketSize);
}

std::optional<Fault> check(QByteArrayView image, bool requireKindTag)
{
    if (!startsWithAB(image))
        return Fault{QStringLiteral("First Bytes <> 'AB'"), FaultFirstBytes};
    if (image.size() > MaxImageSize)
        return Fault{QStringLiteral("Image holds more than %1 packets: %2 bytes").arg(MaxPackets).arg(image.size()),
                     FaultSize};
    // The byte holds an index, not a count: 2 announces three packets, so 3 * 2060 = 6180 bytes
    // must be there, no more and no fewer.
    const int n = lastIndex(image);
    const qint64 expected = qint64(n + 1) * PacketSize;
    if (n < 0 || image.size() != expected)
        return Fault{QStringLiteral("Image size %1 <> %2 packets of %3 bytes")
                         .arg(image.size())
                         .arg(n + 1)
                         .arg(PacketSize),
                     FaultSize};
    // Tested before the walk, so an image that lacks the tag and also has a bad CRC is reported
    // for the tag.
    if (requireKindTag && packet(image, n).sliced(KindTagOffset, KindTag.size()) != KindTag)
        return Fault{QStringLiteral("No kind tag '%1' in the last packet").arg(QLatin1String(KindTagText)), FaultKindTag};
    for (int k = 0; k <= n; ++k) {
        const QByteArrayView p = packet(image, k);
        if (!startsWithAB(p))
            return Fault{QStringLiteral("Header Bytes <> 'AB' at packet %1").arg(k), FaultHeaderBytes};
        const int id = quint8(p[IndexOffset]);
        if (id != k)
            return Fault{QStringLiteral("Packet ID %1 <> %2").arg(id).arg(k), FaultPacketId};
        if (Crc16::compute(p.sliced(CrcStart, CrcLength)) != storedCrc(p))
            return Fault{QStringLiteral("Wrong CRC at packet %1").arg(k), FaultCrc};
    }
    return std::nullopt;
}

bool checkFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A valid image is never larger than 256 packets: do not read more.
    if (file.size() > MaxImageSize)
        return false;
    // readAll has no error result of its own and may return partial data, hence the look at
    // error() afterwards.
    const QByteArray image = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    return !check(image, true).has_value();
}

} // namespace VorelFirmwareImage
