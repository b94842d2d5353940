#include "sqlitecodec/CodecVfs.h"

#include "sqlitecodec/Gcrypt.h"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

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
// Log images held before a batch goes to the file's writing thread: large
// enough that handing it over costs little beside its work.
constexpr int kBackgroundBatch = 64;
// Threads that encipher such batches side by side.
constexpr int kBackgroundWorkers = 4;
// Whole log frames read in order are read ahead this many bytes at a time.
constexpr sqlite3_int64 kFramesAheadBytes = 256 * 1024;
// Held writes joined into one write come to at most this many bytes: the
// system's file layer writes less than 128 KiB in one call (it cuts a larger
// write's length to its low 17 bits).
constexpr sqlite3_int64 kMaxJoinedWrite = (128 << 10) - 1;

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

// The writing threads of one main file. Each enciphers the batch it was
// handed beside the others; they write in the order the batches were handed,
// each batch whole before the next, and none after a batch that failed.
struct MainFile::Background {
    struct Worker {
        std::vector<HeldWrite> held;
        std::vector<uint8_t> bytes;
        uint64_t turn = 0; // the batch's place in the order
        bool busy = false; // handed and not yet written
        std::thread thread;
    };
    std::mutex lock;
    std::condition_variable changed;
    Worker workers[kBackgroundWorkers];
    uint64_t handed = 0;  // batches handed so far
    uint64_t written = 0; // batches whose turn to write has passed
    bool stop = false;
    int rc = SQLITE_OK; // the first failure since it was last asked for
};

MainFile::MainFile(sqlite3_file* real, const char*)
    : mReal(real), mRead(KeyState::none()), mWrite(mRead)
{
}

MainFile::~MainFile()
{
    if (mBackground) {
        {
            const std::lock_guard<std::mutex> hold(mBackground->lock);
            mBackground->stop = true;
        }
        mBackground->changed.notify_all();
        for (Background::Worker& w : mBackground->workers) // a batch still handed is written first
            if (w.thread.joinable())
                w.thread.join();
    }
    wipeReadAhead();
    if (!mHeldBytes.empty())
        wipe(mHeldBytes.data(), mHeldBytes.size());
    if (mWork)
        wipe(mWork.get(), kWorkSize);
}

void MainFile::wipeReadAhead()
{
    ++mReadsEpoch;
    if (mAhead.pages)
        wipe(mAhead.pages.get(), size_t(mAhead.capacity));
    mAhead.count = 0;
    mAhead.window = 0;
    mAhead.lastRead = 0;
    mAhead.beforeLast = 0;
}

int MainFile::holdWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset, uint32_t pgno,
                        const std::shared_ptr<KeyState>& key, bool current)
{
    const size_t at = mHeldBytes.size();
    if (mHeldBytes.capacity() < at + size_t(amount)) {
        // Grow by hand so the clear images left in the old block are wiped.
        std::vector<uint8_t> bigger;
        bigger.reserve(std::max<size_t>(2 * mHeldBytes.capacity(), at + size_t(amount) + kWriteBatch * 64));
        bigger.assign(mHeldBytes.begin(), mHeldBytes.end());
        if (!mHeldBytes.empty())
            wipe(mHeldBytes.data(), mHeldBytes.size());
        mHeldBytes.swap(bigger);
    }
    const auto* p = static_cast<const uint8_t*>(data);
    mHeldBytes.insert(mHeldBytes.end(), p, p + amount);
    const bool image = key && !key->noKey();
    mHeld.push_back(HeldWrite{file, offset, amount, pgno, image ? key : nullptr, current, at});
    if (file == mReal)
        ++mHeldMain;
    // Only a log's frames go to the threads, under a key whose keystream
    // more than one thread may run (its single-chain context serves one at a
    // time): writes of the file itself are written here (its reads wait only
    // for writes held here), and so are a rollback journal's. A re-key notes
    // every page it writes.
    if (image && (!current || !key->multiChain()))
        mHeldHere = true;
    if (!image || ++mHeldImages < kWriteBatch)
        return SQLITE_OK;
    if (mHeldMain > 0 || mHeldHere || mRekeying)
        return flushWrites();
    return mHeldImages >= kBackgroundBatch ? handOff() : SQLITE_OK;
}

void MainFile::dropHeld()
{
    wipeHeld(mHeld, mHeldBytes);
    mHeldImages = 0;
    mHeldMain = 0;
    mHeldHere = false;
}

