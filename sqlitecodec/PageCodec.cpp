/*
 * Transforms database pages by XORing their usable bytes with a keystream made from the key, the
 * page number and the nonce kept in each page's reserved tail. KeyState::load turns raw bytes or
 * text into key material, and its setUp prepares a stamp and, for AES, the round keys or the
 * cipher handle. The page functions then build one stream per page and pass groups of up to 16 to
 * applyKeystreams, which copies, runs RC4 or runs AES output feedback. XOR undoes itself, so both
 * directions share that path. OffsetCipher is separate: a counter-mode stream that can start at
 * any byte offset.
 */
#include "sqlitecodec/PageCodec.h"

#include "sqlitecodec/AesChains.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorelsqlite {

namespace {

// The nonce size is also the number of reserved bytes per page that installKey asks for on a still
// empty file.
struct AlgorithmInfo {
    const char* prefix;
    int prefixLength;
    int keySize;
    int nonceSize;
};

// Indexed by the numeric value of Algorithm, so the rows must stay in the order of that enum.
constexpr AlgorithmInfo kAlgorithms[] = {
    {"rc4:", 4, 256, 4},
    {"aes128:", 7, 16, 12},
    {"ygi423:", 7, 32, 12},
};

// Pages transformed together; the chains within run interleaved.
constexpr int kGroup = 16;

const AlgorithmInfo& info(Algorithm a) { return kAlgorithms[static_cast<int>(a)]; }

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
    // Text "ab" is mixed in as a, b, NUL, a, b, NUL and so on. The loop reads at most 256 bytes
    // and never goes past the NUL.
    for (int i = 0; i < 256; ++i) {
        const uint8_t c = text[p];
        j = (j + s[i] + c) & 0xff;
        std::swap(s[i], s[j]);
        p = c == 0 ? 0 : p + 1;
    }
    // Unlike rc4Keystream, the output steps start again from j = 0; carrying j over would give
    // other keys for the same text.
    j = 0;
    for (int k = 0; k < count; ++k) {
        // The index starts at 1, not 0; for a 256-byte key the last step, k = 255, wraps to 0.
        const unsigned x = unsigned(k + 1) & 0xff;
        j = (j + s[x]) & 0xff;
        std::swap(s[x], s[j]);
        out[k] = uint8_t((s[x] + s[j]) & 0xff);
    }
    wipe(s, sizeof s);
}

} // namespace

// ---------------------------------------------------------------- RijndaelKey

std::unique_ptr<RijndaelKey> RijndaelKey::create(const uint8_t* key, int keyBits)
{
    if (keyBits != 128 && keyBits != 256)
        return nullptr;
    std::unique_ptr<RijndaelKey> k(new RijndaelKey);
    k->mBits = keyBits;
    if (!k->mEcb.open(AesCipher::Mode::Ecb, key, size_t(keyBits / 8)))
        return nullptr;
    return k;
}

RijndaelKey::~RijndaelKey() = default;

bool RijndaelKey::encryptBlock(const uint8_t in[16], uint8_t out[16]) const { return mEcb.encrypt(in, out, 16); }

// A key of the other size is refused instead of being used, so the caller gets false and out stays
// untouched.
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

