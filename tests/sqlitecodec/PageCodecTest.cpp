// The page cipher on its own: block cipher, keystreams, key loading and the
// page layout, against published vectors and an independent transcription
// (make_golden.py).
#include "GoldenVectors.h"
#include "sqlitecodec/AesChains.h"
#include "sqlitecodec/PageCodec.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vorelsqlite;

namespace {

// Reads two digits per byte, so "2b7e" becomes {0x2b, 0x7e}. The bound i + 1 < size() drops an odd
// last digit, and an empty string gives an empty vector. std::stoi throws if a pair does not start
// with a number.
std::vector<uint8_t> hex(const std::string& h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// High nibble first, lower case, two digits per byte: 0x0a gives "0a". Digests are compared as
// text, so the leading zero and the letter case both count.
std::string hexOf(const uint8_t* d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// EVP_Digest fills the 32 bytes of d and sets len to 32, so the result has 64 digits.
std::string sha256Hex(const uint8_t* data, size_t n)
{
    uint8_t d[32];
    unsigned len = 0;
    EVP_Digest(data, n, d, &len, EVP_sha256(), nullptr);
    return hexOf(d, len);
}

// Two pointers do not convert to uint8_t, so the braces pick the vector's range constructor and
// copy keySize() bytes rather than making a two-element list.
std::vector<uint8_t> keyBytesOf(const KeyState& k) { return {k.keyBytes(), k.keyBytes() + k.keySize()}; }

// Expected key bytes for byte mode: "xyz" to 16 bytes is five rounds of xyz and one more x, while
// a text longer than n is cut. The text must not be empty, since its size is the divisor.
std::vector<uint8_t> repeatTo(const std::string& s, size_t n)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(uint8_t(s[i % s.size()]));
    return out;
}

// The same page content as make_golden.py.
std::vector<uint8_t> goldenContent(uint32_t pgno, int size, int reserve)
{
    std::vector<uint8_t> page(static_cast<size_t>(size));
    // Byte i is i * 131 + 7 + pgno modulo 256, so page 3 starts 10, 141, 16. The factor is odd, so
    // 256 neighbouring bytes are all different, and the next page has each byte one higher.
    for (int i = 0; i < size; ++i)
        page[size_t(i)] = uint8_t((i * 131 + 7 + int(pgno)) & 0xff);
    if (pgno == 1) {
        // Fifteen characters and the terminating NUL make the 16 bytes of the header string.
        std::memcpy(page.data(), "SQLite format 3", 16);
        // Bytes 16 to 23 of an SQLite header. The page size comes first with its high byte leading
        // (1024 gives 4, 0), and the reserve lands in byte 20.
        const uint8_t h[8] = {uint8_t(size >> 8), uint8_t(size), 1, 1, uint8_t(reserve), 64, 32, 32};
        std::memcpy(page.data() + 16, h, 8);
    }
    // The reserved tail starts as zeros because the nonce is handed to the cipher separately. With
    // a reserve of 0 the range is empty and the content runs to the end of the page.
    std::fill(page.end() - reserve, page.end(), 0);
    return page;
}

std::vector<uint8_t> goldenNonce(int reserve)
{
    // One byte more than the reserve, so that data() points at real storage and element 0 exists
    // even when the reserve is 0. The nonce bytes run a0, a3, a6 and so on; the spare byte stays
    // 0.
    std::vector<uint8_t> n(size_t(reserve) + 1);
    for (int i = 0; i < reserve; ++i)
        n[size_t(i)] = uint8_t((0xA0 + 3 * i) & 0xff);
    return n;
}

} // namespace

TEST(Rijndael, GivesTheFips197Examples)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        // Appendix B, C.1 (AES-128) and C.3 (AES-256).
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        const auto key = hex(c.key);
        const auto plain = hex(c.plain);
        // The key length is passed in bits: 16 bytes give 128, 32 give 256.
        auto rk = RijndaelKey::create(key.data(), int(key.size() * 8));
        ASSERT_TRUE(rk);
        uint8_t out[16];
        const bool ok = key.size() == 16 ? rijndaelEncrypt128(*rk, plain.data(), out)
                                         : rijndaelEncrypt256(*rk, plain.data(), out);
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), hex(c.cipher)) << c.key;
        // The round count follows the key: a 128-bit key is no 256-bit one.
        EXPECT_FALSE(key.size() == 16 ? rijndaelEncrypt256(*rk, plain.data(), out)
                                      : rijndaelEncrypt128(*rk, plain.data(), out));
    }
}

