#include "ChildProcess.h"
#include "LibraryTestConfig.h"
#include "LibraryTestSupport.h"
#include "WaitUntil.h"

#include "core/LocalizedStrings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcessEnvironment>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

using namespace libtest;

namespace {

QByteArray sha(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Reads the number of programs with the engine's plain file layer, as a
// program without the codec would.
int plainProgramCount(const QString& path)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, "unix") == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM Programs", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return count;
}

class LibraryDatabaseTest : public SeededLibraryTest {
protected:
    static QStringList categoryNames(const LibraryTree& tree)
    {
        QStringList out;
        for (const auto& c : tree.Categories)
            out << c.CategoryName;
        return out;
    }

    void expectDemoLibrary(LibraryDatabase& lib)
    {
        QString versionText;
        QObject::connect(&lib, &LibraryDatabase::VersionTextChanged, [&](const QString& t) { versionText = t; });
        lib.LoadDBData();
        const auto tree = lib.DBVersionTree();
        ASSERT_TRUE(tree);
        EXPECT_EQ(categoryNames(*tree),
                  QStringList({"Demo Sweeps", "Demo Steady Tones", "Demo Sequences", "Demo Favourites"}));
        ASSERT_EQ(tree->QuickPack.size(), 4u);
        EXPECT_EQ(*tree->Category("1")->Programs.front()->FrequencyValues,
                  QList<double>({100, 125, 150, 175, 200, 225, 250, 275, 300}));
        EXPECT_TRUE(versionText.startsWith("Database Version 1\nDemo library")) << versionText.toStdString();
    }
};

TEST_F(LibraryDatabaseTest, FirstRunCopiesTheSeedAndLaterRunsLeaveTheFileAlone)
{
    QDir(env.dir.appDataPath()).removeRecursively(); // the data folder is made when missing
    auto lib = start();
    ASSERT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
    ASSERT_TRUE(lib->SQLDB()->isConnected());
    EXPECT_EQ(LibrarySchema::UserVersion(*lib->SQLDB()), 13);
    const QFileInfo copied(env.libraryPath());
    EXPECT_TRUE(copied.permissions() & QFileDevice::WriteOwner);
    EXPECT_EQ(sha(env.libraryPath()), sha(env.seedPath()));
    EXPECT_EQ(QDir(env.dir.appDataPath()).entryList(QDir::Files), QStringList({"kivVorel.sqlite"}));
    if (InternalSQLiteLibrary::HasCodec()) {
        EXPECT_NE(fileHead(env.libraryPath()), kClearHeader);
        const QVLog* result = env.findLog("Decryption result: ");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->TextValue, "Decryption result: 0");
        EXPECT_EQ(result->Level, QVLog::Success);
    }
    expectDemoLibrary(*lib);

    // A second call while connected changes nothing.
    const SQLDatabase* database = lib->DataBase();
    const size_t logCount = env.logs.size();
    EXPECT_TRUE(lib->InitDB());
    EXPECT_EQ(lib->DataBase(), database);
    EXPECT_EQ(env.logs.size(), logCount);

    // Next run: the file stays as it is, even with a different seed.
    lib.reset();
    LibraryDatabase::ResetRunStateForTesting();
    const QByteArray before = sha(env.libraryPath());
    QFile::setPermissions(env.seedPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        QFile seed(env.seedPath());
        ASSERT_TRUE(seed.open(QIODevice::Append));
        seed.write("newer");
    }
    lib = start();
    EXPECT_TRUE(env.reported.empty());
    lib.reset();
    EXPECT_EQ(sha(env.libraryPath()), before);
}

