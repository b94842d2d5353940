/*
 * Wraps the sqlite3 C API. A connection opens the file and turns each statement text into a
 * prepared statement, which is run and finalised at once, handed to a row set that finalises it,
 * or kept by a command that resets and reruns it. Statements pass beginIfNeeded before they run,
 * so with auto-commit off the first one opens the transaction that Commit or Rollback ends. Engine
 * errors become SQLException through fail and raise. Values are thin views of a statement's
 * current row, so they must be read before that statement moves on, is reset or is finalised.
 */
#include "library/SQLConnection.h"

#include "library/InternalSQLiteLibrary.h"

#include "library/Gcrypt.h"

#include <gcrypt.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------- exception

SQLException::SQLException(int errorNumber, const QString& message, int extendedCode)
    : RuntimeException(message, errorNumber), mExtendedCode(extendedCode ? extendedCode : errorNumber)
{
}

// ---------------------------------------------------------------- values

bool SQLValue::IsNull() const
{
    // Ask this before reading the value in another form: SQLite leaves the reported type undefined
    // once a column has been converted.
    return sqlite3_column_type(mStmt, mIndex) == SQLITE_NULL;
}

bool SQLValue::IsInteger() const
{
    return sqlite3_column_type(mStmt, mIndex) == SQLITE_INTEGER;
}

QString SQLValue::StringValue() const
{
    // The text call must come before the byte count: it may convert the value to UTF-8, and the
    // count then describes that form. fromUtf8 copies, so the string outlives the row.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mStmt, mIndex));
    const int n = sqlite3_column_bytes(mStmt, mIndex);
    return text ? QString::fromUtf8(text, n) : QString();
}

QByteArray SQLValue::BytesValue() const
{
    // column_blob returns the stored bytes of a text value unchanged, NULs too.
    const void* data = sqlite3_column_blob(mStmt, mIndex);
    // SQLite gives a null pointer for a blob of length zero as well as for NULL, so both come back
    // as a null array; only IsNull tells them apart.
    const int n = sqlite3_column_bytes(mStmt, mIndex);
    return data ? QByteArray(static_cast<const char*>(data), n) : QByteArray();
}

// Keeps the low 32 bits of a larger integer: 4294967297 reads as 1. Use Int64Value for row ids and
// sizes. NULL reads as 0.
int SQLValue::IntegerValue() const
{
    return sqlite3_column_int(mStmt, mIndex);
}

qint64 SQLValue::Int64Value() const
{
    return sqlite3_column_int64(mStmt, mIndex);
}

double SQLValue::DoubleValue() const
{
    return sqlite3_column_double(mStmt, mIndex);
}

bool SQLValue::BooleanValue() const
{
    // The type is looked at before any conversion, so each stored form gets its own test. Text and
    // blobs land in the default case: " TRUE " and "0.5" are true, while "0.0", "yes" and the
    // empty text are false.
    switch (sqlite3_column_type(mStmt, mIndex)) {
    case SQLITE_NULL:
        return false;
    case SQLITE_INTEGER:
        return sqlite3_column_int64(mStmt, mIndex) != 0;
    case SQLITE_FLOAT:
        return sqlite3_column_double(mStmt, mIndex) != 0.0;
    default: {
        const QByteArray text = BytesValue().trimmed();
        if (text.compare("true", Qt::CaseInsensitive) == 0)
            return true;
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok && d != 0.0;
    }
    }
}

// ---------------------------------------------------------------- row sets

SQLRowSet::SQLRowSet(SQLConnection* connection, sqlite3_stmt* stmt)
    : mConnection(connection), mDb(connection->handle()), mStmt(stmt)
{
    // The names are copied because SQLite's pointers die with the statement; ColumnCount and
    // ColumnIndex therefore still work after Close. A statement that yields no columns gives 0
    // here.
    const int n = sqlite3_column_count(stmt);
    mNames.reserve(n);
    for (int i = 0; i < n; ++i)
        mNames.emplace_back(sqlite3_column_name(stmt, i));
}

SQLRowSet::~SQLRowSet()
{
    Close();
}

void SQLRowSet::step()
{
    if (!mStmt) {
        mAfterLast = true;
        return;
    }
    const int rc = sqlite3_step(mStmt);
    if (rc == SQLITE_ROW)
        return;
    mAfterLast = true;
    if (rc != SQLITE_DONE) {
        // Code and message are copied before Close, since the handle's error text may be replaced
        // by later calls on it. Closing before raise means that the statement is already finalised
        // when Damaged is emitted and the exception leaves.
        const int ext = sqlite3_extended_errcode(mDb);
        const QString msg = QString::fromUtf8(sqlite3_errmsg(mDb));
        Close();
        mConnection->raise(rc, msg, ext);
    }
}

