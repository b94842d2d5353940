#pragma once
// Frequency lists as the web service delivers them in library content: the
// Base64 text (standard alphabet) of AES-256-CBC ciphertext with PKCS#7
// padding, under the content key (32 bytes) and initialisation vector (16).
#include "platform/RuntimeException.h"

#include <QByteArray>
#include <QStringView>

#include <vector>

// A list that cannot be deciphered: text that is not strict Base64, a key or
// vector of the wrong size, a ciphertext that is not whole blocks, bad
// padding, or a failure of the cipher library.
VOREL_EXCEPTION_CLASS(ContentCipherException, RuntimeException)

// One AES-256-CBC context keyed once with the content key, for the lists of
// one delivery: making and keying a context cost more than deciphering a
// list. Each list starts again from the vector. One thread at a time.
class ContentCipherSession {
public:
    ContentCipherSession(const QByteArray& key, const QByteArray& iv);
    ~ContentCipherSession();
    ContentCipherSession(const ContentCipherSession&) = delete;
    ContentCipherSession& operator=(const ContentCipherSession&) = delete;
    // As ContentCipher::Decipher; the text as it comes from the JSON item,
    // or as bytes.
    QByteArray Decipher(QStringView base64Text);
    QByteArray Decipher(const QByteArray& base64Text);

private:
    template <typename Text>
    QByteArray decipher(Text base64Text);

    struct evp_cipher_ctx_st* mContext = nullptr;
    QByteArray mIV;
    std::vector<unsigned char> mCipherText; // the decoded text, kept for the next list
};

class ContentCipher {
public:
    // The plaintext of one delivered list. Throws ContentCipherException; it
    // never returns a partial or unpadded result.
    static QByteArray Decipher(const QByteArray& base64Text, const QByteArray& key, const QByteArray& iv);
};
