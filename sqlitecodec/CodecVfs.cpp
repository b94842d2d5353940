#include "CodecVfs.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace vorelsqlite {

namespace {

constexpr int kWorkSize = kMaxPageSize + 64;
constexpr sqlite3_int64 kWalHeaderSize = 32;
constexpr sqlite3_int64 kFrameHeaderSize = 24;
constexpr sqlite3_int64 kJournalHeaderAlign = 512;
constexpr int kStampOffset = 28; // first byte after the journal header's fields
constexpr uint32_t kPendingByte = 0x40000000;
constexpr char kDbMagic[16] = "SQLite format 3";
// Read-ahead windows: the first after three pages read in order, doubling up to
// the last, never more than kReadAheadBytes.
constexpr int kReadAheadFirst = 8;
constexpr int kReadAheadPages = 32;
constexpr int kReadAheadBytes = 128 * 1024;
// Page images held back before they are enciphered together and written.
constexpr int kWriteBatch = 8;

uint32_t getBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int headerPageSize(const uint8_t* header)
{
    const int v = header[16] << 8 | header[17];
    return v == 1 ? 65536 : v;
}

bool headerGeometry(const uint8_t* header, int* pageSize, int* reserve)
{
    const int ps = headerPageSize(header);
    const int r = header[20];
    if (!validPageSize(ps) || ps - r < 480)
        return false;
    *pageSize = ps;
    *reserve = r;
    return true;
}

// Page number the engine writes in the record of a multi-database commit in
// place of a page; never a real page image.
uint32_t superJournalPgno(int pageSize) { return kPendingByte / uint32_t(pageSize) + 1; }

bool allZero(const uint8_t* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

int realRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset)
{
    return f->pMethods->xRead(f, buffer, amount, offset);
}

int realWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    return f->pMethods->xWrite(f, buffer, amount, offset);
}

// ------------------------------------------------------------------ registry

std::mutex g_registryMutex;
std::unordered_map<const char*, MainFile*>& registry()
{
    static std::unordered_map<const char*, MainFile*> files;
    return files;
}

void registerMain(const char* name, MainFile* file)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    registry()[name] = file;
}

void unregisterMain(const char* name, MainFile* file)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = registry().find(name);
    if (it != registry().end() && it->second == file)
        registry().erase(it);
}

MainFile* findMain(const char* name)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

} // namespace

// ------------------------------------------------------------------ MainFile

MainFile::MainFile(sqlite3_file* real, const char*)
    : m_real(real), m_read(KeyState::none()), m_write(m_read)
{
}

MainFile::~MainFile()
{
    wipeReadAhead();
    if (!m_heldBytes.empty())
        OPENSSL_cleanse(m_heldBytes.data(), m_heldBytes.size());
    if (m_work)
        OPENSSL_cleanse(m_work.get(), kWorkSize);
}

void MainFile::wipeReadAhead()
{
    if (m_ahead.pages)
        OPENSSL_cleanse(m_ahead.pages.get(), size_t(m_ahead.capacity));
    m_ahead.count = 0;
    m_ahead.window = 0;
    m_ahead.lastRead = 0;
    m_ahead.beforeLast = 0;
}

int MainFile::holdWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset, uint32_t pgno,
                        const std::shared_ptr<KeyState>& key, bool current)
{
    const size_t at = m_heldBytes.size();
    if (m_heldBytes.capacity() < at + size_t(amount)) {
        // Grow by hand so the clear images left in the old block are wiped.
        std::vector<uint8_t> bigger;
        bigger.reserve(std::max<size_t>(2 * m_heldBytes.capacity(), at + size_t(amount) + kWriteBatch * 64));
        bigger.assign(m_heldBytes.begin(), m_heldBytes.end());
        if (!m_heldBytes.empty())
            OPENSSL_cleanse(m_heldBytes.data(), m_heldBytes.size());
        m_heldBytes.swap(bigger);
    }
    const auto* p = static_cast<const uint8_t*>(data);
    m_heldBytes.insert(m_heldBytes.end(), p, p + amount);
    const bool image = key && !key->noKey();
    m_held.push_back(HeldWrite{file, offset, amount, pgno, image ? key : nullptr, current, at});
    if (file == m_real)
        ++m_heldMain;
    if (image && ++m_heldImages >= kWriteBatch)
        return flushWrites();
    return SQLITE_OK;
}

int MainFile::flushWrites()
{
    if (m_held.empty())
        return SQLITE_OK;
    int rc = SQLITE_OK;
    // Encipher the images, each key's together (a re-key holds images under
    // both keys), each with a fresh nonce from OpenSSL's generator.
    uint8_t nonces[kWriteBatch * 256];
    PageJob jobs[kWriteBatch];
    for (size_t first = 0; first < m_held.size() && rc == SQLITE_OK; ++first) {
        const KeyState* key = m_held[first].key.get();
        if (!key || (first > 0 && std::any_of(m_held.begin(), m_held.begin() + long(first),
                                              [&](const HeldWrite& h) { return h.key.get() == key; })))
            continue;
        int n = 0;
        for (size_t i = first; i < m_held.size(); ++i) {
            HeldWrite& h = m_held[i];
            if (h.key.get() != key)
                continue;
            uint8_t* page = m_heldBytes.data() + h.at;
            jobs[n] = PageJob{h.pgno, page, page, nonces + n * m_reserve};
            ++n;
        }
        if (m_reserve > 0 && RAND_bytes(nonces, n * m_reserve) != 1)
            rc = SQLITE_IOERR_WRITE;
        else if (!encipherPages(*key, jobs, n, m_pageSize, m_reserve))
            rc = SQLITE_IOERR_WRITE;
    }
    for (const HeldWrite& h : m_held) {
        if (rc != SQLITE_OK)
            break;
        rc = realWrite(h.file, m_heldBytes.data() + h.at, h.amount, h.offset);
        if (rc == SQLITE_OK && h.current)
            noteWritten(h.pgno);
    }
    if (!m_heldBytes.empty())
        OPENSSL_cleanse(m_heldBytes.data(), m_heldBytes.size());
    m_held.clear();
    m_heldBytes.clear();
    m_heldImages = 0;
    m_heldMain = 0;
    return rc;
}

