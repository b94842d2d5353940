/*
 * LibraryEnv points the process-wide resource root, preferences, log capture and run state at one
 * test, and its destructor resets them, so it has to be built before the LibraryDatabase under
 * test and outlive it. The LibraryHost from host() feeds failures and notices back into the
 * object's lists, where tests inspect them. Files are prepared separately through openRaw and
 * makeLibraryAt, which bypass LibraryDatabase and its handlers.
 */
#pragma once
// Shared set-up of the library tests: a private data and resource folder,
// captured log lines, reported failures and notices, and helpers that write
// library files at a given schema version.
#include "library/FrequencyCipher.h"
#include "library/InternalSQLiteLibrary.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryLoader.h"
#include "library/LibrarySchema.h"
#include "library/SQLConnection.h"

#include "core/AppProperties.h"
#include "core/LogWindow.h"
#include "core/ResourcePaths.h"
#include "TempDataDir.h"
#include "core/UserNotice.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it must stay in QString's own namespace,
// the global one, and not move into libtest.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace libtest {

inline const QByteArray kTestKey = "unit-test-key-0123";

struct Reported {
    QString what;
    QString where;
    int number; // SQLException's engine code, LibraryException's number, else 0
};

class LibraryEnv {
public:
    LibraryEnv()
    {
        QDir(dir.path()).mkpath("resources");
        ResourcePaths::SetRoot(resourceDir());
        AppProperties::Reset();
        LogWindow::Reset();
        // The lambda keeps a pointer to this object, which is why the destructor takes the capture
        // away before the members go.
        LogWindow::SetCapture([this](const QVLog& entry) { logs.push_back(entry); });
        LibraryDatabase::ResetRunStateForTesting();
        UserNotice::Reset();
    }
    ~LibraryEnv()
    {
        LogWindow::SetCapture(nullptr);
        ResourcePaths::SetRoot(QString());
        AppProperties::Reset();
        LibraryDatabase::ResetRunStateForTesting();
        UserNotice::Reset();
    }

    QString resourceDir() const { return dir.filePath("resources"); }
    QString seedPath() const { return QDir(resourceDir()).filePath("kivVorel.sqlite"); }
    QString libraryPath() const { return QDir(dir.appDataPath()).filePath("kivVorel.sqlite"); }

    // The key is copied into the lambda, but the other two handlers point to this object; the host
    // must not be used after it is gone.
    LibraryHost host(QByteArray key = kTestKey)
    {
        LibraryHost h;
        h.DatabaseKey = [key] { return key; };
        h.HandleException = [this](const std::exception& e, const QString& where) {
            int number = 0;
            if (auto* s = dynamic_cast<const SQLException*>(&e))
                number = s->ErrorNumber();
            else if (auto* l = dynamic_cast<const LibraryException*>(&e))
                number = l->ErrorNumber();
            reported.push_back({QString::fromUtf8(e.what()), where, number});
        };
        h.Notify = [this](const QString& title, const QString& message) { notices << title + ": " + message; };
        return h;
    }

    // A null deviceID matches every entry, while an empty but non-null one matches only entries
    // whose DeviceID is empty. The message must match in full.
    int countLogs(const QString& message, const QString& deviceID = QString()) const
    {
        int n = 0;
        for (const QVLog& e : logs) {
            if (e.TextValue == message && (deviceID.isNull() || e.DeviceID == deviceID))
                ++n;
        }
        return n;
    }
    // Returns the first match, as a pointer into logs: it is valid only until another line is
    // captured or the list is cleared.
    const QVLog* findLog(const QString& prefix) const
    {
        for (const QVLog& e : logs) {
            if (e.TextValue.startsWith(prefix))
                return &e;
        }
        return nullptr;
    }

    vtest::TempDataDir dir;
    std::vector<QVLog> logs;
    std::vector<Reported> reported;
    QStringList notices;
};

// The library key text the tests hand the engine.
inline QByteArray keyText(const QByteArray& key = kTestKey)
{
    return QByteArray(LibraryDatabase::kKeyPrefix) + key;
}

// Opens a library file without any of the library's handlers, keyed when the
// codec is there and a key is given.
inline void openRaw(SQLConnection& db, const QString& path, const QByteArray& key = keyText())
{
    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    db.Connect(path);
    // The key is set directly after connecting, before any statement reads the file. An assertion
    // that fails here leaves only this function; the caller carries on.
    if (!key.isEmpty() && InternalSQLiteLibrary::HasCodec()) {
        ASSERT_EQ(db.SQLiteSetKey(key), 0);
    }
}

// Writes a library file at the given schema version.
inline void makeLibraryAt(const QString& path, int version, const QByteArray& key = keyText())
{
    // The connection is local, so it is gone by the time the caller opens the file through the
    // library.
    SQLConnection db;
    openRaw(db, path, key);
    LibrarySchema::Migrate(db, 0, nullptr, version);
    ASSERT_EQ(LibrarySchema::UserVersion(db), version);
}

// A file shorter than n gives what it has, and one that cannot be opened gives an empty array.
inline QByteArray fileHead(const QString& path, int n = 16)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

// The explicit length keeps the closing NUL: 15 characters and that byte make up the 16-byte
// header of an unencrypted SQLite file.
inline const QByteArray kClearHeader("SQLite format 3\0", 16);

// Has to be a macro, because GTEST_SKIP returns from the function it stands in, which must be the
// test body itself.
#define REQUIRE_CODEC()                                                                                      \
    do {                                                                                                     \
        if (!InternalSQLiteLibrary::HasCodec())                                                              \
            GTEST_SKIP() << "VorelSQLite is not part of this build";                                       \
    } while (0)

} // namespace libtest
