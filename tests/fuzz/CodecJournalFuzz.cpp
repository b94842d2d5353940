// The page codec opening a damaged library file with a hot rollback journal
// beside it: the engine rolls the journal back through the codec, then reads
// the schema and the rows. Any outcome but a crash or a hang is fine.
#include "FuzzSupport.h"

#include "VorelSQLite.h"

#include <QDir>
#include <QFile>

namespace {

// The key the seeds were written under (AES-256 by its prefix).
constexpr char kKey[] = "ygi423:fuzz library key";

int countRow(void* rows, int, char**, char**)
{
    ++*static_cast<int*>(rows);
    return 0;
}

// Stops a statement that runs away on a damaged file.
int stopLongRuns(void* steps)
{
    return ++*static_cast<int*>(steps) > 20000 ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    VorelSQLite_Register(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const quint32 length = in.u32() % (1u << 20);
    const QByteArray file = in.bytes(length);
    const QByteArray journal = in.rest();

    const QString path = QDir(fuzz::scratchFolder()).filePath("library.sqlite");
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + suffix);
    FUZZ_REQUIRE(fuzz::writeFile(path, file));
    if (!journal.isEmpty())
        FUZZ_REQUIRE(fuzz::writeFile(path + "-journal", journal));

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, VORELSQLITE_VFS_NAME) == SQLITE_OK
        && sqlite3_key(db, kKey, -1) == SQLITE_OK) {
        int steps = 0;
        sqlite3_progress_handler(db, 100, stopLongRuns, &steps);
        for (const char* sql : {"SELECT count(*) FROM sqlite_master", "PRAGMA quick_check",
                                "SELECT * FROM Programs LIMIT 50", "SELECT * FROM Categories LIMIT 50"}) {
            int rows = 0;
            steps = 0;
            sqlite3_exec(db, sql, countRow, &rows, nullptr);
        }
    }
    sqlite3_close_v2(db);
    return 0;
}