int MainFile::readAhead(uint8_t* out, uint32_t pgno, bool* served)
{
    const int pageSize = m_pageSize;
    // In order: this page follows the last two the engine read.
    const bool sequential =
        m_ahead.beforeLast && pgno == m_ahead.lastRead + 1 && m_ahead.lastRead == m_ahead.beforeLast + 1;
    m_ahead.beforeLast = m_ahead.lastRead;
    m_ahead.lastRead = pgno;
    if (m_ahead.count && pgno >= m_ahead.first && pgno - m_ahead.first < uint32_t(m_ahead.count)) {
        std::memcpy(out, m_ahead.pages.get() + size_t(pgno - m_ahead.first) * size_t(pageSize), size_t(pageSize));
        *served = true;
        return SQLITE_OK;
    }
    // Random reads stay one page at a time; a re-key reads every page with
    // the key it needs on its own.
    if (!sequential || m_rekeying) {
        m_ahead.window = 0;
        return SQLITE_OK;
    }
    m_ahead.window = std::clamp(m_ahead.window * 2, kReadAheadFirst, kReadAheadPages);
    sqlite3_int64 size = 0;
    if (m_real->pMethods->xFileSize(m_real, &size) != SQLITE_OK)
        return SQLITE_OK;
    const sqlite3_int64 left = size / pageSize - (pgno - 1);
    const int n = int(std::min<sqlite3_int64>({left, m_ahead.window, kReadAheadBytes / pageSize}));
    if (n < 2)
        return SQLITE_OK;
    if (m_ahead.capacity < n * pageSize) {
        wipeReadAhead();
        m_ahead.pages.reset(new (std::nothrow) uint8_t[kReadAheadBytes]);
        if (!m_ahead.pages)
            return SQLITE_OK; // one page at a time, then
        m_ahead.capacity = kReadAheadBytes;
        m_ahead.window = kReadAheadFirst;
        m_ahead.beforeLast = pgno - 1;
        m_ahead.lastRead = pgno;
    }
    m_ahead.count = 0;
    uint8_t* pages = m_ahead.pages.get();
    if (realRead(m_real, pages, n * pageSize, sqlite3_int64(pgno - 1) * pageSize) != SQLITE_OK)
        return SQLITE_OK; // the single read reports what went wrong
    const KeyState& key = *m_read;
    if (!key.noKey()) {
        uint8_t* ptrs[kReadAheadPages];
        uint32_t pgnos[kReadAheadPages];
        for (int i = 0; i < n; ++i) {
            ptrs[i] = pages + size_t(i) * size_t(pageSize);
            pgnos[i] = pgno + uint32_t(i);
        }
        if (!decipherPages(key, ptrs, pgnos, n, pageSize, m_reserve))
            return SQLITE_OK;
        for (int i = 0; i < n; ++i)
            std::memset(ptrs[i] + pageSize - m_reserve, 0, size_t(m_reserve));
    }
    m_ahead.first = pgno;
    m_ahead.count = n;
    std::memcpy(out, pages, size_t(pageSize));
    *served = true;
    return SQLITE_OK;
}

void MainFile::setKeys(std::shared_ptr<KeyState> read, std::shared_ptr<KeyState> write)
{
    flushWrites();
    wipeReadAhead();
    m_slice.key = nullptr;
    m_read = std::move(read);
    m_write = std::move(write);
    m_hasCodec = true;
    m_pageSize = 0;
    m_reserve = 0;
    m_verdict = Verdict::Unknown;
    m_rekeying = false;
    m_rewritten.clear();
}

void MainFile::beginRekey(std::shared_ptr<KeyState> newKey, uint32_t pageCount)
{
    flushWrites();
    wipeReadAhead();
    m_slice.key = nullptr;
    m_write = std::move(newKey);
    m_rekeying = true;
    m_rewritten.assign(pageCount / 64 + 2, 0);
}

void MainFile::commitRekey()
{
    wipeReadAhead();
    m_slice.key = nullptr;
    m_read = m_write;
    m_rekeying = false;
    m_rewritten.clear();
    m_verdict = Verdict::Unknown;
}

void MainFile::abortRekey()
{
    wipeReadAhead();
    m_slice.key = nullptr;
    m_write = m_read;
    m_rekeying = false;
    m_rewritten.clear();
    m_verdict = Verdict::Unknown;
}

void MainFile::noteWritten(uint32_t pgno)
{
    if (!m_rekeying)
        return;
    const size_t word = pgno / 64;
    if (word >= m_rewritten.size())
        m_rewritten.resize(word + 1, 0);
    m_rewritten[word] |= uint64_t(1) << (pgno % 64);
}

const KeyState& MainFile::keyForRead(uint32_t pgno) const
{
    if (m_rekeying) {
        const size_t word = pgno / 64;
        if (word < m_rewritten.size() && (m_rewritten[word] >> (pgno % 64)) & 1)
            return *m_write;
    }
    return *m_read;
}

bool MainFile::isEmpty()
{
    sqlite3_int64 size = 0;
    return m_real->pMethods->xFileSize(m_real, &size) == SQLITE_OK && size == 0;
}

uint8_t* MainFile::workBuffer()
{
    if (!m_work && !m_allocFailed) {
        m_work.reset(new (std::nothrow) uint8_t[kWorkSize]);
        m_allocFailed = !m_work;
    }
    return m_work.get();
}

int MainFile::ensureGeometry()
{
    if (m_pageSize)
        return SQLITE_OK;
    uint8_t header[kHeaderClearEnd];
    const int rc = realRead(m_real, header, sizeof header, 0);
    if (rc == SQLITE_IOERR_SHORT_READ)
        return SQLITE_OK; // empty (or not a database): nothing to learn yet
    if (rc != SQLITE_OK)
        return rc;
    headerGeometry(header, &m_pageSize, &m_reserve);
    return SQLITE_OK;
}

