#include "library/LibraryDatabase.h"

#include "library/FrequencyCipher.h"
#include "platform/SecureText.h"
#include "library/InternalSQLiteLibrary.h"
#include "library/LibraryLoader.h"
#include "library/LibraryRecords.h"
#include "library/LibraryResult.h"
#include "platform/FreedMemory.h"
#include "platform/RunShares.h"
#include "core/LogWindow.h"
#include "library/LibrarySchema.h"
#include "library/PageMemoryAhead.h"

#include "core/AppProperties.h"
#include "core/DataFiles.h"
#include "core/DazurevoSettings.h"
#include "core/LocalizedStrings.h"
#include "core/ResourcePaths.h"
#include "base/ThreadHandOver.h"
#include "core/UserNotice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The page cache of every connection to the library, in pages.
const QString kCacheSize = QStringLiteral("PRAGMA cache_size = 20000");
// A connection's commits leave the write-ahead log as it is: a worker copies
// it into the file (a large log copied by the window's connection would
// hold the window).
const QString kNoCopyAfterCommit = QStringLiteral("PRAGMA wal_autocheckpoint = 0");
// In the log's mode the import's commits do not wait for the disk: a commit
// is whole in the system's cache at once (a killed process loses none of
// it), and the import syncs the log itself before its content counts as
// delivered, so that only a power loss before that sync can take the last
// commits back, with the content still owed.
const QString kCommitWithoutSync = QStringLiteral("PRAGMA synchronous = NORMAL");
// The import's pages spill to the log once they fill its cache of 16 MiB,
// or, held, not before a gibibyte.
const QString kSpillAtCacheSize = QStringLiteral("PRAGMA cache_spill = -16384");
const QString kSpillHeld = QStringLiteral("PRAGMA cache_spill = -1048576");
// A delivery whose changed pages come to at most this many bytes keeps them
// all until the commit: a page spilled to the log is written, deciphered
// and written again as the writing goes on, and read back through the codec
// at the commit. A larger one (the cap's answer) spills at the small cache,
// which keeps its import's memory within twice the answer; none keeps more
// than this many bytes of pages, a wrong guess included.
constexpr qint64 kKeptUntilTheCommit = 128 << 20;
const QString kSpillKept = QStringLiteral("PRAGMA cache_spill = -%1").arg(kKeptUntilTheCommit >> 10);
const QString kWriterCache = QStringLiteral("PRAGMA cache_size = -16384");
// A read of the whole table takes each page once: a small cache does for it.
const QString kScanCache = QStringLiteral("PRAGMA cache_size = -2048");
const QString kWriterCacheKept = QStringLiteral("PRAGMA cache_size = -%1").arg(kKeptUntilTheCommit >> 10);
// The pages the programs written so far changed tell what the whole
// delivery will change, guessed anew every so many programs: a sixteenth of
// the delivery, at most this many.
constexpr qsizetype kWrittenBetweenGuesses = 1000;
// The pages an import holds in memory before the content's mark is on disk.
constexpr qint64 kHeldBeforeTheMark = 32 << 20;
// A delivery's programs are written while its answer arrives. A first sync
// (an answer that brings at least this many times the rows the library
// holds: the rule by which the import makes the name indexes after the rows)
// is, when it announces at least this many programs; an update is, and is
// looked up ahead of its writer when it announces that many. The programs
// are counted at this many bytes each, more than a program of the service
// takes (one of 360 frequencies about 4.6 kB): an answer that passes on its
// length passes on its count.
constexpr qint64 kAnswerBytesPerProgram = 8000;
constexpr qsizetype kFewestWrittenEarly = 256;
constexpr qint64 kTimesTheRowsHeld = 4;

// Both live for the whole run, as the schema pass and the recovery are
// meant to happen at most once per process.
bool s_versionChecked = false;
bool s_recoveryTried = false;

const QString kDb = QStringLiteral("db");
const QString kCheckPlace = QStringLiteral("MainWindow.checkdbversion");
const QByteArray kSqliteHeader("SQLite format 3\0", 16);

bool fileHasClearSqliteHeader(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(16) == kSqliteHeader;
}

void fsyncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames the library file and its journals out of the way, keeping them
// together under one time-stamped name. Returns the new name of the file.
QString setAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + QStringLiteral("-") + QString::number(n);
    const auto move = [](const QString& from, const QString& to) {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            throw LibraryException(-3, QStringLiteral("Could not move %1 aside: %2")
                                           .arg(from, QString::fromLocal8Bit(strerror(errno))));
    };
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo(side).exists() || QFileInfo(side).isSymLink())
            move(side, target + QLatin1String(suffix));
    }
    move(path, target);
    fsyncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    return target;
}

// Why the library at `path` cannot be opened as it is; empty when it can
// (or when there is none yet).
// Nothing at all, not even a link to nothing, has this name.
bool nameIsFree(const QFileInfo& info)
{
    return !info.exists() && !info.isSymLink();
}

QString unusableReason(const QString& path)
{
    const QFileInfo info(path);
    if (nameIsFree(info))
        return QString();
    if (!info.exists())
        return QStringLiteral("is a link to nothing");
    if (!info.isFile())
        return QStringLiteral("is not a regular file");
    if (info.size() == 0)
        return QStringLiteral("is empty");
    QFile marker(LibraryDatabase::DamageMarkerPath());
    if (marker.exists()) {
        const QByteArray why = marker.open(QIODevice::ReadOnly) ? marker.read(400).trimmed() : QByteArray();
        return QStringLiteral("had a damaged page in an earlier run (%1)").arg(QString::fromUtf8(why));
    }
    return QString();
}

// A first start's copy of the seed, made on a thread of its own. The copy
// is waited for until it stands under its name (or has failed); the sync of
// the folder's entry after that is the thread's alone.
class SeedCopy {
public:
    ~SeedCopy()
    {
        if (mThread.joinable())
            mThread.join();
    }
    // `copy` is handed the call that tells the waiter the copy is in place.
    // Nothing is started while a copy is under way.
    void Start(std::function<void(const std::function<void()>& placed)> copy)
    {
        std::lock_guard lock(mMutex);
        if (mThread.joinable() && !mEnded)
            return;
        if (mThread.joinable())
            mThread.join(); // it has ended
        mWaiting = true;
        mEnded = false;
        try {
            mThread = std::thread([this, copy = std::move(copy)] {
                copy([this] { release(false); });
                release(true);
            });
        } catch (const std::system_error&) {
            mWaiting = false; // no thread: the opening copies it itself
        }
    }
    void Wait()
    {
        std::unique_lock lock(mMutex);
        mReleased.wait(lock, [this] { return !mWaiting; });
    }

private:
    void release(bool ended)
    {
        {
            std::lock_guard lock(mMutex);
            mWaiting = false;
            mEnded = ended;
        }
        mReleased.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mReleased;
    bool mWaiting = false; // the copy is neither in place nor over
    bool mEnded = true;    // the thread has nothing left to do
    std::thread mThread;
};

SeedCopy& seedCopy()
{
    static SeedCopy copy;
    return copy;
}

// The seed copied in under a free name. A damage marker beside it belonged
// to a library that is gone. A file that took the name meanwhile (another
// copy of the program starting at the same time) is left as it is.
void copySeedTo(const QString& seed, const QString& marker, const QString& file,
                const std::function<void()>& placed = {});

} // namespace

bool CopyFileAtomically(const QString& source, const QString& target, CopyPlacing placing,
                        const std::function<void()>& placed)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw LibraryException(-3, QStringLiteral("Could not open %1: %2").arg(source, in.errorString()));
    const QString folder = QFileInfo(target).absolutePath();
    const QString temp = DataFiles::PartName(target);
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw LibraryException(-3, QStringLiteral("Could not create %1: %2").arg(temp, out.errorString()));
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A small buffer of its own: a read of a megabyte at a time took fresh
    // pages from the system for every chunk and gave them back afterwards,
    // which cost more than the copy of the seed itself.
    std::array<char, 64 * 1024> buffer;
    bool ok = true;
    qint64 got = 0;
    while (ok && (got = in.read(buffer.data(), qint64(buffer.size()))) > 0)
        ok = out.write(buffer.data(), got) == got;
    ok = ok && got == 0 && in.error() == QFileDevice::NoError && out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    if (!ok || out.error() != QFileDevice::NoError) {
        QFile::remove(temp);
        throw LibraryException(-3, QStringLiteral("Could not copy %1 to %2").arg(source, target));
    }
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    int moved = -1;
    if (placing == CopyPlacing::IntoFreeName) {
        moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EEXIST) {
            QFile::remove(temp);
            return false;
        }
        // A file system without the choice (EINVAL) takes a plain rename.
        if (moved != 0 && errno != EINVAL && errno != ENOSYS) {
            QFile::remove(temp);
            throw LibraryException(-3, QStringLiteral("Could not move the copy into place at %1").arg(target));
        }
    }
    if (moved != 0 && ::rename(from.constData(), to.constData()) != 0) {
        QFile::remove(temp);
        throw LibraryException(-3, QStringLiteral("Could not move the copy into place at %1").arg(target));
    }
    // The copy is whole on the disk under its name from here on; the sync of
    // the folder only makes the name itself last through a power loss (were
    // it lost, the next start would find no library and copy again).
    if (placed)
        placed();
    fsyncPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

namespace {
void copySeedTo(const QString& seed, const QString& marker, const QString& file, const std::function<void()>& placed)
{
    QFile::remove(marker);
    // A journal or log left beside a library that is gone belongs to no
    // file any more: the engine would play it into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        ::unlink(QFile::encodeName(file + QLatin1String(suffix)).constData());
    CopyFileAtomically(seed, file, CopyPlacing::IntoFreeName, placed);
}
} // namespace

