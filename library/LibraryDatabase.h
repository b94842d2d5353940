#pragma once
// The main window's library database: opening, seeding and keying the library
// file, the schema check, the two administration re-keys, and loading the
// library tree. Everything runs on the main thread. The main window owns one
// instance and installs the host hooks it needs.
#include "library/LibraryTree.h"
#include "library/SQLConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

struct LibraryHost {
    // The database key (the text after "ygi423:"), built anew on every call.
    std::function<QByteArray()> DatabaseKey;
    // Reports a caught failure (notification and log); default: a log line at Failure.
    std::function<void(const std::exception& e, const QString& where)> HandleException;
    // Tells the user something once; default: a log line at Warning.
    std::function<void(const QString& title, const QString& message)> Notify;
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
    bool InitDB();
    void SQLDB_WillConnect(SQLConnection* connection);
    void SQLDB_DidConnect(SQLConnection* connection);
    // Creates or migrates the schema to the current version in one transaction.
    void checkdbversion();
    // Administration: re-key the open file with the library key text / remove
    // its encryption. Both return True (handled); a failed re-key is silent.
    bool _menuEncrypt_Action();
    bool _menuDecryptDB_Action();

    // Reads the library into a new tree; on success publishes it and raises
    // LibraryLoaded. Failures are reported and keep the previous tree.
    void LoadDBData();

    SQLConnection* SQLDB() const { return mSqldb; }
    const SQLDatabase* DataBase() const { return mDatabase.get(); }
    std::shared_ptr<const LibraryTree> DBVersionTree() const { return mTree; }

    // "ygi423:" followed by the database key; the caller wipes it after use.
    QByteArray LibraryKeyText() const;
    // The library file in the data folder, and the seed among the resources.
    static QString LibraryFilePath();
    static QString SeedFilePath();

    // The schema pass and the recovery of an unreadable file happen once per
    // run (process). Tests start a fresh "run" with this.
    static void ResetRunStateForTesting();

signals:
    // The version line for the program information view: "Database Version
    // <n>" (localized), a line end and the version's description.
    void VersionTextChanged(const QString& text);
    // A new tree was published (the main window builds its views from it).
    void LibraryLoaded();

private:
    void runCheck();
    bool recoverUnreadableLibrary();
    void report(const std::exception& e, const QString& where) const;
    void connectQuietly(const QString& path);
    void tellPathTooLong(const QString& folder, qsizetype bytes);

    LibraryHost mHost;
    SQLConnection* mSqldb;
    std::unique_ptr<SQLDatabase> mDatabase;
    std::shared_ptr<const LibraryTree> mTree;
    bool mLastPassSucceeded = false;
};

// Copies a file atomically: a temporary file next to the target, flushed to
// disk, then renamed over the target name. The copy is readable and writable
// by the user whatever the source's permissions. Throws on failure.
void CopyFileAtomically(const QString& source, const QString& target);
