/*
 * Puts a recording layer between SQLite's normal file system and the VorelSQLite codec, and offers
 * helpers that fill, reopen and fingerprint databases through it. A write, sync, truncate or
 * delete first goes to the installed hook; if that returns an error code, the real operation is
 * not carried out and the caller gets the code. The hook and the file systems are global to the
 * process, and setUpFileSystems() must run before a connection opens, which Db takes care of.
 */
#include "CodecTestSupport.h"

#include "VorelSQLite.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

namespace codectest {

namespace {

sqlite3_vfs* g_under = nullptr;
sqlite3_vfs g_spy;
sqlite3_io_methods g_methods;
DiskHook g_hook;
bool g_hookReads = false;

// SQLite passes plain sqlite3_file pointers, so base must stay the first member for the cast in
// spy() to hold. The path is a pointer because SQLite supplies raw memory in which no constructor
// runs.
struct SpyFile {
    sqlite3_file base;
    sqlite3_file* real;
    int flags;
    std::string* path;
};

// Rounds up to a multiple of 16 so that the real file placed behind it starts aligned: 40 gives
// (40 + 15) & ~15 = 48, and 32 stays 32.
constexpr size_t kSpyFileSize = (sizeof(SpyFile) + 15) & ~size_t(15);

SpyFile* spy(sqlite3_file* f) { return reinterpret_cast<SpyFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return spy(f)->real; }

int notify(sqlite3_file* f, DiskOp::Kind kind, const void* data, int amount, sqlite3_int64 offset)
{
    if (!g_hook)
        return SQLITE_OK;
    const SpyFile* s = spy(f);
    return g_hook(DiskOp{kind, s->flags, *s->path, static_cast<const uint8_t*>(data), amount, offset});
}

int xClose(sqlite3_file* f)
{
    const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    delete spy(f)->path;
    return rc;
}
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    const int rc = g_hookReads ? notify(f, DiskOp::Read, nullptr, n, o) : SQLITE_OK;
    return rc != SQLITE_OK ? rc : real(f)->pMethods->xRead(real(f), b, n, o);
}
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    const int rc = notify(f, DiskOp::Write, b, n, o);
    return rc != SQLITE_OK ? rc : real(f)->pMethods->xWrite(real(f), b, n, o);
}
// The new size travels in the hook's offset field.
int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    const int rc = notify(f, DiskOp::Truncate, nullptr, 0, size);
    return rc != SQLITE_OK ? rc : real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags)
{
    const int rc = notify(f, DiskOp::Sync, nullptr, 0, 0);
    return rc != SQLITE_OK ? rc : real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); }
int xLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* o) { return real(f)->pMethods->xCheckReservedLock(real(f), o); }
int xFileControl(sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p)
{
    return real(f)->pMethods->xShmMap(real(f), i, s, e, p);
}
int xShmLock(sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); }
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    SpyFile* s = spy(f);
    // Leaves pMethods null, which tells SQLite not to call xClose if the open below fails. The
    // path is allocated after success, so a failed open leaves none behind.
    std::memset(s, 0, sizeof *s);
    s->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(s) + kSpyFileSize);
    const int rc = g_under->xOpen(g_under, name, s->real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    s->flags = flags;
    s->path = new std::string(name ? name : "");
    s->base.pMethods = &g_methods;
    return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    if (g_hook) {
        const int rc = g_hook(DiskOp{DiskOp::Delete, 0, name, nullptr, 0, 0});
        if (rc != SQLITE_OK)
            return rc;
    }
    return g_under->xDelete(g_under, name, syncDir);
}

} // namespace