LibraryDatabase::LibraryDatabase(LibraryHost host, QObject* parent)
    : QObject(parent), mHost(std::move(host)), mSqldb(new SQLConnection(this))
{
    connect(mSqldb, &SQLConnection::WillConnect, this, &LibraryDatabase::SQLDB_WillConnect);
    connect(mSqldb, &SQLConnection::DidConnect, this, &LibraryDatabase::SQLDB_DidConnect);
    connect(mSqldb, &SQLConnection::Damaged, this, &LibraryDatabase::libraryDamaged);
}

// A worker's own connection to the library file, which the main thread can
// interrupt: its statement ends as soon as it can (a transaction rolls back).
struct LibraryDatabase::WorkerConnection {
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    std::vector<SQLConnection*> open; // the worker's connections while they are open

    void cancel()
    {
        cancelled = true;
        const std::lock_guard<std::mutex> held(lock);
        for (SQLConnection* connection : open)
            connection->Interrupt();
    }
    void attach(SQLConnection* connection)
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            open.push_back(connection);
        }
        if (cancelled)
            connection->Interrupt();
    }
    void detach(SQLConnection* connection)
    {
        const std::lock_guard<std::mutex> held(lock);
        std::erase(open, connection);
    }
};

// One delivery handed to ImportContentInBackground. Its worker reads and
// deciphers it, then writes it through a connection of its own in one
// transaction; the main thread's connection keeps reading meanwhile.
struct LibraryDatabase::PendingImport : WorkerConnection {
    JsonNode data; // released by the worker as it is read
    bool preRelease = false;
    std::function<void(const ImportResult&)> done;
    std::optional<ImportResult> result; // set by the worker
    OwedMark owed; // "MustLoadDatabase" before the writing began
    DataFiles::WriteResult markWritten; // the worker's write of the mark
    bool sortLibrary = false; // the preference, read when the writing began
    // The library as it stands right after the commit.
    std::shared_ptr<const LibraryTree> tree;
    std::optional<std::pair<QString, QString>> version; // number, description
    // What the worker read of the delivery and of the library, freed on a
    // thread of its own once the caller has heard of the outcome: tens of
    // thousands of small blocks take longer to free than the tree takes to
    // publish.
    std::shared_ptr<LibraryImport::Reading> leftover;
    std::shared_ptr<void> loadLeftover;
    // The rows the library's own connection had changed when the worker
    // began: a write of it meanwhile may be missing from the worker's tree.
    qint64 ownChanges = 0;
};

// The connection an import writes through, once opened, and the modes it
// was opened in.
struct LibraryDatabase::ImportWriter {
    SQLConnection connection;
    Result<void> opened;
    bool logMode = false; // the library is in the write-ahead log's mode
};

// What a readied writer wrote while the answer arrived, and what the tree
// after the commit needs of the rows the library held before (see
// runImport), read beside the writing from when its transaction holds the
// write lock.
struct LibraryDatabase::EarlyWriting {
    std::unique_ptr<LibraryImport::Early> early;
    std::optional<std::vector<LibraryLoader::RowKey>> rowsBefore; // once `scanning` has ended
    std::jthread scanning;
    std::atomic<bool> ending{false}; // the reading of the rows stops
    ~EarlyWriting()
    {
        ending = true;
        scanning = std::jthread(); // its reads end before the rollback
        early.reset();
    }
};

// A writer readied for the next delivery while its answer arrives: what the
// main thread and the import's thread share until the delivery is handed
// over or none will come.
struct LibraryDatabase::ReadyWriter {
    QString path;
    std::mutex lock;
    std::condition_variable wake;
    bool failed = false;   // not opened: the delivery goes the usual way
    bool released = false; // no delivery will come
    bool handed = false;   // a delivery was handed over (read on the main thread)
    PendingImport* import = nullptr;
    QByteArray keyText;
    LibraryImport::ContentKey key;
    // The programs written while the answer arrives: the runs read so far,
    // the answer's length, and about how many programs it brings.
    std::shared_ptr<LibraryImport::Arrived> arrived;
    qint64 announced = 0;
    qsizetype expected() const { return qsizetype(announced / kAnswerBytesPerProgram); }
    // The writer may hold the write lock: set by its thread before its
    // transaction begins, cleared once that transaction has ended or the
    // delivery's import (which the main thread counts as running) goes on
    // with it. It begins none while a store of the window runs.
    bool locking = false;
    // The writer's connection while its transaction begins.
    SQLConnection* beginning = nullptr;
    int windowWrites = 0;
    std::atomic<bool> stop{false}; // what was written early is rolled back

    void release()
    {
        const std::lock_guard<std::mutex> held(lock);
        released = true;
        if (!import) { // a delivery handed over goes on with what was written
            stop = true;
            // A transaction still waiting for another connection's lock is
            // not waited out: the window may be waiting for this one.
            if (beginning)
                beginning->Interrupt();
        }
        if (arrived)
            arrived->Interrupt();
        wake.notify_all();
    }
    void unlocked()
    {
        const std::lock_guard<std::mutex> held(lock);
        locking = false;
        wake.notify_all();
    }
};

// One background load: what its worker read, or why it failed.
struct LibraryDatabase::PendingLoad : WorkerConnection {
    bool sortLibrary = false; // the preference, read when the load was asked for
    std::shared_ptr<const LibraryTree> tree;
    std::optional<std::pair<QString, QString>> version; // number, description
    std::exception_ptr failure;
    bool check = false; // the opening's check is owed and runs beside the reading
    std::exception_ptr checkFailure;
    bool readAhead = false; // begun by ReadAhead and not asked for yet
    bool read = false;      // the worker has ended
    // The rows the library's own connection had changed when it began: a
    // write of it meanwhile may be missing from what the worker read.
    qint64 ownChanges = 0;
};

// A delivery still being read or written is stopped (its transaction rolls
// back, the content stays owed) and waited for; it is not answered. So is a
// background load.
LibraryDatabase::~LibraryDatabase()
{
    dropReadyWriter();
    for (const auto& pending : mImports)
        pending->cancel();
    supersedeLoad();
    for (const auto& copy : mLogCopies)
        copy->cancel();
    mImportThreads.WaitForAll();
    mLoadThreads.WaitForAll();
    mLogCopyThreads.WaitForAll();
    // The window's writes still queued are stored before the library closes.
    runQueuedWrites(Closing::Yes);
}

void LibraryDatabase::ResetRunStateForTesting()
{
    s_versionChecked = false;
    s_recoveryTried = false;
}

QString LibraryDatabase::LibraryFilePath()
{
    return QDir(AppProperties::DataFolder()).filePath(QLatin1String(kLibraryFileName));
}

QString LibraryDatabase::SeedFilePath()
{
    return ResourcePaths::File(QLatin1String(kLibraryFileName));
}

QString LibraryDatabase::DamageMarkerPath()
{
    return LibraryFilePath() + QStringLiteral(".damaged");
}

QByteArray LibraryDatabase::LibraryKeyText() const
{
    if (!mHost.DatabaseKey)
        throw LibraryException(-4, QStringLiteral("No database key is available"));
    QByteArray key = mHost.DatabaseKey();
    QByteArray text = QByteArray(kKeyPrefix) + key;
    SecureText::wipe(key);
    return text;
}

QByteArray LibraryDatabase::WorkerKeyText() const
{
    return mFileInClear ? QByteArray() : LibraryKeyText();
}

void LibraryDatabase::report(const std::exception& e, const QString& where) const
{
    if (mHost.HandleException) {
        mHost.HandleException(e, where);
        return;
    }
    LogWindow::Log(QString::fromUtf8(e.what()), QStringLiteral("MainWindow"), where, QVLog::Failure);
}

void LibraryDatabase::CopySeedInBackground()
{
    // Only where the opening would copy it in without a word: a data folder,
    // a path SQLite can open, and nothing at all under the library's name.
    // Nothing is created or told here: this may run before the
    // application object exists.
    const QString folder = AppProperties::DataFolderPath();
    const QString file = QDir(folder).filePath(QLatin1String(kLibraryFileName));
    if (!QFileInfo(folder).isDir() || QFile::encodeName(file).size() > kMaxLibraryPathBytes
        || !nameIsFree(QFileInfo(file)))
        return;
    // Qt takes the first thread that makes one of its objects for the
    // program's main thread: the caller's is made known before the copy's
    // thread makes its files, also where no application object exists yet.
    QThread::currentThread();
    seedCopy().Start([seed = SeedFilePath(), file,
                      marker = file + QStringLiteral(".damaged")](const std::function<void()>& placed) {
        try {
            copySeedTo(seed, marker, file, placed);
        } catch (const std::exception&) {
            // The opening finds no library, copies again and tells why.
        }
    });
}

bool LibraryDatabase::InitDB()
{
    seedCopy().Wait();
    try {
        if (mSqldb->isConnected())
            return true;
        mDatabase = std::make_unique<SQLDatabase>();
        InternalSQLiteLibrary::Use();
        // A data folder that cannot be made has been told to the user
        // already (AppProperties::DataFolder); a path SQLite cannot open is
        // told here. Neither is a failure of the library itself.
        const QString folder = AppProperties::DataFolder();
        if (!QFileInfo(folder).isDir()) {
            LogWindow::Log(QStringLiteral("The library cannot be opened without its data folder ") + folder, kDb,
                           QStringLiteral("MainWindow.InitDB"), QVLog::Warning);
            return false;
        }
        const QString file = LibraryFilePath();
        if (const qsizetype bytes = QFile::encodeName(file).size(); bytes > kMaxLibraryPathBytes) {
            tellPathTooLong(folder, bytes);
            return false;
        }
        const QString reason = unusableReason(file);
        if (!reason.isEmpty()) {
            s_recoveryTried = true;
            replaceBySeed(file, reason);
        } else if (nameIsFree(QFileInfo(file))) {
            copySeedTo(SeedFilePath(), DamageMarkerPath(), file);
        }
        connectLibrary(file);
        return true;
    } catch (const std::exception& e) {
        report(e, QStringLiteral("MainWindow.InitDB"));
        return false;
    }
}

