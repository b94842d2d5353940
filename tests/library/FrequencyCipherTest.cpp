#include "library/FrequencyCipher.h"
#include "library/Gcrypt.h"

#include <gcrypt.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Plain Twofish ECB, one block at a time, straight from libgcrypt.
QByteArray referenceDecrypt(const QByteArray& key, QByteArray data)
{
    vorelgcrypt::Ensure();
    data.resize((data.size() + 15) / 16 * 16, '\0');
    gcry_cipher_hd_t hd = nullptr;
    EXPECT_EQ(gcry_cipher_open(&hd, key.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH,
                               GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(hd, key.constData(), size_t(key.size())), 0u);
    for (qsizetype at = 0; at < data.size(); at += 16)
        EXPECT_EQ(gcry_cipher_decrypt(hd, data.data() + at, 16, nullptr, 0), 0u);
    gcry_cipher_close(hd);
    return data;
}

QByteArray referenceEncrypt(const QByteArray& key, QByteArray data)
{
    vorelgcrypt::Ensure();
    data.resize((data.size() + 15) / 16 * 16, '\0');
    gcry_cipher_hd_t hd = nullptr;
    EXPECT_EQ(gcry_cipher_open(&hd, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(hd, key.constData(), size_t(key.size())), 0u);
    for (qsizetype at = 0; at < data.size(); at += 16)
        EXPECT_EQ(gcry_cipher_encrypt(hd, data.data() + at, 16, nullptr, 0), 0u);
    gcry_cipher_close(hd);
    return data;
}

QByteArray randomBytes(std::mt19937& random, qsizetype n)
{
    QByteArray out(n, '\0');
    for (char& c : out)
        c = char(random());
    return out;
}

// Deciphering many blocks at once must give exactly what ECB gives block by
// block: lengths of one block, of odd byte counts, and of the runs where the
// cipher switches between its ways of deciphering several blocks at once.
TEST(FrequencyCipherTest, DecipheringMatchesBlockByBlockECB)
{
    std::mt19937 random(48);
    const QByteArray key = FrequencyCipher::FrequencyEncryption();
    const QByteArray key128 = randomBytes(random, 16);
    FrequencyCipherSession session;
    for (qsizetype n : {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 255, 256, 257, 511, 512, 513, 4095, 70001}) {
        const QByteArray stored = randomBytes(random, n);
        const QByteArray expected = referenceDecrypt(key, stored);
        QByteArray inPlace = stored;
        session.DecryptInPlace(inPlace);
        EXPECT_EQ(inPlace, expected) << n;
        EXPECT_EQ(Twofish::DecryptECB(key, stored), expected) << n;
        EXPECT_EQ(Twofish::DecryptECB(key128, stored), referenceDecrypt(key128, stored)) << n;
    }

    // A batch, back to back, among them empty values and values not of whole
    // blocks; each comes out as it would alone, and the session goes on
    // deciphering correctly after it.
    std::vector<QByteArray> values, expected;
    for (qsizetype n : {0, 16, 5, 0, 800, 33, 1, 16 * 17, 0, 700}) {
        values.push_back(randomBytes(random, n));
        expected.push_back(referenceDecrypt(key, values.back()));
    }
    std::vector<QByteArray*> batch;
    for (QByteArray& v : values)
        batch.push_back(&v);
    session.DecryptInPlace(batch);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], expected[i]) << i;
    session.DecryptInPlace(std::span<QByteArray* const>());
    QByteArray after = randomBytes(random, 64);
    const QByteArray afterExpected = referenceDecrypt(key, after);
    session.DecryptInPlace(after);
    EXPECT_EQ(after, afterExpected);
}

// The same for enciphering, a list at a time and many lists in one pass;
// equal blocks in a row (a list of one repeated value) stay equal.
TEST(FrequencyCipherTest, EncipheringMatchesBlockByBlockECB)
{
    std::mt19937 random(49);
    const QByteArray key = FrequencyCipher::FrequencyEncryption();
    FrequencyCipherSession session;
    std::vector<QByteArray> lists;
    for (qsizetype n : {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 255, 256, 257, 511, 512, 513, 800, 4095, 70001})
        lists.push_back(randomBytes(random, n));
    lists.push_back(QByteArray(16 * 40, '7'));
    QByteArray batch, expectedBatch;
    for (const QByteArray& list : lists) {
        const QByteArray expected = referenceEncrypt(key, list);
        EXPECT_EQ(session.Encrypt(list), expected) << list.size();
        EXPECT_EQ(Twofish::EncryptECB(key, list), expected) << list.size();
        QByteArray padded = list;
        padded.resize(expected.size(), '\0');
        batch += padded;
        expectedBatch += expected;
    }
    QByteArray out(batch.size(), Qt::Uninitialized);
    session.EncryptBlocks(batch.constData(), out.data(), size_t(batch.size()));
    EXPECT_EQ(out, expectedBatch);
    session.EncryptBlocks(nullptr, nullptr, 0);
    EXPECT_EQ(session.Encrypt("100,200"), referenceEncrypt(key, "100,200")); // nothing carried over
}

