#pragma once
// The library's frequency column: the comma-separated frequency list of a
// program is stored enciphered with Twofish in ECB mode under a 256-bit key,
// zero-padded to whole 16-byte blocks, with no further layer.
#include <QByteArray>

#include "platform/RuntimeException.h"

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

class FrequencyCipher {
public:
    // The frequency key, built anew on every call; callers wipe it after use.
    static QByteArray FrequencyEncryption();
    // Frequency list -> stored value.
    static QByteArray EncryptFrequencies(const QByteArray& list);
    // Stored value -> frequency list, cut at the first NUL byte.
    static QByteArray DecryptFrequencies(const QByteArray& stored);
};