// Connects; a file the engine cannot open is replaced by the seed once.
void LibraryDatabase::connectLibrary(const QString& path)
{
    dropReadyWriter();
    mOpened = false;
    try {
        mSqldb->Connect(path);
    } catch (const SQLException& e) {
        if (s_recoveryTried)
            throw;
        s_recoveryTried = true;
        replaceBySeed(path, QStringLiteral("could not be opened (%1 %2)").arg(e.ErrorNumber()).arg(e.message()));
        mSqldb->Connect(path);
    }
}

void LibraryDatabase::tellPathTooLong(const QString& folder, qsizetype bytes)
{
    const qsizetype limit = kMaxLibraryPathBytes;
    UserNotice::TellOnce(UserNotice::Subject::LibraryPath, [folder, bytes, limit](const QString& locale) {
        QString text = LocalizedStrings::ktxt_DataFolderTooLong(locale);
        text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), QDir::toNativeSeparators(folder));
        text = LocalizedStrings::FillFirst(text, QStringLiteral("%n"), QString::number(bytes));
        text = LocalizedStrings::FillFirst(text, QStringLiteral("%l"), QString::number(limit));
        return text + QLatin1Char('\n') + LocalizedStrings::ktxt_DataFolderTooLongAdvice(locale);
    });
    LogWindow::Log(QStringLiteral("The library path is too long for SQLite (") + QString::number(bytes) +
                       QStringLiteral(" bytes, at most ") + QString::number(limit) + QStringLiteral("): ") +
                       LibraryFilePath(),
                   kDb, QStringLiteral("MainWindow.InitDB"), QVLog::Failure);
}

void LibraryDatabase::SQLDB_WillConnect(SQLConnection*)
{
    LogWindow::Log(LocalizedStrings::ktit_connectingDB(QString()), kDb, QString(), QVLog::Debug);
}

void LibraryDatabase::SQLDB_DidConnect(SQLConnection*)
{
    LogWindow::Log(LocalizedStrings::ktit_connectedDB(QString()), kDb, QString(), QVLog::Success);
    mFileInClear = false;
    QByteArray keyText = LibraryKeyText();
    const int result = mSqldb->SQLiteSetKey(keyText);
    SecureText::wipe(keyText);
    LogWindow::Log(QStringLiteral("Decryption result: ") + QString::number(result), kDb, QString(),
                    result == 0 ? QVLog::Success : QVLog::Failure);
    checkdbversion();
}

