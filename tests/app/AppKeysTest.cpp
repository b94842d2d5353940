/*
 * Holds the AppKeys accessors against expected values that arrive as base64 macros, then checks
 * sizes and repeated calls.
 */
#include "appbase/AppKeys.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {
QByteArray expected(const char* base64)
{
    // By default fromBase64 skips characters outside the alphabet instead of failing, so a
    // mistyped macro shows up as a mismatch in the comparison.
    return QByteArray::fromBase64(base64);
}
} // namespace

TEST(AppKeys, AccessorsGiveTheConfiguredValues)
{
    EXPECT_EQ(AppKeys::UpdateruserName(), expected(EXPECTED_UPDATER_USERNAME_B64));
    EXPECT_EQ(AppKeys::UpdaterPW(), expected(EXPECTED_UPDATER_PASSWORD_B64));
    EXPECT_EQ(AppKeys::UpdaterRSAKey(), expected(EXPECTED_UPDATER_RSA_KEY_B64));
    EXPECT_EQ(AppKeys::AESDecryptKey().text(), expected(EXPECTED_AES_KEY_B64));
    EXPECT_EQ(AppKeys::AESDecryptIV().text(), expected(EXPECTED_AES_IV_B64));
    EXPECT_EQ(AppKeys::DBEncrpytionKey(), expected(EXPECTED_DB_KEY_B64));

    EXPECT_EQ(AppKeys::AESDecryptKey().size(), 32u) << "AES-256 key";
    EXPECT_EQ(AppKeys::AESDecryptIV().size(), 16u) << "AES block-sized IV";
    EXPECT_TRUE(AppKeys::UpdaterRSAKey().startsWith("-----BEGIN PUBLIC KEY-----"));
}

TEST(AppKeys, EveryCallMakesANewHolderWithTheSameText)
{
    SecureText a = AppKeys::AESDecryptKey();
    SecureText b = AppKeys::AESDecryptKey();
    // Both holders are alive at this point, so equal addresses would mean that two calls share one
    // buffer.
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(a.text(), b.text());
    EXPECT_EQ(AppKeys::DBEncrpytionKey(), AppKeys::DBEncrpytionKey());
}