// With page number 0x03020100 and nonce 04..0f the counter block is the
// initialisation vector of the SP 800-38A output-feedback examples.
TEST(Keystream, AesPagesAreOutputFeedbackFromPageNumberAndNonce)
{
    // keyText is a seven-character prefix followed by raw key bytes. The length is given to
    // std::string because hex() returns no terminating NUL. With exactly 16 or 32 bytes after the
    // prefix, nothing is repeated or cut, so the cipher runs under the standard's own key.
    struct Case {
        std::string keyText;
        const char* cipher;
    } cases[] = {
        {"aes128:" + std::string(reinterpret_cast<const char*>(hex("2b7e151628aed2a6abf7158809cf4f3c").data()), 16),
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"},
        {"ygi423:" + std::string(reinterpret_cast<const char*>(
                                     hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4").data()),
                                 32),
         "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"},
    };
    // Two blocks: the second comes out right only if the first keystream block, not the
    // ciphertext, is fed back into the cipher.
    const auto plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    // The page number goes in low byte first, so 0x03020100 becomes 00 01 02 03, and these twelve
    // bytes complete the block to 00 through 0f.
    const auto nonce = hex("0405060708090a0b0c0d0e0f");
    for (const Case& c : cases) {
        auto key = KeyState::load(c.keyText.data(), int(c.keyText.size()));
        ASSERT_TRUE(key);
        std::vector<uint8_t> out(plain.size());
        ASSERT_TRUE(key->applyKeystream(0x03020100u, nonce.data(), 12, plain.data(), out.data(), int(out.size())));
        // Only the prefix is printed on failure, as the rest of keyText is raw bytes.
        EXPECT_EQ(out, hex(c.cipher)) << c.keyText.substr(0, 7);
    }
}

TEST(KeyLoading, FollowsThePrefixAndLengthRules)
{
    // Shorter than the 32 bytes of an AES-256 key: after 21 characters the key starts over and
    // ends with "abcdefghijk". The stored length is the prefix plus the text, 7 + 21 = 28.
    const std::string k21 = "abcdefghijklmnopqrstu";
    // Longer than 32 bytes: the last eight characters are ignored, and the stored length stops at
    // 7 + 32 = 39.
    const std::string k40 = "0123456789012345678901234567890123456789";
    struct Case {
        const char* what;
        std::string text;
        int length; // -2: text's byte length
        bool noKey;
        Algorithm alg;
        int prefix;
        int stored;
        std::vector<uint8_t> keyBytes;
    } cases[] = {
        {"absent key", "", -2, true, Algorithm::Rc4, 0, 0, {}},
        {"empty text in text mode", "", -1, true, Algorithm::Rc4, 0, 0, {}},
        {"ygi423: alone is no prefix", "ygi423:", -2, false, Algorithm::Aes128, 0, 7, repeatTo("ygi423:", 16)},
        {"rc4: alone is no prefix", "rc4:", -2, false, Algorithm::Aes128, 0, 4, repeatTo("rc4:", 16)},
        {"21 AES-256 key bytes repeat", "ygi423:" + k21, -2, false, Algorithm::Aes256, 7, 28, repeatTo(k21, 32)},
        {"long keys are cut", "ygi423:" + k40, -2, false, Algorithm::Aes256, 7, 39, repeatTo(k40, 32)},
        {"aes128 prefix", "aes128:xyz", -2, false, Algorithm::Aes128, 7, 10, repeatTo("xyz", 16)},
        {"rc4 key repeats to 256 bytes", "rc4:secret", -2, false, Algorithm::Rc4, 4, 10, repeatTo("secret", 256)},
        {"rc4 in text mode uses byte mode", "rc4:secret", -1, false, Algorithm::Rc4, 4, 10, repeatTo("secret", 256)},
        {"unknown prefix is AES-128 key material", "xyz:abc", -2, false, Algorithm::Aes128, 0, 7,
         repeatTo("xyz:abc", 16)},
        {"prefixes are case-sensitive", "YGI423:abc", -2, false, Algorithm::Aes128, 0, 10, repeatTo("YGI423:abc", 16)},
    };
    for (const Case& c : cases) {
        // The -2 is a marker of this table and never reaches load(). The -1 does, and selects text
        // mode.
        const int length = c.length == -2 ? int(c.text.size()) : c.length;
        auto key = KeyState::load(c.text.c_str(), length);
        ASSERT_TRUE(key) << c.what;
        EXPECT_EQ(key->noKey(), c.noKey) << c.what;
        EXPECT_EQ(key->storedKeyLength(), c.stored) << c.what;
        // Without a key, the algorithm, prefix and key bytes in the table are mere fillers, so
        // only noKey() and the stored length are checked.
        if (c.noKey)
            continue;
        EXPECT_EQ(key->algorithm(), c.alg) << c.what;
        EXPECT_EQ(key->prefixLength(), c.prefix) << c.what;
        // The stored text must still begin with the prefix as it was given. Where the prefix
        // length is 0, both sides are empty strings.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->keyText()), size_t(c.prefix)), c.text.substr(0, size_t(c.prefix))) << c.what;
        EXPECT_EQ(keyBytesOf(*key), c.keyBytes) << c.what;
    }
    // A null pointer means no key even with a length of 12.
    EXPECT_TRUE(KeyState::load(nullptr, 12)->noKey());
    // The nonce size follows the algorithm: 12 bytes for AES-256, 4 for RC4, and also 4 when there
    // is no key.
    EXPECT_EQ(KeyState::load("ygi423:x", 8)->nonceSize(), 12);
    EXPECT_EQ(KeyState::load("rc4:x", 5)->nonceSize(), 4);
    EXPECT_EQ(KeyState::none()->nonceSize(), 4);
}

// The stamp journals carry to name their key: "VkS1", then the first eight
// bytes of SHA-256 over the tag (with its NUL), the algorithm and the key
// bytes. Files written before must still match their key.
TEST(KeyLoading, StampIsTheDigestOfAlgorithmAndKey)
{
    static const char kTag[] = "vorel-sqlite key stamp";
    for (const char* keyText : {"aes128:stamp key", "ygi423:stamp key", "rc4:stamp key", "a bare key"}) {
        const std::string text = keyText;
        SCOPED_TRACE(text);
        auto key = KeyState::load(text.data(), int(text.size()));
        ASSERT_TRUE(key);
        // sizeof counts the NUL, giving 23 bytes for a tag of 22 characters. An AES-128 key then
        // makes a message of 23 + 1 + 16 = 40 bytes, an RC4 key one of 23 + 1 + 256 = 280.
        std::vector<uint8_t> message(kTag, kTag + sizeof kTag);
        message.push_back(uint8_t(key->algorithm()));
        const auto bytes = keyBytesOf(*key);
        message.insert(message.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->stamp()), 4), "VkS1");
        // Sixteen hex digits are the eight digest bytes that follow the four-byte mark.
        EXPECT_EQ(hexOf(key->stamp() + 4, kStampSize - 4), sha256Hex(message.data(), message.size()).substr(0, 16));
    }
}

