/*
 * Keeps a secret in whole pages of its own, so that locking, dump exclusion and wiping touch no
 * other data. The constructor maps and fills the pages, moves hand them over, and release() wipes
 * and unmaps them. An empty holder maps nothing and has a null mData.
 */
#include "platform/SecureText.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace {
std::size_t pageRounded(std::size_t bytes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 33 becomes 4096 and 4097 becomes 8192.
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
    mData = static_cast<char*>(pages);
    mMapped = mapped;
    mSize = size;
    // A refused lock is only recorded; release() then skips munlock().
    mLocked = mlock(pages, mapped) == 0;
    madvise(pages, mapped, MADV_DONTDUMP);
    madvise(pages, mapped, MADV_WIPEONFORK);
    std::memcpy(mData, data, size);
    mData[size] = '\0';
}

SecureText::SecureText(QByteArrayView text) : SecureText(text.data(), std::size_t(text.size())) {}

SecureText::~SecureText()
{
    release();
}

// The source is left empty, so its destructor frees nothing.
SecureText::SecureText(SecureText&& other) noexcept
    : mData(std::exchange(other.mData, nullptr)), mSize(std::exchange(other.mSize, 0)),
      mMapped(std::exchange(other.mMapped, 0)), mLocked(std::exchange(other.mLocked, false))
{
}

SecureText& SecureText::operator=(SecureText&& other) noexcept
{
    if (this != &other) {
        release();
        mData = std::exchange(other.mData, nullptr);
        mSize = std::exchange(other.mSize, 0);
        mMapped = std::exchange(other.mMapped, 0);
        mLocked = std::exchange(other.mLocked, false);
    }
    return *this;
}

void SecureText::release() noexcept
{
    if (!mData)
        return;
    // Wiped while still locked, so the secret cannot reach swap in between.
    explicit_bzero(mData, mMapped);
    if (mLocked)
        munlock(mData, mMapped);
    munmap(mData, mMapped);
    mData = nullptr;
    mSize = 0;
    mMapped = 0;
    mLocked = false;
}

bool SecureText::overwrite(QByteArray& bytes) noexcept
{
    // data() below would detach a shared buffer and zero only the new copy.
    if (bytes.isEmpty() || !bytes.isDetached())
        return false;
    explicit_bzero(bytes.data(), std::size_t(bytes.size()));
    return true;
}

void SecureText::wipe(QByteArray& bytes) noexcept
{
    overwrite(bytes);
    bytes.clear();
}