int MainFile::encipherHeld(std::vector<HeldWrite>& held, std::vector<uint8_t>& bytes) const
{
    int rc = SQLITE_OK;
    // Encipher the images, each key's together (a re-key holds images under
    // both keys), each with a fresh nonce from libgcrypt's generator,
    // kWriteBatch pages at a time.
    uint8_t nonces[kWriteBatch * 256];
    PageJob jobs[kWriteBatch];
    for (size_t first = 0; first < held.size() && rc == SQLITE_OK; ++first) {
        const KeyState* key = held[first].key.get();
        if (!key || (first > 0 && std::any_of(held.begin(), held.begin() + long(first),
                                              [&](const HeldWrite& h) { return h.key.get() == key; })))
            continue;
        int n = 0;
        const auto encipher = [&] {
            if (mReserve > 0 && !randomNonce(nonces, size_t(n * mReserve)))
                rc = SQLITE_IOERR_WRITE;
            else if (!encipherPages(*key, jobs, n, mPageSize, mReserve))
                rc = SQLITE_IOERR_WRITE;
            n = 0;
        };
        for (size_t i = first; i < held.size() && rc == SQLITE_OK; ++i) {
            HeldWrite& h = held[i];
            if (h.key.get() != key)
                continue;
            uint8_t* page = bytes.data() + h.at;
            jobs[n] = PageJob{h.pgno, page, page, nonces + n * mReserve};
            if (++n == kWriteBatch)
                encipher();
        }
        if (n > 0 && rc == SQLITE_OK)
            encipher();
    }
    return rc;
}

int MainFile::writeHeld(const std::vector<HeldWrite>& held, const std::vector<uint8_t>& bytes, bool noteCurrent)
{
    int rc = SQLITE_OK;
    // Writes that follow each other in the same file go out as one: a log
    // frame's header and page, and the frames after them, up to the end of
    // the kWriteBatch-th image (so a larger batch reaches the disk in the
    // very calls its parts would have). The disk sees the same bytes in the
    // same order, in far fewer calls.
    int images = 0;
    for (size_t first = 0; first < held.size() && rc == SQLITE_OK;) {
        const HeldWrite& h = held[first];
        size_t end = first + 1;
        sqlite3_int64 amount = h.amount;
        images = h.key ? images + 1 : images;
        while (end < held.size() && images < kWriteBatch && held[end].file == h.file
               && held[end].offset == h.offset + amount && held[end].at == h.at + size_t(amount)
               && amount + held[end].amount <= kMaxJoinedWrite) {
            amount += held[end].amount;
            images = held[end].key ? images + 1 : images;
            ++end;
        }
        images %= kWriteBatch;
        rc = realWrite(h.file, bytes.data() + h.at, int(amount), h.offset);
        for (; first < end && rc == SQLITE_OK; ++first)
            if (noteCurrent && held[first].current)
                noteWritten(held[first].pgno);
    }
    return rc;
}

void MainFile::wipeHeld(std::vector<HeldWrite>& held, std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        wipe(bytes.data(), bytes.size());
    held.clear();
    bytes.clear();
}

int MainFile::awaitBackground()
{
    if (!mBackground)
        return SQLITE_OK;
    Background& b = *mBackground;
    std::unique_lock<std::mutex> hold(b.lock);
    b.changed.wait(hold, [&b] { return b.written == b.handed; });
    return std::exchange(b.rc, SQLITE_OK);
}

void MainFile::backgroundWork(Background& b, int worker)
{
    Background::Worker& w = b.workers[worker];
    std::unique_lock<std::mutex> hold(b.lock);
    for (;;) {
        b.changed.wait(hold, [&] { return w.busy || b.stop; });
        if (!w.busy)
            return;
        hold.unlock();
        int rc = encipherHeld(w.held, w.bytes);
        hold.lock();
        b.changed.wait(hold, [&] { return b.written == w.turn; });
        const bool failedBefore = b.rc != SQLITE_OK;
        hold.unlock();
        if (rc == SQLITE_OK && !failedBefore)
            rc = writeHeld(w.held, w.bytes, false);
        wipeHeld(w.held, w.bytes);
        hold.lock();
        if (b.rc == SQLITE_OK)
            b.rc = rc;
        ++b.written;
        w.busy = false;
        b.changed.notify_all();
    }
}

// The batch held goes to the next writing thread once that one has written
// its last; without a thread it is written here.
int MainFile::handOff()
{
    if (!mBackground)
        mBackground = std::make_unique<Background>();
    Background& b = *mBackground;
    const int worker = int(b.handed % kBackgroundWorkers);
    Background::Worker& w = b.workers[worker];
    bool failed = false;
    {
        std::unique_lock<std::mutex> hold(b.lock);
        b.changed.wait(hold, [&w] { return !w.busy; });
        failed = b.rc != SQLITE_OK;
    }
    if (failed) { // told now: nothing held after it is written
        const int rc = awaitBackground();
        dropHeld();
        return rc;
    }
    if (!w.thread.joinable()) {
        try {
            w.thread = std::thread([this, &b, worker] { backgroundWork(b, worker); });
        } catch (const std::system_error&) {
            return flushWrites();
        }
    }
    {
        const std::lock_guard<std::mutex> hold(b.lock);
        w.held.swap(mHeld);
        w.bytes.swap(mHeldBytes);
        w.turn = b.handed++;
        w.busy = true;
    }
    b.changed.notify_all();
    mHeldImages = 0;
    mHeldMain = 0;
    return SQLITE_OK;
}

int MainFile::flushWrites()
{
    int rc = awaitBackground();
    if (mHeld.empty())
        return rc;
    if (rc == SQLITE_OK)
        rc = encipherHeld(mHeld, mHeldBytes);
    if (rc == SQLITE_OK)
        rc = writeHeld(mHeld, mHeldBytes, true);
    dropHeld();
    return rc;
}

