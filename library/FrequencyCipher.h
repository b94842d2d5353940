#pragma once
// The library's frequency column: the comma-separated frequency list of a
// program is stored enciphered with Twofish in ECB mode under a 256-bit key,
// zero-padded to whole 16-byte blocks, with no further layer.
#include <QByteArray>

#include "platform/RuntimeException.h"

#include <span>
#include <vector>

// What the Twofish block calls raise: a key of the wrong size (out of bounds),
// or a failure of the cipher itself (among them running out of memory).
VOREL_EXCEPTION_CLASS(TwofishException, RuntimeException)
VOREL_EXCEPTION_CLASS(TwofishOutOfBoundsException, TwofishException)

class Twofish {
public:
    // Pads data with zero bytes to the next multiple of 16 (empty stays empty)
    // and enciphers / deciphers each block on its own. The key must be 16, 24
    // or 32 bytes long.
    static QByteArray EncryptECB(const QByteArray& key, const QByteArray& data);
    static QByteArray DecryptECB(const QByteArray& key, const QByteArray& data);
};

// A Twofish-ECB cipher keyed once with the frequency key, for the lists of
// one pass (an import, a load): opening and keying a cipher costs more than
// ciphering a list. One thread at a time; the key is built for the
// constructor only, and the key schedule is wiped when the object goes.
class FrequencyCipherSession {
public:
    FrequencyCipherSession();
    ~FrequencyCipherSession();
    FrequencyCipherSession(const FrequencyCipherSession&) = delete;
    FrequencyCipherSession& operator=(const FrequencyCipherSession&) = delete;
    // Frequency list -> stored value (as FrequencyCipher::EncryptFrequencies).
    QByteArray Encrypt(const QByteArray& list);
    // Enciphers n bytes of whole blocks (zero-padded lists back to back)
    // from `plain` to `out` (another buffer): many lists in one pass of the
    // cipher, which goes several blocks at a time.
    void EncryptBlocks(const char* plain, char* out, size_t n);
    // Deciphers a stored value in place: zero-padded to whole blocks, then
    // deciphered; the caller cuts it at its first NUL.
    void DecryptInPlace(QByteArray& bytes);
    // The same for many values, deciphered back to back in one pass of the
    // cipher, which is faster than a pass each for short lists.
    void DecryptInPlace(std::span<QByteArray* const> values);

private:
    struct gcry_cipher_handle* mEncrypt = nullptr; // CFB, enciphering ECB blocks (see the source)
    struct gcry_cipher_handle* mDecrypt = nullptr; // CBC, deciphering ECB blocks (see the source)
    std::vector<char> mCipherText, mPlainText;     // a batch's values back to back
};

class FrequencyCipher {
public:
    // The frequency key, built anew on every call; callers wipe it after use.
    static QByteArray FrequencyEncryption();
    // Frequency list -> stored value.
    static QByteArray EncryptFrequencies(const QByteArray& list);
    // Stored value -> frequency list, cut at the first NUL byte.
    static QByteArray DecryptFrequencies(const QByteArray& stored);
};

