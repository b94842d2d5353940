#pragma once
// Layout of a device firmware packet image, shared by the image builder of
// the web-service client, the image checks and installer of the device
// class, and the simulated firmware loader.
//
// An image is a run of packets of PacketSize bytes; packet k starts at byte
// k * PacketSize. Each packet:
//
//   offset  size  content
//   0       2     "AB"
//   2       2     CRC-16 (Crc16.h) of bytes 4 .. 2053, low byte first
//   4       1     packet index k
//   5       1     index of the last packet (packet count less one)
//   6       2048  firmware data, the last packet padded with 0xFF
//   2054    2     zero (not covered by the CRC)
//   2056    4     in the last packet the kind tag "R0Av", otherwise zero
#include <QByteArrayView>
#include <cstddef>

namespace FirmwareImageFormat {

inline constexpr std::size_t PacketSize = 2060;

inline constexpr std::size_t HeaderOffset = 0;
inline constexpr char Header[2] = {'A', 'B'};
inline constexpr std::size_t HeaderSize = 2;

inline constexpr std::size_t CrcOffset = 2;         // little-endian, 2 bytes
inline constexpr std::size_t IndexOffset = 4;       // packet index k
inline constexpr std::size_t LastIndexOffset = 5;   // packet count less one

inline constexpr std::size_t DataOffset = 6;
inline constexpr std::size_t DataSize = 2048;
inline constexpr unsigned char Padding = 0xFF;

// The CRC covers the index bytes and the data: bytes 4 .. 2053.
inline constexpr std::size_t CrcStart = IndexOffset;
inline constexpr std::size_t CrcLength = 2050;

inline constexpr std::size_t TagOffset = 2056;      // in the last packet only
inline constexpr char Tag[4] = {'R', '0', 'A', 'v'};
inline constexpr std::size_t TagSize = 4;

// A firmware file ends with the kind tag too; the image carries it only in
// the tag field of its last packet.
// Index and last index are single bytes.
inline constexpr std::size_t MaxPackets = 256;

inline QByteArrayView header() { return QByteArrayView(Header, HeaderSize); }
inline QByteArrayView tag() { return QByteArrayView(Tag, TagSize); }

static_assert(DataOffset + DataSize <= TagOffset);
static_assert(CrcStart + CrcLength == DataOffset + DataSize);
static_assert(TagOffset + TagSize == PacketSize);

} // namespace FirmwareImageFormat
