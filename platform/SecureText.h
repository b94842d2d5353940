#pragma once
// A holder for secret text (keys, initialisation vectors, passwords).
//
// The bytes live in their own anonymous memory pages that are locked into RAM
// (never swapped out), kept out of core dumps and wiped before they are given
// back. A holder is move-only: every copy of a secret is a decision of the
// caller, never an accident. There is deliberately no way to stream or debug-
// print a holder.
#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

class SecureText {
public:
    SecureText() noexcept = default;
    SecureText(const char* data, std::size_t size);
    explicit SecureText(QByteArrayView text);
    ~SecureText();

    SecureText(SecureText&& other) noexcept;
    SecureText& operator=(SecureText&& other) noexcept;
    SecureText(const SecureText&) = delete;
    SecureText& operator=(const SecureText&) = delete;

    // The secret bytes, valid while the holder lives. No terminating NUL is
    // promised beyond size(), though one is always present.
    const char* data() const noexcept { return mData ? mData : ""; }
    std::size_t size() const noexcept { return mSize; }
    bool isEmpty() const noexcept { return mSize == 0; }

    // A plain copy of the secret for an API that wants a QByteArray. The copy
    // is outside locked memory: wipe it with SecureText::wipe() when done.
    QByteArray text() const { return QByteArray(data(), qsizetype(mSize)); }

    // True when the pages could be locked into RAM (the process' lock limit
    // may refuse it; the holder still works then).
    bool isLocked() const noexcept { return mLocked; }

    // Overwrites the bytes of a plain buffer with zeros in place. A buffer
    // whose bytes another QByteArray shares is left alone (wiping would change
    // that one too); returns whether the bytes were overwritten.
    static bool overwrite(QByteArray& bytes) noexcept;
    // overwrite(), then empties the buffer.
    static void wipe(QByteArray& bytes) noexcept;

private:
    void release() noexcept;

    char* mData = nullptr;
    std::size_t mSize = 0;
    std::size_t mMapped = 0;
    bool mLocked = false;
};
