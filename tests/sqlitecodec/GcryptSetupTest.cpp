// libgcrypt is set up once per process by whichever part uses it first: the
// codec inside its shared library, or the application for its own ciphers.
// Each order runs in a fresh process, where nothing has set it up yet.
#include "library/Gcrypt.h"
#include "sqlitecodec/Gcrypt.h"
#include "sqlitecodec/PageCodec.h"

#include <gcrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vorelsqlite;

namespace {

enum Failure { AlreadySetUp = 3, CodecRefused, NotFinished, CodecFails, ApplicationFails };

// Both parts work afterwards: the codec loads a key (digest and cipher), the
// application's side opens its Twofish cipher.
int bothWork()
{
    auto key = KeyState::load("ygi423:setup key", 16);
    OffsetCipher temp;
    const uint8_t tempKey[16] = {1};
    if (!key || !temp.setKey(tempKey))
        return CodecFails;
    gcry_cipher_hd_t twofish = nullptr;
    if (gcry_cipher_open(&twofish, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 0) != 0)
        return ApplicationFails;
    gcry_cipher_close(twofish);
    return 0;
}

int codecFirst()
{
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
        return AlreadySetUp;
    if (!ensureGcrypt())
        return CodecRefused;
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
        return NotFinished;
    vorelgcrypt::Ensure();
    return bothWork();
}

int applicationFirst()
{
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
        return AlreadySetUp;
    vorelgcrypt::Ensure();
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
        return NotFinished;
    if (!ensureGcrypt())
        return CodecRefused;
    return bothWork();
}

} // namespace

TEST(GcryptSetup, EitherPartMayGoFirst)
{
    // A fresh process per order (the set-up cannot be undone).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(codecFirst()), testing::ExitedWithCode(0), "") << "codec first";
    EXPECT_EXIT(std::_Exit(applicationFirst()), testing::ExitedWithCode(0), "") << "application first";
}
