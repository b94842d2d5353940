// The firmware image check, memory and file forms.
#include "FirmwareImage.h"
#include "platform/FirmwarePacket.h"
#include "QtPrinters.h"
#include "TempDataDir.h"
#include "device/protocol/VorelFirmwareImage.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testimage::PacketSize;

// Damages well-formed firmware images and checks which error the image check gives. image() builds
// an intact image of a given packet count, a test spoils a copy, and fault() turns the result into
// one comparable string. The memory form yields a number and a message and asks for the kind tag
// only on request; the file form yields just true or false.
QByteArray image(int packets)
{
    return testimage::build(testimage::firmwareData(packets));
}

QString fault(const QByteArray& bytes, bool tag = false)
{
    // An empty result means that the image passed; otherwise number and message are joined, as in
    // "-4 Packet ID 7 <> 3".
    const auto f = VorelFirmwareImage::check(bytes, tag);
    return f ? QStringLiteral("%1 %2").arg(f->number).arg(f->message) : QStringLiteral("passed");
}

} // namespace

TEST(FirmwareImageCheck, WalksEveryPacketUpToTheLast)
{
    // 1 and 256 are the two ends of the range: the last index of 256 packets is 255, the largest
    // that fits in one byte.
    for (int packets : {1, 3, 256})
        EXPECT_EQ(fault(image(packets), true), "passed") << packets;

    // Each case breaks one thing, and the error shows which check meets it first. Byte 5 of the
    // image holds the last index: setting it to 3 announces 4 packets, 8240 bytes, against the
    // 6180 present. A wrong index in packet 3 gives -4 and not -5, since the index is compared
    // before the CRC.
    struct Case {
        const char* what;
        int packets;
        std::function<void(QByteArray&)> spoil;
        const char* expected;
    } const cases[] = {
        {"first bytes", 3, [](QByteArray& i) { i[1] = 'C'; }, "-1 First Bytes <> 'AB'"},
        {"empty", 1, [](QByteArray& i) { i.clear(); }, "-1 First Bytes <> 'AB'"},
        {"header only", 1, [](QByteArray& i) { i = "AB"; }, "-2 Image size 2 <> 0 packets of 2060 bytes"},
        {"header of packet 1", 3, [](QByteArray& i) { i[PacketSize + 1] = 'X'; }, "-3 Header Bytes <> 'AB' at packet 1"},
        {"index before CRC", 5, [](QByteArray& i) { i[3 * PacketSize + 4] = 7; }, "-4 Packet ID 7 <> 3"},
        {"CRC of the last packet", 3, [](QByteArray& i) { i[2 * PacketSize + 100] ^= 1; }, "-5 Wrong CRC at packet 2"},
        {"one byte short", 3, [](QByteArray& i) { i.chop(1); },
         "-2 Image size 6179 <> 3 packets of 2060 bytes"},
        {"trailing byte", 3, [](QByteArray& i) { i.append('\0'); },
         "-2 Image size 6181 <> 3 packets of 2060 bytes"},
        {"last index beyond the image", 3, [](QByteArray& i) { i[5] = 3; },
         "-2 Image size 6180 <> 4 packets of 2060 bytes"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because spoil changes the bytes in place.
        QByteArray bytes = image(c.packets);
        c.spoil(bytes);
        EXPECT_EQ(fault(bytes), QString::fromLatin1(c.expected)) << c.what;
    }
}

TEST(FirmwareImageCheck, RefusesMoreThan256Packets)
{
    // The one-byte last index of 257 packets wraps to 0: the size gives it
    // away.
    const QByteArray bytes = image(257);
    ASSERT_EQ(VorelFirmwareImage::lastIndex(bytes), 0);
    // 257 packets make 529420 bytes. Judged by the wrapped index alone, the image would claim a
    // single packet; the message names the limit instead of a size mismatch.
    EXPECT_EQ(fault(bytes), QStringLiteral("-2 Image holds more than 256 packets: %1 bytes").arg(257 * PacketSize));
}

TEST(FirmwareImageCheck, FileFormNeedsTheKindTagAndReportsNothing)
{
    vtest::TempDataDir temp;
    const QString folder = temp.path();
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(folder + '/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Leaving the lambda destroys the QFile, which flushes and closes it, so checkFile reads
        // the complete content.
        return f.fileName();
    };
    QByteArray untagged = image(2);
    // The tag sits in the last packet, here the second, hence the offset of one PacketSize. Four
    // bytes replace four, so the size check still passes.
    untagged.replace(PacketSize + FirmwarePacket::KindTagOffset, 4, QByteArray(4, '\0'));
    QByteArray notAB = image(2);
    notAB[0] = 'R';

    EXPECT_TRUE(VorelFirmwareImage::checkFile(write("good.bin", image(2))));
    EXPECT_FALSE(VorelFirmwareImage::checkFile(write("untagged.bin", untagged)));
    EXPECT_EQ(fault(untagged), "passed"); // the memory form does not ask for it
    EXPECT_EQ(fault(untagged, true), "-6 No kind tag 'R0Av' in the last packet");
    EXPECT_FALSE(VorelFirmwareImage::checkFile(write("notab.bin", notAB)));
    EXPECT_FALSE(VorelFirmwareImage::checkFile(write("empty.bin", {})));
    EXPECT_FALSE(VorelFirmwareImage::checkFile(write("huge.bin", image(257))));
    // A path that cannot be read as a file, missing or a folder, is refused like a bad image.
    EXPECT_FALSE(VorelFirmwareImage::checkFile(folder + "/missing.bin"));
    EXPECT_FALSE(VorelFirmwareImage::checkFile(folder));
}
