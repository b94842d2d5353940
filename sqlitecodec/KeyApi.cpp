// The key and re-key entry points, the key pragmas and URI parameters, and
// the registration call.
#include "sqlitecodec/CodecVfs.h"
#include "VorelSQLite.h"

#include <cctype>
#include <cstring>
#include <string>

namespace vorelsqlite {

namespace {

class DbMutex {
public:
    explicit DbMutex(sqlite3* db) : mMutex(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mMutex); }
    ~DbMutex() { sqlite3_mutex_leave(mMutex); }
    DbMutex(const DbMutex&) = delete;
    DbMutex& operator=(const DbMutex&) = delete;

private:
    sqlite3_mutex* mMutex;
};

// Bytes from the leading hex digits of a value: at most 80 digits, a last
// unpaired digit dropped.
std::string decodeHex(const char* value)
{
    int digits = 0;
    while (digits < 80 && std::isxdigit(static_cast<unsigned char>(value[digits])))
        ++digits;
    auto nibble = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    };
    std::string bytes;
    for (int i = 0; i + 1 < digits; i += 2)
        bytes.push_back(char(nibble(value[i]) << 4 | nibble(value[i + 1])));
    return bytes;
}

bool sameKey(const KeyState& a, const KeyState& b)
{
    if (a.noKey() || b.noKey())
        return a.noKey() == b.noKey();
    return a.algorithm() == b.algorithm() && a.storedKeyLength() == b.storedKeyLength() &&
           a.prefixLength() == b.prefixLength() &&
           std::memcmp(a.keyText(), b.keyText(), size_t(a.prefixLength() + a.keySize())) == 0;
}

// Resolves a schema to its main file. SQLITE_ERROR when no schema has the
// name; *file stays null for a schema not opened through our file system.
int findMainFile(sqlite3* db, const char* schema, MainFile** file)
{
    sqlite3_file* f = nullptr;
    *file = nullptr;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK)
        return SQLITE_ERROR;
    *file = mainFileOf(f);
    return SQLITE_OK;
}

// A schema that is not ours: in-memory and temporary databases stay in clear;
// keying a file of another file system would silently leave it in clear.
int foreignSchema(sqlite3* db, const char* schema, const void* key, int length)
{
    const char* path = sqlite3_db_filename(db, schema);
    if (!path || !*path || !key || length == 0)
        return SQLITE_OK;
    return SQLITE_MISUSE;
}

// Installs a key on a main file: a new codec with equal read and write keys.
// A still empty file gets the reserve the algorithm wants; the engine's page
// cache is dropped so nothing read under the old key survives.
int installKey(sqlite3* db, const char* schema, MainFile* file, const void* key, int length)
{
    std::shared_ptr<KeyState> state = KeyState::load(key, length);
    if (!state)
        return SQLITE_NOMEM;
    file->setKeys(state, state);
    if (file->isEmpty()) {
        const int wanted = state->nonceSize();
        if (db) {
            int reserve = wanted;
            sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
            reserve = -1;
            sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
            file->setExpectedReserve(reserve);
            file->setPendingReserve(-1);
        } else {
            file->setPendingReserve(wanted);
        }
    }
    if (db)
        sqlite3_file_control(db, schema, SQLITE_FCNTL_RESET_CACHE, nullptr);
    return SQLITE_OK;
}

// Runs one statement to its end; its result code (SQLITE_OK when done).
// With `text`, the first column of the first row is kept there.
int runSql(sqlite3* db, const std::string& sql, std::string* text = nullptr)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    bool first = true;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (first && text) {
            const unsigned char* t = sqlite3_column_text(stmt, 0);
            *text = t ? reinterpret_cast<const char*>(t) : "";
        }
        first = false;
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string qualified(const std::string& schema, const char* rest)
{
    char* q = sqlite3_mprintf("PRAGMA \"%w\".%s", schema.c_str(), rest);
    std::string s = q ? q : "";
    sqlite3_free(q);
    return s;
}

void raiseError(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_result_error(ctx, reinterpret_cast<const char*>(sqlite3_value_text(argv[1])), -1);
    sqlite3_result_error_code(ctx, sqlite3_value_int(argv[0]));
}

// Leaves `rc` and `message` as the connection's error, the way a failed
// statement would.
void recordError(sqlite3* db, int rc, const char* message)
{
    static const char kSql[] = "SELECT vorel_codec_error(?1, ?2)";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_create_function_v2(db, "vorel_codec_error", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, raiseError,
                                   nullptr, nullptr, nullptr);
        if (sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr) != SQLITE_OK)
            return;
    }
    sqlite3_bind_int(stmt, 1, rc);
    sqlite3_bind_text(stmt, 2, message, -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}

