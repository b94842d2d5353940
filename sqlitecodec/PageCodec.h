#pragma once
// The page cipher of VorelSQLite: key loading, the per-page keystreams
// (AES output feedback or the RC4 variant) and the transform of one page.
// Nothing here knows about SQLite; the VFS layer decides which page, which key
// and which nonce.
#include "sqlitecodec/Gcrypt.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorelsqlite {

constexpr int kMinPageSize = 512;
constexpr int kMaxPageSize = 65536;
constexpr int kMaxKeyText = 263;          // 7 prefix bytes + 256 RC4 key bytes
constexpr int kStampSize = 12;            // journal-header stamp naming a key
constexpr int kHeaderClearBegin = 16;     // page 1 bytes 16..23 stay readable
constexpr int kHeaderClearEnd = 24;

enum class Algorithm : uint8_t { Rc4 = 0, Aes128 = 1, Aes256 = 2 };

// One AES key scheduled for the encryption direction (the block cipher itself
// comes from libgcrypt). Only encryption exists: both keystreams need no
// decryption.
class RijndaelKey {
public:
    // keyBits 128 or 256; null when libgcrypt cannot set the key up.
    static std::unique_ptr<RijndaelKey> create(const uint8_t* key, int keyBits);
    ~RijndaelKey();
    RijndaelKey(const RijndaelKey&) = delete;
    RijndaelKey& operator=(const RijndaelKey&) = delete;
    int bits() const { return mBits; }
    bool encryptBlock(const uint8_t in[16], uint8_t out[16]) const;

private:
    RijndaelKey() = default;
    mutable AesCipher mEcb;
    int mBits = 0;
};

// One AES block encryption with 10 (AES-128) or 14 (AES-256) rounds.
bool rijndaelEncrypt128(const RijndaelKey& key, const uint8_t in[16], uint8_t out[16]);
bool rijndaelEncrypt256(const RijndaelKey& key, const uint8_t in[16], uint8_t out[16]);

// One key as loaded from a key text. Immutable after load; the keystream
// context inside is reused for every page, so one KeyState must only be used
// by one thread at a time (the engine's connection mutex sees to that).
class KeyState {
public:
    // loadKeyAny: a negative length selects text mode; an absent key or a
    // length of 0 gives the no-key state. Null only when memory or libgcrypt
    // fails.
    static std::shared_ptr<KeyState> load(const void* key, int length);
    static std::shared_ptr<KeyState> none();
    ~KeyState();
    KeyState(const KeyState&) = delete;
    KeyState& operator=(const KeyState&) = delete;

    bool noKey() const { return mNoKey; }
    Algorithm algorithm() const { return mAlgorithm; }
    int storedKeyLength() const { return mStoredKeyLength; }
    int prefixLength() const { return mPrefixLength; }
    // The key text: the prefix as written, then the algorithm's key bytes.
    const uint8_t* keyText() const { return mKeyText; }
    const uint8_t* keyBytes() const { return mKeyText + mPrefixLength; }
    int keySize() const;
    // Reserved bytes per page this algorithm asks for (its nonce length);
    // 4 for the no-key state.
    int nonceSize() const;
    // Names the key without revealing it: equal keys give equal stamps, the
    // no-key state gives all zeros.
    const uint8_t* stamp() const { return mStamp; }

    // out[k] = in[k] XOR keystream[k] for k < count, the keystream of page
    // `pgno` with `reserve` nonce bytes. in and out may be the same buffer.
    bool applyKeystream(uint32_t pgno, const uint8_t* nonce, int reserve, const uint8_t* in, uint8_t* out,
                        int count) const;
    // The same for several pages at once; their AES chains run interleaved
    // where the processor allows.
    struct Stream {
        uint32_t pgno;
        const uint8_t* nonce;
        const uint8_t* in;
        uint8_t* out;
    };
    bool applyKeystreams(const Stream* streams, int n, int reserve, int count) const;
    // Whether this key runs several AES chains at once (false for RC4, for
    // no key and on processors without AES instructions).
    bool multiChain() const { return mMultiChain; }

private:
    KeyState() = default;
    bool setUp();
    void rc4Keystream(uint32_t pgno, const uint8_t* nonce, int reserve, const uint8_t* in, uint8_t* out,
                      int count) const;

    uint16_t mStoredKeyLength = 0;
    bool mNoKey = true;
    Algorithm mAlgorithm = Algorithm::Rc4;
    uint8_t mPrefixLength = 0;
    uint8_t mKeyText[kMaxKeyText] = {};
    uint8_t mStamp[kStampSize] = {};
    // The single-chain keystream, set up only where the chains do not run
    // interleaved.
    mutable AesCipher mOfb;
    bool mMultiChain = false;
    int mRounds = 0;
    alignas(16) uint8_t mRoundKeys[240] = {};
};

// The cipher of temporary files: AES-128 in counter mode over the byte offset
// (the block at offset 16b takes the big-endian counter b), so any range of a
// file enciphers and deciphers on its own. Like KeyState, for one thread at a
// time.
class OffsetCipher {
public:
    bool setKey(const uint8_t key[16]);
    // out = in XOR the keystream at [offset, offset + count); in and out may be
    // the same buffer.
    bool apply(const uint8_t* in, uint8_t* out, size_t count, uint64_t offset);

private:
    AesCipher mCtr;
};

// Page transform for page size P and reserve R (usable size U = P - R).
// Enciphers src into dst (dst may equal src): bytes 0..U-1 XORed with the
// page's keystream, page 1's bytes 16..23 left as they are, the R nonce bytes
// stored in dst[U..P-1].
bool encipherPage(const KeyState& key, const uint8_t* src, uint8_t* dst, uint32_t pgno, int pageSize, int reserve,
                  const uint8_t* nonce);
// encipherPage for several pages of one key and geometry; each page gets the
// nonce its job names.
struct PageJob {
    uint32_t pgno;
    const uint8_t* src;
    uint8_t* dst;
    const uint8_t* nonce;
};
bool encipherPages(const KeyState& key, const PageJob* jobs, int n, int pageSize, int reserve);
// decipherPage for several pages (each with the nonce in its own tail).
bool decipherPages(const KeyState& key, uint8_t* const* pages, const uint32_t* pgnos, int n, int pageSize,
                   int reserve);
// Deciphers in place with the nonce found in the page's tail; the tail itself
// is left untouched.
bool decipherPage(const KeyState& key, uint8_t* page, uint32_t pgno, int pageSize, int reserve);
// Deciphers only the first `count` bytes (at most the usable size): the
// keystream's start does not depend on how much of it is used.
bool decipherPrefix(const KeyState& key, uint8_t* page, uint32_t pgno, int pageSize, int reserve, int count);

// True when the page size is one the engine can use (a power of two in
// 512..65536).
inline bool validPageSize(int pageSize)
{
    return pageSize >= kMinPageSize && pageSize <= kMaxPageSize && (pageSize & (pageSize - 1)) == 0;
}

} // namespace vorelsqlite
