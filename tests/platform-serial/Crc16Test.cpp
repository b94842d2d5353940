/*
 * Pins the checksum to fixed results and shows that feeding data in two pieces gives the same
 * value as one pass.
 */
#include "platform/Crc16.h"

#include <QByteArray>

#include <gtest/gtest.h>

TEST(Crc16, KnownValues)
{
    struct Case {
        QByteArray data;
        quint16 crc;
    };
    // The ramp is 0 to 255 eight times over, 2048 bytes, so every byte value goes through the
    // calculation.
    QByteArray ramp;
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 256; ++b)
            ramp.append(char(b));
    const Case cases[] = {
        {QByteArray(), 0xFFFF},
        {QByteArray("A"), 0xB915},
        {QByteArray("123456789"), 0x29B1},
        {QByteArray(2050, '\0'), 0x38AD}, // a packet's covered range, all zero
        {ramp, 0x2A31},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Crc16::compute(c.data), c.crc) << c.data.size() << " bytes";
}

TEST(Crc16, ContinuesAcrossPieces)
{
    const QByteArray data("The firmware image is checked packet by packet.");
    // Both ends are included, so each piece is empty once; an empty piece must leave the running
    // value unchanged.
    for (qsizetype cut = 0; cut <= data.size(); ++cut)
        EXPECT_EQ(Crc16::update(Crc16::compute(data.left(cut)), data.mid(cut)), Crc16::compute(data));
}
