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

[[noreturn]] void fail(gcry_error_t err)
{
    throw TwofishException(QStringLiteral("Twofish: ") + QString::fromUtf8(gcry_strerror(err)));
}

gcry_cipher_hd_t openKeyed(int algo, int mode, const QByteArray& key)
{
    gcry_cipher_hd_t hd = nullptr;
    gcry_error_t err = gcry_cipher_open(&hd, algo, mode, 0);
    if (!err)
        err = gcry_cipher_setkey(hd, key.constData(), size_t(key.size()));
    if (err) {
        if (hd)
            gcry_cipher_close(hd); // libgcrypt wipes the key schedule on close
        fail(err);
    }
    return hd;
}

const unsigned char kZeroBlock[16] = {};

// out[0, n) ^= other[0, n), n a multiple of 8: what undoes the chaining of
// the modes that stand in for ECB below.
void xorInto(char* out, const char* other, size_t n)
{
    for (size_t i = 0; i < n; i += 8) {
        quint64 a, b;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, other + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
}

// ECB decryption of n bytes (whole blocks) from `in` to `out` (another
// buffer) through a CBC handle of the same key. libgcrypt deciphers one block
// at a time in ECB, but several at once in CBC, and CBC with a zero starting
// value gives P_i = D(C_i) xor C_(i-1), with C_(-1) = 0: xoring each block but
// the first once more with the cipher block before it leaves D(C_i), exactly
// what ECB gives.
void decryptBlocks(gcry_cipher_hd_t cbc, const char* in, char* out, size_t n)
{
    gcry_error_t err = gcry_cipher_setiv(cbc, kZeroBlock, sizeof kZeroBlock);
    if (!err)
        err = gcry_cipher_decrypt(cbc, out, n, in, n);
    if (err)
        fail(err);
    if (n > 16)
        xorInto(out + 16, in, n - 16);
}

// ECB encryption of n bytes (whole blocks) from `in` to `out` (another
// buffer) through a CFB handle of the same key, for the same reason: CFB
// deciphering runs E over the cipher blocks several at once, P_i = E(C_(i-1))
// xor C_i with C_(-1) the starting value. Starting at the first block and
// deciphering the blocks after it, then one zero block, gives
// E(in_i) xor in_(i+1), and the last E(in_(n-1)) alone: xoring each block but
// the last once more with the block after it leaves E(in_i).
void encryptBlocks(gcry_cipher_hd_t cfb, const char* in, char* out, size_t n)
{
    gcry_error_t err = gcry_cipher_setiv(cfb, in, 16);
    if (!err && n > 16)
        err = gcry_cipher_decrypt(cfb, out, n - 16, in + 16, n - 16);
    if (!err)
        err = gcry_cipher_decrypt(cfb, out + n - 16, 16, kZeroBlock, sizeof kZeroBlock);
    if (err)
        fail(err);
    if (n > 16)
        xorInto(out, in + 16, n - 16);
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
    gcry_cipher_hd_t hd =
        openKeyed(algo, dir == Direction::Encrypt ? GCRY_CIPHER_MODE_ECB : GCRY_CIPHER_MODE_CBC, key);
    try {
        if (dir == Direction::Encrypt) {
            if (const gcry_error_t err = gcry_cipher_encrypt(hd, out.data(), size_t(out.size()), nullptr, 0))
                fail(err);
        } else {
            const QByteArray in = out;
            decryptBlocks(hd, in.constData(), out.data(), size_t(out.size()));
        }
    } catch (...) {
        gcry_cipher_close(hd);
        throw;
    }
    gcry_cipher_close(hd);
    return out;
}

} // namespace

FrequencyCipherSession::FrequencyCipherSession()
{
    vorelgcrypt::Ensure();
    QByteArray key = FrequencyCipher::FrequencyEncryption();
    try {
        mEncrypt = openKeyed(GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CFB, key);
        mDecrypt = openKeyed(GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, key);
    } catch (...) {
        SecureText::wipe(key);
        gcry_cipher_close(mEncrypt);
        throw;
    }
    SecureText::wipe(key);
}

FrequencyCipherSession::~FrequencyCipherSession()
{
    // libgcrypt wipes the key schedules on close
    gcry_cipher_close(mEncrypt);
    gcry_cipher_close(mDecrypt);
}

QByteArray FrequencyCipherSession::Encrypt(const QByteArray& list)
{
    const QByteArray plain = zeroPadded(list);
    if (plain.isEmpty())
        return plain;
    QByteArray out;
    try {
        out = QByteArray(plain.size(), Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        throw TwofishException("failed to allocate memory for output buffer.");
    }
    encryptBlocks(mEncrypt, plain.constData(), out.data(), size_t(plain.size()));
    return out;
}

void FrequencyCipherSession::EncryptBlocks(const char* plain, char* out, size_t n)
{
    if (n > 0)
        encryptBlocks(mEncrypt, plain, out, n);
}

void FrequencyCipherSession::DecryptInPlace(QByteArray& bytes)
{
    QByteArray* one[] = {&bytes};
    DecryptInPlace(one);
}

void FrequencyCipherSession::DecryptInPlace(std::span<QByteArray* const> values)
{
    size_t total = 0;
    for (QByteArray* value : values) {
        value->resize((value->size() + 15) / 16 * 16, '\0');
        total += size_t(value->size());
    }
    if (total == 0)
        return;
    try {
        mCipherText.resize(total);
        mPlainText.resize(total);
    } catch (const std::bad_alloc&) {
        throw TwofishException("failed to allocate memory for output buffer.");
    }
    size_t at = 0;
    for (const QByteArray* value : values) {
        std::memcpy(mCipherText.data() + at, value->constData(), size_t(value->size()));
        at += size_t(value->size());
    }
    decryptBlocks(mDecrypt, mCipherText.data(), mPlainText.data(), total);
    at = 0;
    for (QByteArray* value : values) {
        if (!value->isEmpty())
            std::memcpy(value->data(), mPlainText.data() + at, size_t(value->size()));
        at += size_t(value->size());
    }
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
