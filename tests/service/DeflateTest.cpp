// The report archive's compression: content deflated in shares on several
// threads is one stream that inflates to the content with its CRC, whatever
// the number of shares, and an archive made of it reads back.
#include "service/ServiceFiles.h"
#include "tools/quenta-fake/FakeFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Sample text goes through ServiceFiles, and zlib's own inflate or the fake service's archive
// reader turns the result back for comparison with the input. The first test checks the bare
// stream, its size and its CRC, the second the archive file around it. The text comes from a fixed
// rule, so a failure repeats on every run.
QByteArray inflateRaw(const QByteArray& stream, qsizetype size)
{
    // One byte of room beyond the expected size lets a stream that is too long show up as a longer
    // result instead of being cut to a matching one.
    QByteArray out(size + 1, '\0');
    z_stream z{};
    // Negative window bits mean raw deflate without header or checksum, so inflate cannot notice a
    // wrong CRC; the caller compares that itself.
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int result = inflate(&z, Z_FINISH);
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(qsizetype(z.total_out));
    inflateEnd(&z);
    return out;
}

// Log-like text whose lines repeat across share boundaries, with a stretch
// of noise that does not compress.
QByteArray content(qsizetype size)
{
    QByteArray text;
    // The xorshift steps below need a non-zero start, since zero would stay zero and compress
    // well.
    quint32 noise = 2463534242u;
    for (int i = 0; text.size() < size; ++i) {
        text += R"({"Date":"2024-03-05 07:08:)" + QByteArray::number(i % 60) + R"(","Event":"Battery )" +
                QByteArray::number(i) + R"("},)";
        if (i % 997 == 0) {
            for (int k = 0; k < 300; ++k) {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                text += char(noise);
            }
        }
    }
    text.resize(size);
    return text;
}

TEST(Deflate, EveryNumberOfSharesInflatesToTheContent)
{
    const QByteArray big = content(700 * 1024);
    // "abc" in 8 shares has fewer bytes than shares, and the empty text must still give a complete
    // stream.
    const struct {
        QByteArray text;
        int shares;
    } cases[] = {{big, 1}, {big, 2}, {big, 3}, {big, 8}, {"abc", 8}, {"", 1}, {"", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.size() << " bytes in " << c.shares << " shares");
        const ServiceFiles::DeflatedContent deflated = ServiceFiles::deflateInShares(c.text, 9, c.shares);
        EXPECT_EQ(deflated.size, quint64(c.text.size()));
        // Computed in one pass over the whole text, so wrongly combined CRCs of shares would
        // differ.
        EXPECT_EQ(deflated.crc, quint32(crc32_z(0, reinterpret_cast<const Bytef*>(c.text.constData()),
                                                size_t(c.text.size()))));
        EXPECT_EQ(inflateRaw(deflated.data, c.text.size()), c.text);
        if (c.text.size() > 100000) {
            EXPECT_LT(deflated.data.size(), c.text.size() / 4);
        }
    }
}

TEST(Deflate, AnArchiveOfSharesReadsBackAsTheContent)
{
    QTemporaryDir dir;
    const QByteArray text = content(3 * 1024 * 1024 + 17);
    const QString archive = dir.filePath("report.zip");
    const struct {
        int shares; // 0: as many as the program chooses
    } cases[] = {{5}, {0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shares);
        if (c.shares > 0)
            ServiceFiles::writeArchive(archive, "run (V-1).JSON", ServiceFiles::deflateInShares(text, 9, c.shares));
        else
            ServiceFiles::zipContent(text, "run (V-1).JSON", archive, 9);
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto entries = quentafake::readArchive(file.readAll());
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 1);
        EXPECT_EQ(entries->at(0).name, "run (V-1).JSON");
        EXPECT_TRUE(entries->at(0).deflated);
        // Compared inside EXPECT_TRUE so that a mismatch does not print three megabytes.
        EXPECT_TRUE(entries->at(0).content == text);
    }
}

} // namespace
