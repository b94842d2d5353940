#pragma once
// The codec's use of libgcrypt: its one-time set-up, a cipher handle that
// closes itself, and the wiping of key material.
#include <cstddef>
#include <cstdint>

struct gcry_cipher_handle;

namespace vorelsqlite {

// Initialises libgcrypt once per process unless another part of the process
// (the application, another library) has done so already. False when the
// library found at run time is older than the one built against; every
// other entry point below calls it first.
bool ensureGcrypt();

// Overwrites key material in a way the compiler keeps.
void wipe(void* p, size_t n);

// Unpredictable bytes for page nonces, and strong random bytes for keys.
bool randomNonce(uint8_t* out, size_t n);
bool randomKey(uint8_t* out, size_t n);

// One AES key in one block-cipher mode. Not safe for concurrent use: the mode
// keeps its running state (feedback block, counter) between calls.
class AesCipher {
public:
    enum class Mode { Ecb, Ofb, Ctr };
    AesCipher() = default;
    ~AesCipher();
    AesCipher(const AesCipher&) = delete;
    AesCipher& operator=(const AesCipher&) = delete;

    // keyLength 16 or 32.
    bool open(Mode mode, const uint8_t* key, size_t keyLength);
    bool isOpen() const { return mHandle != nullptr; }
    // The output feedback's starting block (Ofb) or the counter (Ctr); both
    // also forget any part of a block left over from before.
    bool setIv(const uint8_t iv[16]);
    bool setCounter(const uint8_t counter[16]);
    // out = E(in) for Ecb (a whole number of blocks), in XOR keystream for the
    // stream modes. in and out may be the same buffer.
    bool encrypt(const uint8_t* in, uint8_t* out, size_t n);

private:
    gcry_cipher_handle* mHandle = nullptr;
};

} // namespace vorelsqlite
