// Firmware files become packet images, and the image check finds the first
// damaged packet. No network here.
#include "ServiceTestSupport.h"

#include "platform/Crc16.h"
#include "platform/FirmwarePacket.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vtest;
using namespace FirmwarePacket;

namespace {

// Test content is written to a temporary file, ExtendFirmware turns it into an image of 2,060-byte
// packets, and CheckFirmware judges that image, intact or damaged on purpose. Failures come back
// in three ways that the tests keep apart: an empty optional or false with a report through the
// ExceptionOccurred signal, an empty optional without a report for an unreadable file, and a
// thrown RuntimeException for an image too short to check. The fixture collects the reports as
// text, so a test that provokes several in turn clears the list in between.
class FirmwareImageTest : public ::testing::Test {
protected:
    FirmwareImageTest()
    {
        // Connected without a receiver object, the lambda runs inside the emit itself, so reports
        // is already filled when the API call returns.
        QObject::connect(&api, &kivQuentaAPI::ExceptionOccurred, [this](const RuntimeException& e, const QString& at) {
            reports << describe(e) + " at " + at;
        });
    }

    // Every call gets a new name, fw-1.bin, fw-2.bin and so on. The file closes on return, which
    // flushes the bytes before ExtendFirmware opens the path.
    QString writeFile(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("fw-%1.bin").arg(++files));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        return path;
    }

    std::optional<QByteArray> imageOf(const QByteArray& content) { return api.ExtendFirmware(writeFile(content)); }

    static QByteArray data(qsizetype size)
    {
        QByteArray d(size, '\0');
        // i * 31 alone repeats every 256 bytes and would make all 2,048-byte slices equal, hiding
        // swapped ones. The added i / 251 shifts them: byte 0 is 0, byte 2048 is 8.
        for (qsizetype i = 0; i < size; ++i)
            d[i] = char((i * 31 + i / 251) & 0xFF);
        return d;
    }

    // Rewrites the CRC of packet k after a change of its bytes.
    static void reseal(QByteArray& image, int k)
    {
        const qsizetype d = qsizetype(k) * PacketSize;
        // The two CRC bytes lie outside the range they cover, so storing them does not change the
        // result.
        const quint16 crc = Crc16::compute(QByteArrayView(image).sliced(d + CrcStart, CrcLength));
        // Low byte first, as in the images ExtendFirmware makes.
        image[d + CrcOffset] = char(crc & 0xFF);
        image[d + CrcOffset + 1] = char(crc >> 8);
    }

    QTemporaryDir dir;
    int files = 0;
    TestAPI api;
    QStringList reports;
};

TEST_F(FirmwareImageTest, EveryPacketCountFromOneTo256RoundTrips)
{
    // For count 3 the size is 3 * 2048 = 6144, three full slices. For count 2 it is 2048 + 1 + 74
    // = 2123, a last slice of 75 bytes. The remainder keeps short slices between 1 and 2047 bytes,
    // so the packet count stays as intended.
    for (int count = 1; count <= MaxPackets; ++count) {
        // Exact multiples of the slice size and short last slices both occur.
        const qsizetype size = count % 3 == 0 ? qsizetype(count) * ChunkSize
                                              : qsizetype(count - 1) * ChunkSize + 1 + (count * 37) % (ChunkSize - 1);
        const auto image = imageOf(data(size) + "R0Av");
        ASSERT_TRUE(image) << count;
        ASSERT_EQ(image->size(), qsizetype(count) * PacketSize) << count;
        EXPECT_TRUE(api.CheckFirmware(*image)) << count;
        // The first packet already names the last index. For 256 packets that is 255, which a
        // signed char would show as -1, hence the cast.
        EXPECT_EQ(quint8(image->at(LastIndexOffset)), count - 1);
        EXPECT_EQ(image->mid(qsizetype(count - 1) * PacketSize + KindTagOffset, 4), "R0Av");
    }
    EXPECT_TRUE(reports.isEmpty()) << qPrintable(reports.join("\n"));
}