// One re-key: the whole database is copied into a private snapshot and copied
// back in one journaled transaction, reading under the old key and writing
// under the new one.
class Rekey {
public:
    Rekey(sqlite3* db, const char* schema, const void* key, int length)
        : mDb(db), mSchemaArg(schema), mSchema(schema ? schema : "main"), mKey(key), mLength(length)
    {
    }
    ~Rekey() { restore(); }

    int run();
    // Gives the connection back as it was (journal and locking mode).
    void restore();
    const char* message() const { return mMessage.empty() ? sqlite3_errstr(mRc) : mMessage.c_str(); }

private:
    int fail(int rc, const char* message = nullptr)
    {
        mRc = rc;
        if (message)
            mMessage = message;
        return rc;
    }
    int rewrite(const std::shared_ptr<KeyState>& newKey);
    int enterRollbackJournal();
    int lockExclusive();
    bool interrupted();
    int copy(sqlite3* dest, const char* destName, sqlite3* src, const char* srcName, bool intoDatabase);
    // Pages per backup step: the rewrite notices an interrupt at every page.
    static constexpr int kSnapshotStep = 64;
    static constexpr int kRewriteStep = 1;
    void settleAfterFailure(const std::shared_ptr<KeyState>& oldKey, const std::shared_ptr<KeyState>& newKey);

    sqlite3* mDb;
    const char* mSchemaArg;
    std::string mSchema;
    const void* mKey;
    int mLength;
    MainFile* mFile = nullptr;
    int mRc = SQLITE_OK;
    std::string mMessage;
    std::string mJournalMode;
    bool mLockingChanged = false;
    sqlite3_stmt* mWatch = nullptr;
    sqlite3* mSnapshot = nullptr;
};

int Rekey::run()
{
    // Reading the page count loads page 1 and tells whether the key in force
    // fits the file at all.
    const int countRc = runSql(mDb, qualified(mSchema, "page_count"));

    DbMutex lock(mDb);
    if (findMainFile(mDb, mSchemaArg, &mFile) != SQLITE_OK)
        return fail(SQLITE_ERROR, "no such database");
    if (!mFile)
        return fail(foreignSchema(mDb, mSchemaArg, mKey, mLength));
    if (sqlite3_db_readonly(mDb, mSchema.c_str()) == 1)
        return fail(SQLITE_READONLY);
    // Inside a caller's transaction the new key could outlive a rollback.
    if (!sqlite3_get_autocommit(mDb))
        return fail(SQLITE_LOCKED, "cannot change the key inside a transaction");
    // A file that does not decipher under the key in force cannot be
    // rewritten without destroying it.
    if (countRc != SQLITE_OK)
        return fail(countRc);

    std::shared_ptr<KeyState> newKey = KeyState::load(mKey, mLength);
    if (!newKey)
        return fail(SQLITE_NOMEM);
    if (!mFile->hasCodec() && installKey(mDb, mSchemaArg, mFile, "", 0) != SQLITE_OK)
        return fail(SQLITE_NOMEM);
    if (mFile->isEmpty()) {
        mFile->setKeys(newKey, newKey);
        return SQLITE_OK;
    }
    return rewrite(newKey);
}

int Rekey::rewrite(const std::shared_ptr<KeyState>& newKey)
{
    int rc = enterRollbackJournal();
    if (rc == SQLITE_OK)
        rc = lockExclusive();
    if (rc != SQLITE_OK)
        return fail(rc);

    // A statement kept running on the connection notices sqlite3_interrupt().
    rc = sqlite3_prepare_v2(mDb, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
                            -1, &mWatch, nullptr);
    if (rc != SQLITE_OK || sqlite3_step(mWatch) != SQLITE_ROW)
        return fail(rc == SQLITE_OK ? SQLITE_ERROR : rc);

    rc = sqlite3_open_v2("", &mSnapshot, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, codecVfs()->zName);
    if (rc == SQLITE_OK)
        rc = runSql(mSnapshot, "PRAGMA journal_mode=OFF");
    if (rc == SQLITE_OK)
        rc = runSql(mSnapshot, "PRAGMA synchronous=OFF");
    if (rc == SQLITE_OK)
        rc = copy(mSnapshot, "main", mDb, mSchema.c_str(), false);
    if (rc != SQLITE_OK)
        return fail(rc);

    sqlite3_int64 size = 0;
    mFile->real()->pMethods->xFileSize(mFile->real(), &size);
    const std::shared_ptr<KeyState> oldKey = mFile->readKey();
    mFile->beginRekey(newKey, uint32_t(size / std::max(mFile->pageSize(), kMinPageSize)));
    rc = copy(mDb, mSchema.c_str(), mSnapshot, "main", true);
    if (rc == SQLITE_OK) {
        mFile->commitRekey();
        return SQLITE_OK;
    }
    fail(rc);
    settleAfterFailure(oldKey, newKey);
    return rc;
}

