#pragma once
// Support for the VorelSQLite tests: a spy file system registered beneath the
// codec's, so a test sees (and can fail, or crash at) every operation that
// reaches the disk, and a small connection wrapper.
#include "TempDataDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace codectest {

// Registers the spy as the default file system and VorelSQLite over it, as
// the default (once per process).
void setUpFileSystems();

struct DiskOp {
    enum Kind { Read, Write, Sync, Truncate, Delete };
    Kind kind;
    int openFlags;        // SQLITE_OPEN_MAIN_DB, ..._MAIN_JOURNAL, ..._WAL, ...
    std::string path;     // empty for anonymous temporary files
    const uint8_t* data;  // Write only (Read: null, the operation has not happened yet)
    int amount;
    sqlite3_int64 offset;
};

// Called before each operation reaches the disk; a result other than
// SQLITE_OK fails the operation with that code. Reads are reported only to
// hooks installed with `withReads`.
using DiskHook = std::function<int(const DiskOp&)>;

class ScopedDiskHook {
public:
    explicit ScopedDiskHook(DiskHook hook, bool withReads = false);
    ~ScopedDiskHook();
    ScopedDiskHook(const ScopedDiskHook&) = delete;
    ScopedDiskHook& operator=(const ScopedDiskHook&) = delete;
};

// One connection; closes itself.
class Db {
public:
    explicit Db(const std::string& path, const char* vfs = "vorel",
                int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* handle() const { return mDb; }
    int openResult() const { return mOpenRc; }
    int key(const std::string& key) { return sqlite3Key(key, int(key.size())); }
    int sqlite3Key(const std::string& key, int length);
    int rekey(const std::string& key);
    // Runs SQL (several statements allowed); the engine's result code.
    int exec(const std::string& sql);
    // First column of the first row, or "error <code>".
    std::string text(const std::string& sql);
    void close();

private:
    sqlite3* mDb = nullptr;
    int mOpenRc = SQLITE_OK;
};

std::vector<uint8_t> readFile(const std::string& path);
bool fileExists(const std::string& path);
bool contains(const uint8_t* data, size_t size, const std::string& needle);

// Fills table t(id INTEGER PRIMARY KEY, v TEXT) with `rows` rows whose texts
// carry `marker`, and returns the content digest.
std::string fillTable(Db& db, int rows, const std::string& marker = "row");
// A digest of t's content ("error <code>" when it cannot be read).
std::string digest(Db& db);
// Creates a file with `rows` rows under `key` ("" leaves it without codec) in
// `journalMode`; returns its digest.
std::string makeDatabase(const std::string& file, const std::string& key, const std::string& journalMode,
                         int pageSize = 4096, int rows = 300);
// Opens the file with `key` ("" for none) and returns the digest of t.
std::string digestWith(const std::string& file, const std::string& key);

// Fixture: file systems registered, a private folder for the files.
class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { setUpFileSystems(); }
    std::string path(const std::string& name) const
    {
        return mDir.filePath(QString::fromStdString(name)).toStdString();
    }

private:
    vtest::TempDataDir mDir;
};

} // namespace codectest