// A negative n means NUL-terminated text. A null or empty key gives a state without a key, while a
// null result means that allocation or set-up failed, so callers must tell the two apart.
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

    // A key without a known prefix is AES-128 and all its bytes count as key. "rc4:" alone falls
    // here too, as nothing follows the prefix.
    Algorithm alg = Algorithm::Aes128;
    int prefix = 0;
    if (startsWith(key, n, "rc4:", 4)) {
        alg = Algorithm::Rc4;
        prefix = 4;
        // What follows this prefix is taken as raw key bytes even when the key came in as text.
        textMode = false;
    } else if (startsWith(key, n, "aes128:", 7)) {
        // Same cipher key as without the prefix, but the prefix is stored, so sameKey sees the two
        // forms as different.
        prefix = 7;
    } else if (startsWith(key, n, "ygi423:", 7)) {
        alg = Algorithm::Aes256;
        prefix = 7;
    }
    const int keySize = info(alg).keySize;
    std::memcpy(ks->mKeyText, key, size_t(prefix));
    uint8_t* out = ks->mKeyText + prefix;
    if (textMode) {
        deriveTextKey(key + prefix, out, keySize);
        ks->mStoredKeyLength = uint16_t(prefix + keySize);
    } else {
        // Short keys repeat and long ones are cut: "abc" for a 16-byte key gives m = 3 and
        // abcabcabcabcabca. m is at least 1, because n is positive and a prefix matches only with
        // something after it, so the modulo never divides by zero.
        const int m = std::min(n - prefix, keySize);
        for (int k = 0; k < keySize; ++k)
            out[k] = key[prefix + (k % m)];
        // Keeps the length before repetition, by which sameKey tells "abc" from "abcabc" although
        // both fill the key alike up to the end.
        ks->mStoredKeyLength = uint16_t(prefix + m);
    }
    // These fields must be set before setUp: keySize() reports 0 while mNoKey holds, and the
    // digest and the cipher both start after the prefix.
    ks->mNoKey = false;
    ks->mAlgorithm = alg;
    ks->mPrefixLength = uint8_t(prefix);
    if (!ks->setUp())
        return nullptr;
    return ks;
}

bool KeyState::setUp()
{
    // The stamp: a tag, then the first bytes of a digest over the algorithm
    // and its key bytes.
    static const char kTag[] = "vorel-sqlite key stamp";
    if (!ensureGcrypt())
        return false;
    const uint8_t alg = uint8_t(mAlgorithm);
    gcry_buffer_t parts[3] = {};
    parts[0].data = const_cast<char*>(kTag);
    // sizeof counts the terminating NUL, which is therefore part of the digest; leaving it out
    // would change every stamp.
    parts[0].len = sizeof kTag;
    parts[1].data = const_cast<uint8_t*>(&alg);
    parts[1].len = 1;
    parts[2].data = mKeyText + mPrefixLength;
    parts[2].len = size_t(keySize());
    uint8_t digest[32];
    if (gcry_md_hash_buffers(GCRY_MD_SHA256, 0, digest, parts, 3) != 0)
        return false;
    std::memcpy(mStamp, "VkS1", 4);
    // The digest has 32 bytes, so kStampSize may be at most 36.
    std::memcpy(mStamp + 4, digest, kStampSize - 4);
    wipe(digest, sizeof digest);

    // RC4 needs no prepared cipher, as its schedule depends on the page and is run afresh for each
    // one.
    if (mAlgorithm == Algorithm::Rc4)
        return true;
    // Either the round keys are expanded for interleaved chains or a libgcrypt handle is opened;
    // applyKeystreams follows the same flag, and both ways must yield the same bytes.
    mMultiChain = multiChainSupported();
    if (mMultiChain) {
        mRounds = expandAesKey(keyBytes(), keySize(), mRoundKeys);
        return true;
    }
    return mOfb.open(AesCipher::Mode::Ofb, keyBytes(), size_t(keySize()));
}

KeyState::~KeyState()
{
    wipe(mKeyText, sizeof mKeyText);
    wipe(mStamp, sizeof mStamp);
    wipe(mRoundKeys, sizeof mRoundKeys);
}

int KeyState::keySize() const { return mNoKey ? 0 : info(mAlgorithm).keySize; }

// Without a key the RC4 row answers, so an empty file opened without one is still given 4 reserved
// bytes.
int KeyState::nonceSize() const { return info(mNoKey ? Algorithm::Rc4 : mAlgorithm).nonceSize; }

bool KeyState::applyKeystream(uint32_t pgno, const uint8_t* nonce, int reserve, const uint8_t* in, uint8_t* out,
                              int count) const
{
    const Stream stream{pgno, nonce, in, out};
    return applyKeystreams(&stream, 1, reserve, count);
}