// The rewrite always runs with a rollback journal: a log's frames and a
// journal kept in memory or not at all could not bring the old content back
// after a crash.
int Rekey::enterRollbackJournal()
{
    std::string mode;
    int rc = runSql(mDb, qualified(mSchema, "journal_mode"), &mode);
    if (rc != SQLITE_OK)
        return rc;
    if (mode != "wal" && mode != "memory" && mode != "off")
        return SQLITE_OK;
    std::string now;
    rc = runSql(mDb, qualified(mSchema, "journal_mode=DELETE"), &now);
    if (rc != SQLITE_OK)
        return rc;
    if (now != "delete")
        return SQLITE_BUSY;
    mJournalMode = mode;
    return SQLITE_OK;
}

// Exclusive locking mode plus one exclusive transaction: the lock stays held
// from the snapshot to the end of the rewrite, so no other connection changes
// the file in between.
int Rekey::lockExclusive()
{
    std::string mode;
    int rc = runSql(mDb, qualified(mSchema, "locking_mode"), &mode);
    if (rc != SQLITE_OK)
        return rc;
    if (mode != "exclusive") {
        if ((rc = runSql(mDb, qualified(mSchema, "locking_mode=EXCLUSIVE"))) != SQLITE_OK)
            return rc;
        mLockingChanged = true;
    }
    rc = runSql(mDb, "BEGIN EXCLUSIVE");
    if (rc != SQLITE_OK)
        return rc;
    return runSql(mDb, "COMMIT");
}

bool Rekey::interrupted() { return sqlite3_step(mWatch) == SQLITE_INTERRUPT; }

int Rekey::copy(sqlite3* dest, const char* destName, sqlite3* src, const char* srcName, bool intoDatabase)
{
    sqlite3_backup* backup = sqlite3_backup_init(dest, destName, src, srcName);
    if (!backup)
        return sqlite3_errcode(dest);
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(backup, intoDatabase ? kRewriteStep : kSnapshotStep);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_OK)
            break;
        if (interrupted()) {
            rc = SQLITE_INTERRUPT;
            break;
        }
    }
    // The old key must be back before the engine plays the journal back.
    if (rc != SQLITE_DONE && intoDatabase)
        mFile->abortRekey();
    const int finish = sqlite3_backup_finish(backup);
    return rc == SQLITE_DONE ? finish : rc;
}

// After a failed rewrite the engine rolls the file back under the old key;
// should the commit have gone through after all, the file is under the new
// key. Either way the codec ends up holding the key the file is written in.
void Rekey::settleAfterFailure(const std::shared_ptr<KeyState>& oldKey, const std::shared_ptr<KeyState>& newKey)
{
    const std::string probe = qualified(mSchema, "schema_version");
    if (runSql(mDb, probe) != SQLITE_NOTADB)
        return;
    // Page 1 as read under the old key must not stay in the cache.
    mFile->setKeys(newKey, newKey);
    sqlite3_file_control(mDb, mSchemaArg, SQLITE_FCNTL_RESET_CACHE, nullptr);
    if (runSql(mDb, probe) == SQLITE_OK)
        return;
    mFile->setKeys(oldKey, oldKey);
    sqlite3_file_control(mDb, mSchemaArg, SQLITE_FCNTL_RESET_CACHE, nullptr);
}

void Rekey::restore()
{
    if (mWatch) {
        sqlite3_finalize(mWatch);
        mWatch = nullptr;
    }
    if (mSnapshot) {
        sqlite3_close(mSnapshot);
        mSnapshot = nullptr;
    }
    if (mLockingChanged) {
        runSql(mDb, qualified(mSchema, "locking_mode=NORMAL"));
        runSql(mDb, qualified(mSchema, "schema_version")); // lets the lock go
        mLockingChanged = false;
    }
    if (!mJournalMode.empty()) {
        runSql(mDb, qualified(mSchema, ("journal_mode=" + mJournalMode).c_str()));
        mJournalMode.clear();
    }
}

int rekey(sqlite3* db, const char* schema, const void* key, int length)
{
    Rekey job(db, schema, key, length);
    const int rc = job.run();
    job.restore();
    if (rc != SQLITE_OK)
        recordError(db, rc, job.message());
    return rc;
}

void connectionOpened(sqlite3* db)
{
    MainFile* file = nullptr;
    if (findMainFile(db, "main", &file) != SQLITE_OK || !file)
        return;
    file->setDb(db);
    int reserve = file->pendingReserve();
    if (reserve >= 0 && file->isEmpty()) {
        sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        reserve = -1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        file->setExpectedReserve(reserve);
    }
    file->setPendingReserve(-1);
}

