/*
 * Turns the Base64 text of a delivered list back into its plaintext through OpenSSL's EVP
 * interface. The session's constructor keys one context, and both public overloads lead into one
 * template, which decodes the text into a reused buffer, restarts the context from the vector and
 * deciphers. The static form builds a session for a single list. Failures leave as
 * ContentCipherException, and output is handed back only after the padding has been checked.
 */
#include "library/ContentCipher.h"

#include "library/StrictBase64.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int kKeySize = 32;
constexpr int kBlockSize = 16;

[[noreturn]] void fail(const char* what)
{
    throw ContentCipherException(QString::fromLatin1(what), -1);
}

} // namespace

ContentCipherSession::ContentCipherSession(const QByteArray& key, const QByteArray& iv) : mIV(iv)
{
    // Checked before anything is allocated: EVP takes bare pointers and reads 32 and 16 bytes from
    // them without knowing the arrays' lengths.
    if (key.size() != kKeySize || iv.size() != kBlockSize)
        fail("The content key or initialisation vector has the wrong size");
    mContext = EVP_CIPHER_CTX_new();
    if (!mContext)
        fail("No cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(mContext, EVP_aes_256_cbc(), nullptr, k, v, 0) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context has
        // to be freed here.
        EVP_CIPHER_CTX_free(mContext);
        fail("The cipher did not accept the content key");
    }
}

ContentCipherSession::~ContentCipherSession()
{
    EVP_CIPHER_CTX_free(mContext); // wipes the key schedule
}

QByteArray ContentCipherSession::Decipher(QStringView base64Text)
{
    return decipher(base64Text);
}

QByteArray ContentCipherSession::Decipher(const QByteArray& base64Text)
{
    return decipher(QByteArrayView(base64Text));
}

// AES-256-CBC deciphering with PKCS#7 padding; every call's result checked.
template <typename Text>
QByteArray ContentCipherSession::decipher(Text base64Text)
{
    // The size is only an upper bound. Decode reports the true count, and the bytes beyond it are
    // not used.
    mCipherText.resize(size_t(StrictBase64::DecodedSizeAtMost(base64Text.size())));
    const std::optional<qsizetype> decoded = StrictBase64::Decode(base64Text, mCipherText.data());
    if (!decoded)
        fail("The frequency list is not Base64 text");
    const qsizetype size = *decoded;
    // Padded ciphertext has at least one block, so an empty text is refused too; 32 bytes pass, 20
    // do not.
    if (size == 0 || size % kBlockSize != 0)
        fail("The frequency list is not whole cipher blocks");
    // The key stays; the vector and the padding state start again.
    const auto* v = reinterpret_cast<const unsigned char*>(mIV.constData());
    if (EVP_CipherInit_ex(mContext, nullptr, nullptr, nullptr, v, 0) != 1)
        fail("The cipher did not accept the initialisation vector");
    if (EVP_CIPHER_CTX_set_padding(mContext, 1) != 1)
        fail("The cipher refused its padding");

    // EVP may write up to one block more than it is given, hence the spare block.
    QByteArray output(size + kBlockSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(mContext, out, &written, mCipherText.data(), int(size)) != 1)
        fail("The cipher failed on the data");
    // With padding on, the update holds back the last block until this call has checked and
    // stripped it. For 32 bytes ending in 5 padding bytes, written is 16 and last is 11, so the
    // output is cut to 27.
    int last = 0;
    if (EVP_CipherFinal_ex(mContext, out + written, &last) != 1)
        fail("The deciphered data does not end in valid padding");
    output.truncate(written + last);
    return output;
}

QByteArray ContentCipher::Decipher(const QByteArray& base64Text, const QByteArray& key, const QByteArray& iv)
{
    return ContentCipherSession(key, iv).Decipher(base64Text);
}
