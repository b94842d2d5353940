/*
 * Runs several AES output-feedback chains side by side and XORs their keystreams onto the data.
 * expandAesKey makes the round keys; ofbChains and ofbChainsNi pass them to dispatch, which picks
 * the round count, and on to runChains, which cuts the chains into batches for the AES-NI or VAES
 * kernels. Callers must check multiChainSupported first, since the kernels use instructions that
 * some processors lack. Processor checks and the batch width are worked out on first use and kept
 * in function statics, so a choice holds until the process ends.
 */
#include "sqlitecodec/AesChains.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorelsqlite {

namespace {

uint8_t rotl8(uint8_t x, int s) { return uint8_t(x << s | x >> (8 - s)); }
// Multiplies by 2 in GF(2^8): a top bit that is shifted out is folded back as 0x1b, so 0x80 gives
// 0x1b.
uint8_t xtime(uint8_t x) { return uint8_t(x << 1 ^ (x & 0x80 ? 0x1b : 0)); }

// The AES S-box, computed once: the multiplicative inverse in GF(2^8)
// followed by the affine map.
struct SBox {
    uint8_t s[256];
    SBox()
    {
        uint8_t p = 1;
        uint8_t q = 1;
        // p steps through all 255 non-zero values, since 3 generates them, while q stays its
        // inverse. In the first pass p is 3 and q becomes 0xf6, so s[3] is 0x7b.
        do {
            p = uint8_t(p ^ xtime(p)); // p * 3
            q = uint8_t(q ^ q << 1);   // q / 3
            q = uint8_t(q ^ q << 2);
            q = uint8_t(q ^ q << 4);
            if (q & 0x80)
                q ^= 0x09;
            s[p] = uint8_t(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
        } while (p != 1);
        // Zero has no inverse and p never reaches it, so its entry is the affine map's constant
        // alone.
        s[0] = 0x63;
    }
};

const uint8_t* sbox()
{
    static const SBox box;
    return box.s;
}

bool cpuHasAesNi() { return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1"); }
// VAES by its CPUID bit (leaf 7, ECX bit 9): not every compiler's
// __builtin_cpu_supports knows the name (clang 14 does not).
bool cpuHasVaesBit()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
}
// AES-NI is asked for too, because batches of fewer than four chains run on it even with VAES.
bool cpuHasVaes() { return cpuHasAesNi() && __builtin_cpu_supports("avx512f") && cpuHasVaesBit(); }

bool turnedOffByEnvironment()
{
    const char* v = std::getenv("VORELSQLITE_AESNI");
    // Only exactly "0" turns it off; an unset or empty variable or "00" leaves it on.
    return v && std::strcmp(v, "0") == 0;
}

// The tail of a chain: the last, partial block's keystream bytes.
inline void xorTail(const uint8_t* ks, const uint8_t* in, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = in[i] ^ ks[i];
}

// `Lanes` chains, one 128-bit register each.
template <int Lanes, int Rounds>
__attribute__((target("aes,sse4.1"))) void niChains(const uint8_t* rk, const OfbChain* c, int count)
{
    __m128i k[Rounds + 1];
    for (int r = 0; r <= Rounds; ++r)
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
    // Holds each chain's latest keystream block, which is encrypted again to give the next one.
    // The data never enters it, so the same call both encrypts and decrypts.
    __m128i s[Lanes];
#pragma GCC unroll 16
    for (int l = 0; l < Lanes; ++l)
        s[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[l].iv));
    // Rounds up: 20 bytes make 2 blocks, and the second uses only 4 of its bytes, through xorTail.
    const int blocks = (count + 15) / 16;
    for (int b = 0; b < blocks; ++b) {
#pragma GCC unroll 16
        for (int l = 0; l < Lanes; ++l)
            s[l] = _mm_xor_si128(s[l], k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 16
            for (int l = 0; l < Lanes; ++l)
                s[l] = _mm_aesenc_si128(s[l], k[r]);
        }
#pragma GCC unroll 16
        for (int l = 0; l < Lanes; ++l)
            s[l] = _mm_aesenclast_si128(s[l], k[Rounds]);
        const int at = 16 * b;
        if (at + 16 <= count) {
#pragma GCC unroll 16
            for (int l = 0; l < Lanes; ++l) {
                const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[l].in + at));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c[l].out + at), _mm_xor_si128(in, s[l]));
            }
        } else {
            alignas(16) uint8_t ks[16];
            for (int l = 0; l < Lanes; ++l) {
                _mm_store_si128(reinterpret_cast<__m128i*>(ks), s[l]);
                xorTail(ks, c[l].in + at, c[l].out + at, count - at);
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(ks), _mm_setzero_si128());
        }
    }
}