int autoExtension(sqlite3* db, char**, const sqlite3_api_routines*)
{
    try {
        connectionOpened(db);
    } catch (...) {
    }
    return SQLITE_OK;
}

template <typename F>
int guarded(F&& body)
{
    try {
        return body();
    } catch (...) {
        return SQLITE_NOMEM;
    }
}

} // namespace

int applyUriKey(MainFile* file, const char* name)
{
    const char* hex = sqlite3_uri_parameter(name, "hexkey");
    if (hex && *hex) {
        const std::string bytes = decodeHex(hex);
        return installKey(nullptr, nullptr, file, bytes.data(), int(bytes.size()));
    }
    if (const char* key = sqlite3_uri_parameter(name, "key"))
        return installKey(nullptr, nullptr, file, key, int(std::strlen(key)));
    if (const char* text = sqlite3_uri_parameter(name, "textkey"))
        return installKey(nullptr, nullptr, file, text, -1);
    return SQLITE_OK;
}

int handleKeyPragma(MainFile* file, char** args)
{
    const char* name = args[1];
    const char* value = args[2];
    if (!name || !value)
        return SQLITE_NOTFOUND;
    // A keyed database keeps its page size: a new one would only take effect
    // in a rebuild, which the page format cannot follow.
    if (sqlite3_stricmp(name, "page_size") == 0)
        return !file->writeKey()->noKey() && !file->isEmpty() ? SQLITE_OK : SQLITE_NOTFOUND;

    auto is = [name](const char* pragma) { return sqlite3_stricmp(name, pragma) == 0; };
    const bool rekeying = is("rekey") || is("hexrekey") || is("textrekey");
    if (!rekeying && !is("key") && !is("hexkey") && !is("textkey"))
        return SQLITE_NOTFOUND;
    const bool hex = is("hexkey") || is("hexrekey");
    const bool text = is("textkey") || is("textrekey");

    const std::string bytes = hex ? decodeHex(value) : std::string(value);
    const int length = text ? -1 : int(bytes.size());
    sqlite3* db = file->db();
    int rc = SQLITE_OK;
    if (!rekeying) {
        rc = db ? sqlite3_key_v2(db, "main", bytes.data(), length)
                : installKey(nullptr, nullptr, file, bytes.data(), length);
    } else if (!db) {
        args[0] = sqlite3_mprintf("a re-key by pragma needs the main database; use sqlite3_rekey_v2()");
        return SQLITE_ERROR;
    } else {
        // The rewrite resets the connection's schema, which makes the engine
        // prepare this pragma again: the second time the key is already in
        // place and nothing is rewritten.
        std::shared_ptr<KeyState> wanted = KeyState::load(bytes.data(), length);
        if (!wanted)
            return SQLITE_NOMEM;
        const bool done = sameKey(*wanted, *file->readKey()) && sameKey(*wanted, *file->writeKey()) &&
                          file->hasCodec();
        rc = done ? SQLITE_OK : sqlite3_rekey_v2(db, "main", bytes.data(), length);
    }
    if (rc != SQLITE_OK) {
        args[0] = sqlite3_mprintf("%s", sqlite3_errstr(rc));
        return rc;
    }
    if (length != 0)
        args[0] = sqlite3_mprintf("ok");
    return SQLITE_OK;
}

} // namespace vorelsqlite

using namespace vorelsqlite;

extern "C" {

VORELSQLITE_API int VorelSQLite_Register(int makeDefault)
{
    return guarded([&] {
        int rc = registerCodecVfs(makeDefault);
        if (rc == SQLITE_OK)
            rc = sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(autoExtension));
        return rc;
    });
}

VORELSQLITE_API int sqlite3_key_v2(sqlite3* db, const char* schema, const void* key, int length)
{
    if (!db)
        return SQLITE_MISUSE;
    return guarded([&] {
        DbMutex lock(db);
        MainFile* file = nullptr;
        if (findMainFile(db, schema, &file) != SQLITE_OK)
            return SQLITE_ERROR;
        if (!file)
            return foreignSchema(db, schema, key, length);
        return installKey(db, schema, file, key, length);
    });
}

VORELSQLITE_API int sqlite3_key(sqlite3* db, const void* key, int length)
{
    return sqlite3_key_v2(db, nullptr, key, length);
}

VORELSQLITE_API int sqlite3_rekey_v2(sqlite3* db, const char* schema, const void* key, int length)
{
    if (!db)
        return SQLITE_MISUSE;
    return guarded([&] { return rekey(db, schema, key, length); });
}

VORELSQLITE_API int sqlite3_rekey(sqlite3* db, const void* key, int length)
{
    return sqlite3_rekey_v2(db, nullptr, key, length);
}

} // extern "C"
