#pragma once
// The main window's library database: opening, seeding and keying the library
// file, the schema check, the two administration re-keys, and loading the
// library tree. Everything runs on the main thread. The main window owns one
// instance and installs the host hooks it needs.
#include "core/DazurevoSettings.h"
#include "core/OwnedThreads.h"
#include "core/Result.h"
#include "library/LibraryImport.h"
#include "library/LibraryTree.h"
#include "library/LibraryVersions.h"
#include "library/SQLConnection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct LibraryHost {
    // The database key (the text after "ygi423:"), built anew on every call.
    std::function<QByteArray()> DatabaseKey;
    // Reports a caught failure (notification and log); default: a log line at Failure.
    std::function<void(const std::exception& e, const QString& where)> HandleException;
    // Tells the user something once; default: a log line at Warning.
    std::function<void(const QString& title, const QString& message)> Notify;
    // The service's content key and vector, built anew on every call.
    std::function<LibraryImport::ContentKey()> ContentKey;
};

class LibraryDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLibraryFileName = "kivVorel.sqlite";
    static constexpr const char* kKeyPrefix = "ygi423:";
    // The longest library file path SQLite opens, in bytes: the name of its
    // journal (the path and "-journal") must stay within its 512 bytes.
    static constexpr qsizetype kMaxLibraryPathBytes = 512 - 8;

    explicit LibraryDatabase(LibraryHost host = {}, QObject* parent = nullptr);
    ~LibraryDatabase() override;

    // Opens the library file, copying the seed from the resources when it is
    // missing; keying and the schema check run when the connection is made.
    // True when the connection was made or already existed.
    //
    // A library that cannot serve is never opened as it is: a path that is
    // not a regular file, an empty file, a file that fails to open or to pass
    // the check after its key ("PRAGMA quick_check"), and one in which a
    // damaged page was met in an earlier run are renamed aside and kept, the
    // seed takes their place, the user is told once and the log says why.
    // The check reads every page: unless the schema is to be migrated, the
    // first load runs it (a background load on a worker, beside its reading)
    // and the library it failed is replaced before anything of it is shown.
    bool InitDB();
    // A first start's copy of the seed, begun on a thread of its own so that
    // it is written while the application and its windows are made; InitDB
    // waits until it stands under its name, not for the folder's sync after
    // that. Does nothing unless the data folder exists and the library's
    // name is free (a file or link there is InitDB's to judge), nor while a
    // copy is under way. Creates nothing and tells nothing: it may run before
    // the application object exists.
    static void CopySeedInBackground();
    void SQLDB_WillConnect(SQLConnection* connection);
    void SQLDB_DidConnect(SQLConnection* connection);
    // Creates or migrates the schema to the current version in one transaction.
    void checkdbversion();
    // Administration: re-key the open file with the library key text / remove
    // its encryption. Both return True (handled); a failed re-key is silent.
    bool _menuEncrypt_Action();
    bool _menuDecryptDB_Action();

    // Reads the library into a new tree; on success publishes it and raises
    // LibraryLoaded. Failures are reported and keep the previous tree. Called
    // from the `done` of a background import, it publishes the tree that the
    // import's worker made right after its commit (from the rows it wrote)
    // instead of reading again.
    void LoadDBData();
    // The same read on a worker through a connection of its own, so that
    // this thread goes on painting and answering: the worker reads the tree
    // and makes the categories' program records; the tree is published and
    // LibraryLoaded raised from this thread's event loop, in the order the
    // synchronous read keeps ("Loading Database Data" is logged at once, the
    // version text comes before LibraryLoaded, a failure is reported alike).
    // A later load of either kind supersedes one still running. Without a
    // connection it is the synchronous read.
    void LoadDBDataInBackground();
    // Begins on a worker the read that the next LoadDBDataInBackground asks
    // for, without a word: nothing is logged, told or published until that
    // call takes the read over (one asked for in another sort order, or
    // superseded meanwhile, is dropped and read again).
    void ReadAhead();
    // The memory that a load's reader and record threads freed stays in
    // arenas of their own: it goes back to the system, on a thread, once the
    // views are built from the load.
    void ReleaseFreedMemory();
    // A background load has been asked for (or read ahead) and not published yet.
    bool LoadPending() const { return mLoad != nullptr; }

    // ---- keeping the library current from the web service
    // The newest content is owed: the preference "MustLoadDatabase" reads
    // True (a missing key is not created).
    static bool ContentOwed();
    // Records a newer version announced by the service. Its content is owed
    // from the moment the version is stored: "MustLoadDatabase" is stored
    // True before the version's transaction (and put back when the record
    // fails), so a run that ends before the content arrives asks for it at
    // its next start. When the flag cannot be saved the version is not
    // recorded (an error naming the preferences file).
    Result<void> RecordVersion(const LibraryVersionRecord& record);
    // Stores delivered library content in one transaction. "MustLoadDatabase"
    // is stored True before the writing begins (a run that ends meanwhile
    // asks for the content again); stored: False; failed: True, unless the
    // delivery lacked a list (then as it was before).
    using ImportResult = Result<LibraryImport::Outcome, LibraryImport::Error>;
    ImportResult ImportContent(const QJsonValue& data, bool preRelease);
    // The same without holding this thread: a worker reads and deciphers the
    // delivery and writes it through a connection of its own, in one
    // transaction, while this thread's connection goes on reading (it waits
    // for the file only while the commit writes it). Deliveries are stored
    // one after the other in the order they came. `done` is called on this
    // thread with the outcome, never after this object is gone: its
    // destruction stops a delivery being written (rolled back, still owed).
    void ImportContentInBackground(JsonNode data, bool preRelease,
                                   std::function<void(const ImportResult&)> done);
    // Deliveries handed to ImportContentInBackground and not stored yet.
    bool ImportsPending() const { return !mImports.empty(); }
    // The writer of a delivery whose answer still arrives, readied before
    // the delivery is complete: the import's thread begins at once and
    // opens and keys its connection to the library file, which takes no
    // lock on it (the window's writes are not held up), then waits. The
    // next ImportContentInBackground hands it the delivery; once the last
    // holder of the returned token lets it go without that (the answer
    // failed, was refused or lacked its data), the connection closes and
    // the thread ends. Nothing is readied (an empty token) while a delivery
    // is pending or one is readied already, or without a connection.
    // Given the answer's announced length and the runs of its program list
    // that its readers read as it arrives, a writer for a delivery that
    // brings many more programs than the library holds (a first sync)
    // begins its transaction once the first runs are read and writes them,
    // in their order, while the rest arrives; the delivery handed to it
    // goes on from there in the same transaction, and the transaction rolls
    // back when none comes. Meanwhile the window's writes are queued as
    // they are for an import.
    std::shared_ptr<void> ReadyImportWriter(qint64 announced = -1,
                                            std::shared_ptr<LibraryImport::Arrived> arrived = nullptr);

    // ---- the window's own writes
    // The window's writes to the library (a favourite mark, a version
    // recorded, translations stored, run times added) never wait on this
    // thread for the lock that another connection of this library holds on
    // the file: while an import's writer may hold it (from the moment the
    // import is begun until it has settled), a copy of the log into the file
    // runs, or the opening's check runs on a load's worker (it copies an
    // earlier run's log into the file and takes the log's mode), `store` is
    // queued. The queue runs on this thread, in the order asked, as soon as
    // none may hold it: a settled import's writes before its caller hears of
    // it and before the next delivery begins, a checking load's before the
    // library is published (a load that this thread wrote beside reads it
    // again rather than publish what may lack the writes). Otherwise `store`
    // runs at once.
    // A store opens its own transaction if it needs one, never the import's,
    // so a failed import takes no store with it. `then` follows its store
    // while `context` lives. A store still queued when this object goes runs
    // before the library closes, without its `then`.
    void WhenWritable(std::function<void()> store, const QObject* context = nullptr,
                      std::function<void()> then = {});
    // Stores still queued.
    bool WritesQueued() const { return !mQueuedWrites.empty(); }
    // A store asked for now would run at once.
    bool WritableNow() const { return mQueuedWrites.empty() && !writerMayHoldLock(); }
    // The favourite mark of one program, stored through WhenWritable:
    // `stored` is told the outcome right after the write (also at the
    // closing), `then` afterwards while `context` lives.
    using Stored = std::function<void(const Result<void>&)>;
    void SetFavourite(qint64 dbIndex, bool favourite, Stored stored, const QObject* context = nullptr,
                      Stored then = {});
    // The library indices of the starred programs, ascending, the marks
    // still queued counted as stored.
    Result<QList<qint64>> FavouriteIndices() const;

    SQLConnection* SQLDB() const { return mSqldb; }
    const SQLDatabase* DataBase() const { return mDatabase.get(); }
    std::shared_ptr<const LibraryTree> DBVersionTree() const { return mTree; }

    // "ygi423:" followed by the database key; the caller wipes it after use.
    QByteArray LibraryKeyText() const;
    // The library file in the data folder, and the seed among the resources.
    static QString LibraryFilePath();
    static QString SeedFilePath();
    // Left beside the library when a damaged page was met during a run.
    static QString DamageMarkerPath();

    // The schema pass and the recovery of an unreadable file happen once per
    // run (process). Tests start a fresh "run" with this.
    static void ResetRunStateForTesting();

