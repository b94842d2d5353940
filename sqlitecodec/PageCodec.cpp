#include "PageCodec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorelsqlite {

namespace {

struct AlgorithmInfo {
    const char* prefix;
    int prefixLength;
    int keySize;
    int nonceSize;
};

constexpr AlgorithmInfo kAlgorithms[] = {
    {"rc4:", 4, 256, 4},
    {"aes128:", 7, 16, 12},
    {"ygi423:", 7, 32, 12},
};

const AlgorithmInfo& info(Algorithm a) { return kAlgorithms[static_cast<int>(a)]; }

const EVP_CIPHER* ofbCipher(Algorithm a) { return a == Algorithm::Aes256 ? EVP_aes_256_ofb() : EVP_aes_128_ofb(); }

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool startsWith(const uint8_t* key, int length, const char* prefix, int prefixLength)
{
    // A prefix with nothing after it is not a prefix.
    return length > prefixLength && std::memcmp(key, prefix, size_t(prefixLength)) == 0;
}

// Derives `count` key bytes from a NUL-terminated text: an RC4-style schedule
// over the text used cyclically with its terminating NUL as one more member,
// then one output step per key byte whose value is the sum itself.
void deriveTextKey(const uint8_t* text, uint8_t* out, int count)
{
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    unsigned j = 0;
    size_t p = 0;
    for (int i = 0; i < 256; ++i) {
        const uint8_t c = text[p];
        j = (j + s[i] + c) & 0xff;
        std::swap(s[i], s[j]);
        p = c == 0 ? 0 : p + 1;
    }
    j = 0;
    for (int k = 0; k < count; ++k) {
        const unsigned x = unsigned(k + 1) & 0xff;
        j = (j + s[x]) & 0xff;
        std::swap(s[x], s[j]);
        out[k] = uint8_t((s[x] + s[j]) & 0xff);
    }
    OPENSSL_cleanse(s, sizeof s);
}

} // namespace

// ---------------------------------------------------------------- RijndaelKey

std::unique_ptr<RijndaelKey> RijndaelKey::create(const uint8_t* key, int keyBits)
{
    if (keyBits != 128 && keyBits != 256)
        return nullptr;
    std::unique_ptr<RijndaelKey> k(new RijndaelKey);
    k->m_bits = keyBits;
    k->m_ctx = EVP_CIPHER_CTX_new();
    if (!k->m_ctx)
        return nullptr;
    const EVP_CIPHER* cipher = keyBits == 256 ? EVP_aes_256_ecb() : EVP_aes_128_ecb();
    if (EVP_EncryptInit_ex(k->m_ctx, cipher, nullptr, key, nullptr) != 1)
        return nullptr;
    EVP_CIPHER_CTX_set_padding(k->m_ctx, 0);
    return k;
}

RijndaelKey::~RijndaelKey() { EVP_CIPHER_CTX_free(m_ctx); }

bool RijndaelKey::encryptBlock(const uint8_t in[16], uint8_t out[16]) const
{
    int len = 0;
    return EVP_EncryptUpdate(m_ctx, out, &len, in, 16) == 1 && len == 16;
}

bool rijndaelEncrypt128(const RijndaelKey& key, const uint8_t in[16], uint8_t out[16])
{
    return key.bits() == 128 && key.encryptBlock(in, out);
}

bool rijndaelEncrypt256(const RijndaelKey& key, const uint8_t in[16], uint8_t out[16])
{
    return key.bits() == 256 && key.encryptBlock(in, out);
}

// ------------------------------------------------------------------- KeyState

std::shared_ptr<KeyState> KeyState::none()
{
    return std::shared_ptr<KeyState>(new (std::nothrow) KeyState);
}

std::shared_ptr<KeyState> KeyState::load(const void* keyPtr, int n)
{
    std::shared_ptr<KeyState> ks(new (std::nothrow) KeyState);
    if (!ks)
        return nullptr;
    const auto* key = static_cast<const uint8_t*>(keyPtr);
    bool textMode = false;
    if (n < 0) {
        textMode = true;
        n = key ? int(strnlen(reinterpret_cast<const char*>(key), 256)) : 0;
    }
    if (!key || n <= 0)
        return ks; // no key: pages pass unchanged

    Algorithm alg = Algorithm::Aes128;
    int prefix = 0;
    if (startsWith(key, n, "rc4:", 4)) {
        alg = Algorithm::Rc4;
        prefix = 4;
        textMode = false;
    } else if (startsWith(key, n, "aes128:", 7)) {
        prefix = 7;
    } else if (startsWith(key, n, "ygi423:", 7)) {
        alg = Algorithm::Aes256;
        prefix = 7;
    }
    const int keySize = info(alg).keySize;
    std::memcpy(ks->m_keyText, key, size_t(prefix));
    uint8_t* out = ks->m_keyText + prefix;
    if (textMode) {
        deriveTextKey(key + prefix, out, keySize);
        ks->m_storedKeyLength = uint16_t(prefix + keySize);
    } else {
        const int m = std::min(n - prefix, keySize);
        for (int k = 0; k < keySize; ++k)
            out[k] = key[prefix + (k % m)];
        ks->m_storedKeyLength = uint16_t(prefix + m);
    }
    ks->m_noKey = false;
    ks->m_algorithm = alg;
    ks->m_prefixLength = uint8_t(prefix);
    if (!ks->setUp())
        return nullptr;
    return ks;
}

