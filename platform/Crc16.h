#pragma once
// The one CRC-16 of the program: it fills and checks the CRC field of the
// device firmware packets (image builder, image check, simulated loader).
//
// Variant: CRC-16/CCITT-FALSE — polynomial 0x1021, initial value 0xFFFF,
// most significant bit first, no final XOR. Check value: "123456789" gives
// 0x29B1. Table driven, one table lookup per byte.
#include <QByteArrayView>
#include <QtGlobal>

class Crc16 {
public:
    static constexpr quint16 Initial = 0xFFFF;

    // CRC of a whole block.
    static quint16 compute(QByteArrayView data) { return update(Initial, data); }
    // Continues a CRC over further bytes (compute(a + b) == update(compute(a), b)).
    static quint16 update(quint16 crc, QByteArrayView data);
};
