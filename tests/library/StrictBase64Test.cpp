#include "library/StrictBase64.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// What Qt's strict decoder makes of the text: the reference.
std::optional<QByteArray> qtDecode(const QByteArray& text)
{
    const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

template <typename Text>
std::optional<QByteArray> ours(Text text)
{
    std::vector<unsigned char> out(size_t(StrictBase64::DecodedSizeAtMost(text.size())));
    const auto size = StrictBase64::Decode(text, out.data());
    if (!size)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(out.data()), *size);
}

void expectAsQt(const QByteArray& text)
{
    const std::optional<QByteArray> expected = qtDecode(text);
    EXPECT_EQ(ours(QByteArrayView(text)), expected) << "bytes \"" << text.toStdString() << '"';
    EXPECT_EQ(ours(QStringView(QString::fromLatin1(text))), expected) << "text \"" << text.toStdString() << '"';
}

} // namespace

// Padding, lengths that leave bits over, characters outside the alphabet
// (the URL alphabet's among them) and "=" anywhere but the end: accepted and
// refused as Qt's strict decoder does, with the same bytes.
TEST(StrictBase64Test, AcceptsAndRefusesWhatQtsStrictDecoderDoes)
{
    const char* const cases[] = {
        "",         "A",        "AA",       "AAA",      "AAAA",      "QUJD",      "QUI",      "QUI=",
        "QQ",       "QQ==",     "QQ=",      "Q===",     "====",      "=",         "==",       "AA=A",
        "A=AA",     "=AAA",     "QUJDRA==", "QUJDRA=",  "QUJDRA",    "QUJDREU=",  "QUJDREU",  "QUJDR",
        "AB==",     "AB+/",     "AB-_",     "AB/+AB/+", " QUJD",     "QUJD ",     "QU JD",    "QUJD\n",
        "QU\nJD",   "QUJD====", "QUJD=QUJ", "QUJ=QUJD", "QUJD\x80",  "QUJD\xff",  "QUJD*",    "Zm9vYmFy",
    };
    for (const char* text : cases)
        expectAsQt(QByteArray(text));
}

// Characters beyond Latin-1 whose low byte is a Base64 character are
// refused, not read as that character.
TEST(StrictBase64Test, RefusesWideCharactersWhoseLowByteIsInTheAlphabet)
{
    for (const char16_t wide : {u'\u0141', u'\u012b', u'\u3030', u'\u0100', u'\u013d'}) {
        QString text = QStringLiteral("QUJD");
        text[1] = QChar(wide);
        EXPECT_FALSE(ours(QStringView(text))) << int(wide);
        text = QStringLiteral("QUJ") + QChar(wide); // the tail too
        EXPECT_FALSE(ours(QStringView(text))) << int(wide);
    }
}

// Random texts over the alphabet and its neighbours, and the encoding of
// random bytes of every length up to a few blocks, decode as Qt decodes them.
TEST(StrictBase64Test, RandomTextsDecodeAsQtDecodesThem)
{
    std::mt19937 random(20261221);
    const QByteArray pool = "ABCXYZabcxyz0189+/=-_ *\n";
    for (int round = 0; round < 20000; ++round) {
        QByteArray text(qsizetype(random() % 14), '\0');
        for (char& c : text)
            c = pool[qsizetype(random() % pool.size())];
        expectAsQt(text);
    }
    for (qsizetype n = 0; n < 100; ++n) {
        QByteArray bytes(n, '\0');
        for (char& c : bytes)
            c = char(random());
        const QByteArray padded = bytes.toBase64();
        const QByteArray bare = bytes.toBase64(QByteArray::OmitTrailingEquals);
        EXPECT_EQ(ours(QByteArrayView(padded)), bytes) << n;
        EXPECT_EQ(ours(QByteArrayView(bare)), bytes) << n;
        EXPECT_EQ(ours(QStringView(QString::fromLatin1(padded))), bytes) << n;
    }
}
