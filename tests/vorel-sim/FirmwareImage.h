#pragma once
// Test firmware images in the packet format the device's loader takes:
// 2060-byte packets "AB", CRC-16 (little-endian) of bytes 4..2053, index,
// last index, 2048 data bytes (the last chunk padded with 0xFF), six bytes of
// tail, "R0Av" at 2056 of the last packet.
#include "platform/Crc16.h"
#include "platform/FirmwarePacket.h"

#include <QByteArray>

namespace testimage {

using FirmwarePacket::ChunkSize;
using FirmwarePacket::PacketSize;

// Firmware data that fills `packets` packets, the last one partly.
inline QByteArray firmwareData(int packets)
{
    QByteArray data;
    for (int i = 0; data.size() < (packets - 1) * ChunkSize + 100; ++i)
        data.append(char((i * 7 + i / 251) & 0xFF));
    return data;
}

inline QByteArray build(const QByteArray& firmware)
{
    const int packets = int((firmware.size() + ChunkSize - 1) / ChunkSize);
    QByteArray image;
    for (int k = 0; k < packets; ++k) {
        QByteArray packet(PacketSize, '\0');
        packet[0] = 'A';
        packet[1] = 'B';
        packet[4] = char(k & 0xFF);
        packet[5] = char((packets - 1) & 0xFF);
        QByteArray chunk = firmware.mid(qsizetype(k) * ChunkSize, ChunkSize);
        chunk.append(QByteArray(ChunkSize - chunk.size(), char(0xFF)));
        packet.replace(6, ChunkSize, chunk);
        const quint16 crc = Crc16::compute(QByteArrayView(packet).sliced(4, 2050));
        packet[2] = char(crc & 0xFF);
        packet[3] = char(crc >> 8);
        if (k == packets - 1)
            packet.replace(FirmwarePacket::KindTagOffset, FirmwarePacket::KindTag.size(), FirmwarePacket::KindTag.toByteArray());
        image.append(packet);
    }
    return image;
}

inline QByteArray packet(const QByteArray& image, int k)
{
    return image.mid(qsizetype(k) * PacketSize, PacketSize);
}

} // namespace testimage
