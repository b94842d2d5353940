/*
 * Computes a CRC-16 a byte at a time, using a table built at compile time.
 */
#include "platform/Crc16.h"

#include <array>

namespace {
constexpr quint16 Polynomial = 0x1021;

constexpr std::array<quint16, 256> makeTable()
{
    std::array<quint16, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // The byte enters at the top: 1 starts as 0x0100, reaches 0x8000 after seven shifts, and
        // the eighth leaves 0x1021.
        quint16 crc = quint16(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ Polynomial) : quint16(crc << 1);
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> Table = makeTable();
} // namespace

quint16 Crc16::update(quint16 crc, QByteArrayView data)
{
    for (char c : data)
        crc = quint16((crc << 8) ^ Table[((crc >> 8) ^ quint8(c)) & 0xFF]);
    return crc;
}