bool MainFile::acceptPage1Header(const uint8_t* page, int amount)
{
    if (amount < kHeaderClearEnd)
        return true;
    int ps = 0;
    int r = 0;
    if (!headerGeometry(page, &ps, &r))
        return false;
    if (!m_pageSize) {
        m_pageSize = ps;
        m_reserve = r;
        return true;
    }
    return ps == m_pageSize && r == m_reserve;
}

int MainFile::readPageRaw(uint8_t* page, uint32_t pgno)
{
    return realRead(m_real, page, m_pageSize, sqlite3_int64(pgno - 1) * m_pageSize);
}

int MainFile::decipher(uint8_t* page, uint32_t pgno, bool judgePage1, int count)
{
    const KeyState& key = keyForRead(pgno);
    const int usable = m_pageSize - m_reserve;
    if (!key.noKey()) {
        if (!decipherPrefix(key, page, pgno, m_pageSize, m_reserve, count))
            return SQLITE_IOERR_READ;
        if (count >= usable)
            std::memset(page + usable, 0, size_t(m_reserve));
    }
    if (judgePage1 && pgno == 1 && count >= int(sizeof kDbMagic))
        m_verdict = std::memcmp(page, kDbMagic, sizeof kDbMagic) == 0 ? Verdict::Good : Verdict::Bad;
    return SQLITE_OK;
}

int MainFile::encipherWith(const KeyState& key, const uint8_t* src, uint8_t* dst, uint32_t pgno)
{
    if (key.noKey()) {
        if (src != dst)
            std::memcpy(dst, src, size_t(m_pageSize));
        return SQLITE_OK;
    }
    // A fresh nonce from OpenSSL's generator for every write (it reseeds
    // after fork, unlike the engine's own).
    uint8_t nonce[256];
    if (m_reserve > 0 && RAND_bytes(nonce, m_reserve) != 1)
        return SQLITE_IOERR_WRITE;
    if (!encipherPage(key, src, dst, pgno, m_pageSize, m_reserve, nonce))
        return SQLITE_IOERR_WRITE;
    return SQLITE_OK;
}

int MainFile::encipher(const uint8_t* src, uint8_t* dst, uint32_t pgno)
{
    return encipherWith(*m_write, src, dst, pgno);
}

int MainFile::encipherForJournal(const uint8_t* src, uint8_t* dst, uint32_t pgno)
{
    return encipherWith(*m_read, src, dst, pgno);
}

MainFile::Verdict MainFile::verify()
{
    if (m_verdict != Verdict::Unknown)
        return m_verdict;
    if ((m_heldMain > 0 && flushWrites() != SQLITE_OK) || ensureGeometry() != SQLITE_OK || !m_pageSize)
        return Verdict::Unknown;
    uint8_t* work = workBuffer();
    if (!work || readPageRaw(work, 1) != SQLITE_OK)
        return Verdict::Unknown;
    decipher(work, 1, true, int(sizeof kDbMagic));
    return m_verdict;
}

// A small read inside page 1's header whose raw bytes are those of the last
// one gives the same clear bytes: equal ciphertext under the same key means
// the same nonce and content (a rewrite with a fresh nonce changes them).
int MainFile::readHeaderSlice(uint8_t* out, int amount, int offset, bool* served)
{
    *served = false;
    const KeyState* key = &keyForRead(1);
    if (amount > int(sizeof m_slice.raw) || offset + amount > int(sizeof m_slice.raw) || m_rekeying)
        return SQLITE_OK;
    uint8_t raw[sizeof m_slice.raw];
    m_slice.offset = -1;
    const int rc = realRead(m_real, raw, amount, offset);
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
    if (m_slice.key == key && m_slice.amount == amount && m_slice.clearOffset == offset &&
        std::memcmp(m_slice.raw, raw, size_t(amount)) == 0) {
        std::memcpy(out, m_slice.clear, size_t(amount));
        *served = true;
        return SQLITE_OK;
    }
    std::memcpy(m_slice.raw, raw, size_t(amount));
    m_slice.key = nullptr; // filled in by the caller once deciphered
    m_slice.offset = offset;
    m_slice.amount = amount;
    return SQLITE_OK;
}

int MainFile::read(void* buffer, int amount, sqlite3_int64 offset)
{
    if (m_heldMain > 0) {
        const int rc = flushWrites();
        if (rc != SQLITE_OK)
            return rc;
    }
    if (!transforming())
        return realRead(m_real, buffer, amount, offset);
    int rc = ensureGeometry();
    if (rc != SQLITE_OK)
        return rc;
    if (!m_pageSize)
        return realRead(m_real, buffer, amount, offset);
    const int pageSize = m_pageSize;
    auto* out = static_cast<uint8_t*>(buffer);
    if (amount == pageSize && offset % pageSize == 0) {
        bool served = false;
        if ((rc = readAhead(out, uint32_t(offset / pageSize + 1), &served)) != SQLITE_OK || served)
            return rc;
        rc = realRead(m_real, out, amount, offset);
        if (rc == SQLITE_IOERR_SHORT_READ)
            std::memset(out, 0, size_t(amount)); // no nonce, nothing to decipher
        if (rc != SQLITE_OK)
            return rc;
        return decipher(out, uint32_t(offset / pageSize + 1), true);
    }
    // Any other range: decipher each page it touches, as far as the slice
    // reaches, and copy the slice. (The engine reads bytes of page 1's header
    // at the start of every transaction.)
    uint8_t* work = workBuffer();
    if (!work)
        return SQLITE_IOERR_NOMEM;
    const bool headerSlice = offset + amount <= int(sizeof m_slice.raw);
    if (headerSlice) {
        bool served = false;
        if ((rc = readHeaderSlice(out, amount, int(offset), &served)) != SQLITE_OK || served)
            return rc;
    }
    int result = SQLITE_OK;
    while (amount > 0) {
        const auto pgno = uint32_t(offset / pageSize + 1);
        const int within = int(offset % pageSize);
        const int take = std::min(amount, pageSize - within);
        rc = readPageRaw(work, pgno);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            std::memset(work, 0, size_t(pageSize));
            result = rc;
        } else if (rc != SQLITE_OK) {
            return rc;
        } else {
            const bool fillSlice = headerSlice && m_slice.offset == within && m_slice.amount == take &&
                                   std::memcmp(m_slice.raw, work + within, size_t(take)) == 0;
            if ((rc = decipher(work, pgno, true, within + take)) != SQLITE_OK)
                return rc;
            if (fillSlice) {
                std::memcpy(m_slice.clear, work + within, size_t(take));
                m_slice.key = &keyForRead(1);
                m_slice.clearOffset = within;
            }
        }
        std::memcpy(out, work + within, size_t(take));
        out += take;
        offset += take;
        amount -= take;
    }
    return result;
}