// 4 × `Regs` chains, four to a 512-bit register.
template <int Regs, int Rounds>
__attribute__((target("aes,sse4.1,vaes,avx512f"))) void vaesChains(const uint8_t* rk, const OfbChain* c, int count)
{
    alignas(64) uint8_t ks[64];
    __m512i k[Rounds + 1];
    for (int r = 0; r <= Rounds; ++r) {
        // Every 128-bit lane gets the same round key, since the VAES instructions treat the four
        // lanes separately.
        for (int j = 0; j < 4; ++j)
            std::memcpy(ks + 16 * j, rk + 16 * r, 16);
        k[r] = _mm512_load_si512(ks);
    }
    __m512i s[Regs];
    for (int g = 0; g < Regs; ++g) {
        // Chain 4g+j sits in lane j of register g, so chain 5 is lane 1 of register 1. The caller
        // must supply all 4 × Regs chains.
        for (int j = 0; j < 4; ++j)
            std::memcpy(ks + 16 * j, c[4 * g + j].iv, 16);
        s[g] = _mm512_load_si512(ks);
    }
    const int blocks = (count + 15) / 16;
    for (int b = 0; b < blocks; ++b) {
#pragma GCC unroll 8
        for (int g = 0; g < Regs; ++g)
            s[g] = _mm512_xor_si512(s[g], k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
            for (int g = 0; g < Regs; ++g)
                s[g] = _mm512_aesenc_epi128(s[g], k[r]);
        }
#pragma GCC unroll 8
        for (int g = 0; g < Regs; ++g)
            s[g] = _mm512_aesenclast_epi128(s[g], k[Rounds]);
        const int at = 16 * b;
        const bool full = at + 16 <= count;
#pragma GCC unroll 8
        for (int g = 0; g < Regs; ++g) {
            _mm512_store_si512(ks, s[g]);
            for (int j = 0; j < 4; ++j) {
                const OfbChain& ch = c[4 * g + j];
                if (full) {
                    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ch.in + at));
                    const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i*>(ks + 16 * j));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(ch.out + at), _mm_xor_si128(in, key));
                } else {
                    xorTail(ks + 16 * j, ch.in + at, ch.out + at, count - at);
                }
            }
        }
    }
    _mm512_store_si512(ks, _mm512_setzero_si512());
}

// `width` (at most 8) is how many chains run side by side with AES-NI alone.
template <int Rounds>
void runChains(const uint8_t* rk, const OfbChain* c, int n, int count, bool vaes, int width)
{
    // Takes the largest batch that fits: 13 chains go as 8, 4 and 1 with VAES, and as 4, 4, 4 and
    // 1 without it at width 4.
    while (n > 0) {
        // At most eight chains at once: pages are page-aligned, so each
        // chain's block sits in the same cache set as the others', and more
        // chains than the cache has ways would evict each other.
        int done = 0;
        if (vaes && n >= 8) {
            vaesChains<2, Rounds>(rk, c, count);
            done = 8;
        } else if (vaes && n >= 4) {
            vaesChains<1, Rounds>(rk, c, count);
            done = 4;
        } else if (n >= 8 && width >= 8) {
            niChains<8, Rounds>(rk, c, count);
            done = 8;
        } else if (n >= 4) {
            niChains<4, Rounds>(rk, c, count);
            done = 4;
        } else if (n >= 2) {
            niChains<2, Rounds>(rk, c, count);
            done = 2;
        } else {
            niChains<1, Rounds>(rk, c, count);
            done = 1;
        }
        c += done;
        n -= done;
    }
}

} // namespace

bool multiChainSupported()
{
    static const bool supported = cpuHasAesNi() && !turnedOffByEnvironment();
    return supported;
}

