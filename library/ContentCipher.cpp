#include "library/ContentCipher.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int kKeySize = 32;
constexpr int kBlockSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void fail(const char* what)
{
    throw ContentCipherException(QString::fromLatin1(what), -1);
}

// AES-256-CBC deciphering with PKCS#7 padding; every call's result checked.
QByteArray decipher(const QByteArray& input, const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != kKeySize || iv.size() != kBlockSize)
        fail("The content key or initialisation vector has the wrong size");
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        fail("No cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, k, v, 0) != 1)
        fail("The cipher did not accept the content key");
    if (EVP_CIPHER_CTX_set_padding(context.get(), 1) != 1)
        fail("The cipher refused its padding");

    QByteArray output(input.size() + kBlockSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         int(input.size()))
        != 1)
        fail("The cipher failed on the data");
    int last = 0;
    if (EVP_CipherFinal_ex(context.get(), out + written, &last) != 1)
        fail("The deciphered data does not end in valid padding");
    output.truncate(written + last);
    return output;
}

} // namespace

QByteArray ContentCipher::Decipher(const QByteArray& base64Text, const QByteArray& key, const QByteArray& iv)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64Text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail("The frequency list is not Base64 text");
    const QByteArray& ciphertext = *decoded;
    if (ciphertext.isEmpty() || ciphertext.size() % kBlockSize != 0)
        fail("The frequency list is not whole cipher blocks");
    return decipher(ciphertext, key, iv);
}