TEST(FrequencyCipherTest, KeyIsThirtyTwoBytesAndStable)
{
    const QByteArray k1 = FrequencyCipher::FrequencyEncryption();
    EXPECT_EQ(k1.size(), 32);
    EXPECT_EQ(k1, FrequencyCipher::FrequencyEncryption());
}

TEST(FrequencyCipherTest, RoundTripsAndPadsToWholeBlocks)
{
    struct Case {
        QByteArray list;
        qsizetype storedSize;
    };
    const Case cases[] = {
        {QByteArray(), 0},
        {QByteArray("1234567890.5,20,"), 16},   // exactly one block: nothing to cut
        {QByteArray("1234567890.5,20,7"), 32},  // 15 padding bytes removed again
        {QByteArray("528,").repeated(100), 400}, // many blocks, independent
    };
    // One keyed cipher for many lists gives what a cipher per list gives.
    FrequencyCipherSession session;
    for (const Case& c : cases) {
        const QByteArray stored = FrequencyCipher::EncryptFrequencies(c.list);
        EXPECT_EQ(stored.size(), c.storedSize) << c.list.constData();
        EXPECT_EQ(FrequencyCipher::DecryptFrequencies(stored), c.list);
        EXPECT_EQ(stored, FrequencyCipher::EncryptFrequencies(c.list)); // ECB, fixed key
        EXPECT_EQ(session.Encrypt(c.list), stored);
        QByteArray inPlace = stored;
        session.DecryptInPlace(inPlace);
        EXPECT_EQ(inPlace.left(c.list.size()), c.list);
        EXPECT_EQ(inPlace.size(), stored.size());
    }
}

TEST(FrequencyCipherTest, EmbeddedNulCutsTheList)
{
    const QByteArray list("100,200\0,300", 12);
    EXPECT_EQ(FrequencyCipher::DecryptFrequencies(FrequencyCipher::EncryptFrequencies(list)), QByteArray("100,200"));
    const QByteArray leading("\0abc", 4);
    EXPECT_EQ(FrequencyCipher::DecryptFrequencies(FrequencyCipher::EncryptFrequencies(leading)), QByteArray());
}

TEST(FrequencyCipherTest, TwofishMatchesPublishedVectorAndChecksKeySize)
{
    // Twofish 256-bit all-zero key, all-zero block (the cipher's published test vector).
    const QByteArray key(32, '\0');
    const QByteArray block(16, '\0');
    EXPECT_EQ(Twofish::EncryptECB(key, block).toHex(), QByteArray("57ff739d4dc92c1bd7fc01700cc8216f"));
    EXPECT_EQ(Twofish::DecryptECB(key, Twofish::EncryptECB(key, block)), block);
    // ECB: identical blocks encipher identically, with no chaining.
    const QByteArray two = Twofish::EncryptECB(key, QByteArray(32, 'x'));
    EXPECT_EQ(two.left(16), two.mid(16));
    for (int bad : {0, 15, 17, 31, 33}) {
        try {
            Twofish::EncryptECB(QByteArray(bad, 'k'), block);
            FAIL() << bad;
        } catch (const TwofishOutOfBoundsException& e) {
            EXPECT_STREQ(e.what(), "Key size must be 16, 24 or 32 bytes.");
        }
    }
}

TEST(FrequencyCipherTest, ForeignKeyDeciphersIntoNoiseWithoutError)
{
    const QByteArray stored = Twofish::EncryptECB(QByteArray(32, 'f'), "100.5,200,300");
    EXPECT_NO_THROW(FrequencyCipher::DecryptFrequencies(stored));
    EXPECT_NE(FrequencyCipher::DecryptFrequencies(stored), QByteArray("100.5,200,300"));
}

} // namespace
