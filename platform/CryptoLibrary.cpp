// The libcrypto functions the program calls, loaded on first use (see
// LazyLibrary.h): the program builds against the OpenSSL headers only.
//
// The definitions below are hidden (this file is built with hidden
// visibility): the program exports its symbols for its call stacks, and an
// exported EVP_MD_CTX_new here would be the one that libcrypto's own internal
// calls, and other libraries using libcrypto, bind to.
//
// Without the library each function answers with its documented failure
// (NULL, 0 or a negative number) and the callers' error paths take over.
#include "platform/LazyLibrary.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace {

// One list serves both the pointers in Api and their binding: X is applied to each name in turn. A
// wrapper below needs its function listed here, or Api has no member to forward to.
#define VOREL_CRYPTO_FUNCTIONS(X)                                                                                 \
    X(BIO_new_mem_buf)                                                                                            \
    X(BIO_free)                                                                                                   \
    X(PEM_read_bio_PUBKEY)                                                                                        \
    X(EVP_PKEY_free)                                                                                              \
    X(EVP_PKEY_CTX_set_rsa_padding)                                                                               \
    X(EVP_MD_CTX_new)                                                                                             \
    X(EVP_MD_CTX_free)                                                                                            \
    X(EVP_md5)                                                                                                    \
    X(EVP_sha1)                                                                                                   \
    X(EVP_DigestInit_ex)                                                                                          \
    X(EVP_DigestUpdate)                                                                                           \
    X(EVP_DigestFinal_ex)                                                                                         \
    X(EVP_DigestVerifyInit)                                                                                       \
    X(EVP_DigestVerify)                                                                                           \
    X(EVP_CIPHER_CTX_new)                                                                                         \
    X(EVP_CIPHER_CTX_free)                                                                                        \
    X(EVP_CIPHER_CTX_set_padding)                                                                                 \
    X(EVP_aes_256_cbc)                                                                                            \
    X(EVP_CipherInit_ex)                                                                                          \
    X(EVP_CipherUpdate)                                                                                           \
    X(EVP_CipherFinal_ex)                                                                                         \
    X(RAND_bytes)

// The library and the functions the program calls, each of the type its
// header declares.
struct Api {
    // The 3 is the library's ABI number. The pointer types come from the OpenSSL headers, so a
    // change of either has to keep the two matching.
    static constexpr const char* kFileName = "libcrypto.so.3";
    VOREL_CRYPTO_FUNCTIONS(VOREL_LAZY_POINTER)
    void Bind(LazyLibrary& library) { VOREL_CRYPTO_FUNCTIONS(VOREL_LAZY_BIND) }
};

// Each wrapper asks here on every call, and null selects its failure value. Within a wrapper,
// a->name is the library's function; the bare name would be the wrapper itself and recurse.
const Api* loaded()
{
    return LazyFunctions<Api>::Loaded();
}

} // namespace

extern "C" {

// The BIO reads straight from buf without copying it, so buf must outlive the BIO.
BIO* BIO_new_mem_buf(const void* buf, int len)
{
    const Api* a = loaded();
    return a ? a->BIO_new_mem_buf(buf, len) : nullptr;
}

int BIO_free(BIO* bio)
{
    const Api* a = loaded();
    return a ? a->BIO_free(bio) : 0;
}

// Without the library *key is not written, so callers have to go by the returned pointer.
EVP_PKEY* PEM_read_bio_PUBKEY(BIO* bio, EVP_PKEY** key, pem_password_cb* callback, void* data)
{
    const Api* a = loaded();
    return a ? a->PEM_read_bio_PUBKEY(bio, key, callback, data) : nullptr;
}

// With no library there is no key that PEM_read_bio_PUBKEY could have made, so skipping the call
// leaks nothing.
void EVP_PKEY_free(EVP_PKEY* key)
{
    if (const Api* a = loaded())
        a->EVP_PKEY_free(key);
}

// Can be looked up by name like the others because libcrypto 3 exports it as a function, not a
// header macro.
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* context, int padding)
{
    const Api* a = loaded();
    return a ? a->EVP_PKEY_CTX_set_rsa_padding(context, padding) : 0;
}

// Null looks the same as a failed allocation, so one check in the caller covers both.
EVP_MD_CTX* EVP_MD_CTX_new()
{
    const Api* a = loaded();
    return a ? a->EVP_MD_CTX_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* context)
{
    if (const Api* a = loaded())
        a->EVP_MD_CTX_free(context);
}