TEST(KeyLoading, TextModeDerivesTheKeyBytesFromTheText)
{
    for (const GoldenTextKey& g : kGoldenTextKeys) {
        // Length -1 asks for text mode. The expected key bytes come from the golden table because
        // repeatTo() models only byte mode; the check after the loop shows that the two readings
        // differ.
        auto key = KeyState::load(g.text, -1);
        ASSERT_TRUE(key);
        EXPECT_EQ(int(key->algorithm()), g.algorithm) << g.text;
        EXPECT_EQ(key->prefixLength(), g.prefix) << g.text;
        EXPECT_EQ(key->storedKeyLength(), g.stored) << g.text;
        EXPECT_EQ(keyBytesOf(*key), std::vector<uint8_t>(g.keyBytes, g.keyBytes + g.keySize)) << g.text;
    }
    // The text and its byte-mode reading give different keys.
    const char* text = "ygi423:library key text";
    EXPECT_NE(keyBytesOf(*KeyState::load(text, -1)), keyBytesOf(*KeyState::load(text, int(strlen(text)))));
}

TEST(PageFormat, MatchesTheGoldenPages)
{
    for (const GoldenPage& g : kGoldenPages) {
        SCOPED_TRACE(std::string(g.key) + " page " + std::to_string(g.pgno) + " reserve " + std::to_string(g.reserve));
        auto key = KeyState::load(g.key, g.length);
        ASSERT_TRUE(key);
        const auto clear = goldenContent(g.pgno, g.pageSize, g.reserve);
        const auto nonce = goldenNonce(g.reserve);
        std::vector<uint8_t> out(clear.size());
        // Separate buffers keep the clear page intact for the comparisons below.
        ASSERT_TRUE(encipherPage(*key, clear.data(), out.data(), g.pgno, g.pageSize, g.reserve, nonce.data()));
        EXPECT_EQ(sha256Hex(out.data(), out.size()), g.sha256);
        EXPECT_EQ(0, std::memcmp(out.data(), g.head, 32));
        // Nonce stored in clear in the tail; page 1 keeps bytes 16..23 and
        // hides its header string.
        EXPECT_EQ(0, std::memcmp(out.data() + g.pageSize - g.reserve, nonce.data(), size_t(g.reserve)));
        if (g.pgno == 1) {
            // These are the header bytes goldenContent() fills with the page size and the reserve.
            // They pass through as they are, so the keystream must leave them out when enciphering
            // and deciphering alike.
            EXPECT_EQ(0, std::memcmp(out.data() + 16, clear.data() + 16, 8));
            EXPECT_NE(0, std::memcmp(out.data(), clear.data(), 16));
        }
        // Deciphering in place gives the page back, tail untouched.
        ASSERT_TRUE(decipherPage(*key, out.data(), g.pgno, g.pageSize, g.reserve));
        // The tail is left out of the comparison since it now holds the nonce, where the clear
        // page had zeros.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - g.reserve),
                  std::vector<uint8_t>(clear.begin(), clear.end() - g.reserve));
    }
}

