#pragma once
// A small SQL connection of our own on the sqlite3 C API: connect with
// WillConnect/DidConnect, key and re-key through the engine of VorelSQLite,
// statements with bound parameters (text, numbers, blobs with NUL bytes),
// transactions and forward row sets read by column name.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "platform/RuntimeException.h"

#include <atomic>
#include <memory>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failed statement or connection. ErrorNumber() is the engine's primary
// result code (26: "file is not a database").
class SQLException : public RuntimeException {
public:
    SQLException(int errorNumber, const QString& message, int extendedCode = 0);
    int ErrorNumber() const { return int(errorNumber()); }
    int ExtendedCode() const { return mExtendedCode; }
    QString className() const override { return QStringLiteral("SQLException"); }
    ExceptionRef clone() const override { return std::make_shared<SQLException>(*this); }
    [[noreturn]] void raise() const override { throw *this; }

private:
    int mExtendedCode;
};

// One bound parameter: by position (in order of appearance) or by name
// (":name", "@name" or "$name", written with its prefix). A QByteArray binds
// as a blob, a QString as UTF-8 text, bool as 0/1, a null QVariant as NULL.
struct SQLArg {
    template <typename T, typename = std::enable_if_t<std::is_constructible_v<QVariant, T&&>>>
    SQLArg(T&& v) : value(std::forward<T>(v))
    {
    }
    SQLArg(const char* n, QVariant v) : name(n), value(std::move(v)) {}
    QByteArray name;
    QVariant value;
};
using SQLArgs = std::vector<SQLArg>;

class SQLRowSet;
class SQLConnection;
class SQLCommand;

// The value of one column of a row set's current row.
class SQLValue {
public:
    SQLValue(sqlite3_stmt* stmt, int index) : mStmt(stmt), mIndex(index) {}
    bool IsNull() const;
    bool IsInteger() const;        // stored as an integer (not as text that reads as one)
    QString StringValue() const;   // UTF-8 text; NULL reads as empty
    QByteArray BytesValue() const; // the stored bytes as they are (text or blob)
    int IntegerValue() const;
    qint64 Int64Value() const;
    double DoubleValue() const;
    bool BooleanValue() const; // non-zero number or "true" (any case)

private:
    sqlite3_stmt* mStmt;
    int mIndex;
};

// The rows of one query, walked forwards. The first row is current right after
// the query ran; AfterLastRow() is true at once for an empty result.
class SQLRowSet {
public:
    ~SQLRowSet();
    SQLRowSet(const SQLRowSet&) = delete;
    SQLRowSet& operator=(const SQLRowSet&) = delete;

    bool AfterLastRow() const { return mAfterLast; }
    void MoveToNextRow();
    int ColumnCount() const;
    int ColumnIndex(const QString& name) const; // -1 when absent (case-insensitive)
    SQLValue Column(const QString& name) const; // throws when absent
    SQLValue ColumnAt(int index) const;
    void Close();

private:
    friend class SQLConnection;
    SQLRowSet(SQLConnection* connection, sqlite3_stmt* stmt);
    void step();

    SQLConnection* mConnection;
    sqlite3* mDb;
    sqlite3_stmt* mStmt;
    bool mAfterLast = false;
    std::vector<QByteArray> mNames;
};

class SQLConnection : public QObject {
    Q_OBJECT
public:
    explicit SQLConnection(QObject* parent = nullptr);
    ~SQLConnection() override;

    // The message of the failure (SQLITE_MISUSE) of every use while not
    // connected.
    static constexpr const char* kNotConnected = "The database is not connected";

    // How long a statement waits for another connection's lock on the file
    // before it fails with SQLITE_BUSY.
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens (creating when missing) the database file; WillConnect is raised
    // before and DidConnect after the file is open. Throws SQLException.
    // A connection that only one thread uses at a time (Interrupt aside)
    // takes no lock of its own per call: `oneThread`.
    void Connect(const QString& path, bool oneThread = false);
    bool isConnected() const { return mDb != nullptr; }
    void Close();
    QString DatabasePath() const { return mPath; }

    // Key and re-key through the codec of VorelSQLite; 0 means success, any
    // other value is the engine's result code. The key bytes are used as they
    // are (byte mode). An empty key for the re-key removes the encryption.
    int SQLiteSetKey(const QByteArray& key);
    int SQLiteReKey(const QByteArray& key);

    void SQLExecute(const QString& sql, const SQLArgs& args = {});
    // The first column of the first row as text; empty when there is no row.
    QString SQLSelect(const QString& sql, const SQLArgs& args = {});
    std::unique_ptr<SQLRowSet> SQLSelectAsRowSet(const QString& sql, const SQLArgs& args = {});