// A library checked by its first load writes through a write-ahead log. A
// log left beside a library that is gone is not played into the seed that
// takes its place: the engine would take its pages for the seed's.
TEST_F(LibraryDatabaseTest, TheCheckedLibraryTakesTheLogAndAStaleLogNeverReachesTheSeed)
{
    REQUIRE_CODEC();
    const QString other = env.dir.filePath("other.sqlite");
    ASSERT_TRUE(QFile::copy(env.seedPath(), other));
    QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        SQLConnection db;
        db.Connect(other);
        ASSERT_EQ(db.SQLiteSetKey(keyText(kBuildKey)), 0);
        ASSERT_EQ(db.SQLSelect("PRAGMA journal_mode = WAL"), "wal");
        db.SQLExecute("PRAGMA wal_autocheckpoint = 0");
        db.SQLExecute("Update ProgramCategories set CategoryName = 'From the stale log'");
        // The log as a run killed now leaves it.
        ASSERT_TRUE(QFile::copy(other + "-wal", env.dir.filePath("stale-wal")));
    }
    QDir().mkpath(env.dir.appDataPath());
    ASSERT_TRUE(QFile::copy(env.dir.filePath("stale-wal"), env.libraryPath() + "-wal"));
    ASSERT_GT(QFileInfo(env.libraryPath() + "-wal").size(), 0);

    auto lib = start();
    ASSERT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
    EXPECT_EQ(lib->SQLDB()->SQLSelect("PRAGMA journal_mode"), "delete") << "switched before its check";
    expectDemoLibrary(*lib);
    EXPECT_EQ(lib->SQLDB()->SQLSelect("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(lib->SQLDB()->SQLSelect("Select count(*) from ProgramCategories where CategoryName = 'From the stale log'"),
              "0");
    EXPECT_EQ(lib->SQLDB()->SQLSelect("PRAGMA integrity_check"), "ok");
}

