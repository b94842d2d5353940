// The writer of the library crash test: one library sync as the program runs
// it (a newer version recorded, then the delivered content imported) on the
// library of $XDG_DATA_HOME. Beneath the engine lies a file layer that counts
// every operation that changes a file (write, truncate, sync, delete) once
// the sync has begun, and that kills the process with SIGKILL right before
// the n-th of them.
//
//   library_crash_child <resources> <delivery.json> <version> <n> [record|content|logsyncfails|arriving|check]
//
// n = 0 kills nowhere; the child then prints "done <operations>". An n past
// the last operation kills it right after the sync has returned. With
// "record" the sync ends after the newer version's record, and the child is
// killed right after it (whether or not the record was made), unless an
// n-th operation came first; before that kill it prints
// "record <operations> made|refused". With "content" no version is recorded:
// the import alone must leave the content owed until it is stored. After
// "done" the child names the change at which the write-ahead log was first
// synced after frames were written to it ("done <operations> <log sync>", 0
// when it never was). With
// "logsyncfails" every sync of the log after frames were written to it
// fails, as a disk that cannot take them would; the child, recording nothing, then
// prints "refused <operations> <times "New Database contents saved" was logged>".
// With "arriving" no version is recorded either, and the content's answer
// arrives in runs that the library's readers read while the rest is still
// to come: the import's writer, readied for it, writes the runs read so far
// before the delivery is handed over, as a sync of the window writes them.
// With "check" the child instead starts as the program starts on a library
// whose log an earlier run left: its first load checks the library and
// copies that log into the file, while a favourite mark clicked at once
// waits for the copy; it prints "done <operations> <the operations when the
// mark had been stored>".
#include "LibraryTestConfig.h"
#include "ProgramRuns.h"

#include "core/AppProperties.h"
#include "core/LogWindow.h"
#include "core/ResourcePaths.h"
#include "library/InternalSQLiteLibrary.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryImport.h"
#include "platform/JsonNode.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

sqlite3_vfs* g_under = nullptr;
sqlite3_vfs g_vfs;
bool g_armed = false;
std::atomic<long> g_count{0}; // the import's writer and the log's copy both count
long g_killAt = 0;
// The first sync of the log after frames were written to it (a new log's
// header is synced on its own before any frame).
std::atomic<bool> g_framesWritten{false};
std::atomic<long> g_firstLogSync{0};
bool g_logSyncFails = false;

void changing()
{
    if (!g_armed)
        return;
    if (++g_count == g_killAt)
        ::raise(SIGKILL);
}

struct CountingFile {
    sqlite3_file base;
    sqlite3_file* real; // follows this struct in the same allocation
    bool log;           // the write-ahead log
};

sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<CountingFile*>(f)->real;
}

int xClose(sqlite3_file* f)
{
    return real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
}
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    if (reinterpret_cast<CountingFile*>(f)->log && g_armed && o >= 32)
        g_framesWritten = true;
    changing();
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    changing();
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags)
{
    const bool log = reinterpret_cast<CountingFile*>(f)->log && g_armed && g_framesWritten;
    if (log) {
        long none = 0;
        g_firstLogSync.compare_exchange_strong(none, g_count + 1);
    }
    changing();
    if (log && g_logSyncFails)
        return SQLITE_IOERR_FSYNC;
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xLock(real(f), l);
}
int xUnlock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xUnlock(real(f), l);
}
int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// The write-ahead log's index in shared memory is passed through: it is
// rebuilt from the log after a kill, so its changes are not counted.
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}

// Version 2: shared memory for the log, no memory mapping, so every change
// to a file goes through xWrite.
const sqlite3_io_methods kMethods = {2,         xClose,       xRead,           xWrite,      xTruncate,
                                     xSync,     xFileSize,    xLock,           xUnlock,     xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap,  nullptr,         nullptr};

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* file = reinterpret_cast<CountingFile*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = g_under->xOpen(g_under, name, file->real, flags, outFlags);
    file->base.pMethods = rc == SQLITE_OK ? &kMethods : nullptr;
    return rc;
}
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    changing();
    return g_under->xDelete(g_under, name, syncDir);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_under->xAccess(g_under, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_under->xFullPathname(g_under, name, n, out);
}
int vfsRandomness(sqlite3_vfs*, int n, char* out)
{
    return g_under->xRandomness(g_under, n, out);
}
int vfsSleep(sqlite3_vfs*, int us)
{
    return g_under->xSleep(g_under, us);
}
int vfsCurrentTime(sqlite3_vfs*, double* out)
{
    return g_under->xCurrentTime(g_under, out);
}
int vfsGetLastError(sqlite3_vfs*, int n, char* out)
{
    return g_under->xGetLastError ? g_under->xGetLastError(g_under, n, out) : 0;
}