namespace {

// Copies the write-ahead log into the library file as far as no reader
// still needs it, without waiting for readers or holding up a writer; a log
// copied whole is cut back to nothing. Nothing to do outside the log's mode.
void copyLog(SQLConnection& db)
{
    const std::unique_ptr<SQLRowSet> copied = db.SQLSelectAsRowSet(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    if (copied->AfterLastRow() || copied->ColumnAt(0).Int64Value() != 0)
        return;
    const qint64 frames = copied->ColumnAt(1).Int64Value();
    if (frames > 0 && copied->ColumnAt(2).Int64Value() == frames) {
        copied->Close();
        db.SQLSelect(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
}

// Every page is read once under the key: a damaged or truncated file, or one
// the key does not fit, fails here rather than in some later read.
void checkPages(SQLConnection& db)
{
    const QString check = db.SQLSelect(QStringLiteral("PRAGMA quick_check"));
    if (check != QLatin1String("ok"))
        throw SQLException(SQLITE_CORRUPT, QStringLiteral("The library failed its check: ") + check.left(300));
}

} // namespace

void LibraryDatabase::runCheck()
{
    mLastPassSucceeded = false;
    mCheckOwed = false;
    // A library file that is missing here gets the version-1 tables by
    // themselves, outside the transaction.
    if (!QFileInfo::exists(mSqldb->DatabasePath())) {
        LogWindow::Log(QStringLiteral("Creating database"), kDb, QString(), QVLog::Debug);
        mSqldb->SQLExecute(LibrarySchema::T1);
        mSqldb->SQLExecute(LibrarySchema::T2);
        mSqldb->SQLExecute(QStringLiteral("Pragma user_version = 1"));
    }
    int v = LibrarySchema::UserVersion(*mSqldb);
    // A library about to be migrated is checked before anything is written
    // to it. Any other is checked by the first load, beside its reading and
    // off this thread: the check reads every page, which at a large library
    // would hold the window's opening.
    if (!s_versionChecked && v < LibrarySchema::CurrentVersion)
        checkPages(*mSqldb);
    else
        mCheckOwed = true;
    if (!s_versionChecked) {
        mSqldb->setAutoCommit(false);
        v = LibrarySchema::Migrate(*mSqldb, v, [] {
            AppProperties::Prefs().Set(Pref::MustLoadDatabase, true);
        });
        LogWindow::Log(QStringLiteral("Database Version"), kDb, QString::number(v), QVLog::Debug);
        mSqldb->setAutoCommit(true);
        s_versionChecked = true;
    }
    mSqldb->SQLExecute(kCacheSize);
    mSqldb->SQLExecute(kNoCopyAfterCommit);
    mSqldb->setScrollable(true);
    createIndexes();
    mLastPassSucceeded = true;
    if (!mCheckOwed)
        checkPassed();
}

// The library passed its check on this connection. Only now does it take
// the write-ahead log: a file that fails is set aside as it was found.
void LibraryDatabase::checkPassed()
{
    mOpened = true;
    useWriteAheadLog();
}

// The library writes its changes to a write-ahead log: an import writes
// its pages there as the page cache fills, and readers go on reading the
// library as it was until its commit. Workers copy the log into the file,
// after an import and beside the opening's check. A library that cannot
// change its journal (read-only) works on as it is.
void LibraryDatabase::useWriteAheadLog()
{
    try {
        const QString mode = mSqldb->SQLSelect(QStringLiteral("PRAGMA journal_mode = WAL"));
        if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            LogWindow::Log(QStringLiteral("The library keeps its journal mode ") + mode, kDb, kCheckPlace,
                            QVLog::Warning);
    } catch (const SQLException& e) {
        LogWindow::Log(QStringLiteral("The library keeps its journal: ") + e.message(), kDb, kCheckPlace,
                        QVLog::Warning);
    }
}

// A library that cannot take its indexes (read-only) works on without.
void LibraryDatabase::createIndexes()
{
    if (LibrarySchema::UserVersion(*mSqldb) < 5)
        return;
    try {
        LibrarySchema::CreateIndexes(*mSqldb);
    } catch (const SQLException& e) {
        if (e.ErrorNumber() == SQLITE_CORRUPT || e.ErrorNumber() == SQLITE_NOTADB)
            throw;
        LogWindow::Log(QStringLiteral("Library indexes not created: ") + e.message(), kDb, kCheckPlace, QVLog::Warning);
    }
}

void LibraryDatabase::checkdbversion()
{
    try {
        runCheck();
        return;
    } catch (const std::exception& e) {
        checkFailed(e);
    }
}

// A failed opening check, whether the opening or the first load ran it: a
// file that cannot serve is set aside and the seed takes its place (its own
// check then passed), anything else is reported. True when recovered.
bool LibraryDatabase::checkFailed(const std::exception& e)
{
    const auto* sql = dynamic_cast<const SQLException*>(&e);
    bool recovered = false;
    if (sql && (sql->ErrorNumber() == SQLITE_NOTADB || sql->ErrorNumber() == SQLITE_CORRUPT)) {
        try {
            recovered = recoverUnreadableLibrary(*sql);
        } catch (const std::exception& inner) {
            report(inner, QStringLiteral("MainWindow.checkdbversion"));
        }
    }
    if (recovered) {
        LogWindow::Log(QString::fromUtf8(e.what()), kDb, QStringLiteral("MainWindow.checkdbversion"),
                        QVLog::Warning);
    } else {
        report(e, QStringLiteral("MainWindow.checkdbversion"));
    }
    mSqldb->Rollback();
    mSqldb->setAutoCommit(true);
    return recovered;
}

// The opening's check that the first load runs: here, before a load on this
// thread. False when it failed and the library that is open now (the seed in
// its place) owes its own.
bool LibraryDatabase::runOwedCheck()
{
    if (!mCheckOwed)
        return true;
    mCheckOwed = false;
    try {
        checkPages(*mSqldb);
        checkPassed();
        return true;
    } catch (const std::exception& e) {
        return !checkFailed(e);
    }
}

void LibraryDatabase::connectQuietly(const QString& path)
{
    const QSignalBlocker blocker(mSqldb);
    mSqldb->Connect(path);
}

// The library file does not decipher under the library key text, or fails
// its check. A file in clear (an unencrypted library) is opened without a key
// and encrypted; any other file is set aside, never deleted, and the seed
// takes its place. Runs at most once per run; true when the check then passed.
bool LibraryDatabase::recoverUnreadableLibrary(const SQLException& e)
{
    if (s_recoveryTried)
        return false;
    s_recoveryTried = true;
    dropReadyWriter();

    const QString path = mSqldb->DatabasePath();
    if (mSqldb->isConnected()) {
        mSqldb->Rollback();
        mSqldb->setAutoCommit(true);
    }
    mSqldb->Close();

    if (e.ErrorNumber() == SQLITE_NOTADB && fileHasClearSqliteHeader(path)) {
        try {
            connectQuietly(path);
            mSqldb->SQLSelect(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        } catch (const SQLException&) {
            mSqldb->Close(); // clear header but unreadable: set aside below
        }
        if (mSqldb->isConnected()) {
            QByteArray keyText = LibraryKeyText();
            const int r = mSqldb->SQLiteReKey(keyText);
            if (r != 0) {
                SecureText::wipe(keyText);
                throw SQLException(r, QStringLiteral("The unencrypted library could not be encrypted"));
            }
            mDatabase->setSQLiteEncryptionKey(keyText);
            SecureText::wipe(keyText);
            LogWindow::Log(QStringLiteral("The library was stored without encryption and has been encrypted"), kDb,
                            kCheckPlace, QVLog::Warning);
            checkdbversion();
            return mLastPassSucceeded;
        }
    }

    replaceBySeed(path, e.ErrorNumber() == SQLITE_NOTADB
                            ? QStringLiteral("could not be read with the library key (%1)").arg(e.message())
                            : QStringLiteral("is damaged (%1)").arg(e.message()));
    mSqldb->Connect(path); // keys and checks again through DidConnect
    return mLastPassSucceeded;
}

// Renames the library at `path` aside (kept, never deleted), copies the seed
// in its place, and tells the user once; the log says why.
void LibraryDatabase::replaceBySeed(const QString& path, const QString& reason)
{
    dropReadyWriter();
    mSqldb->Close();
    const QString aside = setAside(path);
    QFile::remove(DamageMarkerPath());
    LogWindow::Log(QStringLiteral("The library file %1").arg(reason), kDb, kCheckPlace, QVLog::Warning);
    LogWindow::Log(QStringLiteral("The library file could not be read and was moved to ") + aside, kDb, kCheckPlace,
                    QVLog::Warning);
    CopyFileAtomically(SeedFilePath(), path);
    const QString locale = AppProperties::UserLocale().identifier();
    notify(LocalizedStrings::ktit_LibraryReplaced(locale),
           LocalizedStrings::FillFirst(LocalizedStrings::ktxt_LibraryReplaced(locale), QStringLiteral("%d"),
                                       QFileInfo(aside).fileName()),
           kCheckPlace);
}

void LibraryDatabase::notify(const QString& title, const QString& message, const QString& where) const
{
    if (mHost.Notify)
        mHost.Notify(title, message);
    else
        LogWindow::Log(message, kDb, where, QVLog::Warning);
}

// A statement met a damaged page after the opening's check had passed: the
// user is told once, and the library is marked so that the next start sets
// it aside and takes the seed.
void LibraryDatabase::libraryDamaged(const QString& message)
{
    if (!mOpened || mDamageReported)
        return;
    mDamageReported = true;
    const QString where = QStringLiteral("LibraryDatabase.Damaged");
    const DataFiles::WriteResult marked = DataFiles::WriteAtomically(DamageMarkerPath(), message.toUtf8());
    LogWindow::Log(QStringLiteral("A damaged page of the library was met: %1. %2").arg(message,
                        marked ? QStringLiteral("The library will be set aside at the next start.")
                               : QStringLiteral("The library could not be marked: ") + marked.reason),
                    kDb, where, QVLog::Failure);
    const QString locale = AppProperties::UserLocale().identifier();
    notify(LocalizedStrings::ktit_LibraryDamaged(locale), LocalizedStrings::ktxt_LibraryDamaged(locale), where);
}

bool LibraryDatabase::_menuEncrypt_Action()
{
    dropReadyWriter(); // keyed with the key it replaces
    QByteArray keyText = LibraryKeyText();
    const int result = mSqldb->SQLiteReKey(keyText);
    if (result == 0) {
        mFileInClear = false;
        if (mDatabase)
            mDatabase->setSQLiteEncryptionKey(keyText);
    }
    SecureText::wipe(keyText);
    return true;
}

bool LibraryDatabase::_menuDecryptDB_Action()
{
    dropReadyWriter();
    const int result = mSqldb->SQLiteReKey(QByteArray());
    if (result == 0) {
        mFileInClear = true; // the workers' connections open it without a key from now on
        if (mDatabase)
            mDatabase->setSQLiteEncryptionKey(QByteArray());
    }
    return true;
}

namespace {

void logLoading()
{
    LogWindow::Log(QStringLiteral("Loading Database Data"), QStringLiteral("Database"),
                   QStringLiteral("MainWindow.LoadDBData"), QVLog::Debug);
}

bool sortLibraryPreference()
{
    return AppProperties::Prefs().Get(Pref::SortLibrary);
}

} // namespace

void LibraryDatabase::tellVersion(const QString& version, const QString& description)
{
    const QString caption = LocalizedStrings::kcap_dbVersion(AppProperties::UserLocale().identifier());
    emit VersionTextChanged(caption + QLatin1Char(' ') + version + QLatin1Char('\n') + description);
}

// A background load still running is not published.
void LibraryDatabase::supersedeLoad()
{
    if (mLoad)
        mLoad->cancel();
    mLoad.reset();
}

// The new tree takes the old one's place. An old tree that nothing else
// holds is freed on a thread: freeing a large library's nodes would hold the
// window (some 5 ms per 5,000 programs).
void LibraryDatabase::publishTree(std::shared_ptr<const LibraryTree> tree)
{
    std::shared_ptr<const LibraryTree> old = std::exchange(mTree, std::move(tree));
    if (old && old.use_count() == 1)
        mLoadThreads.Start([old = std::move(old)]() mutable { old.reset(); }, nullptr);
}

void LibraryDatabase::LoadDBData()
{
    loadNow(true);
}

void LibraryDatabase::loadNow(bool log)
{
    supersedeLoad();
    try {
        if (log)
            logLoading();
        // The seed that took the place of a library failing its check is
        // checked in turn.
        if (!runOwedCheck())
            runOwedCheck();
        const auto versionFound = [this](const QString& version, const QString& description) {
            tellVersion(version, description);
        };
        std::shared_ptr<const LibraryTree> tree;
        if (mFreshTree) {
            FreshTree fresh = std::move(*mFreshTree);
            mFreshTree.reset();
            if (fresh.version)
                versionFound(fresh.version->first, fresh.version->second);
            tree = std::move(fresh.tree);
        } else {
            LibraryLoader::Hooks hooks;
            hooks.SortLibrary = sortLibraryPreference;
            hooks.VersionFound = versionFound;
            // A large library is read by a few connections at once, as on
            // the worker.
            Result<QByteArray> keyText = Attempt([this] { return WorkerKeyText(); });
            if (keyText && mSqldb->isConnected())
                hooks.OpenReader = readersOf(mSqldb->DatabasePath(), *keyText);
            try {
                tree = LibraryLoader::Load(*mSqldb, hooks);
            } catch (...) {
                if (keyText)
                    SecureText::wipe(*keyText);
                throw;
            }
            if (keyText)
                SecureText::wipe(*keyText);
        }
        publishTree(std::move(tree));
        emit LibraryLoaded();
    } catch (const std::exception& e) {
        report(e, QStringLiteral("MainWindow.LoadDBData"));
    }
}

void LibraryDatabase::LoadDBDataInBackground()
{
    if (mLoad && mLoad->readAhead && !mFreshTree && mLoad->sortLibrary == sortLibraryPreference()) {
        // The read begun ahead is this one.
        logLoading();
        mLoad->readAhead = false;
        if (mLoad->read)
            QTimer::singleShot(0, this, [this, load = mLoad] { finishLoad(load); });
        return;
    }
    if (mFreshTree || !mSqldb->isConnected()) {
        LoadDBData();
        return;
    }
    supersedeLoad();
    logLoading();
    if (!startLoad())
        loadNow(false);
}

void LibraryDatabase::ReadAhead()
{
    if (mLoad || mFreshTree || !mSqldb->isConnected())
        return;
    if (const std::shared_ptr<PendingLoad> load = startLoad())
        load->readAhead = true;
}

// A background load with the preference as it is now; none without the key.
std::shared_ptr<LibraryDatabase::PendingLoad> LibraryDatabase::startLoad()
{
    Result<QByteArray> keyText = Attempt([this] { return WorkerKeyText(); });
    if (!keyText)
        return nullptr;
    auto load = std::make_shared<PendingLoad>();
    load->sortLibrary = sortLibraryPreference();
    load->check = mCheckOwed;
    // Until its worker has ended, the check's connection may hold the file
    // against a writer on this thread: it copies an earlier run's log into
    // the file (keeping the write lock while it waits for the log's readers)
    // and takes the log's mode (a library that had none is locked whole
    // while the mode changes, and its readers keep a writer from its commit).
    if (load->check)
        ++mChecksRunning;
    load->ownChanges = mSqldb->TotalChanges();
    mLoad = load;
    mLoadThreads.Start([this, load, path = mSqldb->DatabasePath(), text = std::move(keyText).value()]() mutable {
        runLoad(*load, path, std::move(text));
    }, [this, load] {
        if (load->check)
            --mChecksRunning;
        finishLoad(load);
    });
    return load;
}

namespace {

// While a long transaction writes its pages to the write-ahead log, the
// system is asked every so often to begin writing what has reached the log
// so far to the disk, without waiting for it: the commit's sync then finds
// little left to write. Often, as a commit whose pages were kept in memory
// writes them all to the log within a few tenths of a second.
class LogWriteBack {
public:
    explicit LogWriteBack(const QString& library) : mLog(QFile::encodeName(library + QStringLiteral("-wal")))
    {
        try {
            mThread = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error&) {
            // The commit writes it all.
        }
    }
    ~LogWriteBack()
    {
        if (mThread.joinable()) {
            mThread.request_stop();
            mThread.join();
        }
    }

private:
    void run(std::stop_token stop)
    {
        int fd = -1;
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait_for(held, stop, std::chrono::milliseconds(10), [] { return false; });
            if (stop.stop_requested())
                break;
            if (fd < 0)
                fd = ::open(mLog.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        if (fd >= 0)
            ::close(fd);
    }

    QByteArray mLog;
    std::jthread mThread;
};

// Brings what the commits of `writer` left in its write-ahead log to the
// disk, through the connection's own file layers (a log the connection
// created has its folder synced with it, as a commit's sync would).
Result<void> syncLog(SQLConnection& writer)
{
    sqlite3_file* log = nullptr;
    int rc = sqlite3_file_control(writer.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc == SQLITE_OK && log && log->pMethods)
        rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc == SQLITE_OK)
        return {};
    return ResultError{rc,
                       QStringLiteral("The new library content could not be written to the disk: %1")
                           .arg(QString::fromUtf8(sqlite3_errstr(rc))),
                       QStringLiteral("SQLException")};
}

// A worker's reading, deciphering and writing yields the processor to the
// main thread: on a busy machine the threads a large library keeps busy
// would otherwise leave the window waiting for one. The threads the worker
// starts inherit it.
void yieldToTheMainThread()
{
    const auto thread = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(now + 5, 19));
}

} // namespace

// A second connection to the library file for a worker, keyed; a damaged
// page it meets is told on this object's thread.
void LibraryDatabase::openWorkerConnection(SQLConnection& connection, const QString& path, const QByteArray& keyText,
                                           const QString& purpose)
{
    connect(&connection, &SQLConnection::Damaged, this, [this](const QString& message) {
        RunOnThreadOf(this, [this, message] { libraryDamaged(message); });
    }, Qt::DirectConnection);
    connection.Connect(path, true); // used by its worker alone
    // Its close leaves the write-ahead log to the worker that copies it: a
    // close that found no other connection would copy it whole itself.
    sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (const int rc = connection.SQLiteSetKey(keyText); rc != 0)
        throw SQLException(rc, QStringLiteral("The library could not be keyed for the ") + purpose);
    // As large a page cache as the main connection's: with the default, a
    // large library's pages are deciphered again and again as the import's
    // look-ups and writes wander over it.
    connection.SQLExecute(kCacheSize);
}

// More connections like a worker's, for the readers of a large library's
// load; the key text must outlive the load.
std::function<std::unique_ptr<SQLConnection>()> LibraryDatabase::readersOf(const QString& path,
                                                                          const QByteArray& keyText)
{
    return [this, path, &keyText] {
        auto reader = std::make_unique<SQLConnection>();
        openWorkerConnection(*reader, path, keyText, QStringLiteral("reading"));
        return reader;
    };
}

std::function<std::unique_ptr<SQLConnection>()> LibraryDatabase::scanReadersOf(const QString& path,
                                                                              const QByteArray& keyText)
{
    return [open = readersOf(path, keyText)] {
        std::unique_ptr<SQLConnection> reader = open();
        reader->SQLExecute(kScanCache);
        return reader;
    };
}

// The worker's part of a background load: the tree, and every category's
// program records made ahead.
void LibraryDatabase::runLoad(PendingLoad& p, const QString& path, QByteArray keyText)
{
    yieldToTheMainThread();
    // The opening's check, when owed, reads every page through a connection
    // of its own beside the reading.
    SQLConnection checker;
    RunShares(p.check ? 2 : 1, [&](unsigned share) {
        if (share == 0)
            readOnWorker(p, path, keyText);
        else
            checkOnWorker(p, checker, path, keyText);
    });
    if (p.check && !p.checkFailure)
        takeLogOnWorker(p, checker);
    SecureText::wipe(keyText);
}

void LibraryDatabase::checkOnWorker(PendingLoad& p, SQLConnection& checker, const QString& path,
                                    const QByteArray& keyText)
{
    try {
        openWorkerConnection(checker, path, keyText, QStringLiteral("check"));
        p.attach(&checker);
        try {
            checkPages(checker);
            // What an earlier run left in the log goes into the file.
            copyLog(checker);
        } catch (...) {
            p.detach(&checker);
            throw;
        }
        p.detach(&checker);
    } catch (...) {
        p.checkFailure = std::current_exception();
    }
}

// The library that passed its check takes its write-ahead log here, once
// this load's reading is over: the switch writes and syncs the file, which
// held the window for 10 to 40 ms when its thread did it. The window's own
// switch after the check then finds the log taken (and does the switch
// itself, with its warning, where this one failed).
void LibraryDatabase::takeLogOnWorker(PendingLoad& p, SQLConnection& checker)
{
    if (!checker.isConnected())
        return;
    p.attach(&checker);
    try {
        checker.SQLSelect(QStringLiteral("PRAGMA journal_mode = WAL"));
    } catch (const std::exception&) {
    }
    p.detach(&checker);
}

void LibraryDatabase::readOnWorker(PendingLoad& p, const QString& path, const QByteArray& keyText)
{
    try {
        SQLConnection reader;
        openWorkerConnection(reader, path, keyText, QStringLiteral("reading"));
        p.attach(&reader);
        LibraryLoader::Hooks hooks;
        hooks.SortLibrary = [sort = p.sortLibrary] { return sort; };
        hooks.VersionFound = [&p](const QString& version, const QString& description) {
            p.version.emplace(version, description);
        };
        hooks.OpenReader = readersOf(path, keyText);
        std::shared_ptr<LibraryTree> tree;
        try {
            tree = LibraryLoader::Load(reader, hooks);
        } catch (...) {
            p.detach(&reader);
            throw;
        }
        p.detach(&reader);
        reader.Close();
        LibraryRecords::MakeAhead(*tree, p.sortLibrary);
        p.tree = std::move(tree);
    } catch (...) {
        p.failure = std::current_exception();
    }
}

void LibraryDatabase::ReleaseFreedMemory()
{
    mLoadThreads.Start([] { ReturnFreedMemory(); }, [] {});
}

void LibraryDatabase::finishLoad(const std::shared_ptr<PendingLoad>& p)
{
    // The window's writes that waited for the worker are stored from here
    // on, before anything read is published.
    if (mLoad != p) {
        runQueuedWrites();
        return; // superseded
    }
    p->read = true;
    if (p->readAhead) {
        runQueuedWrites();
        return; // published when it is asked for
    }
    mLoad.reset();
    const bool replaced = p->check && !finishCheck(p->checkFailure);
    runQueuedWrites();
    if (replaced) {
        // The seed took the library's place: it is read instead.
        loadNow(false);
        return;
    }
    if (!p->failure && mSqldb->isConnected() && mSqldb->TotalChanges() != p->ownChanges) {
        // This thread's connection wrote meanwhile (the window's writes that
        // waited for the worker among them): the library is read again.
        if (!startLoad())
            loadNow(false);
        return;
    }
    try {
        if (p->failure)
            std::rethrow_exception(p->failure);
        if (p->version)
            tellVersion(p->version->first, p->version->second);
        publishTree(p->tree);
        emit LibraryLoaded();
    } catch (const std::exception& e) {
        report(e, QStringLiteral("MainWindow.LoadDBData"));
    }
}

// The outcome of the check a background load ran: as the opening's own
// check would have ended. False when the seed has taken the library's place.
bool LibraryDatabase::finishCheck(const std::exception_ptr& failure)
{
    mCheckOwed = false;
    if (!failure) {
        checkPassed();
        return true;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return !checkFailed(e);
    }
}

// ---------------------------------------------------------------- web-service sync

bool LibraryDatabase::ContentOwed()
{
    DazurevoSettings& prefs = AppProperties::Prefs();
    return prefs.Get(Pref::MustLoadDatabase);
}

Result<void> LibraryDatabase::RecordVersion(const LibraryVersionRecord& record)
{
    DazurevoSettings& prefs = AppProperties::Prefs();
    const std::optional<QVariant> before =
        prefs.HasKey(Pref::MustLoadDatabase) ? std::optional<QVariant>(prefs.Values.value(Pref::MustLoadDatabase))
                                             : std::nullopt;
    // Stored before the transaction begins: whenever the version is in the
    // file, the flag is on disk too. A flag that could not be written would
    // leave the version recorded and its content owed only in memory, lost
    // for good to a run that ends before the content arrives: the version is
    // then not recorded, and the next check offers it again.
    prefs.Set(Pref::MustLoadDatabase, true);
    if (const QString why = prefs.LastSaveError(); !why.isEmpty()) {
        if (before)
            prefs.Values.insert(Pref::MustLoadDatabase, *before);
        else
            prefs.RemoveSetting(Pref::MustLoadDatabase);
        return ResultError{-1,
                           QStringLiteral("The newer library version %1 was not recorded: the preferences could not "
                                          "be saved to %2 (%3)")
                               .arg(record.version)
                               .arg(QDir::toNativeSeparators(prefs.FilePath()), why),
                           QStringLiteral("IOException")};
    }
    Result<void> recorded = LibraryVersions::Record(*mSqldb, record);
    if (!recorded) {
        if (before)
            prefs.SetValue(Pref::MustLoadDatabase, *before);
        else
            prefs.RemoveSetting(Pref::MustLoadDatabase);
    }
    return recorded;
}

LibraryImport::ContentKey LibraryDatabase::contentKey() const
{
    return mHost.ContentKey ? mHost.ContentKey() : LibraryImport::ContentKey{};
}

namespace {

// Stores prepared content through `db` and brings a library whose migration
// stopped at version 10 to 11.
template <typename Delivery, typename... Writing>
LibraryDatabase::ImportResult storeOn(SQLConnection& db, Delivery& content, bool preRelease, Writing&... writing)
{
    LibraryDatabase::ImportResult imported = LibraryImport::Store(db, content, preRelease, writing...);
    if (!imported)
        return imported;
    Result<void> bumped = Attempt([&db] {
        if (LibrarySchema::UserVersion(db) == 10)
            db.SQLExecute(QStringLiteral("Pragma user_version = 11"));
    });
    if (!bumped) {
        LibraryImport::Error error;
        static_cast<ResultError&>(error) = bumped.error();
        return error;
    }
    return imported;
}

LibraryImport::Error importError(const ResultError& failure)
{
    LibraryImport::Error error;
    static_cast<ResultError&>(error) = failure;
    return error;
}

} // namespace

LibraryDatabase::ImportResult LibraryDatabase::ImportContent(const QJsonValue& data, bool preRelease)
{
    LibraryImport::ContentKey key = contentKey();
    auto prepared = LibraryImport::Prepare(data, key);
    SecureText::wipe(key.key);
    SecureText::wipe(key.iv);
    if (!prepared)
        return settleImport(prepared.error(), OwedMark{});
    const OwedMark mark = markContentOwed();
    return settleImport(storeOn(*mSqldb, *prepared, preRelease), mark);
}

// Stored True before a delivery is written, so that a run that ends while
// it is written asks for it again; the value it had is given back.
namespace {

// Changes of the preferences kept in memory only, for a write later.
struct SavesHeld {
    explicit SavesHeld(DazurevoSettings& p) : prefs(p), was(p.AlwaysSave) { prefs.AlwaysSave = false; }
    ~SavesHeld() { prefs.AlwaysSave = was; }
    DazurevoSettings& prefs;
    bool was;
};

} // namespace

LibraryDatabase::OwedMark LibraryDatabase::markContentOwed(bool onWorker)
{
    DazurevoSettings& prefs = AppProperties::Prefs();
    OwedMark mark;
    mark.marked = true;
    if (prefs.HasKey(Pref::MustLoadDatabase))
        mark.before = prefs.Values.value(Pref::MustLoadDatabase);
    if (!onWorker) {
        prefs.Set(Pref::MustLoadDatabase, true);
        return mark;
    }
    {
        const SavesHeld held(prefs);
        prefs.Set(Pref::MustLoadDatabase, true);
    }
    mark.save = prefs.SaveLater();
    return mark;
}

// Written on a thread of its own; a failure is told as a failed save is.
void LibraryDatabase::writeLater(const DazurevoSettings::PendingSave& save)
{
    if (save.IsEmpty())
        return;
    auto written = std::make_shared<DataFiles::WriteResult>();
    mPrefWrites.Start([save, written] { *written = save.Write(); },
                      [written] {
                          if (!*written)
                              AppProperties::Prefs().ReportSaveError(*written);
                      });
}

// What a delivery's outcome leaves in the preferences and the log: stored,
// the content is no longer owed; failed, it is; a delivery that lacked a list
// leaves the flag as it was.
LibraryDatabase::ImportResult LibraryDatabase::settleImport(ImportResult imported, const OwedMark& mark,
                                                           DazurevoSettings::PendingSave* later)
{
    DazurevoSettings& prefs = AppProperties::Prefs();
    std::optional<SavesHeld> held;
    if (later)
        held.emplace(prefs);
    const auto saveLater = [&] {
        if (!later)
            return;
        held.reset();
        *later = prefs.SaveLater();
    };
    if (!imported) {
        if (!imported.error().incomplete)
            prefs.Set(Pref::MustLoadDatabase, true);
        else if (mark.marked && mark.before)
            prefs.SetValue(Pref::MustLoadDatabase, *mark.before);
        else if (mark.marked)
            prefs.RemoveSetting(Pref::MustLoadDatabase);
        saveLater();
        return imported;
    }
    LogWindow::Log(QStringLiteral("New Database contents saved"), QStringLiteral("Database"),
                    QStringLiteral("MainWindow.QuentaAPI.NewDatabaseContent"), QVLog::Info);
    prefs.Set(Pref::MustLoadDatabase, false);
    saveLater();
    return imported;
}

void LibraryDatabase::ImportContentInBackground(JsonNode data, bool preRelease,
                                                std::function<void(const ImportResult&)> done)
{
    auto pending = std::make_unique<PendingImport>();
    pending->data = std::move(data);
    pending->preRelease = preRelease;
    pending->done = std::move(done);
    mImports.push_back(std::move(pending));
    if (mImports.size() == 1)
        startNextImport();
}

namespace {

// A key text, wiped however its scope ends.
struct WipedOnExit {
    QByteArray& text;
    ~WipedOnExit() { SecureText::wipe(text); }
};

// Every row's key (LibraryLoader::ScanRows), read on a thread of its own
// through connections of its own into `rows`; none where the reading fails
// or is stopped.
std::jthread scanRowsBeside(const std::function<std::unique_ptr<SQLConnection>()>& open,
                            std::optional<std::vector<LibraryLoader::RowKey>>& rows,
                            const std::atomic<bool>* stop = nullptr)
{
    return std::jthread([open, &rows, stop] {
        static_cast<void>(Attempt([&] {
            const std::unique_ptr<SQLConnection> reader = open();
            rows = LibraryLoader::ScanRows(*reader, open, stop);
        }));
    });
}

} // namespace

// The worker's part of one delivery: read and decipher it, then write it in
// one transaction through a connection of its own to the library file.
void LibraryDatabase::runImport(PendingImport& p, const QString& path, QByteArray keyText,
                                LibraryImport::ContentKey key, ImportWriter* ready, EarlyWriting* earlyWriting)
{
    // The key text stays until the library has been read after the commit.
    const WipedOnExit wipeText{keyText};
    LibraryImport::Early* early = earlyWriting ? earlyWriting->early.get() : nullptr;
    // The content is owed on disk before anything of it reaches the library
    // file, so a run that ends meanwhile asks for it again. The delivery is
    // read and deciphered on threads of its own meanwhile (reading it
    // touches no database), and while this thread writes what has been read
    // so far.
    std::atomic<bool> owedWritten{false};
    std::jthread owedOnDisk([&p, &owedWritten] {
        p.markWritten = p.owed.save.Write();
        owedWritten = true;
    });
    // The delivery's last references go with the reading, off the main
    // thread, run by run as it is read.
    p.leftover = std::make_shared<LibraryImport::Reading>(std::move(p.data), key);
    LibraryImport::Reading& reading = *p.leftover;
    SecureText::wipe(key.key);
    SecureText::wipe(key.iv);
    if (reading.Refused()) {
        owedOnDisk.join();
        p.result.emplace(*reading.Refused());
        return;
    }
    ImportWriter own;
    if (!ready)
        openImportWriter(own, path, keyText);
    ImportWriter& opened = ready ? *ready : own;
    SQLConnection& writer = opened.connection;
    // In the log's mode the transaction changes no file until its pages
    // spill to the log or it commits: the writing begins at once, its pages
    // are kept in memory until the mark is on disk, and the commit waits for
    // the mark. A rollback journal is written with the first change: there
    // the mark comes first.
    const bool logMode = opened.logMode;
    bool spillHeld = logMode;
    if (!logMode)
        owedOnDisk.join();
    if (!opened.opened) {
        p.result.emplace(importError(opened.opened.error()));
        return;
    }
    p.attach(&writer);
    // Connections of their own for reads beside the writing (the look-ups
    // ahead of the writer, the rows) and after it (the tree).
    const std::function<std::unique_ptr<SQLConnection>()> openReader = scanReadersOf(path, keyText);
    // What the tree after the commit needs of every row (its id, index and
    // mark) is read beside the writing, through a connection of its own,
    // once the writer holds the write lock: from then on only the writer
    // changes the library, and it deletes no row and changes none of the
    // three, so the rows read then and the ones it inserts are the rows
    // after the commit. Without them the rows are read after the commit.
    // What was written early had its rows read from its own lock on.
    std::vector<std::pair<qint64, qint64>> inserted;
    std::optional<std::vector<LibraryLoader::RowKey>> ownRows;
    std::jthread ownScanning;
    std::optional<std::vector<LibraryLoader::RowKey>>& rowsBefore = earlyWriting ? earlyWriting->rowsBefore : ownRows;
    std::jthread& scanning = earlyWriting ? earlyWriting->scanning : ownScanning;
    LibraryImport::Writing writing;
    writing.Inserted = &inserted;
    QHash<qint64, qsizetype> delivered;
    writing.Delivered = &delivered;
    if (!earlyWriting)
        writing.Locked = [&] { scanning = scanRowsBeside(openReader, rowsBefore); };
    // Once the mark is on disk, pages spill to the log again as the cache
    // fills (the threshold takes effect within the transaction, unlike the
    // switch that turns spilling off); a disk slow to take the mark holds
    // no more than kHeldBeforeTheMark of pages in memory: past them the
    // writing waits for it.
    // Past the mark, the pages are kept until the commit while the share of
    // the delivery written so far tells that all of them fit in
    // kKeptUntilTheCommit; once it tells otherwise they spill at the small
    // cache.
    const qsizetype programCount = reading.ProgramCount();
    const qsizetype guessEvery = std::clamp<qsizetype>(programCount / 16, 1, kWrittenBetweenGuesses);
    qsizetype writtenCount = early ? early->Written() : 0;
    bool keeping = false;
    const auto cacheUsed = [&writer] {
        int used = 0, highest = 0;
        sqlite3_db_status(writer.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
        return qint64(used);
    };
    const auto needsSpill = [&] {
        if (writtenCount < guessEvery)
            return false;
        return cacheUsed() * programCount / writtenCount > kKeptUntilTheCommit;
    };
    // While the pages are kept, the memory they will take is made resident
    // beside the writing, once a guess has told how much (and that it fits).
    PageMemoryAhead ahead;
    const auto keptAhead = [&] {
        const qint64 used = cacheUsed();
        if (!ahead.Begun() && writtenCount >= guessEvery)
            ahead.Begin(std::min(used * programCount / writtenCount, kKeptUntilTheCommit) - used, used);
        ahead.Grew(used);
    };
    writing.Wrote = [&] {
        ++writtenCount;
        if (keeping) {
            if (writtenCount % guessEvery != 0 || !needsSpill()) {
                keptAhead();
                return;
            }
            keeping = false;
            ahead.End();
            // The cache's sizes only steer the writing: a failure to set them
            // leaves it slower, not wrong.
            static_cast<void>(Attempt([&writer] {
                writer.SQLExecute(kWriterCache);
                writer.SQLExecute(kSpillAtCacheSize);
            }));
            return;
        }
        if (!spillHeld)
            return;
        if (!owedWritten) {
            if (cacheUsed() < kHeldBeforeTheMark)
                return;
            owedOnDisk.join();
        }
        spillHeld = false;
        keeping = !needsSpill();
        static_cast<void>(Attempt([&writer, keep = keeping] {
            if (keep)
                writer.SQLExecute(kWriterCacheKept);
            writer.SQLExecute(keep ? kSpillKept : kSpillAtCacheSize);
        }));
    };
    // The commit does not wait for the reader's lock on the file, and it
    // comes after the mark.
    writing.BeforeCommit = [&scanning, &owedOnDisk] {
        scanning = std::jthread();
        if (owedOnDisk.joinable())
            owedOnDisk.join();
    };
    writing.OpenReader = openReader;
    {
        const LogWriteBack writeBack(path);
        p.result.emplace(early ? storeOn(writer, reading, p.preRelease, writing, *early)
                               : storeOn(writer, reading, p.preRelease, writing));
    }
    if (*p.result)
        emit ContentCommitted();
    // The content is delivered (and no longer owed) only once it is on the
    // disk: the outcome of a log that could not be synced is a failure after
    // the commit, which leaves the content owed.
    if (*p.result && logMode) {
        if (Result<void> synced = syncLog(writer); !synced)
            p.result.emplace(importError(synced.error()));
    }
    ahead.End();
    scanning = std::jthread();
    std::optional<std::vector<LibraryLoader::RowKey>> rowsAfter = std::move(rowsBefore);
    if (rowsAfter) {
        rowsAfter->reserve(rowsAfter->size() + inserted.size());
        for (const auto& [id, dbIndex] : inserted)
            rowsAfter->push_back({id, dbIndex, true, false}); // a new row's mark is NULL
        const auto byId = [](const LibraryLoader::RowKey& a, const LibraryLoader::RowKey& b) { return a.Id < b.Id; };
        if (!std::is_sorted(rowsAfter->cbegin(), rowsAfter->cend(), byId))
            std::sort(rowsAfter->begin(), rowsAfter->end(), byId);
    }
    // The pages the writing kept go now.
    static_cast<void>(Attempt([&writer] { writer.SQLExecute(kScanCache); })); // as above: only a size
    ReturnFreedMemory(); // the written lists and the transaction's pages
    if (*p.result && !p.cancelled) {
        // The views are rebuilt from the new content at once: it is read
        // here, not on the main thread. A failure leaves that to the reload.
        LibraryLoader::Hooks hooks;
        hooks.SortLibrary = [sort = p.sortLibrary] { return sort; };
        hooks.VersionFound = [&p](const QString& version, const QString& description) {
            p.version.emplace(version, description);
        };
        // The rows just written are taken as they were delivered, not read
        // and deciphered again: every row with a delivered index holds the
        // values of the last item with that index.
        const QList<LibraryImport::Program>& programs = reading.Read().programs;
        hooks.Held = [&delivered, &programs](qint64 dbIndex, LibraryProgramNode& node, QByteArray& nameBytes) {
            const auto it = delivered.constFind(dbIndex);
            if (it == delivered.cend())
                return false;
            const LibraryImport::Program& program = programs[*it];
            LibraryImport::Node(program, node);
            nameBytes = program.name;
            return true;
        };
        if (rowsAfter)
            hooks.Rows = &*rowsAfter;
        hooks.Leftover = &p.loadLeftover;
        hooks.OpenReader = openReader;
        Result<std::shared_ptr<LibraryTree>> tree = Attempt([&] { return LibraryLoader::Load(writer, hooks); });
        if (tree) {
            LibraryRecords::MakeAhead(**tree, p.sortLibrary);
            p.tree = std::move(tree).value();
        }
    }
    p.detach(&writer);
    writer.Close();
}

// Opens the connection an import writes through, in the modes its writing takes.
void LibraryDatabase::openImportWriter(ImportWriter& writer, const QString& path, const QByteArray& keyText)
{
    SQLConnection& connection = writer.connection;
    writer.opened = Attempt([&] {
        openWorkerConnection(connection, path, keyText, QStringLiteral("import"));
        if (connection.SQLSelect(QStringLiteral("PRAGMA journal_mode"))
                .compare(QLatin1String("wal"), Qt::CaseInsensitive)
            == 0) {
            // Changed pages go to the log as a small page cache fills, which
            // holds readers up at no time; the log is copied into the file
            // once the new library is shown.
            connection.SQLExecute(kNoCopyAfterCommit);
            connection.SQLExecute(kCommitWithoutSync);
            connection.SQLExecute(kWriterCache);
            connection.SQLExecute(kSpillHeld);
            writer.logMode = true;
        } else {
            // Every changed page stays in memory until the commit, so the
            // file is locked against readers only while the commit writes it.
            connection.SQLExecute(QStringLiteral("PRAGMA cache_spill = 0"));
        }
    });
}

std::shared_ptr<void> LibraryDatabase::ReadyImportWriter(qint64 announced,
                                                        std::shared_ptr<LibraryImport::Arrived> arrived)
{
    if (!mImports.empty() || !mSqldb->isConnected())
        return nullptr;
    if (mReadyWriter) {
        // One released may still be rolling back what it wrote.
        const std::lock_guard<std::mutex> held(mReadyWriter->lock);
        if ((!mReadyWriter->released && !mReadyWriter->failed) || mReadyWriter->locking)
            return nullptr;
    }
    Result<QByteArray> keyText = Attempt([this] { return WorkerKeyText(); });
    if (!keyText)
        return nullptr;
    auto ready = std::make_shared<ReadyWriter>();
    ready->path = mSqldb->DatabasePath();
    if (arrived && announced > 0) {
        ready->arrived = std::move(arrived);
        ready->announced = announced;
    }
    mReadyWriter = ready;
    mImportThreads.Start(
        [this, ready, text = std::move(keyText).value()]() mutable { runReadyWriter(*ready, std::move(text)); },
        [this, ready] {
            if (ready->handed)
                finishImport();
            else
                runQueuedWrites(); // the window's writes that waited for what it wrote
        });
    // The holders' share of the readied writer: the last one to go releases it.
    return std::shared_ptr<void>(ready.get(), [ready](void*) { ready->release(); });
}

// The readied writer's thread: the connection is opened, then the thread
// waits for a delivery and writes it, or closes it when none will come.
void LibraryDatabase::runReadyWriter(ReadyWriter& ready, QByteArray keyText)
{
    yieldToTheMainThread();
    ImportWriter writer;
    openImportWriter(writer, ready.path, keyText);
    const WipedOnExit wipeText{keyText};
    PendingImport* p = nullptr;
    {
        std::unique_lock<std::mutex> held(ready.lock);
        // Only a library in the log's mode is readied for: the first start
        // may switch the file into it meanwhile.
        if ((!writer.opened || !writer.logMode) && !ready.import) {
            ready.failed = true;
            return;
        }
    }
    // The key text stays while what was written early is read beside it.
    std::unique_ptr<EarlyWriting> early;
    if (writer.opened && writer.logMode)
        early = writeEarly(ready, writer, keyText);
    else if (ready.arrived)
        ready.arrived->Interrupt();
    {
        std::unique_lock<std::mutex> held(ready.lock);
        ready.wake.wait(held, [&ready] { return ready.import || ready.released; });
        p = ready.import;
        if (!p && early) {
            // None will come: what was written goes.
            held.unlock();
            early.reset();
            ready.unlocked();
            return;
        }
    }
    if (!p)
        return;
    // A writer that could not be opened is opened again the usual way,
    // which tells why it failed; so is one outside the log's mode.
    const bool usable = writer.opened && writer.logMode;
    if (!usable)
        writer.connection.Close();
    runImport(*p, ready.path, std::exchange(ready.keyText, {}), std::exchange(ready.key, {}),
              usable ? &writer : nullptr, early.get());
    early.reset(); // rolls back unless the import ended its transaction
    ready.unlocked();
}

// A delivery's programs, written from the first runs read while the answer
// arrives, run by run in their order, as far as they have been read, until
// the delivery is handed over. None for a small first sync, or where what
// was written is to be rolled back (the answer failed, the library goes). The
// pages stay in memory until the content's mark is on disk, which the
// import writes: the writing pauses once they fill the share the import
// holds before the mark.
// Into a library that holds few rows beside the programs the answer brings
// (a first sync), the programs are new; into one that holds more (an
// update), what the library holds of each program's index is looked up
// ahead of the writer, by connections of their own.
std::unique_ptr<LibraryDatabase::EarlyWriting> LibraryDatabase::writeEarly(ReadyWriter& ready, ImportWriter& writer,
                                                                          const QByteArray& keyText)
{
    std::unique_ptr<LibraryImport::Early> early;
    LibraryImport::Arrived* arrived = ready.arrived.get();
    if (!arrived)
        return nullptr;
    const auto notNow = [&] {
        arrived->Interrupt(); // the runs are the reading's alone
        return nullptr;
    };
    SQLConnection& db = writer.connection;
    // Judged before any lock is taken: whether the library holds few rows
    // beside the programs the answer brings.
    const Result<qint64> held = Attempt([&] {
        return db.SQLSelect(QStringLiteral("Select count(*) from (Select 1 from Programs limit ?)"),
                            {qint64(ready.expected() / kTimesTheRowsHeld + 1)})
            .toLongLong();
    });
    if (!held)
        return notNow();
    const bool update = *held * kTimesTheRowsHeld > ready.expected();
    if (!update && ready.expected() < kFewestWrittenEarly)
        return notNow();
    std::shared_ptr<JsonRunRead> run = arrived->Next(0);
    {
        std::unique_lock<std::mutex> lock(ready.lock);
        ready.wake.wait(lock, [&ready] { return ready.windowWrites == 0 || ready.import || ready.released; });
        if (!run || ready.import || ready.released)
            return notNow();
        ready.locking = true;
        ready.beginning = &db;
    }
    const auto cacheUsed = [&db] {
        int used = 0, highest = 0;
        sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
        return qint64(used);
    };
    // Until the import writes the mark, the pages stay in memory. Once the
    // share of the answer written so far tells whether the whole delivery's
    // pages fit in what the import keeps until the commit, they are held up
    // to that where they fit, and the writing pauses where they do not (a
    // larger delivery's pages spill at the small cache from the mark on:
    // none are held for it beside the answer); before, up to what the
    // import holds before the mark.
    const auto mayHold = [&] {
        const qint64 used = cacheUsed();
        if (early->Written() < kWrittenBetweenGuesses)
            return used < kHeldBeforeTheMark;
        return used < kKeptUntilTheCommit
               && used * ready.announced / std::max<qint64>(early->AnswerBytesWritten(), 1) <= kKeptUntilTheCommit;
    };
    const Result<void> begun = Attempt([&] { early = std::make_unique<LibraryImport::Early>(db, ready.expected()); });
    {
        const std::lock_guard<std::mutex> held(ready.lock);
        ready.beginning = nullptr;
    }
    if (!begun) {
        ready.unlocked();
        return notNow();
    }
    auto writing = std::make_unique<EarlyWriting>();
    writing->scanning = scanRowsBeside(scanReadersOf(ready.path, keyText), writing->rowsBefore, &writing->ending);
    // The look-ups ahead begin with the run after the first, which the
    // writer looks up itself.
    std::unique_ptr<LibraryImport::EarlyChecks> checks;
    while (run) {
        // A statement that fails (a damaged page met, the release ending it)
        // leaves a run written in part: all of it is rolled back, and the
        // delivery goes the usual way, which tells the failure.
        const Result<bool> wrote = Attempt([&] { return early->Write(run, ready.stop); });
        if (!wrote || !*wrote) {
            if (!wrote || ready.stop)
                early.reset();
            break;
        }
        if (!mayHold())
            break;
        if (update && !checks && ready.expected() >= kFewestWrittenEarly)
            checks = std::make_unique<LibraryImport::EarlyChecks>(ready.arrived, scanReadersOf(ready.path, keyText),
                                                                 early->Written());
        run = checks ? checks->Next(early->Written()) : arrived->Next(early->Written());
    }
    // The look-ups go on after the hand-over on the same threads and
    // connections.
    if (early)
        early->KeepChecks(std::move(checks));
    checks.reset();
    arrived->Interrupt();
    if (!early) {
        writing.reset();
        ready.unlocked();
        return nullptr;
    }
    writing->early = std::move(early);
    return writing;
}

// The delivery goes to the writer readied for it, when there is one that
// opened the same library file.
bool LibraryDatabase::handToReadyWriter(PendingImport* p, const QString& path, QByteArray& keyText,
                                        LibraryImport::ContentKey& key)
{
    const std::shared_ptr<ReadyWriter> ready = std::exchange(mReadyWriter, nullptr);
    if (!ready)
        return false;
    std::unique_lock<std::mutex> held(ready->lock);
    if (ready->failed || ready->released || ready->path != path) {
        held.unlock();
        ready->release(); // what it wrote early goes
        return false;
    }
    ready->import = p;
    ready->keyText = std::move(keyText);
    ready->key = std::move(key);
    ready->handed = true;
    if (ready->arrived)
        ready->arrived->Interrupt(); // the writing early ends where it stands
    ready->wake.notify_all();
    return true;
}

// What a released writer wrote early is rolled back before the library's
// file is changed otherwise (a re-key, the seed in its place): the wait
// lasts until its current program is written.
void LibraryDatabase::dropReadyWriter()
{
    const std::shared_ptr<ReadyWriter> ready = std::exchange(mReadyWriter, nullptr);
    if (!ready)
        return;
    ready->release();
    std::unique_lock<std::mutex> held(ready->lock);
    ready->wake.wait(held, [&ready] { return !ready->locking; });
}

bool LibraryDatabase::claimWindowWrite(ReadyWriter& ready)
{
    const std::lock_guard<std::mutex> held(ready.lock);
    if (ready.locking)
        return false;
    ++ready.windowWrites;
    return true;
}

void LibraryDatabase::endWindowWrite(ReadyWriter& ready)
{
    const std::lock_guard<std::mutex> held(ready.lock);
    --ready.windowWrites;
    ready.wake.notify_all();
}

bool LibraryDatabase::readyWriterMayHoldLock() const
{
    if (!mReadyWriter)
        return false;
    const std::lock_guard<std::mutex> held(mReadyWriter->lock);
    return mReadyWriter->locking;
}

void LibraryDatabase::startNextImport()
{
    if (mImports.empty())
        return;
    PendingImport* p = mImports.front().get();
    p->owed = markContentOwed(true);
    p->sortLibrary = AppProperties::Prefs().Get(Pref::SortLibrary);
    Result<QByteArray> keyText = Attempt([this] { return WorkerKeyText(); });
    if (!keyText || !mSqldb->isConnected()) {
        p->result.emplace(importError(keyText ? ResultError{SQLITE_MISUSE, QStringLiteral("The database is not connected"),
                                                            QStringLiteral("SQLException")}
                                              : keyText.error()));
        QTimer::singleShot(0, this, &LibraryDatabase::finishImport);
        return;
    }
    p->ownChanges = mSqldb->TotalChanges();
    mImportRunning = true;
    const QString path = mSqldb->DatabasePath();
    QByteArray text = std::move(keyText).value();
    LibraryImport::ContentKey key = contentKey();
    if (handToReadyWriter(p, path, text, key))
        return;
    mImportThreads.Start([this, p, path, text = std::move(text), key = std::move(key)]() mutable {
        yieldToTheMainThread();
        runImport(*p, path, std::move(text), std::move(key));
    }, [this] { finishImport(); });
}

// The oldest delivery's worker has ended: its outcome is settled here, the
// next delivery starts, then the caller hears of it.
void LibraryDatabase::finishImport()
{
    if (mImports.empty())
        return;
    std::unique_ptr<PendingImport> p = std::move(mImports.front());
    mImports.pop_front();
    mImportRunning = false;
    if (p->leftover || p->loadLeftover) {
        mLoadThreads.Start([leftover = std::move(p->leftover), rows = std::move(p->loadLeftover)]() mutable {
            rows.reset();
            leftover.reset();
        }, nullptr);
    }
    if (!p->markWritten)
        AppProperties::Prefs().ReportSaveError(p->markWritten);
    // The preferences' file is written after the commit, off this thread: a
    // run that ends first leaves the content owed and asks for it again.
    DazurevoSettings::PendingSave settled;
    const ImportResult imported = settleImport(std::move(*p->result), p->owed, &settled);
    writeLater(settled);
    runQueuedWrites();
    startNextImport();
    if (!p->done) {
        copyLogIntoLibrary();
        return;
    }
    // A reload while the caller hears of it takes the library as the worker
    // read it, unless this connection has written to it since the worker began.
    if (imported && p->tree && mSqldb->isConnected() && mSqldb->TotalChanges() == p->ownChanges)
        mFreshTree = FreshTree{p->tree, p->version};
    p->done(imported);
    mFreshTree.reset();
    copyLogIntoLibrary();
}

// The log an import wrote is copied into the library file on a worker,
// after the new library was shown; the destructor stops a copy still
// running (the log stays whole and the engine goes on from it).
void LibraryDatabase::copyLogIntoLibrary()
{
    Result<QByteArray> keyText = Attempt([this] { return WorkerKeyText(); });
    if (!keyText || !mSqldb->isConnected())
        return;
    auto copy = std::make_shared<WorkerConnection>();
    mLogCopies.push_back(copy);
    mLogCopyThreads.Start(
        [this, copy, path = mSqldb->DatabasePath(), text = std::move(keyText).value()]() mutable {
            // A copy that fails leaves the log as it was, for the next opening
            // to copy: nothing is lost, and nobody waits for it.
            static_cast<void>(Attempt([&] {
                SQLConnection connection;
                openWorkerConnection(connection, path, text, QStringLiteral("log's copy"));
                SecureText::wipe(text);
                copy->attach(&connection);
                static_cast<void>(Attempt([&] { copyLog(connection); }));
                copy->detach(&connection);
            }));
            SecureText::wipe(text);
        },
        [this, copy] {
            std::erase(mLogCopies, copy);
            runQueuedWrites();
        });
}