void setUpFileSystems()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Must come before the spy is registered as default, or the lookup would return the spy
        // and its calls would lead back to itself.
        g_under = sqlite3_vfs_find(nullptr);
        g_spy = *g_under;
        g_spy.zName = "spy";
        g_spy.szOsFile = int(kSpyFileSize) + g_under->szOsFile;
        g_spy.xOpen = xOpen;
        g_spy.xDelete = xDelete;
        g_spy.pAppData = nullptr;
        // Version 2 includes shared memory, which WAL needs, but not the memory-mapped xFetch.
        // Page reads therefore go through xRead, where a hook can see them.
        g_methods = sqlite3_io_methods{2,       xClose,        xRead,          xWrite,  xTruncate,
                                       xSync,   xFileSize,     xLock,          xUnlock, xCheckReservedLock,
                                       xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                       xShmBarrier, xShmUnmap, nullptr, nullptr};
        sqlite3_vfs_register(&g_spy, 1);
        VorelSQLite_Register(1);
    });
}

// There is one hook at a time: a second one replaces the first, and the end of either leaves none
// installed.
ScopedDiskHook::ScopedDiskHook(DiskHook hook, bool withReads)
{
    g_hook = std::move(hook);
    g_hookReads = withReads;
}

ScopedDiskHook::~ScopedDiskHook()
{
    g_hook = nullptr;
    g_hookReads = false;
}

Db::Db(const std::string& path, const char* vfs, int flags)
{
    setUpFileSystems();
    mOpenRc = sqlite3_open_v2(path.c_str(), &mDb, flags, vfs);
}

Db::~Db() { close(); }

void Db::close()
{
    // A failed open can still leave a handle to close, so the pointer decides here and not
    // mOpenRc.
    if (mDb)
        sqlite3_close(mDb);
    mDb = nullptr;
}

int Db::sqlite3Key(const std::string& key, int length) { return sqlite3_key(mDb, key.data(), length); }

int Db::rekey(const std::string& key) { return sqlite3_rekey(mDb, key.data(), int(key.size())); }

int Db::exec(const std::string& sql) { return sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr); }

// A query without rows and a NULL value both give an empty text, unlike an error.
std::string Db::text(const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(mDb, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return "error " + std::to_string(rc);
    std::string out;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(stmt, 0);
        out = t ? reinterpret_cast<const char*>(t) : "";
    } else if (rc != SQLITE_DONE) {
        out = "error " + std::to_string(rc);
    }
    sqlite3_finalize(stmt);
    return out;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool contains(const uint8_t* data, size_t size, const std::string& needle)
{
    if (!data || needle.empty() || size < needle.size())
        return false;
    return std::search(data, data + size, needle.begin(), needle.end()) != data + size;
}

std::string fillTable(Db& db, int rows, const std::string& marker)
{
    db.exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)");
    db.exec("BEGIN");
    // Values look like "row-0-" followed by 80 random hex digits, so two runs differ and the
    // returned digest is needed to recognise the content.
    for (int i = 0; i < rows; ++i)
        db.exec("INSERT INTO t(v) VALUES('" + marker + "-" + std::to_string(i) + "-' || hex(randomblob(40)))");
    db.exec("COMMIT");
    return digest(db);
}

std::string digest(Db& db)
{
    const std::string count = db.text("SELECT count(*) FROM t");
    if (count.rfind("error", 0) == 0)
        return count;
    // The inner ORDER BY feeds the rows in id order, so equal content gives an equal digest.
    // std::hash may differ between programs, so compare digests within one run.
    const std::string all = db.text("SELECT group_concat(id || '=' || v, ',') FROM (SELECT id, v FROM t ORDER BY id)");
    if (all.rfind("error", 0) == 0)
        return all;
    return count + " rows, hash " + std::to_string(std::hash<std::string>{}(all));
}

std::string makeDatabase(const std::string& file, const std::string& key, const std::string& journalMode,
                         int pageSize, int rows)
{
    Db db(file);
    if (!key.empty())
        db.key(key);
    db.exec("PRAGMA page_size=" + std::to_string(pageSize));
    db.exec("PRAGMA journal_mode=" + journalMode);
    return fillTable(db, rows, "SECRET");
}

// The default open flags create a missing file, which then has no table t and yields an error text
// instead of a digest.
std::string digestWith(const std::string& file, const std::string& key)
{
    Db db(file);
    if (!key.empty())
        db.key(key);
    return digest(db);
}

} // namespace codectest