// Each stream's nonce must hold `reserve` readable bytes, and in may equal out. On false, some
// outputs may already be written.
bool KeyState::applyKeystreams(const Stream* streams, int n, int reserve, int count) const
{
    if (mNoKey) {
        for (int i = 0; i < n; ++i)
            if (streams[i].in != streams[i].out)
                std::memmove(streams[i].out, streams[i].in, size_t(count));
        return true;
    }
    if (mAlgorithm == Algorithm::Rc4) {
        for (int i = 0; i < n; ++i)
            rc4Keystream(streams[i].pgno, streams[i].nonce, reserve, streams[i].in, streams[i].out, count);
        return true;
    }
    // Counter block: page number, then at most 12 nonce bytes, then zeros.
    // Output feedback from it is exactly the page's keystream chain.
    uint8_t blocks[kGroup][16];
    OfbChain chains[kGroup];
    bool ok = true;
    for (int first = 0; first < n && ok; first += kGroup) {
        const int group = std::min(kGroup, n - first);
        for (int i = 0; i < group; ++i) {
            const Stream& s = streams[first + i];
            std::memset(blocks[i], 0, 16);
            putLe32(blocks[i], s.pgno);
            // Page 2 with 12 reserved bytes gives 02 00 00 00 and then the nonce, filling the
            // block; with 4 reserved bytes the last 8 stay zero.
            std::memcpy(blocks[i] + 4, s.nonce, size_t(std::min(reserve, 12)));
            chains[i] = OfbChain{blocks[i], s.in, s.out};
        }
        if (mMultiChain) {
            ofbChains(mRoundKeys, mRounds, chains, group, count);
            continue;
        }
        // Setting the block restarts the shared handle for each page. It keeps running state, so
        // calls on one KeyState must not overlap here.
        for (int i = 0; i < group && ok; ++i)
            ok = mOfb.setIv(blocks[i]) && mOfb.encrypt(chains[i].in, chains[i].out, size_t(count));
    }
    return ok;
}

void KeyState::rc4Keystream(uint32_t pgno, const uint8_t* nonce, int reserve, const uint8_t* in, uint8_t* out,
                            int count) const
{
    // Room for the page number and the largest reserve, 255 bytes; a larger one would overrun it.
    uint8_t iv[4 + 255];
    putLe32(iv, pgno);
    std::memcpy(iv + 4, nonce, size_t(reserve));
    const int ivLength = reserve + 4;
    const uint8_t* key = keyBytes();

    uint8_t s[256];
    uint8_t t[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = uint8_t(i);
        // With 12 reserved bytes the 16-byte block of page number and nonce repeats 16 times over
        // the 256 key bytes.
        t[i] = key[i] ^ iv[i % ivLength];
    }
    unsigned j = 0;
    // The schedule runs twice without resetting j or s; a single pass would give a different
    // keystream.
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
    wipe(s, sizeof s);
    wipe(t, sizeof t);
}

// --------------------------------------------------------------- OffsetCipher

bool OffsetCipher::setKey(const uint8_t key[16]) { return mCtr.open(AesCipher::Mode::Ctr, key, 16); }

bool OffsetCipher::apply(const uint8_t* in, uint8_t* out, size_t count, uint64_t offset)
{
    if (count == 0)
        return true;
    // The block number goes big-endian into the low half, the order in which counter mode counts
    // up. Offset 40 gives block 2 and 8 bytes to skip.
    uint8_t counter[16] = {};
    uint64_t block = offset / 16;
    for (int i = 15; i >= 8; --i, block >>= 8)
        counter[i] = uint8_t(block);
    if (!mCtr.setCounter(counter))
        return false;
    // Into the block: the keystream bytes before the offset are spent.
    const size_t skip = size_t(offset % 16);
    // Enciphering these bytes moves the handle forward inside the block; the result is not used.
    // Since the counter is set on every call, calls do not depend on each other's order.
    uint8_t discard[16] = {};
    if (skip && !mCtr.encrypt(discard, discard, skip))
        return false;
    return mCtr.encrypt(in, out, count);
}

// --------------------------------------------------------------- page transform

