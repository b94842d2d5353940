#pragma once
// AES output-feedback keystreams of several pages at once. One page's
// keystream is one serial chain of block encryptions, each waiting for the
// one before; the chains of different pages are independent, so running
// several of them interleaved keeps the processor's AES units busy. Built on
// the AES-NI (and, where present, VAES) instructions, chosen at run time; a
// processor without them uses the single-chain libgcrypt path instead.
#include <cstdint>

namespace vorelsqlite {

constexpr int kMaxRoundKeyBytes = 240; // 15 round keys of AES-256

// Whether the interleaved keystream can run on this processor. The
// environment variable VORELSQLITE_AESNI=0 turns it off for the process
// (the single-chain path then serves every page).
bool multiChainSupported();

// FIPS-197 key expansion of a 16- or 32-byte key into its round keys, laid
// out as the block cipher consumes them (round key r at bytes 16r..16r+15).
// Returns the number of rounds (10 or 14).
int expandAesKey(const uint8_t* key, int keyBytes, uint8_t roundKeys[kMaxRoundKeyBytes]);

// One chain: starts from the 16-byte counter block `iv`; out[k] = in[k] XOR
// keystream[k] for k < count. in and out may be the same buffer.
struct OfbChain {
    const uint8_t* iv;
    const uint8_t* in;
    uint8_t* out;
};

// Runs `n` chains of `count` bytes each, interleaved. Only call when
// multiChainSupported().
void ofbChains(const uint8_t* roundKeys, int rounds, const OfbChain* chains, int n, int count);

// Whether the processor has VAES (then chains run two registers of four wide).
bool vaesSupported();
// Without VAES: how many chains run side by side, 4 or 8, whichever ran a
// read-ahead's worth of pages faster on this processor (measured once, on
// the first call, in about half a millisecond).
int niBatchWidth();
// The AES-NI path with a given width (4 or 8), as niBatchWidth() measures it;
// the benchmark compares the two.
void ofbChainsNi(const uint8_t* roundKeys, int rounds, const OfbChain* chains, int n, int count, int width);

} // namespace vorelsqlite