void registerCountingVfs()
{
    g_under = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 1;
    g_vfs.szOsFile = int(sizeof(CountingFile)) + g_under->szOsFile;
    g_vfs.mxPathname = g_under->mxPathname;
    g_vfs.zName = "crash-count";
    g_vfs.xOpen = vfsOpen;
    g_vfs.xDelete = vfsDelete;
    g_vfs.xAccess = vfsAccess;
    g_vfs.xFullPathname = vfsFullPathname;
    g_vfs.xRandomness = vfsRandomness;
    g_vfs.xSleep = vfsSleep;
    g_vfs.xCurrentTime = vfsCurrentTime;
    g_vfs.xGetLastError = vfsGetLastError;
    sqlite3_vfs_register(&g_vfs, 1); // the codec's layer goes on top of it
}

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "library_crash_child: %s\n", what.toUtf8().constData());
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc == 6 ? argv[5] : "";
    const bool recordOnly = std::strcmp(mode, "record") == 0;
    g_logSyncFails = std::strcmp(mode, "logsyncfails") == 0;
    const bool contentOnly = std::strcmp(mode, "content") == 0 || g_logSyncFails;
    const bool checkOnly = std::strcmp(mode, "check") == 0;
    const bool arriving = std::strcmp(mode, "arriving") == 0;
    if ((argc != 5 && argc != 6) || (argc == 6 && !recordOnly && !contentOnly && !checkOnly && !arriving))
        fail(QStringLiteral("usage: library_crash_child <resources> <delivery.json> <version> <n> "
                            "[record|content|logsyncfails|arriving|check]"));
    g_killAt = std::atol(argv[4]);
    registerCountingVfs();
    InternalSQLiteLibrary::Use();
    ResourcePaths::SetRoot(QString::fromLocal8Bit(argv[1]));
    std::atomic<int> saved{0}; // "New Database contents saved"
    LogWindow::SetCapture([&saved](const QVLog& line) {
        saved += line.TextValue == QLatin1String("New Database contents saved");
    });

    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no delivery"));
    const QJsonObject data = QJsonDocument::fromJson(file.readAll()).object();

    LibraryHost host;
    host.DatabaseKey = [] { return QByteArray::fromBase64(libtestconfig::kDatabaseKeyBase64); };
    host.ContentKey = [] {
        return LibraryImport::ContentKey{QByteArray(libtestconfig::kCrashContentKey),
                                         QByteArray(libtestconfig::kCrashContentIV)};
    };
    host.HandleException = [](const std::exception& e, const QString& where) {
        fail(where + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    };
    LibraryDatabase lib(host);
    if (!lib.InitDB())
        fail(QStringLiteral("the library did not open"));

    if (checkOnly) {
        // As the window opens: the library read ahead, then asked for.
        g_armed = true;
        bool loaded = false;
        long storedAt = 0;
        std::optional<Result<void>> stored;
        QObject::connect(&lib, &LibraryDatabase::LibraryLoaded, [&loaded] { loaded = true; });
        lib.ReadAhead();
        lib.LoadDBDataInBackground();
        const qint64 index = lib.SQLDB()->SQLSelect(QStringLiteral("Select min(DBIndex) from Programs where "
                                                                   "isFavorite is not True"))
                                 .toLongLong();
        lib.SetFavourite(index, true, [&](const Result<void>& r) {
            stored = r;
            storedAt = g_count;
        });
        while (!stored || !loaded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!*stored)
            fail(stored->error().message);
        if (g_killAt > 0 && g_killAt > g_count)
            ::raise(SIGKILL);
        g_armed = false;
        std::printf("done %ld %ld\n", g_count.load(), storedAt);
        return 0;
    }

    LibraryVersionRecord record;
    record.description = QStringLiteral("Crash test");
    record.isLive = true;
    record.version = std::atoll(argv[3]);
    g_armed = true;
    const Result<void> recorded = contentOnly || arriving ? Result<void>() : lib.RecordVersion(record);
    if (recordOnly) {
        std::printf("record %ld %s\n", g_count.load(), recorded ? "made" : "refused");
        std::fflush(stdout);
        ::raise(SIGKILL);
    }
    if (!recorded)
        fail(recorded.error().message);
    // As the program stores it: read and written on a worker of the library.
    std::optional<LibraryDatabase::ImportResult> imported;
    const auto done = [&](const LibraryDatabase::ImportResult& r) { imported = r; };
    if (arriving) {
        // Runs of 50 programs, read as the answer's parse reads them; the
        // answer announces about as many bytes as that many of the
        // service's programs take.
        constexpr qsizetype kRun = 50;
        auto arrived = std::make_shared<LibraryImport::Arrived>();
        const std::vector<JsonRunReader> readers = LibraryImport::RunReaders(host.ContentKey(), 1, arrived);
        const QJsonArray programs = data.value(QStringLiteral("program")).toArray();
        JsonRuns runs = libtest::ProgramRuns(programs, kRun);
        QJsonObject rest = data;
        rest.insert(QStringLiteral("program"), QJsonArray());
        std::shared_ptr<void> readied = lib.ReadyImportWriter(programs.size() * 8000, arrived);
        if (!readied)
            fail(QStringLiteral("no writer was readied"));
        const std::atomic<bool> goOn{false};
        for (qsizetype i = 0; i < runs.size(); ++i) {
            runs[i].read = readers.front()(runs[i], i * kRun, goOn);
            runs[i].text = QByteArray();
            if (i == runs.size() / 2) {
                // The writer has taken the write lock for what came so far.
                QElapsedTimer waited;
                waited.start();
                while (lib.WritableNow()) {
                    if (waited.hasExpired(20000))
                        fail(QStringLiteral("nothing was written early"));
                    QThread::yieldCurrentThread();
                }
            }
        }
        lib.ImportContentInBackground(JsonNode(rest, {QStringLiteral("program")}, {runs}), false, done);
        readied.reset();
    } else {
        lib.ImportContentInBackground(data, false, done);
    }
    while (!imported)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (g_logSyncFails && !*imported) {
        g_armed = false;
        std::printf("refused %ld %d\n", g_count.load(), saved.load());
        return 0;
    }
    if (!*imported)
        fail(imported->error().message);
    if (g_killAt > 0 && g_killAt > g_count)
        ::raise(SIGKILL);
    g_armed = false;
    std::printf("done %ld %ld\n", g_count.load(), g_firstLogSync.load());
    return 0;
}