namespace {

// In SQLite's header these bytes include the page size and the reserve, which have to be readable
// before a page can be deciphered.
constexpr int kClearHeader = kHeaderClearEnd - kHeaderClearBegin;

// Page 1's bytes 16..23 stay as they are: these keep them across the
// transform of a group of pages (page 1 may be any of them).
struct HeaderKeeper {
    uint8_t bytes[kGroup][kClearHeader];
    // Must run before the transform, since in place the original bytes are gone afterwards; i is
    // the page's slot within its group.
    void save(int i, uint32_t pgno, const uint8_t* page)
    {
        if (pgno == 1)
            std::memcpy(bytes[i], page + kHeaderClearBegin, kClearHeader);
    }
    void restore(int i, uint32_t pgno, uint8_t* page) const
    {
        if (pgno == 1)
            std::memcpy(page + kHeaderClearBegin, bytes[i], kClearHeader);
    }
};

} // namespace

bool encipherPage(const KeyState& key, const uint8_t* src, uint8_t* dst, uint32_t pgno, int pageSize, int reserve,
                  const uint8_t* nonce)
{
    const PageJob job{pgno, src, dst, nonce};
    return encipherPages(key, &job, 1, pageSize, reserve);
}

// Pages of 4096 bytes with 12 reserved have 4084 enciphered and the nonce stored in clear behind
// them. Without a key the body is copied, but the tail still receives the nonce.
bool encipherPages(const KeyState& key, const PageJob* jobs, int n, int pageSize, int reserve)
{
    const int usable = pageSize - reserve;
    KeyState::Stream streams[kGroup];
    HeaderKeeper header;
    for (int first = 0; first < n; first += kGroup) {
        const int group = std::min(kGroup, n - first);
        const PageJob* j = jobs + first;
        for (int i = 0; i < group; ++i) {
            streams[i] = KeyState::Stream{j[i].pgno, j[i].nonce, j[i].src, j[i].dst};
            header.save(i, j[i].pgno, j[i].src);
        }
        if (!key.applyKeystreams(streams, group, reserve, usable))
            return false;
        for (int i = 0; i < group; ++i) {
            std::memcpy(j[i].dst + usable, j[i].nonce, size_t(reserve));
            header.restore(i, j[i].pgno, j[i].dst);
        }
    }
    return true;
}

bool decipherPages(const KeyState& key, uint8_t* const* pages, const uint32_t* pgnos, int n, int pageSize,
                   int reserve)
{
    const int usable = pageSize - reserve;
    KeyState::Stream streams[kGroup];
    HeaderKeeper header;
    for (int first = 0; first < n; first += kGroup) {
        const int group = std::min(kGroup, n - first);
        for (int i = 0; i < group; ++i) {
            uint8_t* page = pages[first + i];
            // The nonce is read straight from the page's tail, which the in-place transform leaves
            // alone because it stops at `usable`.
            streams[i] = KeyState::Stream{pgnos[first + i], page + usable, page, page};
            header.save(i, pgnos[first + i], page);
        }
        if (!key.applyKeystreams(streams, group, reserve, usable))
            return false;
        for (int i = 0; i < group; ++i)
            header.restore(i, pgnos[first + i], pages[first + i]);
    }
    return true;
}

bool decipherPage(const KeyState& key, uint8_t* page, uint32_t pgno, int pageSize, int reserve)
{
    return decipherPrefix(key, page, pgno, pageSize, reserve, pageSize - reserve);
}

// The keystream starts at the page's first byte, so a prefix can be deciphered alone. The whole
// page must still be in the buffer, because the nonce lies at its end.
bool decipherPrefix(const KeyState& key, uint8_t* page, uint32_t pgno, int pageSize, int reserve, int count)
{
    const int usable = pageSize - reserve;
    count = std::min(count, usable);
    HeaderKeeper header;
    header.save(0, pgno, page);
    if (!key.applyKeystream(pgno, page + usable, reserve, page, page, count))
        return false;
    // Correct for a count below 24 too: bytes the transform did not reach are rewritten with their
    // own values.
    header.restore(0, pgno, page);
    return true;
}

} // namespace vorelsqlite