int MainFile::readAhead(uint8_t* out, uint32_t pgno, bool* served)
{
    const int pageSize = mPageSize;
    // In order: this page follows the last two the engine read, or precedes
    // them (the integrity check walks a tree's pages from the last down).
    const bool ascending =
        mAhead.beforeLast && pgno == mAhead.lastRead + 1 && mAhead.lastRead == mAhead.beforeLast + 1;
    const bool descending =
        mAhead.beforeLast && pgno + 1 == mAhead.lastRead && mAhead.lastRead + 1 == mAhead.beforeLast;
    mAhead.beforeLast = mAhead.lastRead;
    mAhead.lastRead = pgno;
    if (mAhead.count && pgno >= mAhead.first && pgno - mAhead.first < uint32_t(mAhead.count)) {
        std::memcpy(out, mAhead.pages.get() + size_t(pgno - mAhead.first) * size_t(pageSize), size_t(pageSize));
        *served = true;
        return SQLITE_OK;
    }
    // Random reads stay one page at a time; a re-key reads every page with
    // the key it needs on its own.
    if (!(ascending || descending) || mRekeying) {
        mAhead.window = 0;
        return SQLITE_OK;
    }
    mAhead.window = std::clamp(mAhead.window * 2, kReadAheadFirst, kReadAheadPages);
    sqlite3_int64 size = 0;
    if (mReal->pMethods->xFileSize(mReal, &size) != SQLITE_OK)
        return SQLITE_OK;
    const sqlite3_int64 inFile = size / pageSize;
    if (pgno > inFile)
        return SQLITE_OK;
    // Upwards from this page to the end of the file, or downwards from it to
    // page 2 (page 1 is always read by itself).
    const sqlite3_int64 left = ascending ? inFile - (pgno - 1) : sqlite3_int64(pgno) - 1;
    const int n = int(std::min<sqlite3_int64>({left, mAhead.window, kReadAheadBytes / pageSize}));
    if (n < 2)
        return SQLITE_OK;
    const uint32_t first = ascending ? pgno : pgno - uint32_t(n) + 1;
    if (mAhead.capacity < n * pageSize) {
        wipeReadAhead();
        mAhead.pages.reset(new (std::nothrow) uint8_t[kReadAheadBytes]);
        if (!mAhead.pages)
            return SQLITE_OK; // one page at a time, then
        mAhead.capacity = kReadAheadBytes;
        mAhead.window = kReadAheadFirst;
        mAhead.beforeLast = ascending ? pgno - 1 : pgno + 1;
        mAhead.lastRead = pgno;
    }
    mAhead.count = 0;
    uint8_t* pages = mAhead.pages.get();
    if (realRead(mReal, pages, n * pageSize, sqlite3_int64(first - 1) * pageSize) != SQLITE_OK)
        return SQLITE_OK; // the single read reports what went wrong
    const KeyState& key = *mRead;
    if (!key.noKey()) {
        uint8_t* ptrs[kReadAheadPages];
        uint32_t pgnos[kReadAheadPages];
        for (int i = 0; i < n; ++i) {
            ptrs[i] = pages + size_t(i) * size_t(pageSize);
            pgnos[i] = first + uint32_t(i);
        }
        if (!decipherPages(key, ptrs, pgnos, n, pageSize, mReserve))
            return SQLITE_OK;
        for (int i = 0; i < n; ++i)
            std::memset(ptrs[i] + pageSize - mReserve, 0, size_t(mReserve));
    }
    mAhead.first = first;
    mAhead.count = n;
    std::memcpy(out, pages + size_t(pgno - first) * size_t(pageSize), size_t(pageSize));
    *served = true;
    return SQLITE_OK;
}

void MainFile::setKeys(std::shared_ptr<KeyState> read, std::shared_ptr<KeyState> write)
{
    flushWrites();
    wipeReadAhead();
    mSlice.key = nullptr;
    mRead = std::move(read);
    mWrite = std::move(write);
    mHasCodec = true;
    mPageSize = 0;
    mReserve = 0;
    mVerdict = Verdict::Unknown;
    mRekeying = false;
    mRewritten.clear();
}

void MainFile::beginRekey(std::shared_ptr<KeyState> newKey, uint32_t pageCount)
{
    flushWrites();
    wipeReadAhead();
    mSlice.key = nullptr;
    mWrite = std::move(newKey);
    mRekeying = true;
    mRewritten.assign(pageCount / 64 + 2, 0);
}

void MainFile::commitRekey()
{
    wipeReadAhead();
    mSlice.key = nullptr;
    mRead = mWrite;
    mRekeying = false;
    mRewritten.clear();
    mVerdict = Verdict::Unknown;
}

void MainFile::abortRekey()
{
    wipeReadAhead();
    mSlice.key = nullptr;
    mWrite = mRead;
    mRekeying = false;
    mRewritten.clear();
    mVerdict = Verdict::Unknown;
}