int expandAesKey(const uint8_t* key, int keyBytes, uint8_t roundKeys[kMaxRoundKeyBytes])
{
    const int nk = keyBytes / 4;
    // A 16-byte key gives 10 rounds and 44 words, or 176 bytes; a 32-byte key gives 14 rounds and
    // 60 words, which fill kMaxRoundKeyBytes exactly.
    const int rounds = nk + 6;
    const int words = 4 * (rounds + 1);
    const uint8_t* s = sbox();
    uint8_t* w = roundKeys; // word i at bytes 4i..4i+3, most significant first
    std::memcpy(w, key, size_t(keyBytes));
    uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // Saved because t[0] is overwritten first, while the rotation needs its old value for
            // the last byte.
            const uint8_t first = t[0];
            t[0] = uint8_t(s[t[1]] ^ rcon);
            t[1] = s[t[2]];
            t[2] = s[t[3]];
            t[3] = s[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // With a 32-byte key the word halfway through each group of eight, such as word 12, is
            // substituted too, without rotation or round constant.
            for (uint8_t& b : t)
                b = s[b];
        }
        // With a 16-byte key, word 4 is word 0 XOR the transformed word 3, while word 5 is word 1
        // XOR word 4 unchanged.
        for (int j = 0; j < 4; ++j)
            w[4 * i + j] = uint8_t(w[4 * (i - nk) + j] ^ t[j]);
    }
    return rounds;
}

namespace {

void dispatch(const uint8_t* roundKeys, int rounds, const OfbChain* chains, int n, int count, bool vaes, int width)
{
    if (count <= 0)
        return;
    // Any round count other than 14 runs as 10, so pass only what expandAesKey returns for a 16-
    // or 32-byte key.
    if (rounds == 14)
        runChains<14>(roundKeys, chains, n, count, vaes, width);
    else
        runChains<10>(roundKeys, chains, n, count, vaes, width);
}

// Times `width` chains side by side over a read-ahead's worth of pages: the
// best of a few runs, so an interruption does not decide.
double secondsForWidth(int width)
{
    constexpr int kPages = 16;
    constexpr int kPage = 4096;
    constexpr int kRuns = 2;
    // Static and rewritten by each call, so calls must not overlap. They come from niBatchWidth's
    // static initializer, which the language lets only one thread run.
    alignas(64) static uint8_t roundKeys[kMaxRoundKeyBytes] = {};
    static const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const int rounds = expandAesKey(key, 32, roundKeys);
    std::vector<uint8_t> pages(size_t(kPages) * kPage);
    uint8_t ivs[kPages][16] = {};
    OfbChain chains[kPages];
    for (int i = 0; i < kPages; ++i) {
        ivs[i][0] = uint8_t(i);
        chains[i] = {ivs[i], pages.data() + size_t(i) * kPage, pages.data() + size_t(i) * kPage};
    }
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        dispatch(roundKeys, rounds, chains, kPages, kPage, false, width);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int niBatchWidth()
{
    // Which width is faster depends on the processor (8 chains measured 9 %
    // slower than 4 on one without VAES, faster on others): measured once,
    // alternating, when the first keystream needs it.
    static const int width = [] {
        double four = 1e9, eight = 1e9;
        // Three rounds of two runs give six timings for each width, of which the shortest counts.
        for (int round = 0; round < 3; ++round) {
            four = std::min(four, secondsForWidth(4));
            eight = std::min(eight, secondsForWidth(8));
        }
        // Eight must be strictly faster; a tie keeps 4.
        return eight < four ? 8 : 4;
    }();
    return width;
}

void ofbChains(const uint8_t* roundKeys, int rounds, const OfbChain* chains, int n, int count)
{
    static const bool vaes = cpuHasVaes();
    // With VAES the width has no effect, as batches of 8 and 4 go to vaesChains first, so the
    // measurement is skipped.
    dispatch(roundKeys, rounds, chains, n, count, vaes, vaes ? 8 : niBatchWidth());
}

void ofbChainsNi(const uint8_t* roundKeys, int rounds, const OfbChain* chains, int n, int count, int width)
{
    // Any width below 8 acts as 4, and any above it as 8.
    dispatch(roundKeys, rounds, chains, n, count, false, width);
}

bool vaesSupported()
{
    // Looks at the processor alone, not at VORELSQLITE_AESNI, so it can be true while
    // multiChainSupported() is false.
    static const bool vaes = cpuHasVaes();
    return vaes;
}

} // namespace vorelsqlite
