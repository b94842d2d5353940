#include "SecureText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

SecureText::SecureText(QByteArrayView bytes)
{
    allocate(std::size_t(bytes.size()));
    if (m_size)
        std::memcpy(m_data, bytes.data(), m_size);
}

SecureText SecureText::fromString(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    SecureText out(bytes);
    OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    return out;
}

SecureText SecureText::fromBase64(QByteArrayView base64)
{
    const QByteArrayView in = base64.trimmed();
    if (in.isEmpty() || in.size() % 4 != 0)
        return {};
    SecureText out;
    out.allocate(std::size_t(in.size() / 4 * 3));
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.m_data),
                                        reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
    if (written < 0)
        return {};
    std::size_t padding = 0;
    if (in.endsWith("=="))
        padding = 2;
    else if (in.endsWith('='))
        padding = 1;
    out.m_size = std::size_t(written) - padding;
    return out;
}

SecureText::~SecureText()
{
    release();
}

SecureText::SecureText(const SecureText& other) : SecureText(other.view())
{
}

SecureText& SecureText::operator=(const SecureText& other)
{
    if (this != &other) {
        SecureText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureText::SecureText(SecureText&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity), m_locked(other.m_locked)
{
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
    other.m_locked = false;
}

SecureText& SecureText::operator=(SecureText&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_locked = other.m_locked;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
        other.m_locked = false;
    }
    return *this;
}

QString SecureText::toString() const
{
    return QString::fromUtf8(m_data, qsizetype(m_size));
}

SecureText SecureText::operator+(const SecureText& other) const
{
    SecureText out;
    out.allocate(m_size + other.m_size);
    if (m_size)
        std::memcpy(out.m_data, m_data, m_size);
    if (other.m_size)
        std::memcpy(out.m_data + m_size, other.m_data, other.m_size);
    return out;
}

bool SecureText::operator==(const SecureText& other) const
{
    return m_size == other.m_size && (m_size == 0 || CRYPTO_memcmp(m_data, other.m_data, m_size) == 0);
}

void SecureText::allocate(std::size_t size)
{
    release();
    if (size == 0)
        return;
    // Whole pages of their own, so locking and unlocking never touches
    // another holder's memory.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t capacity = (size + page - 1) / page * page;
    void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_locked = mlock(p, capacity) == 0;
    madvise(p, capacity, MADV_DONTDUMP);
    m_data = static_cast<char*>(p);
    m_size = size;
    m_capacity = capacity;
}

void SecureText::release() noexcept
{
    if (!m_data)
        return;
    OPENSSL_cleanse(m_data, m_capacity);
    if (m_locked)
        munlock(m_data, m_capacity);
    munmap(m_data, m_capacity);
    m_data = nullptr;
    m_size = m_capacity = 0;
    m_locked = false;
}