void MainFile::noteWritten(uint32_t pgno)
{
    if (!mRekeying)
        return;
    const size_t word = pgno / 64;
    if (word >= mRewritten.size())
        mRewritten.resize(word + 1, 0);
    mRewritten[word] |= uint64_t(1) << (pgno % 64);
}

const KeyState& MainFile::keyForRead(uint32_t pgno) const
{
    if (mRekeying) {
        const size_t word = pgno / 64;
        if (word < mRewritten.size() && (mRewritten[word] >> (pgno % 64)) & 1)
            return *mWrite;
    }
    return *mRead;
}

bool MainFile::isEmpty()
{
    sqlite3_int64 size = 0;
    return mReal->pMethods->xFileSize(mReal, &size) == SQLITE_OK && size == 0;
}

uint8_t* MainFile::workBuffer()
{
    if (!mWork && !mAllocFailed) {
        mWork.reset(new (std::nothrow) uint8_t[kWorkSize]);
        mAllocFailed = !mWork;
    }
    return mWork.get();
}

int MainFile::ensureGeometry()
{
    if (mPageSize)
        return SQLITE_OK;
    uint8_t header[kHeaderClearEnd];
    const int rc = realRead(mReal, header, sizeof header, 0);
    if (rc == SQLITE_IOERR_SHORT_READ)
        return SQLITE_OK; // empty (or not a database): nothing to learn yet
    if (rc != SQLITE_OK)
        return rc;
    headerGeometry(header, &mPageSize, &mReserve);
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
    if (!mPageSize) {
        mPageSize = ps;
        mReserve = r;
        return true;
    }
    return ps == mPageSize && r == mReserve;
}

int MainFile::readPageRaw(uint8_t* page, uint32_t pgno)
{
    return realRead(mReal, page, mPageSize, sqlite3_int64(pgno - 1) * mPageSize);
}

int MainFile::decipher(uint8_t* page, uint32_t pgno, bool judgePage1, int count)
{
    const KeyState& key = keyForRead(pgno);
    const int usable = mPageSize - mReserve;
    if (!key.noKey()) {
        if (!decipherPrefix(key, page, pgno, mPageSize, mReserve, count))
            return SQLITE_IOERR_READ;
        if (count >= usable)
            std::memset(page + usable, 0, size_t(mReserve));
    }
    if (judgePage1 && pgno == 1 && count >= int(sizeof kDbMagic))
        mVerdict = std::memcmp(page, kDbMagic, sizeof kDbMagic) == 0 ? Verdict::Good : Verdict::Bad;
    return SQLITE_OK;
}

int MainFile::encipherWith(const KeyState& key, const uint8_t* src, uint8_t* dst, uint32_t pgno)
{
    if (key.noKey()) {
        if (src != dst)
            std::memcpy(dst, src, size_t(mPageSize));
        return SQLITE_OK;
    }
    // A fresh nonce from libgcrypt's generator for every write (it reseeds
    // after fork, unlike the engine's own).
    uint8_t nonce[256];
    if (mReserve > 0 && !randomNonce(nonce, size_t(mReserve)))
        return SQLITE_IOERR_WRITE;
    if (!encipherPage(key, src, dst, pgno, mPageSize, mReserve, nonce))
        return SQLITE_IOERR_WRITE;
    return SQLITE_OK;
}

int MainFile::encipher(const uint8_t* src, uint8_t* dst, uint32_t pgno)
{
    return encipherWith(*mWrite, src, dst, pgno);
}

int MainFile::encipherForJournal(const uint8_t* src, uint8_t* dst, uint32_t pgno)
{
    return encipherWith(*mRead, src, dst, pgno);
}

MainFile::Verdict MainFile::verify()
{
    if (mVerdict != Verdict::Unknown)
        return mVerdict;
    if ((mHeldMain > 0 && flushWrites() != SQLITE_OK) || ensureGeometry() != SQLITE_OK || !mPageSize)
        return Verdict::Unknown;
    uint8_t* work = workBuffer();
    if (!work || readPageRaw(work, 1) != SQLITE_OK)
        return Verdict::Unknown;
    decipher(work, 1, true, int(sizeof kDbMagic));
    return mVerdict;
}

// A small read inside page 1's header whose raw bytes are those of the last
// one gives the same clear bytes: equal ciphertext under the same key means
// the same nonce and content (a rewrite with a fresh nonce changes them).
int MainFile::readHeaderSlice(uint8_t* out, int amount, int offset, bool* served)
{
    *served = false;
    const KeyState* key = &keyForRead(1);
    if (amount > int(sizeof mSlice.raw) || offset + amount > int(sizeof mSlice.raw) || mRekeying)
        return SQLITE_OK;
    uint8_t raw[sizeof mSlice.raw];
    mSlice.offset = -1;
    const int rc = realRead(mReal, raw, amount, offset);
    if (rc != SQLITE_OK)
        return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
    if (mSlice.key == key && mSlice.amount == amount && mSlice.clearOffset == offset &&
        std::memcmp(mSlice.raw, raw, size_t(amount)) == 0) {
        std::memcpy(out, mSlice.clear, size_t(amount));
        *served = true;
        return SQLITE_OK;
    }
    std::memcpy(mSlice.raw, raw, size_t(amount));
    mSlice.key = nullptr; // filled in by the caller once deciphered
    mSlice.offset = offset;
    mSlice.amount = amount;
    return SQLITE_OK;
}

