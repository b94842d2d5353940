#pragma once
// The VFS that applies the page transform to every page the engine reads and
// writes: the database file, its rollback journal and its write-ahead log.
// Temporary files get a throw-away key of their own.
#include "sqlitecodec/PageCodec.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vorelsqlite {

// State of one open main database file (one per connection and schema).
class MainFile {
public:
    enum class Verdict { Unknown, Good, Bad };

    MainFile(sqlite3_file* real, const char* name);
    ~MainFile();

    // Key handling. setKeys installs a codec (also an empty one); it forgets
    // what it knew of the file's geometry and key check.
    void setKeys(std::shared_ptr<KeyState> read, std::shared_ptr<KeyState> write);
    const std::shared_ptr<KeyState>& readKey() const { return mRead; }
    const std::shared_ptr<KeyState>& writeKey() const { return mWrite; }
    bool hasCodec() const { return mHasCodec; }
    bool transforming() const { return !mRead->noKey() || !mWrite->noKey(); }

    // Re-key bookkeeping: while active, pages written under the write key are
    // remembered so a read of them uses the write key too.
    void beginRekey(std::shared_ptr<KeyState> newKey, uint32_t pageCount);
    void commitRekey();
    void abortRekey();

    // The engine connection whose main schema this file is (set when known).
    sqlite3* db() const { return mDb; }
    void setDb(sqlite3* db) { mDb = db; }
    // Reserve asked for a new file before the connection was known.
    int pendingReserve() const { return mPendingReserve; }
    void setPendingReserve(int reserve) { mPendingReserve = reserve; }
    // Reserve the engine will use for a new, still empty file.
    void setExpectedReserve(int reserve) { mExpectedReserve = reserve; }

    bool isEmpty();
    // Whether page 1 of the file deciphers under the read key; Unknown while
    // the file has no page 1.
    Verdict verify();

    // I/O as seen by the engine.
    int read(void* buffer, int amount, sqlite3_int64 offset);
    int write(const void* buffer, int amount, sqlite3_int64 offset);
    int truncate(sqlite3_int64 size);

    // Used by the journal and log files of this database.
    sqlite3_file* real() const { return mReal; }
    int ensureGeometry();
    int pageSize() const { return mPageSize; }
    int reserve() const { return mReserve; }
    uint8_t* workBuffer();
    // Chooses the key a read of page `pgno` needs.
    const KeyState& keyForRead(uint32_t pgno) const;
    // Deciphers one page image in place (zero tail); notes page 1's verdict
    // when `judgePage1` is set. With `count`, only the page's first `count`
    // bytes are made clear (the rest is left as it is).
    int decipher(uint8_t* page, uint32_t pgno, bool judgePage1, int count = kMaxPageSize);
    // Enciphers src into dst under the write key with a fresh nonce.
    int encipher(const uint8_t* src, uint8_t* dst, uint32_t pgno);
    // Enciphers under the read key (journal images).
    int encipherForJournal(const uint8_t* src, uint8_t* dst, uint32_t pgno);
    // Checks the clear header of a page-1 image against the known geometry
    // (or learns it); false when the image would change page size or reserve
    // of an enciphered file.
    bool acceptPage1Header(const uint8_t* page, int amount);
    void noteWritten(uint32_t pgno);
    // Writes held back so that their pages are enciphered together. Held
    // writes reach the disk in the order the engine issued them, before any
    // other operation on this file, its journal or its log (reads of this
    // file only when it has writes held).
    // `key` set: `data` is the clear image of page `pgno`, enciphered under
    // that key with a fresh nonce; else the bytes go out as they are.
    // `current`: the image is the page's new content (database file or log),
    // not a journaled old one.
    // Long runs of log frames (under a key whose keystream several threads
    // may run) go out in larger batches that threads of this file's own
    // encipher and write while the engine goes on: written one
    // batch at a time, in the very calls the smaller batches would make, so
    // the disk sees them in the engine's order; every other operation waits
    // for them first. A failed batch is reported by the next call that holds
    // a batch or waits, and nothing held after it is written.
    int holdWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset, uint32_t pgno,
                  const std::shared_ptr<KeyState>& key, bool current);
    int flushWrites();
    // Whether a sync of the database file follows its next page writes: the
    // journal or log has been synced since the file was.
    void noteLogSynced() { mLogSynced = true; }
    void noteSynced() { mLogSynced = false; }

    // Forgets the pages read ahead (another connection may change the file
    // once our lock or log snapshot goes).
    void forgetReadAhead()
    {
        mAhead.count = 0;
        ++mReadsEpoch;
    }
    // Changes whenever what was read ahead is forgotten: frames of the log
    // read ahead are good while it stays the same.
    uint64_t readsEpoch() const { return mReadsEpoch; }

