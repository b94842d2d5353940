#include "library/FrequencyCipher.h"

#include "FrequencyKeyPieces.h"
#include "library/Gcrypt.h"
#include "platform/KeyPieces.h"
#include "platform/SecureText.h"

#include <gcrypt.h>

#include <cstring>

namespace {

enum class Direction { Encrypt, Decrypt };

// The data with zero bytes up to the next multiple of 16 (empty stays empty).
QByteArray zeroPadded(const QByteArray& data)
{
    const qsizetype padded = (data.size() + 15) / 16 * 16;
    QByteArray out;
    try {
        out = QByteArray(padded, '\0');
    } catch (const std::bad_alloc&) {
        throw TwofishException("failed to allocate memory for output buffer.");
    }
    if (padded > 0)
        std::memcpy(out.data(), data.constData(), size_t(data.size()));
    return out;
}

QByteArray twofishECB(const QByteArray& key, const QByteArray& data, Direction dir)
{
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        throw TwofishOutOfBoundsException("Key size must be 16, 24 or 32 bytes.");
    if (key.size() == 24) // libgcrypt offers 128- and 256-bit Twofish only; the library uses 256
        throw TwofishException("192-bit Twofish keys are not supported.");
    vorelgcrypt::Ensure();
    QByteArray out = zeroPadded(data);
    if (out.isEmpty())
        return out;

    const int algo = key.size() == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
    gcry_cipher_hd_t hd = nullptr;
    gcry_error_t err = gcry_cipher_open(&hd, algo, GCRY_CIPHER_MODE_ECB, 0);
    if (!err)
        err = gcry_cipher_setkey(hd, key.constData(), size_t(key.size()));
    if (!err) {
        err = dir == Direction::Encrypt ? gcry_cipher_encrypt(hd, out.data(), size_t(out.size()), nullptr, 0)
                                        : gcry_cipher_decrypt(hd, out.data(), size_t(out.size()), nullptr, 0);
    }
    if (hd)
        gcry_cipher_close(hd); // libgcrypt wipes the key schedule on close
    if (err)
        throw TwofishException(QStringLiteral("Twofish: ") + QString::fromUtf8(gcry_strerror(err)));
    return out;
}

} // namespace

FrequencyCipherSession::FrequencyCipherSession()
{
    vorelgcrypt::Ensure();
    QByteArray key = FrequencyCipher::FrequencyEncryption();
    gcry_error_t err = gcry_cipher_open(&mHandle, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0);
    if (!err)
        err = gcry_cipher_setkey(mHandle, key.constData(), size_t(key.size()));
    SecureText::wipe(key);
    if (err) {
        if (mHandle)
            gcry_cipher_close(mHandle);
        throw TwofishException(QStringLiteral("Twofish: ") + QString::fromUtf8(gcry_strerror(err)));
    }
}

FrequencyCipherSession::~FrequencyCipherSession()
{
    gcry_cipher_close(mHandle); // libgcrypt wipes the key schedule on close
}

QByteArray FrequencyCipherSession::Encrypt(const QByteArray& list)
{
    QByteArray out = zeroPadded(list);
    if (out.isEmpty())
        return out;
    if (const gcry_error_t err = gcry_cipher_encrypt(mHandle, out.data(), size_t(out.size()), nullptr, 0))
        throw TwofishException(QStringLiteral("Twofish: ") + QString::fromUtf8(gcry_strerror(err)));
    return out;
}

void FrequencyCipherSession::DecryptInPlace(QByteArray& bytes)
{
    bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
    if (bytes.isEmpty())
        return;
    if (const gcry_error_t err = gcry_cipher_decrypt(mHandle, bytes.data(), size_t(bytes.size()), nullptr, 0))
        throw TwofishException(QStringLiteral("Twofish: ") + QString::fromUtf8(gcry_strerror(err)));
}

QByteArray Twofish::EncryptECB(const QByteArray& key, const QByteArray& data)
{
    return twofishECB(key, data, Direction::Encrypt);
}

QByteArray Twofish::DecryptECB(const QByteArray& key, const QByteArray& data)
{
    return twofishECB(key, data, Direction::Decrypt);
}

QByteArray FrequencyCipher::FrequencyEncryption()
{
    return KeyPieces::Build(vorel_key_pieces::kFrequencyKeyPick, vorel_key_pieces::kFrequencyKeyPositions);
}

QByteArray FrequencyCipher::EncryptFrequencies(const QByteArray& list)
{
    QByteArray key = FrequencyEncryption();
    try {
        QByteArray stored = Twofish::EncryptECB(key, list);
        SecureText::wipe(key);
        return stored;
    } catch (...) {
        SecureText::wipe(key);
        throw;
    }
}

QByteArray FrequencyCipher::DecryptFrequencies(const QByteArray& stored)
{
    QByteArray key = FrequencyEncryption();
    QByteArray plain;
    try {
        plain = Twofish::DecryptECB(key, stored);
    } catch (...) {
        SecureText::wipe(key);
        throw;
    }
    SecureText::wipe(key);
    const qsizetype nul = plain.indexOf('\0');
    if (nul >= 0)
        plain.truncate(nul);
    return plain;
}
