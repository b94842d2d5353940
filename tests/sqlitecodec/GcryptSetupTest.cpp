// libgcrypt is set up once per process by whichever part uses it first: the
// codec inside its shared library, or the application for its own ciphers.
// Each order runs in a fresh process, where nothing has set it up yet.
#include "library/Gcrypt.h"
#include "sqlitecodec/Gcrypt.h"
#include "sqlitecodec/PageCodec.h"

#include <gcrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorelsqlite;

namespace {

enum Failure { AlreadySetUp = 3, CodecRefused, NotFinished, CodecFails, ApplicationFails, GathersInUse };

// Both parts work afterwards: the codec loads a key (digest and cipher), the
// application's side opens its Twofish cipher. Whichever went first, Twofish
// does not take the gather-based code.
int bothWork()
{
    char* features = gcry_get_config(0, "hwflist");
    const bool gathers = features && std::strstr(features, "intel-fast-vpgather");
    gcry_free(features);
    if (gathers)
        return GathersInUse;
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

// A forked process (the engine's users may fork) must not repeat its
// parent's page nonces: the same nonce under the same key repeats the
// keystream.
TEST(PageNonces, AForkedChildDrawsOthersThanItsParent)
{
    uint8_t parent[16], child[16];
    ASSERT_TRUE(randomNonce(parent, sizeof parent)); // the generator is running before the fork
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool ok = randomNonce(child, sizeof child) && write(pipeEnds[1], child, sizeof child) == sizeof child;
        std::_Exit(ok ? 0 : 1);
    }
    ASSERT_TRUE(randomNonce(parent, sizeof parent));
    close(pipeEnds[1]);
    const ssize_t got = read(pipeEnds[0], child, sizeof child);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, ssize_t(sizeof child));
    EXPECT_NE(std::memcmp(parent, child, sizeof child), 0);
}