// The first copy written while the windows are built is the one the opening
// uses; a name that is taken is left to the opening, and a copy that fails
// is told once, by the opening.
TEST_F(LibraryDatabaseTest, AFirstCopyMadeInTheBackgroundIsTheOneOpened)
{
    QDir(env.dir.appDataPath()).removeRecursively();
    LibraryDatabase::CopySeedInBackground();
    auto lib = start();
    ASSERT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
    ASSERT_TRUE(lib->SQLDB()->isConnected());
    EXPECT_EQ(sha(env.libraryPath()), sha(env.seedPath()));
    EXPECT_EQ(QDir(env.dir.appDataPath()).entryList(QDir::Files), QStringList({"kivVorel.sqlite"}));
    expectDemoLibrary(*lib);
    lib.reset();

    // An empty file under the name: set aside by the opening, as without.
    LibraryDatabase::ResetRunStateForTesting();
    ASSERT_TRUE(QFile::remove(env.libraryPath()));
    ASSERT_TRUE(QFile(env.libraryPath()).open(QIODevice::WriteOnly));
    LibraryDatabase::CopySeedInBackground();
    lib = start();
    EXPECT_TRUE(env.findLog("The library file is empty")) << "the opening judged the file, not the copy";
    EXPECT_EQ(sha(env.libraryPath()), sha(env.seedPath()));
    lib.reset();

    // No seed: the background copy fails quietly, the opening tells it.
    LibraryDatabase::ResetRunStateForTesting();
    env.reported.clear();
    ASSERT_TRUE(QFile::remove(env.libraryPath()));
    QFile::setPermissions(env.seedPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(QFile::remove(env.seedPath()));
    LibraryDatabase::CopySeedInBackground();
    LibraryDatabase failing(env.host(kBuildKey));
    EXPECT_FALSE(failing.InitDB());
    ASSERT_EQ(env.reported.size(), 1u);
    EXPECT_EQ(env.reported[0].where, "MainWindow.InitDB");
    EXPECT_FALSE(QFileInfo::exists(env.libraryPath()));
}

TEST_F(LibraryDatabaseTest, ConnectionLogLinesIgnoreTheUserLanguage)
{
    AppProperties::SetUserLocale("de_DE");
    auto lib = start();
    EXPECT_EQ(env.countLogs(LocalizedStrings::ktit_connectingDB(QString())), 1);
    EXPECT_EQ(env.countLogs(LocalizedStrings::ktit_connectedDB(QString())), 1);
}

TEST_F(LibraryDatabaseTest, MissingSeedIsReportedAndNothingConnects)
{
    QFile::setPermissions(env.seedPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(QFile::remove(env.seedPath()));
    LibraryDatabase lib(env.host(kBuildKey));
    EXPECT_FALSE(lib.InitDB());
    ASSERT_EQ(env.reported.size(), 1u);
    EXPECT_EQ(env.reported[0].where, "MainWindow.InitDB");
    EXPECT_FALSE(lib.SQLDB()->isConnected());
    EXPECT_FALSE(QFileInfo::exists(env.libraryPath()));
}

// A data folder whose library path SQLite cannot open: the user is told why
// and the library stays closed, with no technical failure; one byte less
// opens as any other.
TEST_F(LibraryDatabaseTest, ALibraryPathTooLongForSQLiteIsToldInsteadOfFailing)
{
    const QString tail = "/com.morv/kivVorel/kivVorel.sqlite";
    for (const qsizetype excess : {0, 1}) {
        SCOPED_TRACE(excess);
        AppProperties::Reset();
        LibraryDatabase::ResetRunStateForTesting();
        UserNotice::Reset();
        QString base = env.dir.filePath(QString("deep%1").arg(excess));
        const qsizetype want = LibraryDatabase::kMaxLibraryPathBytes + excess - tail.size();
        while (base.size() + 101 < want)
            base += "/" + QString(100, 'd');
        base += "/" + QString(want - base.size() - 1, 'e');
        ASSERT_EQ(base.size(), want);
        qputenv("XDG_DATA_HOME", QFile::encodeName(base));
        LibraryDatabase lib(env.host(kBuildKey));
        const bool opened = lib.InitDB();
        EXPECT_TRUE(env.reported.empty());
        if (excess == 0) {
            EXPECT_TRUE(opened);
            EXPECT_TRUE(lib.SQLDB()->isConnected());
            EXPECT_TRUE(UserNotice::Pending().isEmpty());
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(lib.SQLDB()->isConnected());
        EXPECT_EQ(UserNotice::Pending(),
                  QStringList{"The program library cannot be opened: the path of the data folder " + base +
                              "/com.morv/kivVorel is too long (505 bytes, at most 504).\n"
                              "Your program library is unchanged. Start the program with a data folder on a "
                              "shorter path (the XDG_DATA_HOME setting)."});
        EXPECT_NE(env.findLog("The library path is too long for SQLite (505 bytes, at most 504)"), nullptr);
    }
}

// A data folder that cannot be made has been told already; the library
// adds no technical failure of its own.
TEST_F(LibraryDatabaseTest, WithoutItsDataFolderTheLibraryStaysClosedQuietly)
{
    QFile blocker(env.dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(env.dir.filePath("blocked/share")));
    LibraryDatabase lib(env.host(kBuildKey));
    EXPECT_FALSE(lib.InitDB());
    EXPECT_TRUE(env.reported.empty());
    ASSERT_EQ(UserNotice::Pending().size(), 1);
    EXPECT_TRUE(UserNotice::Pending().first().startsWith("The data folder "));
    EXPECT_NE(env.findLog("The library cannot be opened without its data folder"), nullptr);
}

TEST_F(LibraryDatabaseTest, UnencryptedLibraryIsEncryptedOnOpen)
{
    REQUIRE_CODEC();
    makeLibraryAt(env.libraryPath(), 5, QByteArray());
    {
        SQLConnection db;
        openRaw(db, env.libraryPath(), QByteArray());
        db.SQLExecute("INSERT INTO ProgramCategories (CategoryName, DBIndex) VALUES ('Mine', 7)");
    }
    ASSERT_EQ(fileHead(env.libraryPath()), kClearHeader);

    auto lib = start(kTestKey);
    EXPECT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
    EXPECT_TRUE(env.notices.isEmpty());
    EXPECT_EQ(LibrarySchema::UserVersion(*lib->SQLDB()), 13);
    EXPECT_EQ(lib->SQLDB()->SQLSelect("SELECT CategoryName FROM ProgramCategories"), "Mine");
    EXPECT_TRUE(lib->DataBase()->SQLiteEncryptionKeyEquals(keyText(kTestKey)));
    lib.reset();
    EXPECT_NE(fileHead(env.libraryPath()), kClearHeader);
    EXPECT_EQ(plainProgramCount(env.libraryPath()), -1);

    // It opens normally in the next run.
    LibraryDatabase::ResetRunStateForTesting();
    lib = start(kTestKey);
    EXPECT_TRUE(env.reported.empty());
    EXPECT_EQ(lib->SQLDB()->SQLSelect("SELECT CategoryName FROM ProgramCategories"), "Mine");
}

TEST_F(LibraryDatabaseTest, ForeignLibraryIsSetAsideAndReplacedByTheSeedOncePerRun)
{
    REQUIRE_CODEC();
    makeLibraryAt(env.libraryPath(), 13, keyText("someone else's key"));
    const QByteArray foreign = sha(env.libraryPath());

    auto lib = start();
    EXPECT_EQ(env.notices.size(), 1);
    EXPECT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
    const QStringList aside =
        QDir(env.dir.appDataPath()).entryList({"kivVorel.sqlite.unreadable-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), 1) << aside.join(",").toStdString();
    EXPECT_EQ(sha(QDir(env.dir.appDataPath()).filePath(aside[0])), foreign);
    EXPECT_TRUE(env.notices[0].contains(aside[0]));
    expectDemoLibrary(*lib);

    // A second unreadable file in the same run is not set aside again.
    lib.reset();
    QFile::remove(env.libraryPath());
    makeLibraryAt(env.libraryPath(), 13, keyText("yet another key"));
    lib = start();
    EXPECT_EQ(env.notices.size(), 1);
    ASSERT_EQ(env.reported.size(), 1u);
    EXPECT_EQ(env.reported[0].number, 26);
    EXPECT_EQ(env.reported[0].where, "MainWindow.checkdbversion");
    EXPECT_EQ(QDir(env.dir.appDataPath()).entryList({"kivVorel.sqlite.unreadable-*"}, QDir::Files).size(), 1);
}

TEST_F(LibraryDatabaseTest, DecryptAndEncryptRoundTrip)
{
    REQUIRE_CODEC();
    auto lib = start();
    ASSERT_TRUE(lib->SQLDB()->isConnected());
    const int programs = lib->SQLDB()->SQLSelect("SELECT count(*) FROM Programs").toInt();
    ASSERT_GT(programs, 0);

    EXPECT_TRUE(lib->_menuDecryptDB_Action());
    EXPECT_TRUE(lib->DataBase()->SQLiteEncryptionKeyIsEmpty());
    EXPECT_EQ(fileHead(env.libraryPath()), kClearHeader);
    EXPECT_EQ(plainProgramCount(env.libraryPath()), programs);
    // The running program goes on working on the file: a load on a worker
    // opens it as it now is.
    lib->LoadDBData();
    const auto before = lib->DBVersionTree();
    lib->LoadDBDataInBackground();
    EXPECT_TRUE(lib->LoadPending());
    ASSERT_TRUE(vtest::waitUntil([&] { return !lib->LoadPending(); }));
    EXPECT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
    ASSERT_TRUE(lib->DBVersionTree());
    EXPECT_NE(lib->DBVersionTree(), before);
    expectDemoLibrary(*lib);

    EXPECT_TRUE(lib->_menuEncrypt_Action());
    EXPECT_TRUE(lib->DataBase()->SQLiteEncryptionKeyEquals(keyText(kBuildKey)));
    EXPECT_NE(fileHead(env.libraryPath()), kClearHeader);
    EXPECT_EQ(plainProgramCount(env.libraryPath()), -1);
    EXPECT_EQ(lib->SQLDB()->SQLSelect("SELECT count(*) FROM Programs").toInt(), programs);

    lib.reset();
    LibraryDatabase::ResetRunStateForTesting();
    lib = start();
    EXPECT_TRUE(env.reported.empty());
    expectDemoLibrary(*lib);
}

TEST_F(LibraryDatabaseTest, FailedReKeyIsSilentAndKeepsTheRecordedKey)
{
    auto lib = start();
    lib->SQLDB()->Close(); // a re-key without a connection fails
    EXPECT_TRUE(lib->_menuDecryptDB_Action());
    EXPECT_TRUE(lib->_menuEncrypt_Action());
    EXPECT_TRUE(lib->DataBase()->SQLiteEncryptionKeyIsEmpty()); // never re-keyed in this run
    EXPECT_TRUE(env.reported.empty());
}

TEST_F(LibraryDatabaseTest, KeyTextForTheEngineIsTheCodecPrefixAndTheHostsKey)
{
    LibraryDatabase lib(env.host("k3y"));
    EXPECT_EQ(lib.LibraryKeyText(), QByteArray("ygi423:k3y"));
    LibraryDatabase keyless(LibraryHost{});
    EXPECT_THROW(keyless.LibraryKeyText(), LibraryException);
}

TEST(LibraryKeysTest, FrequencyKeyIsTheBuildSetting)
{
    EXPECT_EQ(FrequencyCipher::FrequencyEncryption(), QByteArray::fromBase64(libtestconfig::kFrequencyKeyBase64));
}

} // namespace

// The copy that puts the seed in place: whole and byte for byte whatever the
// size against its buffer, no partial file left beside it, and nothing
// written when the source cannot be read.
TEST(CopyFileAtomically, CopiesEverySizeWholeAndLeavesNoPartialFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const qsizetype size : {qsizetype(0), qsizetype(65536), qsizetype(200003)}) {
        QByteArray content(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            content[i] = char((i * 131 + size) % 251);
        const QString source = dir.filePath(QStringLiteral("source-%1").arg(size));
        const QString target = dir.filePath(QStringLiteral("target-%1").arg(size));
        QFile in(source);
        ASSERT_TRUE(in.open(QIODevice::WriteOnly) && in.write(content) == size);
        in.close();
        CopyFileAtomically(source, target);
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << size;
        EXPECT_EQ(out.readAll(), content) << size;
    }
    EXPECT_THROW(CopyFileAtomically(dir.filePath("missing"), dir.filePath("never")), LibraryException);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("never")));
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.part-*"}, QDir::Files).isEmpty());
}

// Into a free name only: a file that has taken the name by then (another
// copy of the program starting at the same moment) is left whole, and the
// copy goes. The call that tells the copy is in place comes only for a copy
// that is.
TEST(CopyFileAtomically, IntoAFreeNameLeavesAFileThatTookTheNameAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("source");
    const QString target = dir.filePath("target");
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly) && in.write("seed") == 4);
    in.close();
    int placed = 0;
    const auto countPlaced = [&] { ++placed; };
    EXPECT_TRUE(CopyFileAtomically(source, target, CopyPlacing::IntoFreeName, countPlaced));
    EXPECT_EQ(placed, 1);
    QFile taken(target);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly) && taken.write("in use") == 6);
    taken.close();
    EXPECT_FALSE(CopyFileAtomically(source, target, CopyPlacing::IntoFreeName, countPlaced));
    EXPECT_EQ(placed, 1);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "in use");
    taken.close();
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.part-*"}, QDir::Files).isEmpty());
    // Over the target, as a replacement is made.
    EXPECT_TRUE(CopyFileAtomically(source, target, CopyPlacing::OverTarget, countPlaced));
    EXPECT_EQ(placed, 2);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "seed");
}