int MainFile::write(const void* buffer, int amount, sqlite3_int64 offset)
{
    if (!transforming()) {
        const int rc = flushWrites();
        return rc != SQLITE_OK ? rc : realWrite(m_real, buffer, amount, offset);
    }
    m_ahead.count = 0;
    // Never write over a file whose page 1 does not decipher under our key.
    if (m_verdict == Verdict::Bad)
        return SQLITE_IOERR_WRITE;
    int rc = ensureGeometry();
    if (rc != SQLITE_OK)
        return rc;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (offset == 0 && !acceptPage1Header(in, amount))
        return SQLITE_IOERR_WRITE;
    if (!m_pageSize) {
        // A new file whose engine spills a page before page 1: the page size
        // is the write's size, the reserve the one the engine was asked for
        // (checked again when page 1 arrives).
        if (!validPageSize(amount) || offset % amount != 0)
            return SQLITE_IOERR_WRITE;
        m_pageSize = amount;
        m_reserve = m_expectedReserve;
    }
    uint8_t* work = workBuffer();
    if (!work)
        return SQLITE_IOERR_NOMEM;
    const int pageSize = m_pageSize;
    // Page writes after the journal's (or log's) sync are followed by a sync
    // of this file, which reports any failure of a held write in time.
    if (amount == pageSize && offset % pageSize == 0 && m_logSynced)
        return holdWrite(m_real, in, amount, offset, uint32_t(offset / pageSize + 1), m_write, true);
    if ((rc = flushWrites()) != SQLITE_OK)
        return rc;
    if (amount == pageSize && offset % pageSize == 0) {
        const auto pgno = uint32_t(offset / pageSize + 1);
        if ((rc = encipher(in, work, pgno)) != SQLITE_OK)
            return rc;
        rc = realWrite(m_real, work, pageSize, offset);
        if (rc == SQLITE_OK)
            noteWritten(pgno);
        return rc;
    }
    // Any other range: read, patch and re-encipher each page it touches.
    while (amount > 0) {
        const auto pgno = uint32_t(offset / pageSize + 1);
        const int within = int(offset % pageSize);
        const int take = std::min(amount, pageSize - within);
        if (take != pageSize) {
            rc = readPageRaw(work, pgno);
            if (rc == SQLITE_IOERR_SHORT_READ)
                std::memset(work, 0, size_t(pageSize));
            else if (rc != SQLITE_OK || (rc = decipher(work, pgno, false)) != SQLITE_OK)
                return rc;
            std::memcpy(work + within, in, size_t(take));
            rc = encipher(work, work, pgno);
        } else {
            rc = encipher(in, work, pgno);
        }
        if (rc != SQLITE_OK)
            return rc;
        if ((rc = realWrite(m_real, work, pageSize, sqlite3_int64(pgno - 1) * pageSize)) != SQLITE_OK)
            return rc;
        noteWritten(pgno);
        in += take;
        offset += take;
        amount -= take;
    }
    return SQLITE_OK;
}

int MainFile::truncate(sqlite3_int64 size)
{
    m_ahead.count = 0;
    const int rc = m_real->pMethods->xTruncate(m_real, size);
    if (rc == SQLITE_OK && size == 0) {
        m_pageSize = 0;
        m_reserve = 0;
        m_verdict = Verdict::Unknown;
    }
    return rc;
}

namespace {

// ---------------------------------------------------------------- journal/WAL

// A rollback journal or write-ahead log of one main file. Page images inside
// are enciphered like the database's pages; headers, page numbers and
// checksums stay as the engine wrote them.
class LogFile {
public:
    LogFile(MainFile* main, sqlite3_file* real, bool wal) : m_main(main), m_real(real), m_wal(wal) {}

    MainFile* main() const { return m_main; }

    int read(void* buffer, int amount, sqlite3_int64 offset)
    {
        const int rc = m_main->flushWrites();
        if (rc != SQLITE_OK)
            return rc;
        return m_wal ? walRead(static_cast<uint8_t*>(buffer), amount, offset)
                     : journalRead(static_cast<uint8_t*>(buffer), amount, offset);
    }
    int write(const void* buffer, int amount, sqlite3_int64 offset)
    {
        return m_wal ? walWrite(static_cast<const uint8_t*>(buffer), amount, offset)
                     : journalWrite(static_cast<const uint8_t*>(buffer), amount, offset);
    }
    int truncate(sqlite3_int64 size)
    {
        m_stampKnown = false;
        m_lastOffset = -1;
        const int rc = m_main->flushWrites();
        return rc != SQLITE_OK ? rc : m_real->pMethods->xTruncate(m_real, size);
    }

private:
    // The page number belonging to the image at `offset`, stored at
    // `pgnoOffset`: what the engine just wrote or read there, else read from
    // the file.
    int pgnoAt(sqlite3_int64 offset, sqlite3_int64 pgnoOffset, uint32_t* pgno)
    {
        if (offset == m_lastOffset) {
            *pgno = m_lastPgno;
            return SQLITE_OK;
        }
        uint8_t b[4];
        int rc = m_main->flushWrites();
        if (rc == SQLITE_OK)
            rc = realRead(m_real, b, 4, pgnoOffset);
        if (rc != SQLITE_OK)
            return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_READ : rc;
        *pgno = getBe32(b);
        return SQLITE_OK;
    }
    void remember(sqlite3_int64 offset, const uint8_t* pgnoBytes)
    {
        m_lastOffset = offset;
        m_lastPgno = getBe32(pgnoBytes);
    }

