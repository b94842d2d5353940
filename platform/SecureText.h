#pragma once
// A holder for secrets (keys, passwords, signing texts). The bytes live in
// their own locked pages (kept out of swap and core dumps where the system
// allows) and are wiped with OPENSSL_cleanse when the holder lets them go.
// Copies are deep; each copy is wiped on its own.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>

class SecureText {
public:
    SecureText() = default;
    explicit SecureText(QByteArrayView bytes);
    static SecureText fromString(const QString& text); // UTF-8 bytes
    // Decodes standard Base64 straight into locked memory; empty on bad input.
    static SecureText fromBase64(QByteArrayView base64);
    ~SecureText();

    SecureText(const SecureText& other);
    SecureText& operator=(const SecureText& other);
    SecureText(SecureText&& other) noexcept;
    SecureText& operator=(SecureText&& other) noexcept;

    const char* data() const { return m_data; }
    qsizetype size() const { return qsizetype(m_size); }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const { return QByteArrayView(m_data, qsizetype(m_size)); }
    // A plain copy of the text, for the places that must hand it on (a header
    // value, a libcurl option). The copy is not protected.
    QString toString() const;

    // This text followed by another, in a new holder.
    SecureText operator+(const SecureText& other) const;
    bool operator==(const SecureText& other) const;

    // Whether the pages could be locked (false where the limit forbids it).
    bool isLocked() const { return m_locked; }

private:
    void allocate(std::size_t size);
    void release() noexcept;

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    bool m_locked = false;
};
