#include "library/LibraryDatabase.h"

#include "library/FrequencyCipher.h"
#include "platform/SecureText.h"
#include "library/InternalSQLiteLibrary.h"
#include "library/LibraryLoader.h"
#include "core/LogWindow.h"
#include "library/LibrarySchema.h"

#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/LocalizedStrings.h"
#include "core/ResourcePaths.h"
#include "core/UserNotice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Both live for the whole run, as the schema pass and the recovery are
// meant to happen at most once per process.
bool s_versionChecked = false;
bool s_recoveryTried = false;

const QString kDb = QStringLiteral("db");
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
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side) && !QFile::rename(side, target + QLatin1String(suffix)))
            throw LibraryException(-3, QStringLiteral("Could not move %1 aside").arg(side));
    }
    if (!QFile::rename(path, target))
        throw LibraryException(-3, QStringLiteral("Could not move %1 aside").arg(path));
    fsyncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    return target;
}

} // namespace

void CopyFileAtomically(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw LibraryException(-3, QStringLiteral("Could not open %1: %2").arg(source, in.errorString()));
    const QString folder = QFileInfo(target).absolutePath();
    const QString temp = target + QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid());
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw LibraryException(-3, QStringLiteral("Could not create %1: %2").arg(temp, out.errorString()));
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    bool ok = true;
    QByteArray chunk;
    while (ok && !(chunk = in.read(1 << 20)).isEmpty())
        ok = out.write(chunk) == chunk.size();
    ok = ok && in.error() == QFileDevice::NoError && out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    if (!ok || out.error() != QFileDevice::NoError) {
        QFile::remove(temp);
        throw LibraryException(-3, QStringLiteral("Could not copy %1 to %2").arg(source, target));
    }
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temp);
        throw LibraryException(-3, QStringLiteral("Could not move the copy into place at %1").arg(target));
    }
    fsyncPath(folder, O_RDONLY | O_DIRECTORY);
}

LibraryDatabase::LibraryDatabase(LibraryHost host, QObject* parent)
    : QObject(parent), mHost(std::move(host)), mSqldb(new SQLConnection(this))
{
    connect(mSqldb, &SQLConnection::WillConnect, this, &LibraryDatabase::SQLDB_WillConnect);
    connect(mSqldb, &SQLConnection::DidConnect, this, &LibraryDatabase::SQLDB_DidConnect);
}

LibraryDatabase::~LibraryDatabase() = default;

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

QByteArray LibraryDatabase::LibraryKeyText() const
{
    if (!mHost.DatabaseKey)
        throw LibraryException(-4, QStringLiteral("No database key is available"));
    QByteArray key = mHost.DatabaseKey();
    QByteArray text = QByteArray(kKeyPrefix) + key;
    SecureText::wipe(key);
    return text;
}

void LibraryDatabase::report(const std::exception& e, const QString& where) const
{
    if (mHost.HandleException) {
        mHost.HandleException(e, where);
        return;
    }
    LogWindow::Log(QString::fromUtf8(e.what()), QStringLiteral("MainWindow"), where, QVLog::Failure);
}

bool LibraryDatabase::InitDB()
{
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
        if (!QFileInfo::exists(file))
            CopyFileAtomically(SeedFilePath(), file);
        mSqldb->Connect(file);
        return true;
    } catch (const std::exception& e) {
        report(e, QStringLiteral("MainWindow.InitDB"));
        return false;
    }
}

void LibraryDatabase::tellPathTooLong(const QString& folder, qsizetype bytes)
{
    const qsizetype limit = kMaxLibraryPathBytes;
    UserNotice::TellOnce(UserNotice::Subject::LibraryPath, [folder, bytes, limit](const QString& locale) {
        QString text = LocalizedStrings::ktxt_DataFolderTooLong(locale);
        text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), QDir::toNativeSeparators(folder));
        text = LocalizedStrings::FillFirst(text, QStringLiteral("%n"), QString::number(bytes));
        return LocalizedStrings::FillFirst(text, QStringLiteral("%l"), QString::number(limit));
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
    QByteArray keyText = LibraryKeyText();
    const int result = mSqldb->SQLiteSetKey(keyText);
    SecureText::wipe(keyText);
    LogWindow::Log(QStringLiteral("Decryption result: ") + QString::number(result), kDb, QString(),
                    result == 0 ? QVLog::Success : QVLog::Failure);
    checkdbversion();
}