    // Rollback journal: sector-aligned headers, then records of a 4-byte page
    // number, the page image and a 4-byte checksum. Images therefore start
    // 4 bytes past a multiple of 8, headers on a multiple of 512.
    int journalWrite(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        const KeyState& key = *m_main->readKey();
        if (amount == 4)
            remember(offset + 4, in);
        if (key.noKey())
            return writeNow(in, amount, offset);
        uint8_t* work = m_main->workBuffer();
        if (!work)
            return SQLITE_IOERR_NOMEM;
        if (offset % kJournalHeaderAlign == 0 && amount >= kStampOffset + kStampSize && amount <= kWorkSize) {
            // A header: it carries the stamp of the key its images use.
            std::memcpy(work, in, size_t(amount));
            std::memcpy(work + kStampOffset, key.stamp(), kStampSize);
            if (offset == 0) {
                std::memcpy(m_stamp, key.stamp(), kStampSize);
                m_stampKnown = true;
            }
            return hold(work, amount, offset);
        }
        int rc = m_main->ensureGeometry();
        if (rc != SQLITE_OK)
            return rc;
        const int pageSize = m_main->pageSize();
        if (offset % 8 == 4 && validPageSize(amount)) {
            uint32_t pgno = 0;
            if ((rc = pgnoAt(offset, offset - 4, &pgno)) != SQLITE_OK)
                return rc;
            // The record of a multi-database commit names a file, no page.
            if (pageSize && pgno == superJournalPgno(pageSize))
                return hold(in, amount, offset);
            if (amount != pageSize)
                return SQLITE_IOERR_WRITE; // would leave a page image in clear
            return m_main->holdWrite(m_real, in, amount, offset, pgno, m_main->readKey(), false);
        }
        return hold(in, amount, offset);
    }

    int hold(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        return m_main->holdWrite(m_real, in, amount, offset, 0, nullptr, false);
    }
    int writeNow(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        const int rc = m_main->flushWrites();
        return rc != SQLITE_OK ? rc : realWrite(m_real, in, amount, offset);
    }

    int journalRead(uint8_t* out, int amount, sqlite3_int64 offset)
    {
        if (offset == 0)
            m_stampKnown = false; // a playback starts by reading the header
        int rc = realRead(m_real, out, amount, offset);
        if (amount == 4 && rc == SQLITE_OK)
            remember(offset + 4, out);
        if (rc != SQLITE_OK || offset % 8 != 4 || !validPageSize(amount))
            return rc;
        if ((rc = m_main->ensureGeometry()) != SQLITE_OK)
            return rc;
        const int pageSize = m_main->pageSize();
        uint32_t pgno = 0;
        if ((rc = pgnoAt(offset, offset - 4, &pgno)) != SQLITE_OK)
            return rc;
        if (pageSize && pgno == superJournalPgno(pageSize))
            return SQLITE_OK;
        if (!m_stampKnown) {
            rc = realRead(m_real, m_stamp, kStampSize, kStampOffset);
            if (rc == SQLITE_IOERR_SHORT_READ)
                std::memset(m_stamp, 0, kStampSize);
            else if (rc != SQLITE_OK)
                return rc;
            m_stampKnown = true;
        }
        const KeyState& read = *m_main->readKey();
        const KeyState& write = *m_main->writeKey();
        if (allZero(m_stamp, kStampSize)) {
            // Images in clear: only a connection without a key may play them
            // back.
            return read.noKey() && write.noKey() ? SQLITE_OK : SQLITE_IOERR_READ;
        }
        // Images under the named key: decipher only when both our keys are
        // that key, so a playback writes them back under the same key.
        if (amount != pageSize || read.noKey() || std::memcmp(m_stamp, read.stamp(), kStampSize) != 0 ||
            std::memcmp(m_stamp, write.stamp(), kStampSize) != 0)
            return SQLITE_IOERR_READ;
        if (!decipherPage(read, out, pgno, pageSize, m_main->reserve()))
            return SQLITE_IOERR_READ;
        std::memset(out + pageSize - m_main->reserve(), 0, size_t(m_main->reserve()));
        return SQLITE_OK;
    }

    // Write-ahead log: a 32-byte header, then frames of a 24-byte header
    // (page number first) and one page.
    bool touchesPage(int amount, sqlite3_int64 offset, sqlite3_int64 frameSize) const
    {
        const sqlite3_int64 end = offset + amount;
        if (end <= kWalHeaderSize)
            return false;
        const sqlite3_int64 start = std::max(offset, kWalHeaderSize);
        const sqlite3_int64 rel = (start - kWalHeaderSize) % frameSize;
        return rel >= kFrameHeaderSize || end - start > kFrameHeaderSize - rel;
    }