// The copy on its own in a process of its own, for the kill test below.
TEST(CopyFileAtomicallyHelper, DISABLED_CopiesTheSourceToTheTarget)
{
    CopyFileAtomically(qEnvironmentVariable("VOREL_COPY_SOURCE"), qEnvironmentVariable("VOREL_COPY_TARGET"));
}

// The copy killed at several points: before its temporary file exists, with
// a quarter, half and all of it written, and after its end. The target is
// then either missing (the next start copies again) or the whole source,
// never a part of it.
TEST(CopyFileAtomically, AKilledCopyLeavesNoTargetOrTheWholeOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr qsizetype kSize = 16 << 20; // many buffers' worth, so that the kills land inside the copy
    QByteArray content(kSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < kSize; ++i)
        content[i] = char((i * 131) % 251);
    const QString source = dir.filePath("source");
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly) && in.write(content) == kSize);
    in.close();

    for (const qsizetype killAt : {qsizetype(-1), kSize / 4, kSize / 2, kSize, kSize + 1}) {
        const QString target = dir.filePath(QStringLiteral("target-%1").arg(killAt));
        ChildProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VOREL_COPY_SOURCE", source);
        environment.insert("VOREL_COPY_TARGET", target);
        ASSERT_TRUE(child.Start(QCoreApplication::applicationFilePath(),
                                {"--gtest_also_run_disabled_tests", "--gtest_filter=CopyFileAtomicallyHelper.*"},
                                environment));
        const QString part = target + QStringLiteral(".part-") + QString::number(child.ProcessId());
        // -1: as soon as the child runs; kSize + 1: never, the copy ends.
        while (killAt >= 0 && !child.WaitForFinished(0)) {
            const QFileInfo written(part);
            if (written.exists() && written.size() >= killAt)
                break;
        }
        if (killAt <= kSize)
            child.Kill();
        ASSERT_TRUE(child.WaitForFinished(60000));
        if (killAt > kSize) {
            EXPECT_EQ(child.ExitCode(), 0) << (child.StandardOutput() + child.StandardError()).toStdString();
        }

        if (QFileInfo::exists(target)) {
            QFile out(target);
            ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << killAt;
            EXPECT_TRUE(out.readAll() == content) << "a partial copy under the target's name, killed at " << killAt;
        } else {
            EXPECT_LE(killAt, kSize) << "the copy ran to its end and left no target";
        }
    }
}