private:
    int readPageRaw(uint8_t* page, uint32_t pgno);
    int readHeaderSlice(uint8_t* out, int amount, int offset, bool* served);
    int encipherWith(const KeyState& key, const uint8_t* src, uint8_t* dst, uint32_t pgno);
    // Serves page `pgno` from the pages read ahead, or reads and deciphers a
    // window of pages from it on when the engine reads the file in order.
    int readAhead(uint8_t* out, uint32_t pgno, bool* served);
    // Forgets the pages read ahead and overwrites them.
    void wipeReadAhead();

    sqlite3_file* mReal;
    sqlite3* mDb = nullptr;
    std::shared_ptr<KeyState> mRead;
    std::shared_ptr<KeyState> mWrite;
    bool mHasCodec = false;
    int mPendingReserve = -1;
    int mExpectedReserve = 0;
    int mPageSize = 0; // 0: not known yet
    int mReserve = 0;
    Verdict mVerdict = Verdict::Unknown;
    std::unique_ptr<uint8_t[]> mWork;
    bool mAllocFailed = false;
    bool mRekeying = false;
    std::vector<uint64_t> mRewritten;
    // The last small read inside page 1's header (the engine reads the change
    // counter at the start of every transaction): its raw and clear bytes.
    struct HeaderSlice {
        const KeyState* key = nullptr; // the clear bytes are valid for this key
        int clearOffset = -1;          // ... and this offset
        int offset = -1;               // the raw bytes of the read in progress
        int amount = 0;
        uint8_t raw[100];
        uint8_t clear[100];
    } mSlice;
    struct HeldWrite {
        sqlite3_file* file;
        sqlite3_int64 offset;
        int amount;
        uint32_t pgno;
        std::shared_ptr<KeyState> key; // null: raw bytes
        bool current;
        size_t at; // in mHeldBytes
    };
    std::vector<HeldWrite> mHeld;
    std::vector<uint8_t> mHeldBytes;
    int mHeldImages = 0;
    int mHeldMain = 0;
    bool mHeldHere = false; // images held that only this thread may write
    // Enciphers the images of `held` (clear in `bytes`) in place.
    int encipherHeld(std::vector<HeldWrite>& held, std::vector<uint8_t>& bytes) const;
    // Writes them in order; `noteCurrent`: notes each page written.
    int writeHeld(const std::vector<HeldWrite>& held, const std::vector<uint8_t>& bytes, bool noteCurrent);
    static void wipeHeld(std::vector<HeldWrite>& held, std::vector<uint8_t>& bytes);
    void dropHeld();
    // The batches handed to the file's writing threads, and the threads.
    struct Background;
    std::unique_ptr<Background> mBackground;
    int handOff();
    // The loop of writing thread `worker`.
    void backgroundWork(Background& b, int worker);
    // Waits until every batch handed off is written; the first failure.
    int awaitBackground();
    bool mLogSynced = false;
    // Clear pages read ahead of a sequential scan: pages first … first +
    // count - 1, deciphered together.
    struct ReadAhead {
        std::unique_ptr<uint8_t[]> pages;
        int capacity = 0; // bytes
        uint32_t first = 0;
        int count = 0;
        int window = 0;        // pages the next read-ahead asks for
        uint32_t lastRead = 0; // last page the engine read whole
        uint32_t beforeLast = 0;
    } mAhead;
    uint64_t mReadsEpoch = 0;
};

// The VFS's own file object as the engine sees it.
MainFile* mainFileOf(sqlite3_file* file);

// Registers the VFS over the current default one (once). Returns an engine
// result code.
int registerCodecVfs(int makeDefault);
sqlite3_vfs* codecVfs();

// Engine hooks implemented by the key entry points (KeyApi.cpp).
// Keys a main file opened with "hexkey", "key" or "textkey" URI parameters.
int applyUriKey(MainFile* file, const char* name);
// Answers the key pragmas (SQLITE_FCNTL_PRAGMA); SQLITE_NOTFOUND for others.
int handleKeyPragma(MainFile* file, char** args);

} // namespace vorelsqlite