TEST(PageFormat, NonceAndPageNumberChangeTheKeystream)
{
    auto key = KeyState::load("ygi423:nonce test", 17);
    const auto clear = goldenContent(5, 1024, 12);
    std::vector<uint8_t> a(1024), b(1024), c(1024);
    // The two nonces differ in their first byte only; the other eleven are 0.
    const uint8_t n1[12] = {1}, n2[12] = {2};
    encipherPage(*key, clear.data(), a.data(), 5, 1024, 12, n1);
    encipherPage(*key, clear.data(), b.data(), 5, 1024, 12, n2);
    // Same content and same nonce as for a, so the tails agree and a difference can only come from
    // the page number.
    encipherPage(*key, clear.data(), c.data(), 6, 1024, 12, n1);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // Enciphering in place gives the same bytes as into another buffer.
    std::vector<uint8_t> inPlace = clear;
    encipherPage(*key, inPlace.data(), inPlace.data(), 5, 1024, 12, n1);
    EXPECT_EQ(inPlace, a);
}

TEST(PageFormat, NoKeyPassesPagesUnchanged)
{
    auto key = KeyState::load("", 0);
    auto page = goldenContent(3, 512, 4);
    const auto before = page;
    // Zeros like the tail goldenContent() leaves, so the whole page can be compared, reserve
    // included.
    const uint8_t nonce[4] = {0, 0, 0, 0};
    ASSERT_TRUE(encipherPage(*key, page.data(), page.data(), 3, 512, 4, nonce));
    ASSERT_TRUE(decipherPage(*key, page.data(), 3, 512, 4));
    EXPECT_EQ(page, before);
    // Without a key the stamp is twelve zero bytes and lacks the "VkS1" mark, which tells it from
    // the stamp of a loaded key.
    EXPECT_EQ(0, std::memcmp(key->stamp(), "\0\0\0\0\0\0\0\0\0\0\0\0", kStampSize));
}