    int walWrite(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        int rc = m_main->ensureGeometry();
        if (rc != SQLITE_OK)
            return rc;
        const int pageSize = m_main->pageSize();
        const sqlite3_int64 frameSize = pageSize + kFrameHeaderSize;
        const bool frameStart = pageSize && offset >= kWalHeaderSize && (offset - kWalHeaderSize) % frameSize == 0;
        if (frameStart && amount >= 4)
            remember(offset + kFrameHeaderSize, in);
        // A commit frame names the database size after the commit.
        if (frameStart && amount >= 8)
            m_commitFrame = getBe32(in + 4) != 0;
        if (m_main->writeKey()->noKey() || offset + amount <= kWalHeaderSize)
            return writeNow(in, amount, offset);
        if (!pageSize || m_main->verify() == MainFile::Verdict::Bad)
            return SQLITE_IOERR_WRITE;
        if (!touchesPage(amount, offset, frameSize))
            return hold(in, amount, offset);
        uint32_t pgno = 0;
        const uint8_t* page = nullptr;
        if (amount == pageSize && offset >= kWalHeaderSize + kFrameHeaderSize &&
            (offset - kWalHeaderSize - kFrameHeaderSize) % frameSize == 0) {
            if ((rc = pgnoAt(offset, offset - kFrameHeaderSize, &pgno)) != SQLITE_OK)
                return rc;
            page = in;
        } else if (frameStart && amount == frameSize) {
            pgno = getBe32(in);
            page = in + kFrameHeaderSize;
            if ((rc = hold(in, kFrameHeaderSize, offset)) != SQLITE_OK)
                return rc;
            offset += kFrameHeaderSize;
        } else {
            return SQLITE_IOERR_WRITE; // a page split across writes cannot get its nonce
        }
        if (pgno == 1 && !m_main->acceptPage1Header(page, pageSize))
            return SQLITE_IOERR_WRITE;
        rc = m_main->holdWrite(m_real, page, pageSize, offset, pgno, m_main->writeKey(), true);
        // The commit frame's write reports whether the whole commit reached
        // the log: the engine publishes the frames right after it.
        if (rc == SQLITE_OK && m_commitFrame)
            rc = m_main->flushWrites();
        return rc;
    }

    int walRead(uint8_t* out, int amount, sqlite3_int64 offset)
    {
        if (offset + amount <= kWalHeaderSize)
            return realRead(m_real, out, amount, offset);
        // Frames are only handed out once page 1 of the database has shown
        // that our key fits: a wrong key must not make the engine throw the
        // log away as invalid.
        if (m_main->verify() == MainFile::Verdict::Bad)
            return SQLITE_NOTADB;
        if (!m_main->transforming())
            return realRead(m_real, out, amount, offset);
        int rc = m_main->ensureGeometry();
        if (rc != SQLITE_OK)
            return rc;
        const int pageSize = m_main->pageSize();
        if (!pageSize)
            return SQLITE_IOERR_READ;
        const sqlite3_int64 frameSize = pageSize + kFrameHeaderSize;
        if (!touchesPage(amount, offset, frameSize))
            return realRead(m_real, out, amount, offset);
        if (offset < kWalHeaderSize)
            return SQLITE_IOERR_READ; // the engine never reads header and frame at once
        if (amount == frameSize && (offset - kWalHeaderSize) % frameSize == 0) {
            // Whole frames are read while the log is recovered or its
            // checksums rewritten; what they hold says nothing about our key.
            rc = realRead(m_real, out, amount, offset);
            if (rc != SQLITE_OK)
                return rc;
            return m_main->decipher(out + kFrameHeaderSize, getBe32(out), false);
        }
        uint8_t* work = m_main->workBuffer();
        if (!work)
            return SQLITE_IOERR_NOMEM;
        while (amount > 0) {
            const sqlite3_int64 frame = (offset - kWalHeaderSize) / frameSize;
            const sqlite3_int64 frameOffset = kWalHeaderSize + frame * frameSize;
            const int within = int(offset - frameOffset);
            const int take = int(std::min<sqlite3_int64>(amount, frameSize - within));
            rc = realRead(m_real, work, int(frameSize), frameOffset);
            if (rc != SQLITE_OK) {
                if (rc == SQLITE_IOERR_SHORT_READ)
                    std::memset(out, 0, size_t(amount));
                return rc;
            }
            const uint32_t pgno = getBe32(work);
            // A page the engine reads for a transaction comes from a frame the
            // log index vouches for.
            if ((rc = m_main->decipher(work + kFrameHeaderSize, pgno, within == kFrameHeaderSize)) != SQLITE_OK)
                return rc;
            std::memcpy(out, work + within, size_t(take));
            out += take;
            offset += take;
            amount -= take;
        }
        return SQLITE_OK;
    }

    MainFile* m_main;
    sqlite3_file* m_real;
    bool m_wal;
    sqlite3_int64 m_lastOffset = -1;
    uint32_t m_lastPgno = 0;
    bool m_stampKnown = false;
    bool m_commitFrame = false;
    uint8_t m_stamp[kStampSize] = {};
};

// ------------------------------------------------------------ temporary files

// Temporary files (temp database, sub-journals, sorter and vacuum files) are
// never kept: a random key per file, AES-CTR over the byte offset, keeps
// anything they hold from reaching the disk in clear.
class TempFile {
public:
    static TempFile* create(sqlite3_file* real)
    {
        std::unique_ptr<TempFile> t(new (std::nothrow) TempFile(real));
        if (!t || !(t->m_ctx = EVP_CIPHER_CTX_new()))
            return nullptr;
        uint8_t key[16];
        const bool ok = RAND_bytes(key, sizeof key) == 1 &&
                        EVP_EncryptInit_ex(t->m_ctx, EVP_aes_128_ctr(), nullptr, key, nullptr) == 1;
        OPENSSL_cleanse(key, sizeof key);
        return ok ? t.release() : nullptr;
    }
    ~TempFile() { EVP_CIPHER_CTX_free(m_ctx); }

    int read(void* buffer, int amount, sqlite3_int64 offset)
    {
        int rc = realRead(m_real, buffer, amount, offset);
        int count = amount;
        if (rc == SQLITE_IOERR_SHORT_READ) {
            // Past the end the engine expects zeros, not deciphered zeros.
            sqlite3_int64 size = 0;
            if (m_real->pMethods->xFileSize(m_real, &size) != SQLITE_OK)
                return SQLITE_IOERR_READ;
            count = int(std::clamp<sqlite3_int64>(size - offset, 0, amount));
        } else if (rc != SQLITE_OK) {
            return rc;
        }
        auto* p = static_cast<uint8_t*>(buffer);
        if (!apply(p, p, count, offset))
            return SQLITE_IOERR_READ;
        return rc;
    }

