#include "sqlitecodec/Gcrypt.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

namespace vorelsqlite {

bool ensureGcrypt()
{
    // The same steps as the application's own set-up, so whichever runs
    // first does it and the other finds it done.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            ready = true;
            return;
        }
        // As the application does (see there): libgcrypt's AVX2 Twofish,
        // the only user of this feature, is slow on CPUs with the fix for
        // gather data sampling. Before the version check, which detects it.
        gcry_control(GCRYCTL_DISABLE_HWF, "intel-fast-vpgather", nullptr);
        if (!gcry_check_version(GCRYPT_VERSION))
            return;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        ready = true;
    });
    return ready;
}

void wipe(void* p, size_t n)
{
    if (p && n)
        explicit_bzero(p, n);
}

bool randomNonce(uint8_t* out, size_t n)
{
    if (!ensureGcrypt())
        return false;
    // The nonce generator is seeded from the strong one and notices a fork.
    gcry_create_nonce(out, n);
    return true;
}

bool randomKey(uint8_t* out, size_t n)
{
    if (!ensureGcrypt())
        return false;
    gcry_randomize(out, n, GCRY_STRONG_RANDOM);
    return true;
}

AesCipher::~AesCipher() { gcry_cipher_close(mHandle); }

bool AesCipher::open(Mode mode, const uint8_t* key, size_t keyLength)
{
    if (mHandle || (keyLength != 16 && keyLength != 32) || !ensureGcrypt())
        return false;
    const int algo = keyLength == 32 ? GCRY_CIPHER_AES256 : GCRY_CIPHER_AES128;
    const int gmode = mode == Mode::Ecb   ? GCRY_CIPHER_MODE_ECB
                      : mode == Mode::Ofb ? GCRY_CIPHER_MODE_OFB
                                          : GCRY_CIPHER_MODE_CTR;
    gcry_cipher_hd_t h = nullptr;
    if (gcry_cipher_open(&h, algo, gmode, 0) != 0)
        return false;
    if (gcry_cipher_setkey(h, key, keyLength) != 0) {
        gcry_cipher_close(h);
        return false;
    }
    mHandle = h;
    return true;
}

bool AesCipher::setIv(const uint8_t iv[16]) { return mHandle && gcry_cipher_setiv(mHandle, iv, 16) == 0; }

bool AesCipher::setCounter(const uint8_t counter[16])
{
    return mHandle && gcry_cipher_setctr(mHandle, counter, 16) == 0;
}

bool AesCipher::encrypt(const uint8_t* in, uint8_t* out, size_t n)
{
    if (!mHandle)
        return false;
    if (n == 0)
        return true;
    // libgcrypt takes the same buffer for both only in its in-place form.
    const gcry_error_t err =
        in == out ? gcry_cipher_encrypt(mHandle, out, n, nullptr, 0) : gcry_cipher_encrypt(mHandle, out, n, in, n);
    return err == 0;
}

} // namespace vorelsqlite
