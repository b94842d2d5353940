#include "SecureText.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace {
std::size_t pageRounded(std::size_t bytes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
} // namespace

SecureText::SecureText(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    const std::size_t mapped = pageRounded(size + 1);
    void* pages = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<char*>(pages);
    m_mapped = mapped;
    m_size = size;
    m_locked = mlock(pages, mapped) == 0;
    madvise(pages, mapped, MADV_DONTDUMP);
    madvise(pages, mapped, MADV_WIPEONFORK);
    std::memcpy(m_data, data, size);
    m_data[size] = '\0';
}

SecureText::SecureText(QByteArrayView text) : SecureText(text.data(), std::size_t(text.size())) {}

SecureText::~SecureText()
{
    release();
}

SecureText::SecureText(SecureText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)), m_locked(std::exchange(other.m_locked, false))
{
}

SecureText& SecureText::operator=(SecureText&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
        m_locked = std::exchange(other.m_locked, false);
    }
    return *this;
}

void SecureText::release() noexcept
{
    if (!m_data)
        return;
    OPENSSL_cleanse(m_data, m_mapped);
    if (m_locked)
        munlock(m_data, m_mapped);
    munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
    m_locked = false;
}

bool SecureText::overwrite(QByteArray& bytes) noexcept
{
    if (bytes.isEmpty() || !bytes.isDetached())
        return false;
    OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    return true;
}

void SecureText::wipe(QByteArray& bytes) noexcept
{
    overwrite(bytes);
    bytes.clear();
}