void LibraryDatabase::runCheck()
{
    mLastPassSucceeded = false;
    // A library file that is missing here gets the version-1 tables by
    // themselves, outside the transaction.
    if (!QFileInfo::exists(mSqldb->DatabasePath())) {
        LogWindow::Log(QStringLiteral("Creating database"), kDb, QString(), QVLog::Debug);
        mSqldb->SQLExecute(LibrarySchema::T1);
        mSqldb->SQLExecute(LibrarySchema::T2);
        mSqldb->SQLExecute(QStringLiteral("Pragma user_version = 1"));
    }
    int v = LibrarySchema::UserVersion(*mSqldb);
    if (!s_versionChecked) {
        mSqldb->setAutoCommit(false);
        v = LibrarySchema::Migrate(*mSqldb, v, [] {
            AppProperties::Prefs().Set(Pref::MustLoadDatabase, true);
        });
        LogWindow::Log(QStringLiteral("Database Version"), kDb, QString::number(v), QVLog::Debug);
        mSqldb->setAutoCommit(true);
        s_versionChecked = true;
    }
    mSqldb->SQLExecute(QStringLiteral("PRAGMA cache_size = 20000"));
    mSqldb->setScrollable(true);
    mLastPassSucceeded = true;
}

void LibraryDatabase::checkdbversion()
{
    try {
        runCheck();
        return;
    } catch (const std::exception& e) {
        const auto* sql = dynamic_cast<const SQLException*>(&e);
        bool recovered = false;
        if (sql && sql->ErrorNumber() == 26) {
            try {
                recovered = recoverUnreadableLibrary();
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
    }
}

void LibraryDatabase::connectQuietly(const QString& path)
{
    const QSignalBlocker blocker(mSqldb);
    mSqldb->Connect(path);
}

// The library file does not decipher under the library key text. A file in
// clear (an unencrypted library) is opened without a key and encrypted; any
// other file is set aside, never deleted, and the seed takes its place. Runs
// at most once per run; true when the schema check then passed.
bool LibraryDatabase::recoverUnreadableLibrary()
{
    if (s_recoveryTried)
        return false;
    s_recoveryTried = true;

    const QString path = mSqldb->DatabasePath();
    if (mSqldb->isConnected()) {
        mSqldb->Rollback();
        mSqldb->setAutoCommit(true);
    }
    mSqldb->Close();

    if (fileHasClearSqliteHeader(path)) {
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
                            QStringLiteral("MainWindow.checkdbversion"), QVLog::Warning);
            checkdbversion();
            return mLastPassSucceeded;
        }
    }

    const QString aside = setAside(path);
    LogWindow::Log(QStringLiteral("The library file could not be read and was moved to ") + aside, kDb,
                    QStringLiteral("MainWindow.checkdbversion"), QVLog::Warning);
    CopyFileAtomically(SeedFilePath(), path);
    const QString locale = AppProperties::UserLocale().identifier();
    const QString title = LocalizedStrings::ktit_LibraryReplaced(locale);
    const QString message = LocalizedStrings::FillFirst(LocalizedStrings::ktxt_LibraryReplaced(locale),
                                                        QStringLiteral("%d"), QFileInfo(aside).fileName());
    if (mHost.Notify)
        mHost.Notify(title, message);
    else
        LogWindow::Log(message, kDb, QStringLiteral("MainWindow.checkdbversion"), QVLog::Warning);
    mSqldb->Connect(path); // keys and checks again through DidConnect
    return mLastPassSucceeded;
}

bool LibraryDatabase::_menuEncrypt_Action()
{
    QByteArray keyText = LibraryKeyText();
    const int result = mSqldb->SQLiteReKey(keyText);
    if (result == 0 && mDatabase)
        mDatabase->setSQLiteEncryptionKey(keyText);
    SecureText::wipe(keyText);
    return true;
}

bool LibraryDatabase::_menuDecryptDB_Action()
{
    const int result = mSqldb->SQLiteReKey(QByteArray());
    if (result == 0 && mDatabase)
        mDatabase->setSQLiteEncryptionKey(QByteArray());
    return true;
}

void LibraryDatabase::LoadDBData()
{
    try {
        LogWindow::Log(QStringLiteral("Loading Database Data"), QStringLiteral("Database"),
                        QStringLiteral("MainWindow.LoadDBData"), QVLog::Debug);
        LibraryLoader::Hooks hooks;
        hooks.SortLibrary = [] {
            return AppProperties::Prefs().Get(Pref::SortLibrary);
        };
        hooks.VersionFound = [this](const QString& version, const QString& description) {
            const QString caption = LocalizedStrings::kcap_dbVersion(AppProperties::UserLocale().identifier());
            emit VersionTextChanged(caption + QLatin1Char(' ') + version + QLatin1Char('\n') + description);
        };
        std::shared_ptr<const LibraryTree> tree = LibraryLoader::Load(*mSqldb, hooks);
        mTree = std::move(tree);
        emit LibraryLoaded();
    } catch (const std::exception& e) {
        report(e, QStringLiteral("MainWindow.LoadDBData"));
    }
}