    // False: the statements that follow form one transaction (begun with the
    // first of them), ended by Commit or Rollback; True: each statement
    // commits by itself. Turning it on commits a transaction still open.
    void setAutoCommit(bool on);
    bool AutoCommit() const { return mAutoCommit; }
    void Commit();
    void Rollback();
    bool InTransaction() const;
    // The rows that the last insert, update or delete of this connection
    // changed (for an update: the rows its condition chose).
    qint64 Changes() const;
    // The rows that this connection's statements changed since it was opened.
    qint64 TotalChanges() const;
    // The row id of the row that this connection's last insert added.
    qint64 LastInsertRowId() const;

    // Row sets here walk forwards only; the flag is kept for callers that set it.
    void setScrollable(bool on) { mScrollable = on; }
    bool Scrollable() const { return mScrollable; }

    sqlite3* handle() const { return mDb; }
    // Stops the statement running on this connection as soon as it can (it
    // fails with SQLITE_INTERRUPT; an open transaction is rolled back), and
    // from then on no statement of this connection waits for another's lock.
    // Callable from another thread while the connection stays open.
    void Interrupt();

signals:
    void WillConnect(SQLConnection* connection);
    void DidConnect(SQLConnection* connection);
    // A statement met a damaged page of the file (the engine's "database
    // disk image is malformed"); raised on the thread that ran it, before
    // the statement's SQLException is thrown.
    void Damaged(const QString& message);

private:
    friend class SQLCommand;
    friend class SQLRowSet;
    [[noreturn]] void raise(int rc, const QString& message, int extendedCode);
    static int busyWait(void* self, int attempt);
    sqlite3_stmt* prepare(const QString& sql, const SQLArgs& args);
    [[noreturn]] void fail(int rc, const QString& context = {});
    void requireOpen() const;
    void beginIfNeeded();

    sqlite3* mDb = nullptr;
    QString mPath;
    bool mAutoCommit = true;
    bool mScrollable = false;
    std::atomic<bool> mInterrupted{false};
};

// One statement prepared once and run many times: each run binds the
// statement's named parameters (":name") from a dictionary of name without
// its colon to value (bound as SQLArg binds); a parameter the dictionary
// lacks is bound NULL and entries the statement does not name are ignored.
// The command must not outlive its connection.
class SQLCommand {
public:
    SQLCommand(SQLConnection& connection, const QString& sql);
    ~SQLCommand();
    SQLCommand(const SQLCommand&) = delete;
    SQLCommand& operator=(const SQLCommand&) = delete;

    void SetParameters(const QVariantMap& values);
    // Binding by position, for a statement run very many times: the values
    // go to SQLite as they are, with no dictionary or variant between. Text
    // and bytes are not copied: they must stay unchanged until the next
    // Execute has run. The position of ":name" is ParameterIndex(":name")
    // (0 when the statement has no such parameter; binding 0 fails).
    int ParameterIndex(const char* name) const;
    void BindInt64(int position, qint64 value);
    void BindDouble(int position, double value);
    void BindNull(int position);
    void BindText(int position, const QByteArray& utf8);
    void BindBytes(int position, const QByteArray& bytes);
    // Runs the statement with the parameters last set, within the
    // connection's transaction when auto-commit is off. True when it gave a
    // row (a lookup that found something); writes give false.
    bool Execute();
    // Runs a query with the parameters last set and keeps its first row
    // readable through Column until the next SetParameters, Execute or
    // Query. False when the query gave no row.
    bool Query();
    // A column of the kept row, by name (letter case ignored; throws when
    // the query has no such column) or by position from 0.
    SQLValue Column(const QString& name) const;
    SQLValue ColumnAt(int index) const;
    // Lets go of the kept row: the statement no longer reads.
    void Reset();

private:
    bool stepFromStart();
    void readyToBind();
    void bound(int rc, int position);

    SQLConnection& mConnection;
    sqlite3_stmt* mStmt = nullptr;
    bool mHasRow = false;
};

// The database object of the library: never connected. It records which key
// text is in force after a re-key, as a digest only, so no key text is kept.
class SQLDatabase {
public:
    void setSQLiteEncryptionKey(const QByteArray& keyText);
    bool SQLiteEncryptionKeyIsEmpty() const { return mDigest.isEmpty(); }
    bool SQLiteEncryptionKeyEquals(const QByteArray& keyText) const;

private:
    QByteArray mDigest; // SHA-256 of the key text; empty for the empty key
};
