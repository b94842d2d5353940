// A library sync killed with SIGKILL at many points (the library in the
// write-ahead log's mode, as the program keeps it): a child process records
// a newer version and imports its content through the program's own library
// code, and dies right before the n-th change to a file (n from seeded random
// numbers), or right after the sync. After each kill the file opens with its key and passes the
// engine's integrity check, and the next start finds either the new content
// or the old one with the content still owed ("MustLoadDatabase").
#include "ChildProcess.h"
#include "LibraryTestSupport.h"

#include "library/LibraryImport.h"
#include "library/LibraryVersions.h"
#include "tools/quenta-fake/QuentaFake.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <random>
#include <set>

using namespace libtest;
using quentafake::QuentaFake;

namespace {

constexpr int kPrograms = 400;
// Enough for the sync to take many changes of the files: the pages reach the
// disk a few at a time.
constexpr int kFrequencies = 400;
constexpr qint64 kVersion = 7;

QuentaFake::LibraryContent delivered()
{
    QuentaFake::LibraryContent c;
    for (int k = 1; k <= 8; ++k)
        c.categories.append({700 + k, QStringLiteral("Crash category %1").arg(k)});
    for (int p = 1; p <= kPrograms; ++p) {
        QByteArray list;
        for (int f = 0; f < kFrequencies; ++f)
            list += QByteArray::number(100 + p * 7 + f * 13) + ',';
        c.programs.append({70000 + p, 701 + p % 8, QStringLiteral("Crash program %1").arg(p), list});
    }
    return c;
}

class LibraryCrashTest : public SeededLibraryTest {
protected:
    void SetUp() override
    {
        SeededLibraryTest::SetUp();
        // The library as a started program left it (seeded, checked,
        // indexed, loaded once): in the write-ahead log's mode.
        {
            auto lib = start();
            lib->LoadDBData();
            ASSERT_EQ(lib->SQLDB()->SQLSelect("PRAGMA journal_mode"), "wal");
        }
        QFile base(env.libraryPath());
        ASSERT_TRUE(base.open(QIODevice::ReadOnly));
        baseLibrary = base.readAll();
        QFile out(env.dir.filePath("delivery.json"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(QJsonDocument::fromJson(
                                    QuentaFake::libraryAnswer(content, libtestconfig::kCrashContentKey,
                                                              libtestconfig::kCrashContentIV))
                                    .object()["data"]
                                    .toObject())
                      .toJson(QJsonDocument::Compact));
    }

    // As reset(), with preferences as a program that ran before left them:
    // nothing the import reads is missing, so nothing else writes the file
    // meanwhile.
    void resetStartedBefore()
    {
        reset();
        QFile prefs(QDir(env.dir.appDataPath()).filePath("vorelPrefs"));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(R"(<?xml version="1.0"?><settings><setting namestring="SortLibrary" valuestring="False"/></settings>)");
    }

    // The data folder as before the sync: the library, no journal, no preferences.
    void reset()
    {
        QDir folder(env.dir.appDataPath());
        folder.rmdir("vorelPrefs");
        for (const QString& name : folder.entryList(QDir::Files))
            QFile::remove(folder.filePath(name));
        QFile library(env.libraryPath());
        ASSERT_TRUE(library.open(QIODevice::WriteOnly));
        library.write(baseLibrary);
    }

    // Runs the child; true when it ran to its end, false when it was killed.
    // `logSynced`: the change at which the write-ahead log was first synced.
    bool runChild(long killAt, long* operations = nullptr, const QString& mode = QString(), long* logSynced = nullptr)
    {
        ChildProcess child;
        QStringList arguments = {env.resourceDir(), env.dir.filePath("delivery.json"), QString::number(kVersion),
                                 QString::number(killAt)};
        if (!mode.isEmpty())
            arguments << mode;
        EXPECT_TRUE(child.Start(libtestconfig::kCrashChild, arguments));
        EXPECT_TRUE(child.WaitForFinished(60000));
        const QByteArray out = child.StandardOutput();
        if (child.Crashed())
            return false;
        EXPECT_EQ(child.ExitCode(), 0) << child.StandardError().toStdString();
        EXPECT_TRUE(out.startsWith("done ")) << out.toStdString();
        const QList<QByteArray> said = out.trimmed().split(' ');
        if (operations)
            *operations = said.value(1).toLong();
        if (logSynced)
            *logSynced = said.value(2).toLong();
        return true;
    }

    // The next start of the program: a fresh run on the data folder as the
    // kill left it.
    std::unique_ptr<LibraryDatabase> nextStart()
    {
        AppProperties::Reset();
        LibraryDatabase::ResetRunStateForTesting();
        env.notices.clear();
        env.reported.clear();
        return start();
    }

    // The delivered programs the library holds with their right lists.
    int deliveredPrograms(SQLConnection& db)
    {
        int n = 0;
        auto rows = db.SQLSelectAsRowSet("Select DBIndex, Frequencies from Programs where DBIndex > 70000");
        QHash<qint64, QByteArray> lists;
        for (const auto& p : content.programs)
            lists.insert(p.id, p.frequencies);
        for (; !rows->AfterLastRow(); rows->MoveToNextRow()) {
            const qint64 id = rows->ColumnAt(0).Int64Value();
            EXPECT_EQ(FrequencyCipher::DecryptFrequencies(rows->ColumnAt(1).BytesValue()), lists.value(id)) << id;
            ++n;
        }
        return n;
    }

    const QuentaFake::LibraryContent content = delivered();
    QByteArray baseLibrary;
};

TEST_F(LibraryCrashTest, AKilledSyncLeavesTheOldLibraryWithItsContentOwedOrTheNewOne)
{
    REQUIRE_CODEC();
    long operations = 0;
    reset();
    ASSERT_TRUE(runChild(0, &operations));
    ASSERT_GT(operations, 40);

    // Kill points from seeded random numbers, with the first and the last
    // change and the moment right after the sync among them.
    std::set<long> points{1, operations, operations + 1};
    for (unsigned seed = 1; points.size() < 24; ++seed)
        points.insert(1 + long(std::mt19937(seed)() % operations));

    int oldContent = 0, newContent = 0;
    for (const long point : points) {
        SCOPED_TRACE(point);
        reset();
        ASSERT_FALSE(runChild(point)) << "not killed";
        {
            SQLConnection raw;
            raw.Connect(env.libraryPath());
            ASSERT_EQ(raw.SQLiteSetKey(keyText(kBuildKey)), 0);
            EXPECT_EQ(raw.SQLSelect("PRAGMA integrity_check"), "ok");
        }

        auto lib = nextStart();
        ASSERT_TRUE(lib->SQLDB()->isConnected());
        EXPECT_TRUE(env.notices.empty()) << env.notices.join("; ").toStdString();
        EXPECT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
        const int held = deliveredPrograms(*lib->SQLDB());
        if (held == kPrograms && LibraryVersions::LocalVersion(*lib->SQLDB()).value() == kVersion) {
            ++newContent;
        } else {
            EXPECT_EQ(held, 0);
            EXPECT_TRUE(LibraryDatabase::ContentOwed());
            ++oldContent;
        }
    }
    // The kills fell on both sides of the content's commit.
    EXPECT_GT(oldContent, 0);
    EXPECT_GT(newContent, 0);
    RecordProperty("operations", int(operations));
    RecordProperty("kill_points", int(points.size()));
    RecordProperty("old_content", oldContent);
    RecordProperty("new_content", newContent);
}

// The content alone, with nothing owed before: the import itself has the
// content owed on disk before its first change to the library, and only the
// stored content, synced to the disk, ends that. Killed at every change;
// killed right before the log's sync, the commit is in the library but the
// content is still owed.
TEST_F(LibraryCrashTest, AnImportKilledBeforeItsCommitLeavesItsContentOwed)
{
    REQUIRE_CODEC();
    long operations = 0, logSynced = 0;
    resetStartedBefore();
    ASSERT_TRUE(runChild(0, &operations, "content", &logSynced));
    ASSERT_GT(operations, 10);
    ASSERT_GT(logSynced, 1);
    ASSERT_LE(logSynced, operations);
    int oldContent = 0, newContent = 0;
    for (long point = 1; point <= operations + 1; ++point) {
        SCOPED_TRACE(point);
        resetStartedBefore();
        ASSERT_FALSE(runChild(point, nullptr, "content")) << "not killed";
        auto lib = nextStart();
        ASSERT_TRUE(lib->SQLDB()->isConnected());
        const int held = deliveredPrograms(*lib->SQLDB());
        if (point == logSynced) {
            EXPECT_EQ(held, kPrograms) << "the commit comes before the log's sync";
            EXPECT_TRUE(LibraryDatabase::ContentOwed()) << "the content counts as delivered before it is on the disk";
        }
        if (held == kPrograms) {
            ++newContent;
        } else {
            EXPECT_EQ(held, 0);
            EXPECT_TRUE(LibraryDatabase::ContentOwed()) << "the content was lost and is not owed";
            ++oldContent;
        }
    }
    EXPECT_GT(oldContent, 0);
    EXPECT_GT(newContent, 0);
}

// An update written while its answer arrives, into a library that holds its
// programs with other lists: half of its runs are written before the
// delivery is handed over. Killed right before each of its changes to a
// file, and right after it, the library holds either every program with its
// old list, the content still owed, or every one with its new list.
TEST_F(LibraryCrashTest, AnUpdateWrittenWhileItArrivesKilledAnywhereLeavesTheOldListsOrTheNew)
{
    REQUIRE_CODEC();
    QuentaFake::LibraryContent older = content;
    for (auto& p : older.programs)
        p.frequencies.prepend("1,");
    {
        resetStartedBefore();
        auto lib = nextStart();
        lib->LoadDBData();
        const LibraryImport::ContentKey key{QByteArray(libtestconfig::kCrashContentKey),
                                            QByteArray(libtestconfig::kCrashContentIV)};
        ASSERT_TRUE(LibraryImport::Run(*lib->SQLDB(),
                                       QJsonDocument::fromJson(QuentaFake::libraryAnswer(
                                                                   older, libtestconfig::kCrashContentKey,
                                                                   libtestconfig::kCrashContentIV))
                                           .object()["data"],
                                       key, false));
        lib->SQLDB()->SQLExecute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    QFile base(env.libraryPath());
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    baseLibrary = base.readAll();
    base.close();
    QHash<qint64, QByteArray> oldLists, newLists;
    for (const auto& p : older.programs)
        oldLists.insert(p.id, p.frequencies);
    for (const auto& p : content.programs)
        newLists.insert(p.id, p.frequencies);

    long operations = 0;
    resetStartedBefore();
    ASSERT_TRUE(runChild(0, &operations, "arriving"));
    ASSERT_GT(operations, 10);
    int oldContent = 0, newContent = 0;
    for (long point = 1; point <= operations + 1; ++point) {
        SCOPED_TRACE(point);
        resetStartedBefore();
        ASSERT_FALSE(runChild(point, nullptr, "arriving")) << "not killed";
        auto lib = nextStart();
        ASSERT_TRUE(lib->SQLDB()->isConnected());
        EXPECT_EQ(lib->SQLDB()->SQLSelect("PRAGMA integrity_check"), "ok");
        int asBefore = 0, asDelivered = 0;
        auto rows = lib->SQLDB()->SQLSelectAsRowSet("Select DBIndex, Frequencies from Programs where DBIndex > 70000");
        for (; !rows->AfterLastRow(); rows->MoveToNextRow()) {
            const QByteArray list = FrequencyCipher::DecryptFrequencies(rows->ColumnAt(1).BytesValue());
            const qint64 id = rows->ColumnAt(0).Int64Value();
            asBefore += list == oldLists.value(id);
            asDelivered += list == newLists.value(id);
        }
        rows.reset();
        if (asDelivered == kPrograms) {
            ++newContent;
        } else {
            EXPECT_EQ(asBefore, kPrograms) << asDelivered << " rows hold the new lists";
            EXPECT_TRUE(LibraryDatabase::ContentOwed()) << "the content was lost and is not owed";
            ++oldContent;
        }
    }
    EXPECT_GT(oldContent, 0);
    EXPECT_GT(newContent, 0);
    RecordProperty("operations", int(operations));
    RecordProperty("old_content", oldContent);
    RecordProperty("new_content", newContent);
}

// A disk that cannot take the log's sync: the import is told as failed, the
// content is not logged as saved and stays owed at the next start.
TEST_F(LibraryCrashTest, AContentWhoseLogCannotBeSyncedStaysOwed)
{
    REQUIRE_CODEC();
    resetStartedBefore();
    ChildProcess child;
    ASSERT_TRUE(child.Start(libtestconfig::kCrashChild, {env.resourceDir(), env.dir.filePath("delivery.json"),
                                                         QString::number(kVersion), "0", "logsyncfails"}));
    ASSERT_TRUE(child.WaitForFinished(60000));
    ASSERT_FALSE(child.Crashed());
    EXPECT_EQ(child.ExitCode(), 0) << child.StandardError().toStdString();
    const QList<QByteArray> said = child.StandardOutput().trimmed().split(' ');
    ASSERT_EQ(said.value(0), "refused") << child.StandardOutput().toStdString();
    EXPECT_EQ(said.value(2), "0") << "\"New Database contents saved\" logged";

    auto lib = nextStart();
    ASSERT_TRUE(lib->SQLDB()->isConnected());
    EXPECT_TRUE(LibraryDatabase::ContentOwed());
}

// Preferences that cannot be written ("vorelPrefs" a folder): a kill at any
// change the record makes to the library, or right after it, never leaves the
// newer version recorded while its content is owed nowhere. Once the folder
// is gone, the next start finds the version newer than its library or the
// content owed.
TEST_F(LibraryCrashTest, AVersionIsNeverRecordedWithoutItsContentOwedOnDisk)
{
    REQUIRE_CODEC();
    // The record with writable preferences: its changes to the library are
    // counted, and the next start asks for the content.
    const auto recordChild = [&](long killAt) {
        ChildProcess child;
        EXPECT_TRUE(child.Start(libtestconfig::kCrashChild, {env.resourceDir(), env.dir.filePath("delivery.json"),
                                                             QString::number(kVersion), QString::number(killAt),
                                                             "record"}));
        EXPECT_TRUE(child.WaitForFinished(60000));
        EXPECT_TRUE(child.Crashed());
        return QString::fromUtf8(child.StandardOutput()).split(' ', Qt::SkipEmptyParts);
    };
    // The library's version and whether its content is owed, at the next start.
    const auto started = [&] {
        auto lib = nextStart();
        EXPECT_TRUE(lib->SQLDB()->isConnected());
        return std::make_pair(LibraryVersions::LocalVersion(*lib->SQLDB()).value(), LibraryDatabase::ContentOwed());
    };
    reset();
    const QStringList normal = recordChild(0);
    ASSERT_EQ(normal.value(0), "record");
    ASSERT_EQ(normal.value(2).trimmed(), "made");
    const long operations = normal.value(1).toLong();
    ASSERT_GT(operations, 0);
    EXPECT_EQ(started(), std::make_pair(kVersion, true));

    int refused = 0;
    for (long point = 1; point <= operations + 1; ++point) {
        SCOPED_TRACE(point);
        reset();
        ASSERT_TRUE(QDir(env.dir.appDataPath()).mkdir("vorelPrefs"));
        // A kill at the point's change, or right after the record when it
        // makes fewer (point operations + 1: always right after it).
        const QStringList said = recordChild(point > operations ? 0 : point);
        refused += said.value(2).trimmed() == "refused";
        ASSERT_TRUE(QDir(env.dir.appDataPath()).rmdir("vorelPrefs"));
        const auto [local, owed] = started();
        EXPECT_TRUE(local < kVersion || owed) << "version " << local << " recorded, its content owed nowhere";
    }
    RecordProperty("record_operations", int(operations));
    RecordProperty("refused_records", refused);
}

// A kill while the next start's first load copies the log an earlier run
// left into the file, with a favourite mark waiting for that copy, or while
// the mark is stored after it: every change the earlier run made stays, the
// library passes its check, and a mark stored before the kill is kept.
TEST_F(LibraryCrashTest, AKillWhileTheOpeningCopiesAnEarlierRunsLogKeepsItAndTheStoredMark)
{
    REQUIRE_CODEC();
    reset();
    qint64 marked = 0; // the program whose mark the child stores
    {
        SQLConnection earlier;
        openRaw(earlier, env.libraryPath(), keyText(kBuildKey));
        sqlite3_db_config(earlier.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        earlier.SQLExecute("PRAGMA wal_autocheckpoint = 0");
        earlier.SQLExecute("Update ProgramCategories set CategoryName = CategoryName || ' (earlier run)'");
        earlier.SQLExecute("Update Programs set ProgramDescription = ifnull(ProgramDescription, '') || ' (earlier run)'");
        marked = earlier.SQLSelect("Select min(DBIndex) from Programs where isFavorite is not True").toLongLong();
    }
    QFile log(env.libraryPath() + "-wal");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray earlierLog = log.readAll();
    log.close();
    ASSERT_FALSE(earlierLog.isEmpty());
    QFile library(env.libraryPath());
    ASSERT_TRUE(library.open(QIODevice::ReadOnly));
    const QByteArray earlierLibrary = library.readAll();
    library.close();
    const auto resetWithLog = [&] {
        resetStartedBefore();
        for (const auto& [path, bytes] : {std::pair{env.libraryPath(), earlierLibrary},
                                          std::pair{env.libraryPath() + "-wal", earlierLog}}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    };
    const auto runCheckChild = [&](long killAt, long* operations, long* storedAt) {
        ChildProcess child;
        EXPECT_TRUE(child.Start(libtestconfig::kCrashChild, {env.resourceDir(), env.dir.filePath("delivery.json"),
                                                             QString::number(kVersion), QString::number(killAt),
                                                             "check"}));
        EXPECT_TRUE(child.WaitForFinished(60000));
        if (child.Crashed())
            return false;
        EXPECT_EQ(child.ExitCode(), 0) << child.StandardError().toStdString();
        const QList<QByteArray> said = child.StandardOutput().trimmed().split(' ');
        EXPECT_EQ(said.value(0), "done") << child.StandardOutput().toStdString();
        *operations = said.value(1).toLong();
        *storedAt = said.value(2).toLong();
        return true;
    };

    long operations = 0, storedAt = 0;
    resetWithLog();
    ASSERT_TRUE(runCheckChild(0, &operations, &storedAt));
    ASSERT_GT(storedAt, 1) << "the mark came before the log's copy";
    ASSERT_LE(storedAt, operations);
    int before = 0, after = 0;
    for (long point = 1; point <= operations + 1; ++point) {
        SCOPED_TRACE(point);
        resetWithLog();
        long unused = 0;
        ASSERT_FALSE(runCheckChild(point, &unused, &unused)) << "not killed";
        auto lib = nextStart();
        ASSERT_TRUE(lib->SQLDB()->isConnected());
        lib->LoadDBData(); // checks it
        EXPECT_TRUE(env.notices.empty()) << env.notices.join("; ").toStdString();
        EXPECT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
        SQLConnection& db = *lib->SQLDB();
        EXPECT_EQ(db.SQLSelect("Select count(*) from ProgramCategories where CategoryName not like '% (earlier run)'"),
                  "0");
        EXPECT_EQ(db.SQLSelect("Select count(*) from Programs where ProgramDescription not like '% (earlier run)'"),
                  "0");
        if (point > storedAt) {
            EXPECT_EQ(db.SQLSelect("Select isFavorite from Programs where DBIndex = ?", {marked}), "1")
                << "a stored mark was lost";
            ++after;
        } else {
            ++before;
        }
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
    RecordProperty("operations", int(operations));
    RecordProperty("mark_stored_at", int(storedAt));
}

} // namespace