void SQLRowSet::MoveToNextRow()
{
    // Without this test, stepping a finished statement would start the query again from its first
    // row.
    if (!mAfterLast)
        step();
}

int SQLRowSet::ColumnCount() const
{
    return int(mNames.size());
}

// When several columns share a name, the first one wins. Case is ignored for ASCII letters only,
// as QByteArray compares bytes.
int SQLRowSet::ColumnIndex(const QString& name) const
{
    const QByteArray wanted = name.toUtf8();
    for (size_t i = 0; i < mNames.size(); ++i) {
        if (mNames[i].compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

SQLValue SQLRowSet::Column(const QString& name) const
{
    const int index = ColumnIndex(name);
    if (index < 0)
        throw SQLException(SQLITE_RANGE, QStringLiteral("No column named %1").arg(name));
    return ColumnAt(index);
}

SQLValue SQLRowSet::ColumnAt(int index) const
{
    // SQLite's column calls are only defined while the statement stands on a row, hence the check
    // of both the row and the index range. The value returned refers to the statement, not to a
    // copy of the data.
    if (!mStmt || mAfterLast || index < 0 || index >= ColumnCount())
        throw SQLException(SQLITE_RANGE, QStringLiteral("No current row or column %1").arg(index));
    return SQLValue(mStmt, index);
}

// May be called repeatedly; the destructor relies on that. Closing a half-read set ends its read,
// which would otherwise last until the object goes.
void SQLRowSet::Close()
{
    if (mStmt) {
        sqlite3_finalize(mStmt);
        mStmt = nullptr;
    }
    mAfterLast = true;
}

// ---------------------------------------------------------------- connection

SQLConnection::SQLConnection(QObject* parent) : QObject(parent) {}

SQLConnection::~SQLConnection()
{
    Close();
}

void SQLConnection::Connect(const QString& path, bool oneThread)
{
    Close();
    // Emitted while the connection is still closed: a slot that runs a statement here gets the
    // not-connected exception.
    emit WillConnect(this);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       (oneThread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX),
                                   InternalSQLiteLibrary::VfsName());
    // SQLite usually returns a handle even when opening fails, and it must be closed after its
    // message is read. It is null only when there was no memory for it, and closing null does
    // nothing. mDb stays null, so the object remains disconnected.
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int ext = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw SQLException(rc & 0xff, msg, ext);
    }
    // From here on result codes may carry detail in their upper bits, which is why later
    // comparisons mask with 0xff.
    sqlite3_extended_result_codes(db, 1);
    // Another connection to the file (the library import's writer) may hold
    // its lock for the length of its transaction: wait for it rather than fail.
    mInterrupted = false;
    sqlite3_busy_handler(db, &SQLConnection::busyWait, this);
    mDb = db;
    mPath = path;
    // Each connect starts with auto-commit on, so setAutoCommit(false) has to follow Connect, not
    // precede it.
    mAutoCommit = true;
    mScrollable = false;
    emit DidConnect(this);
}

void SQLConnection::Close()
{
    if (!mDb)
        return;
    // The v2 close lets statements outlive this call: the engine frees the handle once the last
    // one is finalised, so a row set still held can be closed later. An open transaction is not
    // committed.
    sqlite3_close_v2(mDb);
    mDb = nullptr;
    mPath.clear();
}

qint64 SQLConnection::Changes() const
{
    requireOpen();
    return sqlite3_changes64(mDb);
}

qint64 SQLConnection::TotalChanges() const
{
    requireOpen();
    return sqlite3_total_changes64(mDb);
}

qint64 SQLConnection::LastInsertRowId() const
{
    requireOpen();
    return sqlite3_last_insert_rowid(mDb);
}

// Reports a closed connection by its return value, unlike the statement methods, which throw.
int SQLConnection::SQLiteSetKey(const QByteArray& key)
{
    if (!mDb)
        return SQLITE_MISUSE;
    return InternalSQLiteLibrary::Key(mDb, key);
}

int SQLConnection::SQLiteReKey(const QByteArray& key)
{
    if (!mDb)
        return SQLITE_MISUSE;
    return InternalSQLiteLibrary::ReKey(mDb, key);
}

void SQLConnection::Interrupt()
{
    // sqlite3_interrupt only reaches statements already running; the flag also ends the sleep loop
    // in busyWait. It stays set until the next Connect.
    mInterrupted = true;
    if (mDb)
        sqlite3_interrupt(mDb);
}

// The engine's own busy wait does not notice an interrupt; this one does.
int SQLConnection::busyWait(void* self, int attempt)
{
    const auto* connection = static_cast<SQLConnection*>(self);
    if (connection->mInterrupted)
        return 0;
    // 1, 2, 4 … 16 ms, then 16 ms at a time, up to the time-out.
    const int step = 1 << std::min(attempt, 4);
    // The sum of the sleeps so far, worked out from the attempt number so that no state is kept.
    // Attempt 3 follows 1 + 2 + 4 = 7 ms, attempt 5 follows 15 + 16 = 31 ms. Attempt 628 follows
    // 9999 ms, and another 16 would pass the 10000 ms limit, so it gives up.
    const qint64 waited = attempt < 5 ? (1 << attempt) - 1 : 15 + qint64(attempt - 4) * 16;
    if (waited + step > kBusyTimeoutMs)
        return 0;
    sqlite3_sleep(step);
    return connection->mInterrupted ? 0 : 1;
}

void SQLConnection::requireOpen() const
{
    if (!mDb)
        throw SQLException(SQLITE_MISUSE, QString::fromLatin1(kNotConnected));
}

// Reads the error from the handle, so call it before any other use of the connection can replace
// that error, and only while mDb is open.
void SQLConnection::fail(int rc, const QString& context)
{
    QString msg = QString::fromUtf8(sqlite3_errmsg(mDb));
    if (!context.isEmpty())
        msg = context + QStringLiteral(": ") + msg;
    raise(rc, msg, sqlite3_extended_errcode(mDb));
}

void SQLConnection::raise(int rc, const QString& message, int extendedCode)
{
    // The mask folds extended codes into their primary one: 267 & 0xff is 11, SQLITE_CORRUPT. The
    // exception likewise carries the primary code, with the full one kept beside it.
    if ((rc & 0xff) == SQLITE_CORRUPT)
        emit Damaged(message);
    throw SQLException(rc & 0xff, message, extendedCode);
}

void SQLConnection::beginIfNeeded()
{
    // The engine is asked, not a flag, so a transaction it has ended by itself is followed by a
    // new one. A BEGIN in the caller's own SQL fails while auto-commit is off, because one is
    // already open by then.
    if (!mAutoCommit && sqlite3_get_autocommit(mDb)) {
        // The write lock is taken at the start, while the busy wait still
        // applies: a transaction that read first and then had to wait for
        // another writer would be refused at once. A file that cannot be
        // written gets a reading transaction.
        int rc = sqlite3_exec(mDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if ((rc & 0xff) == SQLITE_READONLY)
            rc = sqlite3_exec(mDb, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            fail(rc);
    }
}

// Comments are not recognised: "SELECT 1; -- x" leaves " -- x" as the tail and is refused as a
// second statement.
static bool onlyBlanksOrSemicolons(const char* p)
{
    for (; p && *p; ++p) {
        if (*p != ';' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    }
    return true;
}

namespace {

// Binds one value as SQLArg describes; the engine's result code.
int bindValue(sqlite3_stmt* stmt, int index, const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return sqlite3_bind_null(stmt, index);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return sqlite3_bind_int(stmt, index, v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return sqlite3_bind_int64(stmt, index, v.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // SQLite integers are signed, so values above 2^63 - 1 wrap: 18446744073709551615 is
        // stored as -1 and must be cast back after reading.
        return sqlite3_bind_int64(stmt, index, qint64(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, index, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        // The array is local to this case, so SQLite is told to take its own copy; the text below
        // needs the same.
        return sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray text = v.toString().toUtf8();
        return sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    }
}

} // namespace

// Returns a bound statement that the caller must finalise; the failure paths after a successful
// prepare finalise it here. A transaction begun for it stays open even when the statement is then
// refused.
sqlite3_stmt* SQLConnection::prepare(const QString& sql, const SQLArgs& args)
{
    requireOpen();
    beginIfNeeded();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // Will point into utf8, which therefore has to live until the tail has been checked.
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(mDb, utf8.constData(), int(utf8.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        fail(rc);
    if (!stmt) // nothing but blanks or comments
        throw SQLException(SQLITE_MISUSE, QStringLiteral("Empty statement"));
    if (!onlyBlanksOrSemicolons(tail)) {
        sqlite3_finalize(stmt);
        throw SQLException(SQLITE_MISUSE, QStringLiteral("Only one statement per call"));
    }
    int position = 0;
    for (const SQLArg& arg : args) {
        int index = 0;
        if (arg.name.isEmpty()) {
            // Parameters count from 1, and named arguments do not advance the count: the second
            // unnamed value goes to parameter 2 even if that one has a name. Parameters given no
            // argument stay NULL.
            index = ++position;
        } else {
            index = sqlite3_bind_parameter_index(stmt, arg.name.constData());
            if (index == 0) {
                sqlite3_finalize(stmt);
                throw SQLException(SQLITE_RANGE, QStringLiteral("No parameter named %1").arg(QString::fromUtf8(arg.name)));
            }
        }
        rc = bindValue(stmt, index, arg.value);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            fail(rc, QStringLiteral("binding parameter %1").arg(index));
        }
    }
    if (position > sqlite3_bind_parameter_count(stmt)) {
        sqlite3_finalize(stmt);
        throw SQLException(SQLITE_RANGE, QStringLiteral("Too many parameters"));
    }
    return stmt;
}

void SQLConnection::SQLExecute(const QString& sql, const SQLArgs& args)
{
    sqlite3_stmt* stmt = prepare(sql, args);
    int rc;
    // Rows are discarded, but the statement is stepped to its end, since its work is complete only
    // at SQLITE_DONE.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        fail(rc);
}

QString SQLConnection::SQLSelect(const QString& sql, const SQLArgs& args)
{
    auto rows = SQLSelectAsRowSet(sql, args);
    // No row, NULL and empty text all give an empty string; use SQLSelectAsRowSet where the
    // difference matters.
    if (rows->AfterLastRow() || rows->ColumnCount() == 0)
        return QString();
    return rows->ColumnAt(0).StringValue();
}

std::unique_ptr<SQLRowSet> SQLConnection::SQLSelectAsRowSet(const QString& sql, const SQLArgs& args)
{
    sqlite3_stmt* stmt = prepare(sql, args);
    // Owned before the first step, so that an exception from it still destroys the set. The set
    // keeps a plain pointer to this connection for reporting errors and must not be stepped after
    // the connection object is gone.
    std::unique_ptr<SQLRowSet> rows(new SQLRowSet(this, stmt));
    rows->step();
    return rows;
}

void SQLConnection::setAutoCommit(bool on)
{
    // The commit comes before the flag changes: if it fails, the exception leaves auto-commit off
    // and the caller can still retry or roll back. Turning it off begins nothing until the next
    // statement.
    if (on && mDb && !sqlite3_get_autocommit(mDb)) {
        const int rc = sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            fail(rc);
    }
    mAutoCommit = on;
}

bool SQLConnection::InTransaction() const
{
    return mDb && !sqlite3_get_autocommit(mDb);
}

void SQLConnection::Commit()
{
    requireOpen();
    // Nothing to commit is not an error. A COMMIT refused as busy leaves the transaction open, so
    // it can be tried again.
    if (!InTransaction())
        return;
    const int rc = sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

void SQLConnection::Rollback()
{
    requireOpen();
    // The engine rolls back by itself after some errors, and a ROLLBACK would then fail; this
    // makes the call harmless in a caller's error path.
    if (!InTransaction())
        return;
    const int rc = sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

// ---------------------------------------------------------------- database

static QByteArray sha256(const QByteArray& data)
{
    vorelgcrypt::Ensure();
    // A SHA-256 digest is 32 bytes, written straight into this buffer.
    QByteArray out(32, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.constData(), size_t(data.size()));
    return out;
}

void SQLDatabase::setSQLiteEncryptionKey(const QByteArray& keyText)
{
    mDigest = keyText.isEmpty() ? QByteArray() : sha256(keyText);
}

bool SQLDatabase::SQLiteEncryptionKeyEquals(const QByteArray& keyText) const
{
    if (keyText.isEmpty())
        return mDigest.isEmpty();
    // Only digests can be compared, as the key text is not kept. The empty key has no digest and
    // matches only the empty key.
    return !mDigest.isEmpty() && mDigest == sha256(keyText);
}

// ---------------------------------------------------------------- prepared commands

SQLCommand::SQLCommand(SQLConnection& connection, const QString& sql) : mConnection(connection)
{
    // The parameters are all NULL until bound. With auto-commit off, creating the command already
    // opens the transaction.
    mStmt = connection.prepare(sql, {});
}

SQLCommand::~SQLCommand()
{
    sqlite3_finalize(mStmt);
}

void SQLCommand::SetParameters(const QVariantMap& values)
{
    mHasRow = false;
    // SQLite refuses to bind to a statement that is in the middle of a run. The reset leaves old
    // bindings in place, but the loop overwrites every one.
    sqlite3_reset(mStmt);
    const int count = sqlite3_bind_parameter_count(mStmt);
    for (int index = 1; index <= count; ++index) {
        const char* name = sqlite3_bind_parameter_name(mStmt, index);
        // Names come with their prefix (":index"); unnamed ones bind NULL.
        const QVariant value = name && name[0] ? values.value(QString::fromUtf8(name + 1)) : QVariant();
        const int rc = bindValue(mStmt, index, value);
        if (rc != SQLITE_OK)
            mConnection.fail(rc, QStringLiteral("binding parameter %1").arg(index));
    }
}

// The name needs its prefix here, whereas the dictionary for SetParameters leaves it out.
int SQLCommand::ParameterIndex(const char* name) const
{
    return sqlite3_bind_parameter_index(mStmt, name);
}

// A statement is bound between runs: one that still stands on a row of a
// query is set back first.
void SQLCommand::readyToBind()
{
    // Other runs end with the statement already reset, so repeated binding skips the call.
    // Bindings survive the reset, and only changed parameters need binding again.
    if (mHasRow) {
        mHasRow = false;
        sqlite3_reset(mStmt);
    }
}

void SQLCommand::bound(int rc, int position)
{
    if (rc != SQLITE_OK)
        mConnection.fail(rc, QStringLiteral("binding parameter %1").arg(position));
}

void SQLCommand::BindInt64(int position, qint64 value)
{
    readyToBind();
    bound(sqlite3_bind_int64(mStmt, position, value), position);
}

void SQLCommand::BindDouble(int position, double value)
{
    readyToBind();
    bound(sqlite3_bind_double(mStmt, position, value), position);
}

void SQLCommand::BindNull(int position)
{
    readyToBind();
    bound(sqlite3_bind_null(mStmt, position), position);
}

void SQLCommand::BindText(int position, const QByteArray& utf8)
{
    readyToBind();
    // SQLITE_STATIC makes SQLite keep the caller's pointer. Since bindings last across runs, the
    // array must live until this position is bound anew if the statement is run again, so do not
    // pass a temporary.
    bound(sqlite3_bind_text64(mStmt, position, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                              SQLITE_UTF8),
          position);
}

void SQLCommand::BindBytes(int position, const QByteArray& bytes)
{
    readyToBind();
    bound(sqlite3_bind_blob64(mStmt, position, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC),
          position);
}

// Runs the statement from its start up to its first row: true when there is
// one (the statement then stays on it), false when it is done; any other
// outcome fails on the connection.
bool SQLCommand::stepFromStart()
{
    // Cleared first, so that an exception below leaves no row marked as readable.
    mHasRow = false;
    mConnection.requireOpen();
    // Needed on each run, not just at creation: after a Commit the next run has to open a new
    // transaction.
    mConnection.beginIfNeeded();
    sqlite3_reset(mStmt);
    const int rc = sqlite3_step(mStmt);
    if (rc == SQLITE_ROW)
        return true;
    // Done before failing too, so that neither a finished nor a failed statement goes on holding
    // its read or lock.
    sqlite3_reset(mStmt);
    if (rc != SQLITE_DONE)
        mConnection.fail(rc);
    return false;
}

bool SQLCommand::Execute()
{
    // Stops at the first row, unlike SQLExecute, and lets it go at once: the columns cannot be
    // read afterwards. Use Query for that.
    const bool row = stepFromStart();
    if (row)
        sqlite3_reset(mStmt);
    return row;
}

bool SQLCommand::Query()
{
    // Only the first row can be reached; there is no step to a second. In auto-commit mode the
    // kept row holds a read open until it is let go.
    mHasRow = stepFromStart();
    return mHasRow;
}

void SQLCommand::Reset()
{
    mHasRow = false;
    sqlite3_reset(mStmt);
}

SQLValue SQLCommand::Column(const QString& name) const
{
    // Searches the names on each call, so ColumnAt is cheaper in a loop. An unknown name throws
    // SQLITE_RANGE even without a row; a known one then throws SQLITE_MISUSE from ColumnAt.
    const int count = sqlite3_column_count(mStmt);
    for (int index = 0; index < count; ++index)
        if (name.compare(QString::fromUtf8(sqlite3_column_name(mStmt, index)), Qt::CaseInsensitive) == 0)
            return ColumnAt(index);
    throw SQLException(SQLITE_RANGE, QStringLiteral("No column named %1").arg(name));
}

SQLValue SQLCommand::ColumnAt(int index) const
{
    if (!mHasRow)
        throw SQLException(SQLITE_MISUSE, QStringLiteral("The query has no current row"));
    if (index < 0 || index >= sqlite3_column_count(mStmt))
        throw SQLException(SQLITE_RANGE, QStringLiteral("No column %1").arg(index));
    return SQLValue(mStmt, index);
}