    int write(const void* buffer, int amount, sqlite3_int64 offset)
    {
        if (m_scratch.size() < size_t(amount))
            m_scratch.resize(size_t(amount));
        if (!apply(static_cast<const uint8_t*>(buffer), m_scratch.data(), amount, offset))
            return SQLITE_IOERR_WRITE;
        return realWrite(m_real, m_scratch.data(), amount, offset);
    }

private:
    explicit TempFile(sqlite3_file* real) : m_real(real) {}

    bool apply(const uint8_t* in, uint8_t* out, int count, sqlite3_int64 offset)
    {
        if (count <= 0)
            return true;
        uint8_t counter[16] = {};
        auto block = uint64_t(offset) / 16;
        for (int i = 15; i >= 8; --i, block >>= 8)
            counter[i] = uint8_t(block);
        int len = 0;
        if (EVP_EncryptInit_ex(m_ctx, nullptr, nullptr, nullptr, counter) != 1)
            return false;
        const int skip = int(offset % 16);
        uint8_t discard[16] = {};
        if (skip && EVP_EncryptUpdate(m_ctx, discard, &len, discard, skip) != 1)
            return false;
        return EVP_EncryptUpdate(m_ctx, out, &len, in, count) == 1;
    }

    sqlite3_file* m_real;
    EVP_CIPHER_CTX* m_ctx = nullptr;
    std::vector<uint8_t> m_scratch;
};

// ------------------------------------------------------------------- the VFS

enum class Role { Main, Log, Temp, Plain };

struct CodecFile {
    sqlite3_file base;
    Role role;
    sqlite3_file* real;
    MainFile* main;
    LogFile* log;
    TempFile* temp;
    const char* name;
};

constexpr size_t kCodecFileSize = (sizeof(CodecFile) + 15) & ~size_t(15);

sqlite3_vfs* g_under = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

CodecFile* self(sqlite3_file* f) { return reinterpret_cast<CodecFile*>(f); }
sqlite3_file* realOf(sqlite3_file* f) { return self(f)->real; }

template <typename F>
int guarded(F&& body, int failure)
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

int settle(sqlite3_file* f);

int xClose(sqlite3_file* f)
{
    CodecFile* p = self(f);
    const int settled = p->base.pMethods ? settle(f) : SQLITE_OK;
    int rc = p->real->pMethods ? p->real->pMethods->xClose(p->real) : SQLITE_OK;
    if (rc == SQLITE_OK)
        rc = settled;
    if (p->main) {
        unregisterMain(p->name, p->main);
        delete p->main;
    }
    delete p->log;
    delete p->temp;
    p->main = nullptr;
    p->log = nullptr;
    p->temp = nullptr;
    return rc;
}

int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset)
{
    return guarded(
        [&] {
            CodecFile* p = self(f);
            switch (p->role) {
            case Role::Main: return p->main->read(buffer, amount, offset);
            case Role::Log: return p->log->read(buffer, amount, offset);
            case Role::Temp: return p->temp->read(buffer, amount, offset);
            case Role::Plain: break;
            }
            return realRead(p->real, buffer, amount, offset);
        },
        SQLITE_IOERR_NOMEM);
}

int xWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    return guarded(
        [&] {
            CodecFile* p = self(f);
            switch (p->role) {
            case Role::Main: return p->main->write(buffer, amount, offset);
            case Role::Log: return p->log->write(buffer, amount, offset);
            case Role::Temp: return p->temp->write(buffer, amount, offset);
            case Role::Plain: break;
            }
            return realWrite(p->real, buffer, amount, offset);
        },
        SQLITE_IOERR_NOMEM);
}

// The database whose held writes must reach the disk before an operation on
// this file (its own file, its journal or its log); null for other files.
MainFile* groupOf(sqlite3_file* f)
{
    CodecFile* p = self(f);
    if (p->role == Role::Main)
        return p->main;
    if (p->role == Role::Log)
        return p->log ? p->log->main() : nullptr;
    return nullptr;
}

// Writes the held writes of the file's database out before the operation.
int settle(sqlite3_file* f)
{
    MainFile* main = groupOf(f);
    return main ? guarded([&] { return main->flushWrites(); }, SQLITE_IOERR_WRITE) : SQLITE_OK;
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    CodecFile* p = self(f);
    if (p->role == Role::Main) {
        const int rc = settle(f);
        return rc != SQLITE_OK ? rc : p->main->truncate(size);
    }
    if (p->role == Role::Log)
        return p->log->truncate(size);
    return p->real->pMethods->xTruncate(p->real, size);
}

int xSync(sqlite3_file* f, int flags)
{
    int rc = settle(f);
    if (rc != SQLITE_OK)
        return rc;
    rc = realOf(f)->pMethods->xSync(realOf(f), flags);
    CodecFile* p = self(f);
    if (rc == SQLITE_OK && p->role == Role::Log && p->log)
        p->log->main()->noteLogSynced();
    else if (p->role == Role::Main)
        p->main->noteSynced();
    return rc;
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : realOf(f)->pMethods->xFileSize(realOf(f), size);
}

// Pages read ahead are only good while the lock (or the log snapshot) under
// which they were read is held.
void forgetReadAhead(sqlite3_file* f)
{
    if (self(f)->role == Role::Main)
        self(f)->main->forgetReadAhead();
}

int xLock(sqlite3_file* f, int level)
{
    forgetReadAhead(f);
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : realOf(f)->pMethods->xLock(realOf(f), level);
}
int xUnlock(sqlite3_file* f, int level)
{
    forgetReadAhead(f);
    const int rc = settle(f);
    if (self(f)->role == Role::Main)
        self(f)->main->noteSynced(); // the next transaction decides again
    const int unlocked = realOf(f)->pMethods->xUnlock(realOf(f), level);
    return rc != SQLITE_OK ? rc : unlocked;
}
int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}

int xFileControl(sqlite3_file* f, int op, void* arg)
{
    CodecFile* p = self(f);
    const int rc = settle(f);
    if (rc != SQLITE_OK)
        return rc;
    if (op == SQLITE_FCNTL_PRAGMA && p->role == Role::Main) {
        const int rc = guarded([&] { return handleKeyPragma(p->main, static_cast<char**>(arg)); }, SQLITE_NOMEM);
        if (rc != SQLITE_NOTFOUND)
            return rc;
    }
    return p->real->pMethods->xFileControl(p->real, op, arg);
}

int xSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }

int xDeviceCharacteristics(sqlite3_file* f)
{
    int flags = realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    // Log frames must reach us whole so each page gets its nonce: never ask
    // the engine to pad and split them.
    if (self(f)->role == Role::Main)
        flags |= SQLITE_IOCAP_POWERSAFE_OVERWRITE;
    return flags;
}

int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    forgetReadAhead(f);
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f)
{
    settle(f);
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag)
{
    settle(f);
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}

Role roleFor(const char* name, int flags)
{
    if (!name || (flags & (SQLITE_OPEN_DELETEONCLOSE | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                           SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB)))
        return Role::Temp;
    if (flags & SQLITE_OPEN_MAIN_DB)
        return Role::Main;
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL))
        return Role::Log;
    return Role::Plain;
}

int openRoleState(CodecFile* p, const char* name, int flags)
{
    switch (p->role) {
    case Role::Main:
        p->main = new (std::nothrow) MainFile(p->real, name);
        if (!p->main || !p->main->readKey())
            return SQLITE_NOMEM;
        p->name = name;
        registerMain(name, p->main);
        return applyUriKey(p->main, name);
    case Role::Log: {
        // The journal's and the log's names live right behind the database
        // name the engine opened the main file with.
        MainFile* main = findMain(sqlite3_filename_database(name));
        if (!main)
            return SQLITE_CANTOPEN;
        p->log = new (std::nothrow) LogFile(main, p->real, (flags & SQLITE_OPEN_WAL) != 0);
        return p->log ? SQLITE_OK : SQLITE_NOMEM;
    }
    case Role::Temp:
        p->temp = TempFile::create(p->real);
        return p->temp ? SQLITE_OK : SQLITE_NOMEM;
    case Role::Plain: break;
    }
    return SQLITE_OK;
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    CodecFile* p = self(f);
    std::memset(p, 0, sizeof *p);
    p->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(p) + kCodecFileSize);
    int rc = g_under->xOpen(g_under, name, p->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        p->base.pMethods = nullptr;
        return rc;
    }
    p->role = roleFor(name, flags);
    p->base.pMethods = &g_methods;
    rc = guarded([&] { return openRoleState(p, name, flags); }, SQLITE_NOMEM);
    if (rc != SQLITE_OK) {
        xClose(f);
        p->base.pMethods = nullptr;
    }
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_under->xDelete(g_under, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_under->xAccess(g_under, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_under->xFullPathname(g_under, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_under->xDlOpen(g_under, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { g_under->xDlError(g_under, n, out); }
void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return g_under->xDlSym(g_under, handle, symbol);
}
void xDlClose(sqlite3_vfs*, void* handle) { g_under->xDlClose(g_under, handle); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_under->xRandomness(g_under, n, out); }
int xSleep(sqlite3_vfs*, int micros) { return g_under->xSleep(g_under, micros); }
int xCurrentTime(sqlite3_vfs*, double* out) { return g_under->xCurrentTime(g_under, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out)
{
    return g_under->xGetLastError ? g_under->xGetLastError(g_under, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_under->xCurrentTimeInt64(g_under, out); }
int xSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call)
{
    return g_under->xSetSystemCall(g_under, name, call);
}
sqlite3_syscall_ptr xGetSystemCall(sqlite3_vfs*, const char* name) { return g_under->xGetSystemCall(g_under, name); }
const char* xNextSystemCall(sqlite3_vfs*, const char* name) { return g_under->xNextSystemCall(g_under, name); }

void buildVfs(sqlite3_vfs* under)
{
    g_under = under;
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = std::min(under->iVersion, 3);
    g_vfs.szOsFile = int(kCodecFileSize) + under->szOsFile;
    g_vfs.mxPathname = under->mxPathname;
    g_vfs.zName = "vorel";
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    if (g_vfs.iVersion >= 2)
        g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    if (g_vfs.iVersion >= 3) {
        g_vfs.xSetSystemCall = xSetSystemCall;
        g_vfs.xGetSystemCall = xGetSystemCall;
        g_vfs.xNextSystemCall = xNextSystemCall;
    }

    // Version 2: shared memory for the log index, but no memory-mapped pages,
    // which would bypass the transform.
    std::memset(&g_methods, 0, sizeof g_methods);
    g_methods.iVersion = 2;
    g_methods.xClose = xClose;
    g_methods.xRead = xRead;
    g_methods.xWrite = xWrite;
    g_methods.xTruncate = xTruncate;
    g_methods.xSync = xSync;
    g_methods.xFileSize = xFileSize;
    g_methods.xLock = xLock;
    g_methods.xUnlock = xUnlock;
    g_methods.xCheckReservedLock = xCheckReservedLock;
    g_methods.xFileControl = xFileControl;
    g_methods.xSectorSize = xSectorSize;
    g_methods.xDeviceCharacteristics = xDeviceCharacteristics;
    g_methods.xShmMap = xShmMap;
    g_methods.xShmLock = xShmLock;
    g_methods.xShmBarrier = xShmBarrier;
    g_methods.xShmUnmap = xShmUnmap;
}

} // namespace

MainFile* mainFileOf(sqlite3_file* file)
{
    if (!file || file->pMethods != &g_methods)
        return nullptr;
    CodecFile* p = self(file);
    return p->role == Role::Main ? p->main : nullptr;
}

sqlite3_vfs* codecVfs() { return g_under ? &g_vfs : nullptr; }

int registerCodecVfs(int makeDefault)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    int rc = sqlite3_initialize();
    if (rc != SQLITE_OK)
        return rc;
    if (!g_under) {
        sqlite3_vfs* under = sqlite3_vfs_find(nullptr);
        if (!under)
            return SQLITE_ERROR;
        buildVfs(under);
    }
    return sqlite3_vfs_register(&g_vfs, makeDefault);
}

} // namespace vorelsqlite
