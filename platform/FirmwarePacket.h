#pragma once
// The layout of a device firmware packet image, shared by everyone who makes,
// checks or takes one: the web-service client's image builder, the device
// class's image check and installer, and the simulated device's loader.
//
// An image is a run of packets of PacketSize bytes, packet k starting at
// byte k * PacketSize:
//   0..1      "AB"
//   2..3      CRC-16 (Crc16.h) of bytes CrcStart .. CrcStart + CrcLength - 1,
//             little-endian
//   4         packet index k (one byte)
//   5         index of the last packet (the packet count less one)
//   6..2053   ChunkSize bytes of firmware (the last chunk padded with 0xFF)
//   2054..2059 zero, except that 2056..2059 of the last packet hold KindTag
// The index is one byte, so an image holds at most MaxPackets packets.
#include <QByteArrayView>

namespace FirmwarePacket {

inline constexpr int PacketSize = 2060;
inline constexpr int ChunkSize = 2048;
inline constexpr int MaxPackets = 256;

inline constexpr int HeaderOffset = 0;     // "AB"
inline constexpr int CrcOffset = 2;        // two bytes, little-endian
inline constexpr int IndexOffset = 4;      // packet index
inline constexpr int LastIndexOffset = 5;  // index of the last packet
inline constexpr int DataOffset = 6;       // ChunkSize bytes
inline constexpr int CrcStart = IndexOffset;
inline constexpr int CrcLength = 2050;     // bytes 4 .. 2053
inline constexpr int KindTagOffset = 2056; // in the last packet

// The kind tag: the last four bytes of a downloaded firmware file, and bytes
// KindTagOffset.. of an image's last packet.
// (A constant, not a constexpr: the view's own checks compare the text's
// address with null, which is no constant expression under -fsanitize=null.)
inline constexpr char KindTagText[] = "R0Av";
inline const QByteArrayView KindTag{KindTagText, 4};

} // namespace FirmwarePacket