int MainFile::read(void* buffer, int amount, sqlite3_int64 offset)
{
    if (mHeldMain > 0) {
        const int rc = flushWrites();
        if (rc != SQLITE_OK)
            return rc;
    }
    if (!transforming())
        return realRead(mReal, buffer, amount, offset);
    int rc = ensureGeometry();
    if (rc != SQLITE_OK)
        return rc;
    if (!mPageSize)
        return realRead(mReal, buffer, amount, offset);
    const int pageSize = mPageSize;
    auto* out = static_cast<uint8_t*>(buffer);
    if (amount == pageSize && offset % pageSize == 0) {
        bool served = false;
        if ((rc = readAhead(out, uint32_t(offset / pageSize + 1), &served)) != SQLITE_OK || served)
            return rc;
        rc = realRead(mReal, out, amount, offset);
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
    const bool headerSlice = offset + amount <= int(sizeof mSlice.raw);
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
            const bool fillSlice = headerSlice && mSlice.offset == within && mSlice.amount == take &&
                                   std::memcmp(mSlice.raw, work + within, size_t(take)) == 0;
            if ((rc = decipher(work, pgno, true, within + take)) != SQLITE_OK)
                return rc;
            if (fillSlice) {
                std::memcpy(mSlice.clear, work + within, size_t(take));
                mSlice.key = &keyForRead(1);
                mSlice.clearOffset = within;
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
        return rc != SQLITE_OK ? rc : realWrite(mReal, buffer, amount, offset);
    }
    mAhead.count = 0;
    // Never write over a file whose page 1 does not decipher under our key.
    if (mVerdict == Verdict::Bad)
        return SQLITE_IOERR_WRITE;
    int rc = ensureGeometry();
    if (rc != SQLITE_OK)
        return rc;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (offset == 0 && !acceptPage1Header(in, amount))
        return SQLITE_IOERR_WRITE;
    if (!mPageSize) {
        // A new file whose engine spills a page before page 1: the page size
        // is the write's size, the reserve the one the engine was asked for
        // (checked again when page 1 arrives).
        if (!validPageSize(amount) || offset % amount != 0)
            return SQLITE_IOERR_WRITE;
        mPageSize = amount;
        mReserve = mExpectedReserve;
    }
    uint8_t* work = workBuffer();
    if (!work)
        return SQLITE_IOERR_NOMEM;
    const int pageSize = mPageSize;
    // Page writes after the journal's (or log's) sync are followed by a sync
    // of this file, which reports any failure of a held write in time.
    if (amount == pageSize && offset % pageSize == 0 && mLogSynced)
        return holdWrite(mReal, in, amount, offset, uint32_t(offset / pageSize + 1), mWrite, true);
    if ((rc = flushWrites()) != SQLITE_OK)
        return rc;
    if (amount == pageSize && offset % pageSize == 0) {
        const auto pgno = uint32_t(offset / pageSize + 1);
        if ((rc = encipher(in, work, pgno)) != SQLITE_OK)
            return rc;
        rc = realWrite(mReal, work, pageSize, offset);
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
        if ((rc = realWrite(mReal, work, pageSize, sqlite3_int64(pgno - 1) * pageSize)) != SQLITE_OK)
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
    mAhead.count = 0;
    const int rc = mReal->pMethods->xTruncate(mReal, size);
    if (rc == SQLITE_OK && size == 0) {
        mPageSize = 0;
        mReserve = 0;
        mVerdict = Verdict::Unknown;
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
    LogFile(MainFile* main, sqlite3_file* real, bool wal) : mMain(main), mReal(real), mWal(wal) {}
    ~LogFile() { wipeFrames(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    MainFile* main() const { return mMain; }

    int read(void* buffer, int amount, sqlite3_int64 offset)
    {
        const int rc = mMain->flushWrites();
        if (rc != SQLITE_OK)
            return rc;
        return mWal ? walRead(static_cast<uint8_t*>(buffer), amount, offset)
                     : journalRead(static_cast<uint8_t*>(buffer), amount, offset);
    }
    int write(const void* buffer, int amount, sqlite3_int64 offset)
    {
        if (!mWal)
            return journalWrite(static_cast<const uint8_t*>(buffer), amount, offset);
        patchFrames(static_cast<const uint8_t*>(buffer), amount, offset);
        const int rc = walWrite(static_cast<const uint8_t*>(buffer), amount, offset);
        if (rc != SQLITE_OK)
            mFrames.count = 0;
        return rc;
    }
    int truncate(sqlite3_int64 size)
    {
        mStampKnown = false;
        mLastOffset = -1;
        mFrames.count = 0;
        mFrames.lastRead = -1;
        const int rc = mMain->flushWrites();
        return rc != SQLITE_OK ? rc : mReal->pMethods->xTruncate(mReal, size);
    }

private:
    // The page number belonging to the image at `offset`, stored at
    // `pgnoOffset`: what the engine just wrote or read there, else read from
    // the file.
    int pgnoAt(sqlite3_int64 offset, sqlite3_int64 pgnoOffset, uint32_t* pgno)
    {
        if (offset == mLastOffset) {
            *pgno = mLastPgno;
            return SQLITE_OK;
        }
        uint8_t b[4];
        int rc = mMain->flushWrites();
        if (rc == SQLITE_OK)
            rc = realRead(mReal, b, 4, pgnoOffset);
        if (rc != SQLITE_OK)
            return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_READ : rc;
        *pgno = getBe32(b);
        return SQLITE_OK;
    }
    void remember(sqlite3_int64 offset, const uint8_t* pgnoBytes)
    {
        mLastOffset = offset;
        mLastPgno = getBe32(pgnoBytes);
    }

    // Rollback journal: sector-aligned headers, then records of a 4-byte page
    // number, the page image and a 4-byte checksum. Images therefore start
    // 4 bytes past a multiple of 8, headers on a multiple of 512.
    int journalWrite(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        const KeyState& key = *mMain->readKey();
        if (amount == 4)
            remember(offset + 4, in);
        if (key.noKey())
            return writeNow(in, amount, offset);
        uint8_t* work = mMain->workBuffer();
        if (!work)
            return SQLITE_IOERR_NOMEM;
        if (offset % kJournalHeaderAlign == 0 && amount >= kStampOffset + kStampSize && amount <= kWorkSize) {
            // A header: it carries the stamp of the key its images use.
            std::memcpy(work, in, size_t(amount));
            std::memcpy(work + kStampOffset, key.stamp(), kStampSize);
            if (offset == 0) {
                std::memcpy(mStamp, key.stamp(), kStampSize);
                mStampKnown = true;
            }
            return hold(work, amount, offset);
        }
        int rc = mMain->ensureGeometry();
        if (rc != SQLITE_OK)
            return rc;
        const int pageSize = mMain->pageSize();
        if (offset % 8 == 4 && validPageSize(amount)) {
            uint32_t pgno = 0;
            if ((rc = pgnoAt(offset, offset - 4, &pgno)) != SQLITE_OK)
                return rc;
            // The record of a multi-database commit names a file, no page.
            if (pageSize && pgno == superJournalPgno(pageSize))
                return hold(in, amount, offset);
            if (amount != pageSize)
                return SQLITE_IOERR_WRITE; // would leave a page image in clear
            return mMain->holdWrite(mReal, in, amount, offset, pgno, mMain->readKey(), false);
        }
        return hold(in, amount, offset);
    }

    int hold(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        return mMain->holdWrite(mReal, in, amount, offset, 0, nullptr, false);
    }
    int writeNow(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        const int rc = mMain->flushWrites();
        return rc != SQLITE_OK ? rc : realWrite(mReal, in, amount, offset);
    }

    int journalRead(uint8_t* out, int amount, sqlite3_int64 offset)
    {
        if (offset == 0)
            mStampKnown = false; // a playback starts by reading the header
        int rc = realRead(mReal, out, amount, offset);
        if (amount == 4 && rc == SQLITE_OK)
            remember(offset + 4, out);
        if (rc != SQLITE_OK || offset % 8 != 4 || !validPageSize(amount))
            return rc;
        if ((rc = mMain->ensureGeometry()) != SQLITE_OK)
            return rc;
        const int pageSize = mMain->pageSize();
        uint32_t pgno = 0;
        if ((rc = pgnoAt(offset, offset - 4, &pgno)) != SQLITE_OK)
            return rc;
        if (pageSize && pgno == superJournalPgno(pageSize))
            return SQLITE_OK;
        if (!mStampKnown) {
            rc = realRead(mReal, mStamp, kStampSize, kStampOffset);
            if (rc == SQLITE_IOERR_SHORT_READ)
                std::memset(mStamp, 0, kStampSize);
            else if (rc != SQLITE_OK)
                return rc;
            mStampKnown = true;
        }
        const KeyState& read = *mMain->readKey();
        const KeyState& write = *mMain->writeKey();
        if (allZero(mStamp, kStampSize)) {
            // Images in clear: only a connection without a key may play them
            // back.
            return read.noKey() && write.noKey() ? SQLITE_OK : SQLITE_IOERR_READ;
        }
        // Images under the named key: decipher only when both our keys are
        // that key, so a playback writes them back under the same key.
        if (amount != pageSize || read.noKey() || std::memcmp(mStamp, read.stamp(), kStampSize) != 0 ||
            std::memcmp(mStamp, write.stamp(), kStampSize) != 0)
            return SQLITE_IOERR_READ;
        if (!decipherPage(read, out, pgno, pageSize, mMain->reserve()))
            return SQLITE_IOERR_READ;
        std::memset(out + pageSize - mMain->reserve(), 0, size_t(mMain->reserve()));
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
        int rc = mMain->ensureGeometry();
        if (rc != SQLITE_OK)
            return rc;
        const int pageSize = mMain->pageSize();
        const sqlite3_int64 frameSize = pageSize + kFrameHeaderSize;
        const bool frameStart = pageSize && offset >= kWalHeaderSize && (offset - kWalHeaderSize) % frameSize == 0;
        if (frameStart && amount >= 4)
            remember(offset + kFrameHeaderSize, in);
        // A commit frame names the database size after the commit.
        if (frameStart && amount >= 8)
            mCommitFrame = getBe32(in + 4) != 0;
        if (mMain->writeKey()->noKey() || offset + amount <= kWalHeaderSize)
            return writeNow(in, amount, offset);
        if (!pageSize || mMain->verify() == MainFile::Verdict::Bad)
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
        if (pgno == 1 && !mMain->acceptPage1Header(page, pageSize))
            return SQLITE_IOERR_WRITE;
        rc = mMain->holdWrite(mReal, page, pageSize, offset, pgno, mMain->writeKey(), true);
        // The commit frame's write reports whether the whole commit reached
        // the log: the engine publishes the frames right after it.
        if (rc == SQLITE_OK && mCommitFrame)
            rc = mMain->flushWrites();
        return rc;
    }

    int walRead(uint8_t* out, int amount, sqlite3_int64 offset)
    {
        if (offset + amount <= kWalHeaderSize)
            return realRead(mReal, out, amount, offset);
        // Frames are only handed out once page 1 of the database has shown
        // that our key fits: a wrong key must not make the engine throw the
        // log away as invalid.
        if (mMain->verify() == MainFile::Verdict::Bad)
            return SQLITE_NOTADB;
        if (!mMain->transforming())
            return realRead(mReal, out, amount, offset);
        int rc = mMain->ensureGeometry();
        if (rc != SQLITE_OK)
            return rc;
        const int pageSize = mMain->pageSize();
        if (!pageSize)
            return SQLITE_IOERR_READ;
        const sqlite3_int64 frameSize = pageSize + kFrameHeaderSize;
        if (!touchesPage(amount, offset, frameSize))
            return realRead(mReal, out, amount, offset);
        if (offset < kWalHeaderSize)
            return SQLITE_IOERR_READ; // the engine never reads header and frame at once
        if (amount == frameSize && (offset - kWalHeaderSize) % frameSize == 0) {
            // Whole frames are read while the log is recovered or its
            // checksums rewritten; what they hold says nothing about our key.
            if (framesAhead(out, offset, frameSize))
                return SQLITE_OK;
            rc = realRead(mReal, out, amount, offset);
            if (rc != SQLITE_OK)
                return rc;
            return mMain->decipher(out + kFrameHeaderSize, getBe32(out), false);
        }
        uint8_t* work = mMain->workBuffer();
        if (!work)
            return SQLITE_IOERR_NOMEM;
        while (amount > 0) {
            const sqlite3_int64 frame = (offset - kWalHeaderSize) / frameSize;
            const sqlite3_int64 frameOffset = kWalHeaderSize + frame * frameSize;
            const int within = int(offset - frameOffset);
            const int take = int(std::min<sqlite3_int64>(amount, frameSize - within));
            rc = realRead(mReal, work, int(frameSize), frameOffset);
            if (rc != SQLITE_OK) {
                if (rc == SQLITE_IOERR_SHORT_READ)
                    std::memset(out, 0, size_t(amount));
                return rc;
            }
            const uint32_t pgno = getBe32(work);
            // A page the engine reads for a transaction comes from a frame the
            // log index vouches for.
            if ((rc = mMain->decipher(work + kFrameHeaderSize, pgno, within == kFrameHeaderSize)) != SQLITE_OK)
                return rc;
            std::memcpy(out, work + within, size_t(take));
            out += take;
            offset += take;
            amount -= take;
        }
        return SQLITE_OK;
    }

    // Whole frames read one after the other (the log's recovery, and the
    // rewrite of its checksums when a transaction wrote a page again after
    // it had reached the log) are read and deciphered several at a time:
    // the frame at `offset` from those, or false.
    bool framesAhead(uint8_t* out, sqlite3_int64 offset, sqlite3_int64 frameSize)
    {
        FrameWindow& w = mFrames;
        if (w.epoch != mMain->readsEpoch())
            w.count = 0;
        const bool inOrder = w.lastRead >= 0 && offset == w.lastRead + frameSize;
        w.lastRead = offset;
        if (!inWindow(offset, frameSize)) {
            if (!inOrder || !readFrames(offset, frameSize))
                return false;
        }
        std::memcpy(out, w.bytes.get() + (offset - w.first), size_t(frameSize));
        return true;
    }
    bool inWindow(sqlite3_int64 offset, sqlite3_int64 frameSize) const
    {
        return mFrames.count > 0 && offset >= mFrames.first
               && offset + frameSize <= mFrames.first + mFrames.count * frameSize;
    }
    bool readFrames(sqlite3_int64 offset, sqlite3_int64 frameSize)
    {
        FrameWindow& w = mFrames;
        w.count = 0;
        const int pageSize = mMain->pageSize();
        const int reserve = mMain->reserve();
        sqlite3_int64 size = 0;
        if (mReal->pMethods->xFileSize(mReal, &size) != SQLITE_OK)
            return false;
        const int n = int(std::min<sqlite3_int64>((size - offset) / frameSize, kFramesAheadBytes / frameSize));
        if (n < 2)
            return false;
        if (w.capacity < n * frameSize) {
            wipeFrames();
            w.bytes.reset(new (std::nothrow) uint8_t[size_t(n * frameSize)]);
            if (!w.bytes) {
                w.capacity = 0;
                return false;
            }
            w.capacity = n * frameSize;
        }
        uint8_t* frames = w.bytes.get();
        if (realRead(mReal, frames, int(n * frameSize), offset) != SQLITE_OK)
            return false; // the single read reports what went wrong
        const KeyState& key = *mMain->readKey();
        uint8_t* pages[kFramesAheadBytes / (512 + kFrameHeaderSize)];
        uint32_t pgnos[kFramesAheadBytes / (512 + kFrameHeaderSize)];
        for (int i = 0; i < n; ++i) {
            uint8_t* frame = frames + i * frameSize;
            pgnos[i] = getBe32(frame);
            pages[i] = frame + kFrameHeaderSize;
            // A re-key reads each page with the key it needs, one at a time.
            if (&mMain->keyForRead(pgnos[i]) != &key)
                return false;
        }
        if (key.noKey() || !decipherPages(key, pages, pgnos, n, pageSize, reserve))
            return false;
        for (int i = 0; i < n; ++i)
            std::memset(pages[i] + pageSize - reserve, 0, size_t(reserve));
        w.first = offset;
        w.count = n;
        w.epoch = mMain->readsEpoch();
        return true;
    }
    // What the engine writes over frames read ahead is what it reads there
    // next: their clear bytes (a page's tail reads as zeros).
    void patchFrames(const uint8_t* in, int amount, sqlite3_int64 offset)
    {
        FrameWindow& w = mFrames;
        const int pageSize = mMain->pageSize();
        if (w.count == 0 || !pageSize)
            return;
        const sqlite3_int64 frameSize = pageSize + kFrameHeaderSize;
        const sqlite3_int64 end = w.first + w.count * frameSize;
        const sqlite3_int64 from = std::max(offset, w.first);
        const sqlite3_int64 to = std::min(offset + amount, end);
        if (from >= to)
            return;
        std::memcpy(w.bytes.get() + (from - w.first), in + (from - offset), size_t(to - from));
        const int reserve = mMain->reserve();
        for (sqlite3_int64 f = w.first + (from - w.first) / frameSize * frameSize; f < to; f += frameSize) {
            const sqlite3_int64 tail = f + frameSize - reserve;
            if (tail < to && f + frameSize > from)
                std::memset(w.bytes.get() + (tail - w.first), 0, size_t(reserve));
        }
    }
    void wipeFrames()
    {
        if (mFrames.bytes)
            wipe(mFrames.bytes.get(), size_t(mFrames.capacity));
        mFrames.count = 0;
    }

    MainFile* mMain;
    sqlite3_file* mReal;
    bool mWal;
    struct FrameWindow {
        std::unique_ptr<uint8_t[]> bytes;
        sqlite3_int64 capacity = 0;
        sqlite3_int64 first = 0; // offset of the first frame held
        sqlite3_int64 count = 0; // frames held, in clear
        sqlite3_int64 lastRead = -1;
        uint64_t epoch = 0;
    } mFrames;
    sqlite3_int64 mLastOffset = -1;
    uint32_t mLastPgno = 0;
    bool mStampKnown = false;
    bool mCommitFrame = false;
    uint8_t mStamp[kStampSize] = {};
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
        if (!t)
            return nullptr;
        uint8_t key[16];
        const bool ok = randomKey(key, sizeof key) && t->mCipher.setKey(key);
        wipe(key, sizeof key);
        return ok ? t.release() : nullptr;
    }

    int read(void* buffer, int amount, sqlite3_int64 offset)
    {
        int rc = realRead(mReal, buffer, amount, offset);
        int count = amount;
        if (rc == SQLITE_IOERR_SHORT_READ) {
            // Past the end the engine expects zeros, not deciphered zeros.
            sqlite3_int64 size = 0;
            if (mReal->pMethods->xFileSize(mReal, &size) != SQLITE_OK)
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
        if (mScratch.size() < size_t(amount))
            mScratch.resize(size_t(amount));
        if (!apply(static_cast<const uint8_t*>(buffer), mScratch.data(), amount, offset))
            return SQLITE_IOERR_WRITE;
        return realWrite(mReal, mScratch.data(), amount, offset);
    }

private:
    explicit TempFile(sqlite3_file* real) : mReal(real) {}

    bool apply(const uint8_t* in, uint8_t* out, int count, sqlite3_int64 offset)
    {
        return count <= 0 || mCipher.apply(in, out, size_t(count), uint64_t(offset));
    }

    sqlite3_file* mReal;
    OffsetCipher mCipher;
    std::vector<uint8_t> mScratch;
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
