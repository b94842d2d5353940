#include "library/FrequencyCipher.h"

#include <gtest/gtest.h>

namespace {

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