TEST_F(FirmwareImageTest, PacketsHoldTheirSlicesPaddingAndTag)
{
    // 4,096 data bytes: two full packets, nothing padded.
    const QByteArray even = data(4096);
    const auto two = imageOf(even + "R0Av");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 4120);
    for (int k = 0; k < 2; ++k) {
        const QByteArray packet = two->mid(k * PacketSize, PacketSize);
        EXPECT_EQ(packet.left(2), "AB");
        EXPECT_EQ(quint8(packet[IndexOffset]), k);
        EXPECT_EQ(quint8(packet[LastIndexOffset]), 1);
        EXPECT_EQ(packet.mid(DataOffset, ChunkSize), even.mid(k * ChunkSize, ChunkSize));
        EXPECT_EQ(packet.mid(2054, 2), QByteArray(2, '\0'));
        // The CRC covers bytes 4 to 2053: two index bytes and 2,048 data bytes. The header, the
        // CRC itself, the two filler bytes and the tag stay outside.
        const quint16 crc = Crc16::compute(QByteArrayView(packet).sliced(4, 2050));
        EXPECT_EQ(quint8(packet[2]), crc & 0xFF);
        EXPECT_EQ(quint8(packet[3]), crc >> 8);
    }
    // Only the last packet carries the tag; earlier ones hold four zero bytes there.
    EXPECT_EQ(two->mid(KindTagOffset, 4), QByteArray(4, '\0'));
    EXPECT_EQ(two->mid(PacketSize + KindTagOffset, 4), "R0Av");

    // 5,000 bytes: the third packet carries 904 bytes and 1,144 bytes 0xFF.
    // A tag in other letter case counts; the image carries it as "R0Av".
    const QByteArray odd = data(5000);
    const auto three = imageOf(odd + "r0aV");
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3 * PacketSize);
    const QByteArray last = three->mid(2 * PacketSize, PacketSize);
    EXPECT_EQ(last.mid(DataOffset, 904), odd.mid(4096));
    EXPECT_EQ(last.mid(DataOffset + 904, 1144), QByteArray(1144, char(0xFF)));
    EXPECT_EQ(last.mid(KindTagOffset, 4), "R0Av");
    EXPECT_TRUE(api.CheckFirmware(*three));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(FirmwareImageTest, FilesWithoutTagOrTooLargeGiveNoImage)
{
    const QString location = " at kivQuentaAPI.ExtendFirmware";
    // One file ends in a wrong letter, the next is shorter than the tag itself; both get the same
    // report.
    EXPECT_FALSE(imageOf(data(3000) + "R0Aw"));
    EXPECT_FALSE(imageOf("R0A"));
    // 257 packets of data cannot be numbered in one byte.
    EXPECT_FALSE(imageOf(data(qsizetype(MaxPackets) * ChunkSize + 1) + "R0Av"));
    EXPECT_EQ(reports, (QStringList{"InvalidArgumentException -2 No ID 'R0AV' at end of File" + location,
                                    "InvalidArgumentException -2 No ID 'R0AV' at end of File" + location,
                                    "InvalidArgumentException -3 Firmware too large: more than 256 packets" + location}));

    // An unreadable file: no image, nothing reported.
    reports.clear();
    EXPECT_FALSE(api.ExtendFirmware(dir.filePath("missing.bin")));
    EXPECT_TRUE(reports.isEmpty());

    // Only the tag: an empty image, which the check cannot read.
    const auto empty = imageOf("R0Av");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_THROW(api.CheckFirmware(*empty), RuntimeException);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(FirmwareImageTest, TheCheckReportsTheFirstFaultInPacketOrder)
{
    // 10,140 bytes make five packets, the last with 1,948 data bytes and 100 of padding.
    const QByteArray good = *imageOf(data(5 * ChunkSize - 100) + "R0Av");
    const QString at = " at kivQuentaAPI.CheckFirmware";
    // Within a packet the header is compared first, then the index, then the CRC. The resealed
    // case has a matching CRC, so only the index comparison can find it. Flipping bits with ^=
    // changes the byte whatever it held.
    const struct {
        const char* what;
        std::function<void(QByteArray&)> damage;
        QString report;
    } cases[] = {
        {"first byte", [](QByteArray& i) { i[0] = 'X'; }, "InvalidArgumentException -1 First Bytes <> 'AB'"},
        {"header of packet 1", [](QByteArray& i) { i[PacketSize + 1] = 'C'; },
         "InvalidArgumentException -3 Header Bytes <> 'AB' at packet 1"},
        // A wrong index is found before the CRC (which it also breaks).
        {"index of packet 2", [](QByteArray& i) { i[2 * PacketSize + IndexOffset] = 7; },
         "InvalidArgumentException -4 Packet ID 7 <> 2"},
        {"data of the last packet", [](QByteArray& i) { i[4 * PacketSize + DataOffset + 10] ^= 0x01; },
         "InvalidArgumentException -5 Wrong CRC at packet 4"},
        {"stored CRC of packet 0", [](QByteArray& i) { i[CrcOffset + 1] ^= 0x80; },
         "InvalidArgumentException -5 Wrong CRC at packet 0"},
        {"index of packet 3, resealed", [](QByteArray& i) { i[3 * PacketSize + IndexOffset] = 0; reseal(i, 3); },
         "InvalidArgumentException -4 Packet ID 0 <> 3"},
    };
    for (const auto& c : cases) {
        // Writing to the copy detaches it, so good stays intact for the next case.
        QByteArray image = good;
        c.damage(image);
        reports.clear();
        EXPECT_FALSE(api.CheckFirmware(image)) << c.what;
        // Exactly one report is expected, so the check has to stop at the first fault.
        EXPECT_EQ(reports, QStringList{c.report + at}) << c.what;
    }

    // Bytes outside the CRC (filler and tag) are not part of the check.
    QByteArray filler = good;
    // Byte 2054 is the first one behind the CRC range, so no reseal is needed.
    filler[2054] = 'x';
    reports.clear();
    EXPECT_TRUE(api.CheckFirmware(filler));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(FirmwareImageTest, AnImageShorterThanItsPacketCountIsAnErrorNotAFailedTest)
{
    const QByteArray good = *imageOf(data(3 * ChunkSize) + "R0Av");
    // The whole image has 3 * 2060 = 6180 bytes. PacketSize leaves one sound packet of three, and
    // the last size lacks a single byte.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(5), qsizetype(PacketSize), good.size() - 1}) {
        EXPECT_THROW(api.CheckFirmware(good.left(size)), RuntimeException) << size;
    }
    // A last-index byte that announces more packets than there are.
    QByteArray announced = good;
    // Index 200 announces 201 packets, or 414,060 bytes. The change also breaks the CRC of packet
    // 0, yet no report may appear: the length has to be tested before any packet.
    announced[LastIndexOffset] = char(200);
    EXPECT_THROW(api.CheckFirmware(announced), RuntimeException);
    EXPECT_TRUE(reports.isEmpty());
}

} // namespace