signals:
    // The version line for the program information view: "Database Version
    // <n>" (localized), a line end and the version's description.
    void VersionTextChanged(const QString& text);
    // A new tree was published (the main window builds its views from it).
    void LibraryLoaded();
    // A delivery's transaction has been committed: its content is stored,
    // and readers of the library see it. The commit has not waited for the
    // disk: the log is synced next, then the library is read for the views,
    // and only then is the delivery's outcome told (and the content no
    // longer owed). Emitted on the import's worker thread.
    void ContentCommitted();

private:
    struct WorkerConnection;
    struct PendingImport;
    struct ImportWriter;
    struct ReadyWriter;
    struct EarlyWriting;
    struct PendingLoad;
    LibraryImport::ContentKey contentKey() const;
    struct OwedMark {
        bool marked = false;
        std::optional<QVariant> before; // none: the key was not stored
        // A background import's mark, written by its worker before the
        // writing begins (so this thread never waits for the disk).
        DazurevoSettings::PendingSave save;
    };
    OwedMark markContentOwed(bool onWorker = false);
    // With `later`, the preferences are changed in memory and the file is
    // left to `*later`, to be written off this thread.
    ImportResult settleImport(ImportResult imported, const OwedMark& mark,
                              DazurevoSettings::PendingSave* later = nullptr);
    void writeLater(const DazurevoSettings::PendingSave& save);
    void startNextImport();
    void runImport(PendingImport& p, const QString& path, QByteArray keyText, LibraryImport::ContentKey key,
                   ImportWriter* ready = nullptr, EarlyWriting* earlyWriting = nullptr);
    std::unique_ptr<EarlyWriting> writeEarly(ReadyWriter& ready, ImportWriter& writer, const QByteArray& keyText);
    void openImportWriter(ImportWriter& writer, const QString& path, const QByteArray& keyText);
    void runReadyWriter(ReadyWriter& ready, QByteArray keyText);
    bool handToReadyWriter(PendingImport* p, const QString& path, QByteArray& keyText, LibraryImport::ContentKey& key);
    void dropReadyWriter();
    // The key text the open file is under, for the connections the workers
    // open to it: the library key text, or none once the file was deciphered
    // in this run (the connection goes on under the new key, and so must
    // theirs). The caller wipes it after use.
    QByteArray WorkerKeyText() const;
    void openWorkerConnection(SQLConnection& connection, const QString& path, const QByteArray& keyText,
                              const QString& purpose);
    void runLoad(PendingLoad& p, const QString& path, QByteArray keyText);
    void readOnWorker(PendingLoad& p, const QString& path, const QByteArray& keyText);
    void checkOnWorker(PendingLoad& p, SQLConnection& checker, const QString& path, const QByteArray& keyText);
    void takeLogOnWorker(PendingLoad& p, SQLConnection& checker);
    bool finishCheck(const std::exception_ptr& failure);
    bool runOwedCheck();
    bool checkFailed(const std::exception& e);
    void loadNow(bool log);
    std::shared_ptr<PendingLoad> startLoad();
    std::function<std::unique_ptr<SQLConnection>()> readersOf(const QString& path, const QByteArray& keyText);
    // The same, each with the small cache of a reader that takes each page once.
    std::function<std::unique_ptr<SQLConnection>()> scanReadersOf(const QString& path, const QByteArray& keyText);
    void finishLoad(const std::shared_ptr<PendingLoad>& p);
    void supersedeLoad();
    void publishTree(std::shared_ptr<const LibraryTree> tree);
    void tellVersion(const QString& version, const QString& description);
    void finishImport();
    bool writerMayHoldLock() const
    {
        return mImportRunning || !mLogCopies.empty() || mChecksRunning > 0 || readyWriterMayHoldLock();
    }
    bool readyWriterMayHoldLock() const;
    // A store of the window runs: false when the readied writer may hold the lock.
    static bool claimWindowWrite(ReadyWriter& ready);
    static void endWindowWrite(ReadyWriter& ready);
    enum class Closing { No, Yes };
    void runQueuedWrites(Closing closing = Closing::No);
    void copyLogIntoLibrary();
    void runCheck();
    void useWriteAheadLog();
    void checkPassed();
    void createIndexes();
    bool recoverUnreadableLibrary(const SQLException& e);
    void replaceBySeed(const QString& path, const QString& reason);
    void connectLibrary(const QString& path);
    void libraryDamaged(const QString& message);
    void notify(const QString& title, const QString& message, const QString& where) const;
    void report(const std::exception& e, const QString& where) const;
    void connectQuietly(const QString& path);
    void tellPathTooLong(const QString& folder, qsizetype bytes);

    LibraryHost mHost;
    SQLConnection* mSqldb;
    std::unique_ptr<SQLDatabase> mDatabase;
    std::shared_ptr<const LibraryTree> mTree;
    bool mLastPassSucceeded = false;
    bool mOpened = false;         // the opening's check passed on this connection
    bool mCheckOwed = false;      // the opening's check waits for the first load
    bool mDamageReported = false; // a damaged page was reported in this run
    bool mFileInClear = false;    // deciphered by the administration's action in this run
    int mChecksRunning = 0;       // workers of loads that run the opening's check
    std::deque<std::unique_ptr<PendingImport>> mImports;
    bool mImportRunning = false; // a worker writes the oldest delivery
    struct QueuedWrite {
        std::function<void()> store;
        QPointer<const QObject> context;
        bool hasContext = false;
        std::function<void()> then;
    };
    std::deque<QueuedWrite> mQueuedWrites;
    bool mRunningWrites = false;
    // The marks of queued favourite writes: index -> (mark, the write's number).
    QHash<qint64, std::pair<bool, quint64>> mQueuedMarks;
    quint64 mMarksAsked = 0;
    OwnedThreads mImportThreads; // the oldest delivery's worker
    std::shared_ptr<ReadyWriter> mReadyWriter; // readied for the next delivery
    struct FreshTree {
        std::shared_ptr<const LibraryTree> tree;
        std::optional<std::pair<QString, QString>> version;
    };
    std::optional<FreshTree> mFreshTree; // while an import's caller hears of it
    std::shared_ptr<PendingLoad> mLoad;  // the background load to publish
    OwnedThreads mLoadThreads;           // background loads, superseded ones included
    OwnedThreads mPrefWrites;            // the preferences a settled import changed
    // Copies of the write-ahead log into the library file, while they run.
    std::vector<std::shared_ptr<WorkerConnection>> mLogCopies;
    OwnedThreads mLogCopyThreads;
};

// Copies a file atomically: a temporary file next to the target, flushed to
// disk, then renamed to the target name, over what stands there or only
// into a free name. The copy is readable and writable by the user whatever
// the source's permissions. `placed`, when given, is called as soon as the
// copy stands under its name, before the folder is synced. False when the
// name was not free; throws on failure.
enum class CopyPlacing { OverTarget, IntoFreeName };
bool CopyFileAtomically(const QString& source, const QString& target, CopyPlacing placing = CopyPlacing::OverTarget,
                        const std::function<void()>& placed = {});