// The result is a constant description owned by the library; callers don't free it.
const EVP_MD* EVP_md5()
{
    const Api* a = loaded();
    return a ? a->EVP_md5() : nullptr;
}

const EVP_MD* EVP_sha1()
{
    const Api* a = loaded();
    return a ? a->EVP_sha1() : nullptr;
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine)
{
    const Api* a = loaded();
    return a ? a->EVP_DigestInit_ex(context, type, engine) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t count)
{
    const Api* a = loaded();
    return a ? a->EVP_DigestUpdate(context, data, count) : 0;
}

// The failing branch writes neither digest nor *size, so both are meaningless until the result has
// been checked.
int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size)
{
    const Api* a = loaded();
    return a ? a->EVP_DigestFinal_ex(context, digest, size) : 0;
}

// The context put in *keyContext belongs to the digest context: callers may set the padding
// through it but don't free it, and it goes away with EVP_MD_CTX_free.
int EVP_DigestVerifyInit(EVP_MD_CTX* context, EVP_PKEY_CTX** keyContext, const EVP_MD* type, ENGINE* engine,
                         EVP_PKEY* key)
{
    const Api* a = loaded();
    if (!a) {
        // The argument is optional, hence the check. Clearing it keeps a caller from passing on an
        // uninitialised pointer.
        if (keyContext)
            *keyContext = nullptr;
        return 0;
    }
    return a->EVP_DigestVerifyInit(context, keyContext, type, engine, key);
}

// 0 would say that the signature is wrong; a negative value is an error.
int EVP_DigestVerify(EVP_MD_CTX* context, const unsigned char* signature, size_t signatureSize,
                     const unsigned char* data, size_t dataSize)
{
    const Api* a = loaded();
    // -1 is true in a plain condition, so only a comparison with 1 tells a good signature.
    return a ? a->EVP_DigestVerify(context, signature, signatureSize, data, dataSize) : -1;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new()
{
    const Api* a = loaded();
    return a ? a->EVP_CIPHER_CTX_new() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context)
{
    if (const Api* a = loaded())
        a->EVP_CIPHER_CTX_free(context);
}

// With padding off, the whole input must be a multiple of the block size, or EVP_CipherFinal_ex
// fails.
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* context, int padding)
{
    const Api* a = loaded();
    return a ? a->EVP_CIPHER_CTX_set_padding(context, padding) : 0;
}

// Fixes what EVP_CipherInit_ex reads through its pointers: 32 bytes of key and 16 of IV.
const EVP_CIPHER* EVP_aes_256_cbc()
{
    const Api* a = loaded();
    return a ? a->EVP_aes_256_cbc() : nullptr;
}

// The last argument picks the direction, 1 to encrypt and 0 to decrypt, so the same three calls
// serve both.
int EVP_CipherInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* type, ENGINE* engine, const unsigned char* key,
                      const unsigned char* iv, int encrypt)
{
    const Api* a = loaded();
    return a ? a->EVP_CipherInit_ex(context, type, engine, key, iv, encrypt) : 0;
}

// Output comes in whole blocks, and the rest is held back. Encrypting 20 bytes with AES gives 16
// here and keeps 4; with padding on, EVP_CipherFinal_ex fills those up to 16 more. So out needs
// room for more than inSize bytes.
int EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* outSize, const unsigned char* in, int inSize)
{
    const Api* a = loaded();
    if (!a) {
        // A caller that sums the sizes before checking results then adds 0, not an unset number.
        if (outSize)
            *outSize = 0;
        return 0;
    }
    return a->EVP_CipherUpdate(context, out, outSize, in, inSize);
}

// Writes at out itself, so callers pass the position behind the bytes that the updates gave.
int EVP_CipherFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* outSize)
{
    const Api* a = loaded();
    if (!a) {
        if (outSize)
            *outSize = 0;
        return 0;
    }
    return a->EVP_CipherFinal_ex(context, out, outSize);
}

// On 0 the buffer is left as it was, so its content must not be used as a key or IV.
int RAND_bytes(unsigned char* buffer, int count)
{
    const Api* a = loaded();
    return a ? a->RAND_bytes(buffer, count) : 0;
}

} // extern "C"