namespace {

// The page's keystream straight from OpenSSL's output feedback: the
// reference for every chain the codec runs.
std::vector<uint8_t> referenceOfb(const std::string& keyText, uint32_t pgno, const uint8_t* nonce, int reserve,
                                  const std::vector<uint8_t>& in)
{
    auto key = KeyState::load(keyText.data(), int(keyText.size()));
    // Low byte first: page 1007 is 0x3ef and gives ef 03 00 00. The other twelve bytes start as 0.
    uint8_t iv[16] = {uint8_t(pgno), uint8_t(pgno >> 8), uint8_t(pgno >> 16), uint8_t(pgno >> 24)};
    // At most twelve bytes fit behind the page number. A shorter nonce leaves the rest of the
    // block 0: with a reserve of 4, bytes 8 to 15 stay clear.
    std::memcpy(iv + 4, nonce, size_t(std::min(reserve, 12)));
    std::vector<uint8_t> out(in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // Whatever is not AES-256 is run as AES-128, so callers must pass an AES key; an RC4 key would
    // give a meaningless reference.
    EVP_EncryptInit_ex(ctx, key->algorithm() == Algorithm::Aes256 ? EVP_aes_256_ofb() : EVP_aes_128_ofb(), nullptr,
                       key->keyBytes(), iv);
    // Output feedback is a stream mode: there is no padding, a partial last block comes out at
    // once, and no finishing call is needed.
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), int(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

} // namespace

TEST(Batches, RunTheSinglePathWhenAesInstructionsAreTurnedOff)
{
    auto key = KeyState::load("ygi423:k", 8);
    const char* env = getenv("VORELSQLITE_AESNI");
    // Unless the variable is "0", the answer depends on the processor, so nothing is expected of
    // it then.
    if (env && std::string(env) == "0") {
        EXPECT_FALSE(key->multiChain());
    }
    // RC4 has no AES chains to run side by side, whatever the processor or the environment.
    EXPECT_FALSE(KeyState::load("rc4:k", 5)->multiChain());
}

// Every chain of a batch equals OpenSSL's output feedback from its own page
// number and nonce, whatever the batch size (groups of 8, 4, 2, 1 and the
// remainders), the length (a partial last block) and the key size.
TEST(Batches, EveryChainIsItsPagesOutputFeedback)
{
    const std::string keys[] = {"ygi423:batch key", "aes128:batch key"};
    // 19 breaks down into 8 + 8 + 2 + 1, and 5 into 4 + 1, so remainders follow full groups.
    const int sizes[] = {1, 2, 3, 5, 8, 9, 12, 19};
    // One block; 31 blocks and 4 bytes; and 255 blocks and 4 bytes, which is a 4096-byte page less
    // its 12-byte nonce.
    const int counts[] = {16, 500, 4084};
    for (const std::string& keyText : keys) {
        auto key = KeyState::load(keyText.data(), int(keyText.size()));
        for (int n : sizes) {
            for (int count : counts) {
                SCOPED_TRACE(keyText + ", " + std::to_string(n) + " pages of " + std::to_string(count) + " bytes");
                std::vector<std::vector<uint8_t>> in, out, nonces;
                std::vector<KeyState::Stream> streams;
                // Contents are numbered from 3, so none gets the header of page 1. The first nonce
                // byte is set to i, giving each chain a nonce of its own.
                for (int i = 0; i < n; ++i) {
                    in.push_back(goldenContent(uint32_t(i + 3), count, 0));
                    out.emplace_back(size_t(count));
                    nonces.push_back(goldenNonce(12));
                    nonces.back()[0] = uint8_t(i);
                }
                // The streams hold bare pointers into in, out and nonces, so those vectors must
                // outlive the call and must not be resized before it.
                for (int i = 0; i < n; ++i)
                    streams.push_back({uint32_t(1000 * i + 7), nonces[size_t(i)].data(), in[size_t(i)].data(),
                                       out[size_t(i)].data()});
                ASSERT_TRUE(key->applyKeystreams(streams.data(), n, 12, count));
                for (int i = 0; i < n; ++i)
                    EXPECT_EQ(out[size_t(i)],
                              referenceOfb(keyText, uint32_t(1000 * i + 7), nonces[size_t(i)].data(), 12, in[size_t(i)]))
                        << "page " << i;
            }
        }
    }
}

// Without VAES the chains run four or eight side by side, whichever measured
// faster; both widths give every chain OpenSSL's output feedback, whatever
// the processor the test runs on.
TEST(Batches, BothAesNiWidthsGiveEachChainItsOutputFeedback)
{
    if (!multiChainSupported())
        GTEST_SKIP() << "no AES instructions";
    const int width = niBatchWidth();
    EXPECT_TRUE(width == 4 || width == 8) << width;
    for (int keyBytes : {16, 32}) {
        uint8_t key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = uint8_t(7 * i + 1);
        // Room for the longest key schedule, on the boundary of a 128-bit register. expandAesKey()
        // returns the round count that goes with it: 10 for a 16-byte key and 14 for a 32-byte
        // one.
        alignas(16) uint8_t roundKeys[kMaxRoundKeyBytes];
        const int rounds = expandAesKey(key, keyBytes, roundKeys);
        // No multiple of either width: 13 is three groups of four and one chain over, or one group
        // of eight and five over.
        const int n = 13;
        const int count = 4084;
        std::vector<std::vector<uint8_t>> in, ivs;
        for (int i = 0; i < n; ++i) {
            in.push_back(goldenContent(uint32_t(i + 5), count, 0));
            // Sixteen copies of one byte, so chain 2 starts from a block of 06 bytes.
            ivs.emplace_back(16, uint8_t(i * 3));
        }
        // Both widths are forced here, so the one niBatchWidth() did not choose is covered too.
        for (int w : {4, 8}) {
            SCOPED_TRACE(std::to_string(keyBytes) + "-byte key, width " + std::to_string(w));
            std::vector<std::vector<uint8_t>> out(static_cast<size_t>(n), std::vector<uint8_t>(static_cast<size_t>(count)));
            std::vector<OfbChain> chains;
            for (int i = 0; i < n; ++i)
                chains.push_back({ivs[size_t(i)].data(), in[size_t(i)].data(), out[size_t(i)].data()});
            ofbChainsNi(roundKeys, rounds, chains.data(), n, count, w);
            // The reference is run directly from each block, since referenceOfb() would build its
            // own from a page number and a nonce.
            for (int i = 0; i < n; ++i) {
                std::vector<uint8_t> expected(static_cast<size_t>(count));
                EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
                int len = 0;
                EVP_EncryptInit_ex(ctx, keyBytes == 32 ? EVP_aes_256_ofb() : EVP_aes_128_ofb(), nullptr, key,
                                   ivs[size_t(i)].data());
                EVP_EncryptUpdate(ctx, expected.data(), &len, in[size_t(i)].data(), count);
                EVP_CIPHER_CTX_free(ctx);
                EXPECT_EQ(out[size_t(i)], expected) << "chain " << i;
            }
        }
    }
}

namespace {

// AES-128-CTR keystream from OpenSSL, starting at counter block `first`.
std::vector<uint8_t> referenceCtr(const uint8_t key[16], uint64_t first, size_t n)
{
    // The block number fills bytes 8 to 15, lowest byte last, and the upper eight stay 0. Block
    // 0x100 puts 1 in byte 14 and 0 in byte 15.
    uint8_t iv[16] = {};
    for (int i = 15; i >= 8; --i, first >>= 8)
        iv[i] = uint8_t(first);
    std::vector<uint8_t> out(n);
    // Enciphering zeros yields the bare keystream.
    const std::vector<uint8_t> zeros(n);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, out.data(), &len, zeros.data(), int(n));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

} // namespace

// Temporary files: any range, aligned or not, in place or not, in any order,
// gets the bytes of one counter-mode stream over the whole file, also where
// the counter carries past 32 bits.
TEST(TempFileCipher, AnyRangeIsItsSliceOfOneCounterStream)
{
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = uint8_t(0x2b + 11 * i);
    OffsetCipher cipher;
    ASSERT_TRUE(cipher.setKey(key));
    // The second base is block 0xfffffffc, so the counter passes 32 bits 64 bytes in. The range
    // {47, 100} crosses that point. Both bases are multiples of 16, as base / 16 below needs.
    const uint64_t bases[] = {0, 16 * uint64_t(0xffffffff) - 48};
    // {5, 11} ends exactly on a block boundary and {5, 12} goes one byte beyond it; {15, 2} takes
    // one byte from each of two blocks, and {33, 0} is empty and must still succeed. The furthest
    // range ends at 8192, within the 16384 bytes of reference.
    const std::pair<uint64_t, size_t> ranges[] = {{4096, 4096}, {0, 1},  {5, 11},   {5, 12}, {15, 2},
                                                  {16, 4096},   {7, 4100}, {33, 0}, {47, 100}};
    for (uint64_t base : bases) {
        const std::vector<uint8_t> stream = referenceCtr(key, base / 16, 16384);
        for (const auto& [at, n] : ranges) {
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE("base " + std::to_string(base) + ", offset " + std::to_string(at) + ", " +
                             std::to_string(n) + " bytes" + (inPlace ? ", in place" : ""));
                std::vector<uint8_t> in(n), out(n);
                for (size_t i = 0; i < n; ++i)
                    in[i] = uint8_t(i * 7 + 3);
                // Worked out before apply(), which overwrites the input when running in place.
                std::vector<uint8_t> expected(n);
                for (size_t i = 0; i < n; ++i)
                    expected[i] = in[i] ^ stream[size_t(at) + i];
                uint8_t* target = inPlace ? in.data() : out.data();
                ASSERT_TRUE(cipher.apply(in.data(), target, n, base + at));
                EXPECT_EQ(std::vector<uint8_t>(target, target + n), expected);
            }
        }
    }
}

// A batch gives each page exactly what the page alone gets, page 1's clear
// header bytes included, and deciphers back in place.
TEST(Batches, PagesOfABatchMatchPagesAlone)
{
    for (const GoldenPage& g : kGoldenPages) {
        SCOPED_TRACE(std::string(g.key) + " reserve " + std::to_string(g.reserve));
        auto key = KeyState::load(g.key, g.length);
        const int n = 10;
        std::vector<std::vector<uint8_t>> clear, batch, nonces;
        std::vector<PageJob> jobs;
        std::vector<uint32_t> pgnos;
        for (int i = 0; i < n; ++i) {
            // Page 1 sits in the middle of the batch, so its different treatment must not spill
            // over to the pages beside it.
            pgnos.push_back(i == 4 ? 1 : uint32_t(g.pgno + uint32_t(i)));
            clear.push_back(goldenContent(pgnos.back(), g.pageSize, g.reserve));
            batch.emplace_back(size_t(g.pageSize));
            nonces.push_back(goldenNonce(g.reserve));
            // Gives the pages first nonce bytes a0 to a9. With a reserve of 0 this changes only
            // the spare byte of goldenNonce(), which is no part of the nonce.
            nonces.back()[0] = uint8_t(nonces.back()[0] + i);
        }
        // Jobs carry plain pointers, so they are built once the vectors have stopped growing.
        for (int i = 0; i < n; ++i)
            jobs.push_back({pgnos[size_t(i)], clear[size_t(i)].data(), batch[size_t(i)].data(), nonces[size_t(i)].data()});
        ASSERT_TRUE(encipherPages(*key, jobs.data(), n, g.pageSize, g.reserve));
        std::vector<uint8_t*> pages;
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> alone(size_t(g.pageSize));
            encipherPage(*key, clear[size_t(i)].data(), alone.data(), pgnos[size_t(i)], g.pageSize, g.reserve,
                         nonces[size_t(i)].data());
            EXPECT_EQ(batch[size_t(i)], alone) << "page " << pgnos[size_t(i)];
            pages.push_back(batch[size_t(i)].data());
        }
        // The batch now serves as input and output. Only pages and their numbers are passed, as
        // each nonce is read from its page's tail.
        ASSERT_TRUE(decipherPages(*key, pages.data(), pgnos.data(), n, g.pageSize, g.reserve));
        // Compared up to the reserve only, since the tails still hold the nonces.
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(std::equal(clear[size_t(i)].begin(), clear[size_t(i)].end() - g.reserve,
                                   batch[size_t(i)].begin()))
                << "page " << pgnos[size_t(i)];
    }
}