bool KeyState::setUp()
{
    // The stamp: a tag, then the first bytes of a digest over the algorithm
    // and its key bytes.
    static const char kTag[] = "vorel-sqlite key stamp";
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const uint8_t alg = uint8_t(m_algorithm);
    const bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(md, kTag, sizeof kTag) == 1 && EVP_DigestUpdate(md, &alg, 1) == 1 &&
                    EVP_DigestUpdate(md, keyBytes(), size_t(keySize())) == 1 &&
                    EVP_DigestFinal_ex(md, digest, &digestLength) == 1;
    EVP_MD_CTX_free(md);
    if (!ok)
        return false;
    std::memcpy(m_stamp, "VkS1", 4);
    std::memcpy(m_stamp + 4, digest, kStampSize - 4);
    OPENSSL_cleanse(digest, sizeof digest);

    if (m_algorithm == Algorithm::Rc4)
        return true;
    m_ofb = EVP_CIPHER_CTX_new();
    return m_ofb && EVP_EncryptInit_ex(m_ofb, ofbCipher(m_algorithm), nullptr, keyBytes(), nullptr) == 1;
}

KeyState::~KeyState()
{
    EVP_CIPHER_CTX_free(m_ofb);
    OPENSSL_cleanse(m_keyText, sizeof m_keyText);
    OPENSSL_cleanse(m_stamp, sizeof m_stamp);
}

int KeyState::keySize() const { return m_noKey ? 0 : info(m_algorithm).keySize; }

int KeyState::nonceSize() const { return info(m_noKey ? Algorithm::Rc4 : m_algorithm).nonceSize; }

bool KeyState::applyKeystream(uint32_t pgno, const uint8_t* nonce, int reserve, const uint8_t* in, uint8_t* out,
                              int count) const
{
    if (m_noKey) {
        if (in != out)
            std::memmove(out, in, size_t(count));
        return true;
    }
    if (m_algorithm == Algorithm::Rc4) {
        rc4Keystream(pgno, nonce, reserve, in, out, count);
        return true;
    }
    // Counter block: page number, then at most 12 nonce bytes, then zeros.
    // Output feedback from it is exactly the page's keystream chain.
    uint8_t block[16] = {};
    putLe32(block, pgno);
    std::memcpy(block + 4, nonce, size_t(std::min(reserve, 12)));
    int len = 0;
    return EVP_EncryptInit_ex(m_ofb, nullptr, nullptr, nullptr, block) == 1 &&
           EVP_EncryptUpdate(m_ofb, out, &len, in, count) == 1 && len == count;
}

void KeyState::rc4Keystream(uint32_t pgno, const uint8_t* nonce, int reserve, const uint8_t* in, uint8_t* out,
                            int count) const
{
    uint8_t iv[4 + 255];
    putLe32(iv, pgno);
    std::memcpy(iv + 4, nonce, size_t(reserve));
    const int ivLength = reserve + 4;
    const uint8_t* key = keyBytes();

    uint8_t s[256];
    uint8_t t[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = uint8_t(i);
        t[i] = key[i] ^ iv[i % ivLength];
    }
    unsigned j = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 256; ++i) {
            j = (j + s[i] + t[i]) & 0xff;
            std::swap(s[i], s[j]);
        }
    }
    // j carries on from the schedule.
    for (int k = 0; k < count; ++k) {
        const unsigned x = unsigned(k + 1) & 0xff;
        j = (j + s[x]) & 0xff;
        std::swap(s[x], s[j]);
        out[k] = in[k] ^ s[(s[x] + s[j]) & 0xff];
    }
    OPENSSL_cleanse(s, sizeof s);
    OPENSSL_cleanse(t, sizeof t);
}

// --------------------------------------------------------------- page transform

bool encipherPage(const KeyState& key, const uint8_t* src, uint8_t* dst, uint32_t pgno, int pageSize, int reserve,
                  const uint8_t* nonce)
{
    const int usable = pageSize - reserve;
    uint8_t header[kHeaderClearEnd - kHeaderClearBegin];
    if (pgno == 1)
        std::memcpy(header, src + kHeaderClearBegin, sizeof header);
    if (!key.applyKeystream(pgno, nonce, reserve, src, dst, usable))
        return false;
    if (pgno == 1)
        std::memcpy(dst + kHeaderClearBegin, header, sizeof header);
    std::memcpy(dst + usable, nonce, size_t(reserve));
    return true;
}

bool decipherPage(const KeyState& key, uint8_t* page, uint32_t pgno, int pageSize, int reserve)
{
    return decipherPrefix(key, page, pgno, pageSize, reserve, pageSize - reserve);
}

bool decipherPrefix(const KeyState& key, uint8_t* page, uint32_t pgno, int pageSize, int reserve, int count)
{
    const int usable = pageSize - reserve;
    count = std::min(count, usable);
    uint8_t header[kHeaderClearEnd - kHeaderClearBegin];
    if (pgno == 1)
        std::memcpy(header, page + kHeaderClearBegin, sizeof header);
    if (!key.applyKeystream(pgno, page + usable, reserve, page, page, count))
        return false;
    if (pgno == 1)
        std::memcpy(page + kHeaderClearBegin, header, sizeof header);
    return true;
}

} // namespace vorelsqlite
