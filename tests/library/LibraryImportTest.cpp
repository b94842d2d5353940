// Library content and versions from the web service stored without a
// window: the import's two halves on a real encrypted library, its one
// rollback road, the owed-content flag, and a run on another thread.
#include "LibraryTestSupport.h"
#include "ProgramRuns.h"

#include "core/DazurevoSettings.h"
#include "library/Favourites.h"
#include "library/LibraryImport.h"
#include "library/LibraryResult.h"
#include "library/LibraryVersions.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <thread>

using namespace libtest;
using quentafake::QuentaFake;

namespace {

const LibraryImport::ContentKey kKey{kContentKey, kContentIV};

QuentaFake::LibraryContent content()
{
    QuentaFake::LibraryContent c;
    c.categories = {{901, QStringLiteral("Imported")}, {902, QStringLiteral("Also imported")}};
    c.programs = {{9001, 901, QStringLiteral("First"), "1.5,2.25,3"},
                  {9002, 901, QStringLiteral("Second"), "7.83,10,"},
                  {9003, 902, QStringLiteral("Third"), "432"}};
    return c;
}

// The "data" of a delivery with `count` more programs after content()'s,
// "Bulk 1" to "Bulk count", indexes from 20001, each with its own list.
QJsonObject bulkDelivery(int count)
{
    QuentaFake::LibraryContent big = content();
    for (int p = 1; p <= count; ++p)
        big.programs.append({20000 + p, 901, QStringLiteral("Bulk %1").arg(p), QByteArray::number(p) + ",5,"});
    return QJsonDocument::fromJson(QuentaFake::libraryAnswer(big, kContentKey, kContentIV)).object()["data"].toObject();
}

// A change to the program item at `at` of a delivery's "data".
void changeProgram(QJsonObject& data, qsizetype at, const std::function<void(QJsonObject&)>& change)
{
    QJsonArray programs = data["program"].toArray();
    QJsonObject item = programs[at].toObject();
    change(item);
    programs[at] = item;
    data["program"] = programs;
}

// The "data" of a delivery, with a change to its first program item.
QJsonObject delivery(const std::function<void(QJsonObject&)>& change = {})
{
    QJsonObject data =
        QJsonDocument::fromJson(QuentaFake::libraryAnswer(content(), kContentKey, kContentIV)).object()["data"].toObject();
    if (change)
        changeProgram(data, 0, change);
    return data;
}

QString snapshot(SQLConnection& db)
{
    return db.SQLSelect("Select group_concat(DBIndex || ':' || ProgramName || ':' || hex(Frequencies) || ':' || "
                        "ifnull(isFavorite, '')) from Programs") +
           "|" + db.SQLSelect("Select group_concat(DBIndex || ':' || CategoryName) from ProgramCategories") + "|" +
           db.SQLSelect("Select group_concat(Version) from DBVersion");
}

QString pref(const QString& key)
{
    return AppProperties::Prefs().HasKey(key) ? AppProperties::Prefs().GetValue(key).toString()
                                              : QStringLiteral("<none>");
}

// The background import of `data`, with the writer readied for it (if any)
// let go once the delivery is handed over: its outcome, or none when it was
// not told in time. `heard` runs as the caller hears of it.
std::optional<LibraryDatabase::ImportResult> backgroundOutcome(LibraryDatabase& lib, JsonNode data,
                                                               std::shared_ptr<void>& readied,
                                                               const std::function<void()>& heard = {})
{
    std::optional<LibraryDatabase::ImportResult> result;
    lib.ImportContentInBackground(std::move(data), false, [&](const LibraryDatabase::ImportResult& r) {
        if (heard)
            heard();
        result = r;
    });
    readied.reset();
    vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return result.has_value();
    });
    return result;
}

class LibraryImportTest : public SeededLibraryTest {
protected:
    void SetUp() override
    {
        SeededLibraryTest::SetUp();
        lib = start();
        ASSERT_TRUE(lib->SQLDB()->isConnected());
    }
    QByteArray frequencies(qint64 dbIndex)
    {
        auto rows = lib->SQLDB()->SQLSelectAsRowSet("Select Frequencies from Programs where DBIndex = ?", {dbIndex});
        return rows->AfterLastRow() ? QByteArray() : FrequencyCipher::DecryptFrequencies(rows->ColumnAt(0).BytesValue());
    }
    SQLConnection& db() { return *lib->SQLDB(); }
    // The library closed and opened again, loaded in the log's mode.
    void reopen()
    {
        lib.reset();
        lib = start();
        lib->LoadDBData();
    }
    // The outcome of the background import of `data` (backgroundOutcome);
    // `then` runs as it is told.
    LibraryDatabase::ImportResult importInBackground(JsonNode data, std::shared_ptr<void> readied = nullptr,
                                                     const std::function<void()>& then = {})
    {
        const std::optional<LibraryDatabase::ImportResult> result =
            backgroundOutcome(*lib, std::move(data), readied, then);
        EXPECT_TRUE(result.has_value());
        return result.value_or(LibraryDatabase::ImportResult(LibraryImport::Error{}));
    }
    // The tree that a reload takes right after the background import of `data`.
    std::shared_ptr<const LibraryTree> treeAfterImport(const QJsonValue& data)
    {
        std::shared_ptr<const LibraryTree> handedOn;
        lib->ImportContentInBackground(data, false, [&](const LibraryDatabase::ImportResult& r) {
            EXPECT_TRUE(r) << r.error().message.toStdString();
            lib->LoadDBData(); // takes the worker's tree
            handedOn = lib->DBVersionTree();
        });
        EXPECT_TRUE(vtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return !lib->ImportsPending() && handedOn;
        }));
        return handedOn;
    }

    // The window's writes as it asks for them: a favourite mark on `dbIndex`,
    // then a newer version (77) holding `programs`; `order` hears of each
    // store and of the mark being shown.
    void askForWindowsWrites(qint64 dbIndex, QStringList& order, const QObject& window, const QString& programs = {})
    {
        lib->SetFavourite(
            dbIndex, true,
            [&order](const Result<void>& r) {
                EXPECT_TRUE(r) << r.error().message.toStdString();
                order << "favourite stored";
            },
            &window, [&order](const Result<void>&) { order << "favourite shown"; });
        LibraryVersionRecord record;
        record.version = 77;
        record.isLive = true;
        record.programs = programs;
        lib->WhenWritable([this, &order, record] {
            EXPECT_TRUE(lib->RecordVersion(record));
            order << "version recorded";
        });
    }

    std::unique_ptr<LibraryDatabase> lib;
};

TEST_F(LibraryImportTest, InsertsThenUpdatesInPlaceKeepingTheUsersMarks)
{
    auto first = LibraryImport::Run(db(), delivery(), kKey, false);
    ASSERT_TRUE(first) << first.error().message.toStdString();
    EXPECT_EQ(first->categoriesInserted, 2);
    EXPECT_EQ(first->programsInserted, 3);
    EXPECT_EQ(first->programsUpdated, 0);
    // The seed's live version stays the version of the content.
    EXPECT_EQ(first->version, 1);
    EXPECT_TRUE(first->description.startsWith("Demo library"));
    for (const auto& p : content().programs)
        EXPECT_EQ(frequencies(p.id), p.frequencies) << p.id;
    EXPECT_EQ(db().SQLSelect("Select OriginalName from Programs where DBIndex = 9001"), "First");
    EXPECT_EQ(db().SQLSelect("Select Dwell from Programs where DBIndex = 9001"), "40");

    db().SQLExecute("Update Programs set isFavorite = 1, AccumulatedRuntimes = 17 where DBIndex = 9001");
    const qint64 rows = db().SQLSelect("Select count(*) from Programs").toLongLong();
    auto second = LibraryImport::Run(db(), delivery([](QJsonObject& p) {
                                          p["program_name"] = "First again";
                                          p["OriginalName"] = "Something else";
                                          p["modulation"] = "19000";
                                      }),
                                      kKey, false);
    ASSERT_TRUE(second) << second.error().message.toStdString();
    EXPECT_EQ(second->categoriesUpdated, 2);
    EXPECT_EQ(second->programsUpdated, 3);
    EXPECT_EQ(second->programsInserted, 0);
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs").toLongLong(), rows);
    EXPECT_EQ(db().SQLSelect("Select ProgramName || '/' || OriginalName || '/' || isFavorite || '/' || "
                             "AccumulatedRuntimes || '/' || Modulation from Programs where DBIndex = 9001"),
              "First again/First/1/17/19000");
}

// Whatever fails, the library is as it was and no transaction stays open;
// only a delivery that lacks a list counts as incomplete.
TEST_F(LibraryImportTest, AFailedDeliveryChangesNothing)
{
    ASSERT_TRUE(LibraryImport::Run(db(), delivery(), kKey, false));
    const QString before = snapshot(db());
    struct Case {
        const char* name;
        QJsonValue data;
        bool incomplete;
        const char* kind;
    };
    QJsonObject noPrograms = delivery();
    noPrograms.remove("program");
    QJsonObject noCategories = delivery();
    noCategories["group_program"] = QJsonValue::Null;
    QJsonObject notAList = delivery();
    notAList["program"] = "many";
    QJsonObject notAnItem = delivery();
    notAnItem["group_program"] = QJsonArray{QJsonObject{{"id", 901}, {"programs_classify_name", "x"}}, 7};
    const Case cases[] = {
        {"not an object", QJsonArray{}, false, "TypeMismatchException"},
        {"no program list", noPrograms, true, "QuentaAPIException"},
        {"no category list", noCategories, true, "QuentaAPIException"},
        {"program not a list", notAList, false, "TypeMismatchException"},
        {"category not an item", notAnItem, false, "TypeMismatchException"},
        {"no name", delivery([](QJsonObject& p) { p.remove("program_name"); }), false, "KeyNotFoundException"},
        {"dwell text", delivery([](QJsonObject& p) { p["dwell"] = "forty"; }), false, "TypeMismatchException"},
        {"modulation text", delivery([](QJsonObject& p) { p["modulation"] = "fast"; }), false, "TypeMismatchException"},
        {"not Base64", delivery([](QJsonObject& p) { p["program"] = "no*base64"; }), false, "ContentCipherException"},
        {"not whole blocks", delivery([](QJsonObject& p) { p["program"] = "QUJD"; }), false, "ContentCipherException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = LibraryImport::Run(db(), c.data, kKey, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().incomplete, c.incomplete);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message.toStdString();
        EXPECT_EQ(r.error().number, -1);
        EXPECT_EQ(snapshot(db()), before);
        EXPECT_FALSE(db().InTransaction());
        EXPECT_TRUE(db().AutoCommit());
    }
}

// A large delivery is read by several threads, each over a run of items: the
// programs come in the delivery's order, and of two bad items in different
// runs the earlier one is the failure, as when they are read one by one.
TEST_F(LibraryImportTest, ALargeDeliveryKeepsItsOrderAndFailsAtItsFirstBadItem)
{
    QJsonObject data = bulkDelivery(9000);
    const auto prepared = LibraryImport::Prepare(data, kKey);
    ASSERT_TRUE(prepared) << prepared.error().message.toStdString();
    ASSERT_EQ(prepared->programs.size(), 9003);
    for (qsizetype i = 3; i < prepared->programs.size(); ++i) {
        const LibraryImport::Program& p = prepared->programs[i];
        ASSERT_EQ(p.id, 20000 + i - 2);
        ASSERT_TRUE(p.values);
        ASSERT_EQ(*p.values, QList<double>({double(i - 2), 5}));
        ASSERT_TRUE(p.plain.isEmpty()) << "the numbers are kept, not the text as well";
        ASSERT_EQ(FrequencyCipher::DecryptFrequencies(p.frequencies), QByteArray::number(i - 2) + ",5,");
    }

    changeProgram(data, 8000, [](QJsonObject& late) { late["program"] = "no*base64"; });
    changeProgram(data, 4000, [](QJsonObject& early) { early.remove("program_name"); });
    const auto failed = LibraryImport::Prepare(data, kKey);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, "KeyNotFoundException") << failed.error().message.toStdString();
}

// The answer's parse may hand the program list on as text in runs, each
// parsed only when its turn comes: what is read from it is what the whole
// list gives, a bad item is named by its place in the whole list, and the
// runs are let go as they are read. So for runs read as the answer arrived,
// also where more of them come first than the readers may read ahead of the
// store. A run is read in parts on several threads: of two bad items in one
// run, the earlier is the failure.
TEST_F(LibraryImportTest, ADeliveryWhoseListComesInRunsReadsAsTheWholeList)
{
    const QJsonObject whole = bulkDelivery(5000);
    // The runs as the answer's parse hands them over: text, or read by the
    // library's readers as the answer arrived (those for which `ahead` holds).
    const auto inRuns = [](QJsonObject data, const std::function<bool(qsizetype)>& ahead, qsizetype size,
                           bool tapered) {
        const std::vector<JsonRunReader> readers = LibraryImport::RunReaders(kKey, 1);
        const std::atomic<bool> goOn{false};
        JsonRuns runs;
        qsizetype at = 0;
        const JsonRuns made = libtest::ProgramRuns(data["program"].toArray(), size, tapered);
        EXPECT_EQ(tapered, made.size() > 1 && made[made.size() - 2].count < made.front().count);
        for (JsonRun text : made) {
            if (ahead(runs.size())) {
                // Told to give up, a reader only says that the run parses.
                const std::atomic<bool> giveUp{true};
                const std::shared_ptr<JsonRunRead> given = readers.front()(text, at, giveUp);
                EXPECT_TRUE(given && !given->whole);
                text.read = readers.front()(text, at, goOn);
                EXPECT_NE(text.read, nullptr);
                EXPECT_GT(text.read->bytes, text.text.size()); // about what it holds
                text.text = QByteArray();
            }
            at += text.count;
            runs.append(text);
        }
        data["program"] = QJsonArray();
        return JsonNode(data, {QStringLiteral("program")}, {runs});
    };
    const auto expected = LibraryImport::Prepare(whole, kKey);
    ASSERT_TRUE(expected);
    QJsonObject bad = whole;
    QJsonArray programs = bad["program"].toArray();
    programs[3001] = 7; // in the fifth run of 700, and in the second of its parts
    programs[3400] = 8; // in a later part of that run
    bad["program"] = programs;

    const struct {
        const char* name;
        std::function<bool(qsizetype)> ahead;
        qsizetype size;
        bool tapered = false;
    } cases[] = {
        {"all as text", [](qsizetype) { return false; }, 700},
        {"every other read as it arrived", [](qsizetype run) { return run % 2 == 0; }, 700},
        {"all read as they arrived", [](qsizetype) { return true; }, 700},
        // 60 runs read as it arrived, then 41 to read (the bad item in the
        // first), more than the readers may read before the store takes any.
        {"many small runs read as they arrived first", [](qsizetype run) { return run < 60; }, 50},
        // Runs that shrink towards the end, of one part or several: the
        // first ones read as they arrived, the short last ones text.
        {"runs that shrink towards the end", [](qsizetype run) { return run < 4; }, 700, true},
        {"shrinking runs, every other read", [](qsizetype run) { return run % 2 == 1; }, 700, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepared = LibraryImport::Prepare(inRuns(whole, c.ahead, c.size, c.tapered), kKey);
        ASSERT_TRUE(prepared) << prepared.error().message.toStdString();
        ASSERT_EQ(prepared->programs.size(), expected->programs.size());
        for (qsizetype i = 0; i < prepared->programs.size(); ++i) {
            const LibraryImport::Program& got = prepared->programs[i];
            const LibraryImport::Program& want = expected->programs[i];
            ASSERT_EQ(got.id, want.id);
            ASSERT_EQ(got.categoryId, want.categoryId);
            ASSERT_EQ(got.name, want.name);
            ASSERT_EQ(got.description, want.description);
            ASSERT_EQ(got.modulation, want.modulation);
            ASSERT_EQ(got.plain, want.plain);
            ASSERT_EQ(got.frequencies, want.frequencies);
            ASSERT_EQ(got.values != nullptr, want.values != nullptr);
            if (got.values) {
                ASSERT_EQ(*got.values, *want.values);
            }
        }

        const auto failed = LibraryImport::Prepare(inRuns(bad, c.ahead, c.size, c.tapered), kKey);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "Item 3001 is not an object");
        EXPECT_EQ(failed.error().message, LibraryImport::Prepare(bad, kKey).error().message);
    }

    // Runs cut otherwise (here a last run longer than the first) read as
    // the whole list too.
    const QJsonArray all = whole["program"].toArray();
    const auto items = [&all](qsizetype from, qsizetype to) {
        QJsonArray part;
        for (qsizetype i = from; i < to; ++i)
            part.append(all[i]);
        return part;
    };
    JsonRuns uneven = libtest::ProgramRuns(items(0, 700), 700);
    uneven += libtest::ProgramRuns(items(700, all.size()), all.size());
    ASSERT_EQ(uneven.size(), 2);
    QJsonObject rest = whole;
    rest["program"] = QJsonArray();
    const auto read = LibraryImport::Prepare(JsonNode(rest, {QStringLiteral("program")}, {uneven}), kKey);
    ASSERT_TRUE(read) << read.error().message.toStdString();
    ASSERT_EQ(read->programs.size(), expected->programs.size());
    for (qsizetype i = 0; i < read->programs.size(); ++i)
        ASSERT_EQ(read->programs[i].id, expected->programs[i].id);
}

TEST_F(LibraryImportTest, AStatementThatFailsHalfWayRollsBackTheCategoriesToo)
{
    const QString before = snapshot(db());
    db().SQLExecute("Create trigger refuse before insert on Programs when new.DBIndex = 9003 "
                    "begin select raise(abort, 'refused'); end");
    const auto r = LibraryImport::Run(db(), delivery(), kKey, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, "SQLException");
    EXPECT_TRUE(r.error().message.contains("refused"));
    EXPECT_EQ(snapshot(db()), before);
    EXPECT_FALSE(db().InTransaction());
}

TEST_F(LibraryImportTest, RunsOnAnotherThreadThroughItsOwnConnection)
{
    std::optional<Result<LibraryImport::Outcome, LibraryImport::Error>> result;
    const QJsonObject data = delivery();
    std::thread worker([&] {
        SQLConnection own;
        own.Connect(env.libraryPath());
        own.SQLiteSetKey(keyText(kBuildKey));
        result.emplace(LibraryImport::Run(own, data, kKey, true));
    });
    worker.join();
    ASSERT_TRUE(result && *result) << result->error().message.toStdString();
    EXPECT_EQ((*result)->programsInserted, 3);
    EXPECT_EQ(frequencies(9002), "7.83,10,");
}

// The content's flag "MustLoadDatabase": cleared by a stored delivery, set
// by a failed one, left alone by an incomplete one.
TEST_F(LibraryImportTest, StoredContentClearsTheOwedFlagAndAFailedOneSetsIt)
{
    QJsonObject incomplete = delivery();
    incomplete.remove("group_program");
    struct Case {
        const char* name;
        QJsonValue data;
        const char* after;
    };
    const Case cases[] = {
        {"stored", delivery(), "False"},
        {"bad item", delivery([](QJsonObject& p) { p["dwell"] = "forty"; }), "True"},
        {"incomplete", incomplete, "Kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProperties::Prefs().SetValue("MustLoadDatabase", QStringLiteral("Kept"));
        const auto r = lib->ImportContent(c.data, false);
        EXPECT_EQ(bool(r), QString(c.after) == "False");
        EXPECT_EQ(pref("MustLoadDatabase"), c.after);
    }
}

TEST_F(LibraryImportTest, ANewerVersionOwesItsContentFromItsCommitOn)
{
    LibraryVersionRecord record;
    record.description = "Spring";
    record.programs = "9001,9002";
    record.isLive = true;
    record.version = 7;

    ASSERT_TRUE(lib->RecordVersion(record));
    EXPECT_EQ(LibraryVersions::LocalVersion(db()).value(), 7);
    EXPECT_EQ(db().SQLSelect("Select count(*) from DBVersion where isLive or isLiveForBeta"), "1");
    EXPECT_TRUE(LibraryDatabase::ContentOwed());
    // Stored on disk, where the next run reads it.
    EXPECT_EQ(DazurevoSettings(AppProperties::Prefs().FilePath()).GetValue("MustLoadDatabase").toString(),
              "True");

    // A record that fails leaves the rows and the flag as they were.
    db().SQLExecute("Create trigger refuse before insert on DBVersion begin select raise(abort, 'refused'); end");
    for (const char* before : {"False", "<none>"}) {
        SCOPED_TRACE(before);
        if (QString(before) == "<none>")
            AppProperties::Prefs().RemoveSetting("MustLoadDatabase");
        else
            AppProperties::Prefs().SetValue("MustLoadDatabase", QString(before));
        const QString rows = snapshot(db());
        record.version = 8;
        const auto r = lib->RecordVersion(record);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, "SQLException");
        EXPECT_EQ(snapshot(db()), rows);
        EXPECT_EQ(pref("MustLoadDatabase"), before);
        EXPECT_FALSE(db().InTransaction());
    }
}

// "vorelPrefs" a folder: the flag cannot reach the disk, so the version is
// not recorded; the failure names the file, and the rows and the flag stay.
TEST_F(LibraryImportTest, ANewerVersionIsNotRecordedWhileItsContentCannotBeOwedOnDisk)
{
    const QString prefsPath = AppProperties::Prefs().FilePath();
    AppProperties::Reset();
    ASSERT_TRUE(QFile::remove(prefsPath));
    ASSERT_TRUE(QDir().mkdir(prefsPath));
    const QString rows = snapshot(db());
    const qint64 local = LibraryVersions::LocalVersion(db()).value();

    LibraryVersionRecord record;
    record.isLive = true;
    record.version = local + 5;
    const auto r = lib->RecordVersion(record);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.contains(prefsPath)) << r.error().message.toStdString();
    EXPECT_EQ(snapshot(db()), rows);
    EXPECT_EQ(LibraryVersions::LocalVersion(db()).value(), local);
    EXPECT_FALSE(AppProperties::Prefs().HasKey("MustLoadDatabase"));
    EXPECT_FALSE(db().InTransaction());
}

TEST_F(LibraryImportTest, TranslationsReplaceOlderVersions)
{
    const auto item = [](int id) {
        return QJsonObject{{"id", id}, {"ProgramID", 3}, {"Locale", "de_DE"}, {"LocalizedProgramName", "Schlaf"},
                           {"LocalizedProgramDes", "d"}};
    };
    EXPECT_EQ(LibraryVersions::StoreTranslations(db(), true, 3, QJsonArray{item(1), item(2)}).value(), 2);
    EXPECT_EQ(LibraryVersions::StoreTranslations(db(), true, 4, QJsonArray{}).value(), 0);
    EXPECT_EQ(LibraryVersions::Translations(db()).value().programs, 3);
    const auto bad = LibraryVersions::StoreTranslations(db(), true, 5, QJsonArray{item(5), QJsonObject{{"id", 6}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(db().SQLSelect("Select group_concat(Version || ':' || DBIndex) from LocalizedPrograms"), "3:1,3:2");
    EXPECT_EQ(LibraryVersions::StoreTranslations(db(), true, 5, QJsonArray{item(7)}).value(), 1);
    EXPECT_EQ(db().SQLSelect("Select group_concat(Version || ':' || DBIndex) from LocalizedPrograms"), "5:7");
    EXPECT_EQ(LibraryVersions::Translations(db()).value().categories, 0);
}

} // namespace

namespace {

// Deliveries read on a worker are stored on the caller's thread in the order
// they came, even when a later one is read first; one still being read when
// the library goes is neither stored nor answered.
TEST_F(LibraryImportTest, BackgroundDeliveriesAreStoredInTheirOrderOnTheCallersThread)
{
    QuentaFake::LibraryContent big = content();
    for (int p = 1; p <= 600; ++p)
        big.programs.append({9100 + p, 901, QStringLiteral("Bulk %1").arg(p), QByteArray(200, '7')});
    const QJsonValue first =
        QJsonDocument::fromJson(QuentaFake::libraryAnswer(big, kContentKey, kContentIV)).object()["data"];
    const QJsonObject second = delivery([](QJsonObject& p) { p["program_name"] = "Second wins"; });

    QStringList order;
    const auto done = [&](const char* name) {
        return [&order, name](const LibraryDatabase::ImportResult& r) {
            EXPECT_TRUE(r) << r.error().message.toStdString();
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            order << name;
        };
    };
    lib->ImportContentInBackground(first, false, done("first"));
    lib->ImportContentInBackground(second, false, done("second"));
    EXPECT_TRUE(lib->ImportsPending());
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return !lib->ImportsPending();
    }));
    EXPECT_EQ(order, QStringList({"first", "second"}));
    EXPECT_EQ(db().SQLSelect("Select ProgramName from Programs where DBIndex = 9001"), "Second wins");
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex > 9100"), "600");
    EXPECT_EQ(pref("MustLoadDatabase"), "False");

    lib->ImportContentInBackground(first, false, done("gone"));
    lib.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 2);
}

// Into a library in the write-ahead log's mode (as the window's first load
// leaves it): the window's connection reads the library as it was until the
// commit, and once the new library has been handed on the log is copied
// into the file, which then holds the new content by itself.
TEST_F(LibraryImportTest, AnImportThroughTheLogEndsWithTheLogCopiedIntoTheFile)
{
    REQUIRE_CODEC();
    lib->LoadDBData();
    ASSERT_EQ(db().SQLSelect("PRAGMA journal_mode"), "wal");
    const QString before = db().SQLSelect("Select count(*) from Programs");
    QString seenAtTheEnd;
    bool done = false;
    lib->ImportContentInBackground(bulkDelivery(400), false, [&](const LibraryDatabase::ImportResult& r) {
        EXPECT_TRUE(r) << r.error().message.toStdString();
        done = true;
    });
    // Read while the worker writes: never held up, never half the delivery.
    while (!done) {
        const QString now = db().SQLSelect("Select count(*) from Programs");
        EXPECT_TRUE(now == before || now == QString::number(before.toInt() + 403)) << now.toStdString();
        seenAtTheEnd = now;
        QCoreApplication::processEvents();
    }
    const QString log = env.libraryPath() + "-wal";
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return QFileInfo(log).size() == 0;
    })) << QFileInfo(log).size();
    // The file alone, as a copy without its log.
    const QString copy = env.dir.filePath("file-alone.sqlite");
    ASSERT_TRUE(QFile::copy(env.libraryPath(), copy));
    SQLConnection alone;
    alone.Connect(copy);
    ASSERT_EQ(alone.SQLiteSetKey(keyText(kBuildKey)), 0);
    EXPECT_EQ(alone.SQLSelect("Select count(*) from Programs where DBIndex > 20000"), "400");
    EXPECT_EQ(alone.SQLSelect("PRAGMA integrity_check"), "ok");
}

// The tree a background import hands on takes the delivered lists as they
// came instead of deciphering what it has just stored: it holds what a
// fresh read of the file holds, for a delivery whose indexes rise and for
// one with a program delivered twice (its last row stands), and for the
// library's programs the delivery left alone.
TEST_F(LibraryImportTest, TheTreeAfterAnImportHoldsWhatAFreshReadHolds)
{
    db().SQLExecute("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, isLiveForBeta, Version) "
                    "VALUES ('test', ?, '9002', 1, 0, 999999)",
                    {db().SQLSelect("Select group_concat(DBIndex) from Programs") + ",9001,9002,9003"});
    QuentaFake::LibraryContent twice = content();
    twice.programs.append({9001, 902, QStringLiteral("First again"), "5,6,"});
    const struct {
        const char* what;
        QuentaFake::LibraryContent delivery;
        const char* first;
    } cases[] = {{"rising indexes", content(), "9001 First 1.5 2.25 3"},
                 {"an index twice", twice, "9001 First again 5 6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonValue data =
            QJsonDocument::fromJson(QuentaFake::libraryAnswer(c.delivery, kContentKey, kContentIV)).object()["data"];

        const std::shared_ptr<const LibraryTree> handedOn = treeAfterImport(data);
        ASSERT_TRUE(handedOn);
        lib->LoadDBData();
        const auto fresh = lib->DBVersionTree();
        ASSERT_NE(fresh, handedOn);

        const auto lists = [](const LibraryTree& tree) {
            QStringList out;
            for (const LibraryCategoryNode& category : tree.Categories)
                for (const LibraryProgramPtr& p : category.Programs) {
                    QStringList values;
                    for (const double v : *p->FrequencyValues)
                        values << QString::number(v);
                    out << QStringLiteral("%1 %2 %3").arg(p->DBindex).arg(p->ProgramName, values.join(' '));
                }
            return out;
        };
        const QStringList expected = lists(*fresh);
        EXPECT_EQ(lists(*handedOn), expected);
        EXPECT_TRUE(expected.contains(c.first)) << expected.join('\n').toStdString();
        EXPECT_TRUE(expected.contains("9002 Second 7.83 10"));
        EXPECT_GT(expected.size(), 3) << "the seed's programs are in the tree too";
        ASSERT_EQ(handedOn->QuickPack.size(), 1u);
        EXPECT_EQ(*handedOn->QuickPack[0]->FrequencyValues, QList<double>({7.83, 10}));
        EXPECT_TRUE(handedOn->QuickPack[0]->Frequencies.isEmpty()) << "a delivered list is kept as its numbers alone";
    }
}

} // namespace

namespace {

// The worker writes through a connection of its own: while it waits for the
// file (held here by another writer), the main thread's connection still
// reads and the delivery is not stored; when the library goes meanwhile, the
// writing is stopped at once, nothing of it is kept, it is not answered, and
// the content stays owed for the next run.
TEST_F(LibraryImportTest, ClosingWhileTheWorkerWritesKeepsTheOldLibraryWithTheContentOwed)
{
    AppProperties::Prefs().Set(Pref::MustLoadDatabase, false);
    const QString before = snapshot(db());
    SQLConnection holder;
    openRaw(holder, env.libraryPath(), keyText(kBuildKey));
    holder.setAutoCommit(false);
    holder.SQLExecute("Update ProgramCategories set CategoryName = CategoryName where 0");

    bool answered = false;
    lib->ImportContentInBackground(delivery(), false, [&](const LibraryDatabase::ImportResult&) { answered = true; });
    // A few hundred milliseconds: the worker has long read the small
    // delivery and waits for the file; the main thread reads meanwhile.
    QElapsedTimer waiting;
    waiting.start();
    while (waiting.elapsed() < 300) {
        QCoreApplication::processEvents();
        EXPECT_EQ(snapshot(db()), before);
    }
    EXPECT_TRUE(lib->ImportsPending());
    EXPECT_EQ(pref("MustLoadDatabase"), "True"); // owed while it is written

    QElapsedTimer closing;
    closing.start();
    lib.reset();
    EXPECT_LT(closing.elapsed(), SQLConnection::kBusyTimeoutMs / 2); // stopped, not waited out
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    holder.Rollback();
    holder.Close();

    AppProperties::Reset();
    LibraryDatabase::ResetRunStateForTesting();
    lib = start();
    EXPECT_EQ(snapshot(db()), before);
    EXPECT_TRUE(LibraryDatabase::ContentOwed());
}

// A program of the seed that is not starred.
qint64 unstarred(SQLConnection& db, qint64 after = 0)
{
    return db.SQLSelect("Select DBIndex from Programs where DBIndex > ? and isFavorite is not True order by DBIndex "
                        "limit 1",
                        {after})
        .toLongLong();
}

// A writer readied while an answer arrives takes no lock (the window's writes
// go on at once), stores the delivery it is handed like any import, and
// closes when none comes or when the library closes.
TEST_F(LibraryImportTest, AReadiedWriterStoresTheNextDeliveryOrClosesWhenNoneComes)
{
    lib->LoadDBData(); // the first load takes the log's mode, for which writers are readied
    ASSERT_EQ(db().SQLSelect("PRAGMA journal_mode"), "wal");
    std::shared_ptr<void> readied = lib->ReadyImportWriter();
    ASSERT_TRUE(readied);
    EXPECT_FALSE(lib->ReadyImportWriter()); // one at a time
    const qint64 seeded = unstarred(db());
    bool stored = false;
    lib->SetFavourite(seeded, true, [&](const Result<void>& r) { stored = r.ok(); });
    EXPECT_TRUE(stored); // at once, not queued
    EXPECT_TRUE(lib->WritableNow());

    std::optional<LibraryDatabase::ImportResult> result;
    lib->ImportContentInBackground(delivery(), false, [&](const LibraryDatabase::ImportResult& r) { result = r; });
    readied.reset(); // the answer is dispatched: the delivery was handed over
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return result.has_value();
    }));
    ASSERT_TRUE(*result) << result->error().message.toStdString();
    EXPECT_EQ((*result)->programsInserted, 3);
    for (const auto& p : content().programs)
        EXPECT_EQ(frequencies(p.id), p.frequencies) << p.id;
    EXPECT_EQ(db().SQLSelect("Select isFavorite from Programs where DBIndex = ?", {seeded}), "1");
    EXPECT_EQ(pref("MustLoadDatabase"), "False");

    // None comes: it closes, and the next answer readies a writer anew; a
    // delivery after it goes the usual way.
    readied = lib->ReadyImportWriter();
    ASSERT_TRUE(readied);
    readied.reset();
    readied = lib->ReadyImportWriter();
    EXPECT_TRUE(readied);
    readied.reset();
    result.reset();
    lib->ImportContentInBackground(delivery([](QJsonObject& p) { p["program_name"] = "Renamed"; }), false,
                                   [&](const LibraryDatabase::ImportResult& r) { result = r; });
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return result.has_value();
    }));
    ASSERT_TRUE(*result) << result->error().message.toStdString();
    EXPECT_EQ((*result)->programsUpdated, 3);
    EXPECT_EQ(db().SQLSelect("Select ProgramName from Programs where DBIndex = 9001"), "Renamed");

    // The library closes while one waits: it is not waited for, and the
    // token outlives the library.
    readied = lib->ReadyImportWriter();
    ASSERT_TRUE(readied);
    QElapsedTimer closing;
    closing.start();
    lib.reset();
    EXPECT_LT(closing.elapsed(), SQLConnection::kBusyTimeoutMs / 2);
    readied.reset();
}

// Holds the library's write lock, as an import's writer does for its
// transaction, until Release.
struct WriteLockHeld {
    WriteLockHeld(const QString& path)
    {
        openRaw(holder, path, keyText(kBuildKey));
        holder.setAutoCommit(false);
        holder.SQLExecute("Update Programs set isFavorite = isFavorite where 0");
    }
    void Release() { holder.Rollback(); }
    SQLConnection holder;
};

// The window's own writes meet an import that holds, or waits for, the file:
// they return at once without waiting for the lock; they are stored in the
// order asked right after the import has settled, before its caller hears of
// it, and the marks still queued count as stored meanwhile.
TEST_F(LibraryImportTest, TheWindowsWritesWaitForAnImportInOrderWithoutHoldingTheWindow)
{
    const qint64 seeded = unstarred(db());
    ASSERT_GT(seeded, 0);
    WriteLockHeld lock(env.libraryPath()); // the import's writer waits behind it
    QStringList order;
    lib->ImportContentInBackground(delivery(), false, [&](const LibraryDatabase::ImportResult& r) {
        EXPECT_TRUE(r) << r.error().message.toStdString();
        order << "import answered";
    });
    QObject window;
    QElapsedTimer asked;
    asked.start();
    askForWindowsWrites(seeded, order, window);
    // With the lock taken the writes above would have waited it out.
    EXPECT_LT(asked.elapsed(), SQLConnection::kBusyTimeoutMs / 2);
    EXPECT_TRUE(order.isEmpty());
    EXPECT_TRUE(lib->WritesQueued());
    EXPECT_FALSE(lib->WritableNow());
    EXPECT_NE(db().SQLSelect("Select ifnull(isFavorite, 0) from Programs where DBIndex = ?", {seeded}), "1");
    ASSERT_TRUE(lib->FavouriteIndices());
    EXPECT_TRUE(lib->FavouriteIndices()->contains(seeded));

    lock.Release();
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return order.size() == 4;
    })) << order.join(", ").toStdString();
    EXPECT_EQ(order, QStringList({"favourite stored", "favourite shown", "version recorded", "import answered"}));
    EXPECT_EQ(db().SQLSelect("Select isFavorite from Programs where DBIndex = ?", {seeded}), "1");
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex in (9001, 9002, 9003)"), "3");
    EXPECT_EQ(LibraryVersions::LocalVersion(db()).value(), 77);
    EXPECT_TRUE(LibraryDatabase::ContentOwed()); // the version recorded after the content
    // The log's copy into the file after the import may take the lock too.
    EXPECT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return lib->WritableNow();
    }));
    EXPECT_EQ(lib->FavouriteIndices().value(), Favourites(&db()).Indices().value());
}

// Tells whether some connection holds the library's write lock, without
// waiting for it.
struct WriteLockProbe {
    explicit WriteLockProbe(const QString& path)
    {
        openRaw(probe, path, keyText(kBuildKey));
        sqlite3_busy_handler(probe.handle(), nullptr, nullptr);
    }
    bool Held()
    {
        const int rc = sqlite3_exec(probe.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            sqlite3_exec(probe.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return rc == SQLITE_BUSY;
    }
    SQLConnection probe;
};

// The next start's first load checks the library and copies the log an
// earlier run left into the file. That copy takes the write lock and keeps
// it while a reader of the log goes on, here the earlier run's reader: the
// window's writes asked for meanwhile come back at once, while the lock is
// still held, and are stored in order once the check is done, before the
// library it read is published; what is published holds them.
TEST_F(LibraryImportTest, TheWindowsWritesWaitForTheOpeningsCheckWithoutHoldingTheWindow)
{
    REQUIRE_CODEC();
    lib->LoadDBData(); // checked: the library takes the log
    const qint64 seeded = unstarred(db());
    ASSERT_GT(seeded, 0);
    // An earlier run that is still reading what it wrote to the log.
    SQLConnection earlier;
    openRaw(earlier, env.libraryPath(), keyText(kBuildKey));
    sqlite3_db_config(earlier.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    earlier.SQLExecute("PRAGMA wal_autocheckpoint = 0");
    earlier.SQLExecute("Update ProgramCategories set CategoryName = CategoryName || ' (earlier run)'");
    ASSERT_EQ(sqlite3_exec(earlier.handle(), "BEGIN; Select count(*) from Programs", nullptr, nullptr, nullptr),
              SQLITE_OK);
    lib.reset();
    ASSERT_GT(QFileInfo(env.libraryPath() + "-wal").size(), 0);

    AppProperties::Reset();
    LibraryDatabase::ResetRunStateForTesting();
    lib = start();
    ASSERT_TRUE(lib->WritableNow());
    QStringList order;
    QObject::connect(lib.get(), &LibraryDatabase::LibraryLoaded, [&] { order << "library loaded"; });
    lib->ReadAhead();
    lib->LoadDBDataInBackground();
    WriteLockProbe probe(env.libraryPath());
    ASSERT_TRUE(vtest::waitUntil([&] { return probe.Held(); })) << "the check's copy of the log never took the lock";

    QObject window;
    askForWindowsWrites(seeded, order, window, QString::number(seeded));
    // Back here while the lock is still held: the writes did not wait for it.
    EXPECT_TRUE(probe.Held());
    EXPECT_TRUE(order.isEmpty()) << order.join(", ").toStdString();
    EXPECT_TRUE(lib->WritesQueued());
    EXPECT_FALSE(lib->WritableNow());
    EXPECT_TRUE(lib->FavouriteIndices()->contains(seeded));

    ASSERT_EQ(sqlite3_exec(earlier.handle(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return order.size() == 4;
    })) << order.join(", ").toStdString();
    EXPECT_EQ(order, QStringList({"favourite stored", "favourite shown", "version recorded", "library loaded"}));
    EXPECT_TRUE(env.reported.empty()) << env.reported.front().what.toStdString();
    EXPECT_TRUE(lib->WritableNow());
    EXPECT_EQ(db().SQLSelect("Select isFavorite from Programs where DBIndex = ?", {seeded}), "1");
    EXPECT_EQ(LibraryVersions::LocalVersion(db()).value(), 77);
    EXPECT_EQ(db().SQLSelect("Select count(*) from ProgramCategories where CategoryName not like '% (earlier run)'"),
              "0");
    // The library published holds the mark stored after its worker read it.
    const std::shared_ptr<const LibraryTree> tree = lib->DBVersionTree();
    ASSERT_TRUE(tree);
    bool marked = false;
    for (const LibraryCategoryNode& category : tree->Categories)
        for (const LibraryProgramPtr& program : category.Programs)
            marked = marked || (program->DBindex == seeded && program->isFavorite);
    EXPECT_TRUE(marked);
}

// A queued write is no part of the import's transaction: a failed import
// leaves it stored. One still queued when the library goes is stored before
// the library closes; only what shows it is left out.
TEST_F(LibraryImportTest, AQueuedWriteOutlivesAFailedImportAndTheLibrarysClosing)
{
    const qint64 first = unstarred(db());
    const qint64 second = unstarred(db(), first);
    ASSERT_GT(second, first);
    {
        WriteLockHeld lock(env.libraryPath());
        bool failed = false;
        lib->ImportContentInBackground(delivery([](QJsonObject& p) { p["dwell"] = "forty"; }), false,
                                       [&](const LibraryDatabase::ImportResult& r) { failed = !r; });
        bool stored = false;
        lib->SetFavourite(first, true, [&](const Result<void>& r) { stored = bool(r); });
        EXPECT_FALSE(stored);
        lock.Release();
        ASSERT_TRUE(vtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return !lib->ImportsPending();
        }));
        EXPECT_TRUE(failed);
        EXPECT_TRUE(stored);
        EXPECT_EQ(db().SQLSelect("Select isFavorite from Programs where DBIndex = ?", {first}), "1");
        EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex = 9001"), "0");
    }

    WriteLockHeld lock(env.libraryPath());
    lib->ImportContentInBackground(delivery(), false, [](const LibraryDatabase::ImportResult&) {});
    bool stored = false, shown = false;
    QObject window;
    lib->SetFavourite(
        second, true, [&](const Result<void>& r) { stored = bool(r); }, &window,
        [&](const Result<void>&) { shown = true; });
    lock.Release();
    lib.reset();
    EXPECT_TRUE(stored);
    EXPECT_FALSE(shown);

    AppProperties::Reset();
    LibraryDatabase::ResetRunStateForTesting();
    lib = start();
    EXPECT_EQ(db().SQLSelect("Select isFavorite from Programs where DBIndex = ?", {second}), "1");
}

// A favourite stored on the main thread while a large delivery is written on
// the worker waits for the file and is kept; the delivery is stored too.
TEST_F(LibraryImportTest, AMainThreadWriteDuringABackgroundImportIsKept)
{
    QuentaFake::LibraryContent big = content();
    for (int p = 1; p <= 2000; ++p)
        big.programs.append({9100 + p, 901, QStringLiteral("Bulk %1").arg(p), QByteArray("1000.5,").repeated(140)});
    const QJsonValue data =
        QJsonDocument::fromJson(QuentaFake::libraryAnswer(big, kContentKey, kContentIV)).object()["data"];
    const qint64 seeded = db().SQLSelect("Select DBIndex from Programs where DBIndex is not null and isFavorite is "
                                         "not True limit 1")
                              .toLongLong();
    db().SQLExecute("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, isLiveForBeta, Version) "
                    "VALUES ('test', ?, '', 1, 0, 999999)",
                    {QString::number(seeded)});

    // Another connection that does not wait for locks tells when the import
    // holds the write lock.
    SQLConnection probe;
    probe.Connect(env.libraryPath());
    ASSERT_EQ(probe.SQLiteSetKey(keyText(kBuildKey)), 0);
    sqlite3_busy_handler(probe.handle(), nullptr, nullptr);
    const auto importHoldsTheLock = [&probe] {
        const int rc = sqlite3_exec(probe.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            sqlite3_exec(probe.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return rc == SQLITE_BUSY;
    };

    bool stored = false;
    std::shared_ptr<const LibraryTree> handedOn;
    lib->ImportContentInBackground(data, false, [&](const LibraryDatabase::ImportResult& r) {
        EXPECT_TRUE(r) << r.error().message.toStdString();
        lib->LoadDBData(); // the reload of the caller that hears of it
        handedOn = lib->DBVersionTree();
        stored = true;
    });
    // The write waits for the import's commit and lands before its caller hears of it.
    ASSERT_TRUE(vtest::waitUntil(importHoldsTheLock));
    const Result<void> marked = InTransaction(db(), [&](SQLConnection& c) {
        c.SQLExecute("Update Programs set isFavorite = 1 where DBIndex = ?", {seeded});
    });
    EXPECT_TRUE(marked) << marked.error().message.toStdString();
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return stored;
    }));
    EXPECT_EQ(db().SQLSelect("Select isFavorite from Programs where DBIndex = ?", {seeded}), "1");
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex > 9100"), "2000");
    // The views rebuilt after the import show the mark too.
    ASSERT_TRUE(handedOn);
    std::vector<bool> marks;
    for (const LibraryCategoryNode& category : handedOn->Categories)
        for (const LibraryProgramPtr& program : category.Programs)
            marks.push_back(program->isFavorite);
    EXPECT_EQ(marks, std::vector<bool>{true});
}

} // namespace

// The look-ups go in the order of the index, the writes in the delivery's:
// new rows take their ids in the order they were delivered, an index that
// comes twice is inserted by its first item and updated by the later one,
// and the values bound straight from the delivery keep their kinds.
TEST_F(LibraryImportTest, RowsAreWrittenInTheDeliverysOrderWhateverTheOrderOfTheirIndexes)
{
    ASSERT_TRUE(LibraryImport::Run(db(), delivery(), kKey, false)); // 9001..9003 known from here on
    QuentaFake::LibraryContent c = content();
    c.programs = {{9300, 901, QStringLiteral("Late"), "1"},
                  {9002, 901, QStringLiteral("Known"), "2"},
                  {9100, 902, QStringLiteral("Twice"), "3"},
                  {9200, 902, QStringLiteral("Early"), "4"},
                  {9100, 901, QStringLiteral("Twice again"), "5"}};
    QJsonObject data =
        QJsonDocument::fromJson(QuentaFake::libraryAnswer(c, kContentKey, kContentIV)).object()["data"].toObject();
    QJsonArray programs = data["program"].toArray();
    const auto change = [&programs](qsizetype i, const std::function<void(QJsonObject&)>& f) {
        QJsonObject item = programs[i].toObject();
        f(item);
        programs[i] = item;
    };
    change(0, [](QJsonObject& p) { p.remove("OriginalName"); p["modulation"] = ""; });
    change(2, [](QJsonObject& p) { p["OriginalName"] = "Twice, first"; p["dwell"] = "12"; });
    change(4, [](QJsonObject& p) { p["OriginalName"] = "Twice, later"; p.remove("modulation"); });
    data["program"] = programs;

    auto stored = LibraryImport::Run(db(), data, kKey, false);
    ASSERT_TRUE(stored) << stored.error().message.toStdString();
    EXPECT_EQ(stored->programsInserted, 3);
    EXPECT_EQ(stored->programsUpdated, 2);
    EXPECT_EQ(db().SQLSelect("Select group_concat(DBIndex) from (Select DBIndex from Programs where DBIndex >= 9100 "
                             "order by id)"),
              "9300,9100,9200");
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex = 9100"), "1");
    EXPECT_EQ(db().SQLSelect("Select ProgramName || '/' || OriginalName || '/' || CategoryID || '/' || Dwell || '/' || "
                             "Modulation from Programs where DBIndex = 9100"),
              "Twice again/Twice, first/901/40/20000");
    EXPECT_EQ(db().SQLSelect("Select quote(OriginalName) || '/' || quote(Modulation) || '/' || typeof(Dwell) || '/' || "
                             "typeof(Frequencies) from Programs where DBIndex = 9300"),
              "''/NULL/integer/blob");
    EXPECT_EQ(db().SQLSelect("Select ProgramName from Programs where DBIndex = 9002"), "Known");
    EXPECT_EQ(frequencies(9100), "5");
    EXPECT_EQ(frequencies(9002), "2");
}

namespace {

// Every member of a tree that the views read, in the tree's order (a
// list's numbers, not its text, which a load keeps and an import does not).
QStringList treeDump(const LibraryTree& tree)
{
    const auto program = [](const LibraryProgramNode& p) {
        QStringList values;
        if (p.FrequencyValues)
            for (const double v : *p.FrequencyValues)
                values << QString::number(v, 'g', 17);
        return QStringLiteral("  %1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|[%13]")
            .arg(p.ProgramName, p.ProgramDescription)
            .arg(p.Dwell)
            .arg(p.isFavorite)
            .arg(p.DBindex)
            .arg(p.CategoryID)
            .arg(p.Modulation, 0, 'g', 17)
            .arg(p.LocalizedName, p.LocalizedDescription)
            .arg(p.CatSort ? QString::number(*p.CatSort) : QStringLiteral("-"))
            .arg(p.QPSort ? QString::number(*p.QPSort) : QStringLiteral("-"))
            .arg(p.FrequencyValues ? QStringLiteral("values") : QStringLiteral("text"))
            .arg(values.join(' '));
    };
    QStringList out;
    for (const LibraryCategoryNode& c : tree.Categories) {
        out << QStringLiteral("%1|%2|%3|%4").arg(c.Name, c.CategoryName, c.LocalizedName).arg(c.HasPrograms);
        for (const LibraryProgramPtr& p : c.Programs)
            out << program(*p);
    }
    out << QStringLiteral("QuickPack %1").arg(tree.HasQuickPack);
    for (const LibraryProgramPtr& p : tree.QuickPack)
        out << program(*p);
    return out;
}

struct TreeCase {
    const char* name;
    bool sortByName;
    // Run on the library before the delivery; gives the delivery.
    std::function<QJsonValue(SQLConnection& db)> setUp;
};

// The program items of a delivery, each changed by `change` (given its place).
QJsonValue deliveryOf(const QuentaFake::LibraryContent& c,
                      const std::function<void(qsizetype, QJsonObject&)>& change = {})
{
    QJsonObject data =
        QJsonDocument::fromJson(QuentaFake::libraryAnswer(c, kContentKey, kContentIV)).object()["data"].toObject();
    if (change) {
        QJsonArray programs = data["program"].toArray();
        for (qsizetype i = 0; i < programs.size(); ++i) {
            QJsonObject item = programs[i].toObject();
            change(i, item);
            programs[i] = item;
        }
        data["program"] = programs;
    }
    return data;
}

void storeFirst(SQLConnection& db)
{
    const auto stored = LibraryImport::Run(db, delivery(), kKey, false);
    ASSERT_TRUE(stored) << stored.error().message.toStdString();
}

QuentaFake::LibraryContent mixed(SQLConnection& db)
{
    QuentaFake::LibraryContent c = content();
    const qint64 seeded = db.SQLSelect("Select DBIndex from Programs where DBIndex < 9000 order by id limit 1").toLongLong();
    c.programs = {{9003, 902, QStringLiteral("Third, renamed"), "12.5,13,"},
                  {9004, 901, QStringLiteral("Fourth, new"), "4,"},
                  {seeded, 901, QStringLiteral("A seed program moved"), "99"},
                  {9005, 902, QStringLiteral("Hidden"), "5"},
                  {9004, 902, QStringLiteral("Fourth again"), "44,45"},
                  {9006, 901, QStringLiteral("alpha"), "6"}};
    return c;
}

const TreeCase kTreeCases[] = {
    {"Insert", false, [](SQLConnection&) { return QJsonValue(delivery()); }},
    {"Update", false,
     [](SQLConnection& db) {
         storeFirst(db);
         db.SQLExecute("Update Programs set isFavorite = 1, AccumulatedRuntimes = 7 where DBIndex = 9001");
         QuentaFake::LibraryContent c = content();
         c.programs = {{9002, 902, QStringLiteral("Second, moved"), "8,9,10"},
                       {9001, 901, QStringLiteral("First, renamed"), "1.5,"},
                       {9003, 902, QStringLiteral("Third"), "432,433"}};
         return deliveryOf(c, [](qsizetype i, QJsonObject& p) {
             if (i == 0)
                 p["modulation"] = "19000.5";
             if (i == 1)
                 p["dwell"] = "12";
             if (i == 2)
                 p["modulation"] = QJsonValue::Null;
         });
     }},
    {"Mix", false,
     [](SQLConnection& db) {
         storeFirst(db);
         db.SQLExecute("Update Programs set isFavorite = 1 where DBIndex in (9003, 9002)");
         return deliveryOf(mixed(db), [](qsizetype i, QJsonObject& p) {
             if (i == 3)
                 p["des"] = "1";
         });
     }},
    {"MixSortedByName", true,
     [](SQLConnection& db) {
         storeFirst(db);
         db.SQLExecute("Update Programs set isFavorite = 1 where DBIndex = 9003");
         return deliveryOf(mixed(db));
     }},
    {"MostOfTheLibraryLeftAlone", false,
     [](SQLConnection& db) {
         const QByteArray stored = FrequencyCipher::EncryptFrequencies("300,301,");
         db.setAutoCommit(false);
         for (int i = 0; i < 800; ++i)
             db.SQLExecute("Insert into Programs (ProgramName, ProgramDescription, Dwell, CategoryID, Frequencies, "
                           "isFavorite, DBIndex) Select 'Kept ' || ?, 'kept', 30, DBIndex, ?, ?, ? from "
                           "ProgramCategories order by id limit 1",
                           {i, stored, i % 3 == 0, 20000 + i});
         db.Commit();
         db.setAutoCommit(true);
         return QJsonValue(delivery());
     }},
    {"RowIdsFarApart", false,
     [](SQLConnection& db) {
         // Rows read beside the writing in ranges of ids, by several threads.
         storeFirst(db);
         const QByteArray stored = FrequencyCipher::EncryptFrequencies("7,8,");
         for (const int id : {40000, 70001, 99999})
             db.SQLExecute("Insert into Programs (id, ProgramName, ProgramDescription, Dwell, CategoryID, Frequencies, "
                           "isFavorite, DBIndex) Values (?, 'Far ' || ?, 'far', 30, 901, ?, ?, ?)",
                           {id, id, stored, id % 2 == 1, 30000 + id});
         return deliveryOf(mixed(db));
     }},
};

void PrintTo(const TreeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ImportedTreeTest : public LibraryImportTest, public ::testing::WithParamInterface<TreeCase> {};

// After an import the tree that the views are rebuilt from is built from the
// delivered rows, not read again; it must equal a fresh read of the file in
// every member and in its order, for new rows, updated rows (favourites
// kept), a program delivered twice, one hidden by its description, the
// library's programs the delivery left alone, and both sort orders.
TEST_P(ImportedTreeTest, EqualsAFreshReadOfTheFile)
{
    const TreeCase& c = GetParam();
    AppProperties::Prefs().Set(Pref::SortLibrary, c.sortByName);
    const QJsonValue data = c.setUp(db());
    ASSERT_FALSE(HasFatalFailure());
    // Every program listed, in an order of its own, a few in the quick pack.
    db().SQLExecute("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, isLiveForBeta, Version) "
                    "VALUES ('test', ?, '9002,9004,20001', 1, 0, 999999)",
                    {QStringLiteral("9006,9005,9004,9003,9002,9001,") +
                     db().SQLSelect("Select group_concat(DBIndex) from (Select DBIndex from Programs where DBIndex "
                                    "is not null order by DBIndex desc)")});

    const std::shared_ptr<const LibraryTree> handedOn = treeAfterImport(data);
    ASSERT_TRUE(handedOn);
    lib->LoadDBData();
    const auto fresh = lib->DBVersionTree();
    ASSERT_NE(fresh, handedOn);
    const QStringList expected = treeDump(*fresh);
    EXPECT_EQ(treeDump(*handedOn), expected) << expected.join('\n').toStdString();
    EXPECT_GT(expected.size(), 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportedTreeTest, ::testing::ValuesIn(kTreeCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A delivery stored again with one value changed in a few of its items: the
// rows whose values are all delivered again as they are stay as they were,
// but every change is stored, to and from NULL too, and an index delivered
// twice ends with its later item, also when that one gives back the values
// the first one changed.
// Through the writer's own look-ups (a delivery read whole) and through the
// look-ups made ahead of the writer (a large delivery stored while read).
TEST_F(LibraryImportTest, ADeliveryStoredAgainKeepsItsUnchangedRowsAndStoresEveryChange)
{
    struct Change {
        const char* what;
        std::function<void(QJsonObject&)> change;
        const char* column;
        const char* stored;
    };
    const auto listOf = [](const QByteArray& list) -> QJsonValue {
        QuentaFake::LibraryContent one;
        one.programs = {{1, 1, QStringLiteral("x"), list}};
        const QJsonObject data =
            QJsonDocument::fromJson(QuentaFake::libraryAnswer(one, kContentKey, kContentIV)).object()["data"].toObject();
        return data["program"].toArray()[0].toObject().value("program");
    };
    const QJsonValue otherList = listOf("77,78.5,");
    const std::vector<Change> changes = {
        {"name", [](QJsonObject& p) { p["program_name"] = "Renamed"; }, "ProgramName", "Renamed"},
        {"description", [](QJsonObject& p) { p["des"] = "Described anew"; }, "ProgramDescription", "Described anew"},
        {"dwell", [](QJsonObject& p) { p["dwell"] = "41"; }, "Dwell", "41"},
        {"category", [](QJsonObject& p) { p["group_id"] = 902; }, "CategoryID", "902"},
        {"list", [&](QJsonObject& p) { p["program"] = otherList; }, "Frequencies", nullptr},
        {"modulation", [](QJsonObject& p) { p["modulation"] = 19000.5; }, "quote(Modulation)", "19000.5"},
        {"modulation to NULL", [](QJsonObject& p) { p["modulation"] = ""; }, "quote(Modulation)", "NULL"},
        {"modulation from NULL", [](QJsonObject& p) { p.remove("modulation"); }, "quote(Modulation)", "20000"},
    };
    const auto rows = [this](int first, int last) {
        return db().SQLSelect(QStringLiteral("Select group_concat(DBIndex || ':' || ProgramName || ':' || "
                                             "ProgramDescription || ':' || Dwell || ':' || CategoryID || ':' || "
                                             "hex(Frequencies) || ':' || quote(Modulation), '|') from (Select * from "
                                             "Programs where DBIndex between %1 and %2 order by DBIndex)")
                                  .arg(first)
                                  .arg(last));
    };
    const auto run = [&](int base, const std::function<void(const QJsonObject&)>& store) {
        QuentaFake::LibraryContent c = content();
        c.programs.clear();
        for (int p = 0; p < 600; ++p)
            c.programs.append({base + p, 901, QStringLiteral("Bulk %1").arg(p), QByteArray::number(p) + ",5,"});
        const QJsonValue before = deliveryOf(c, [](qsizetype i, QJsonObject& p) {
            if (i == 7) // stored NULL, delivered later without a modulation
                p["modulation"] = QJsonValue::Null;
        });
        store(before.toObject());
        const QString stored = rows(base, base + 599);

        QJsonObject again = before.toObject();
        for (size_t k = 0; k < changes.size(); ++k)
            changeProgram(again, qsizetype(k), changes[k].change);
        // Changed by its first item, given back by its later one.
        QJsonArray programs = again["program"].toArray();
        programs.append(programs[20]);
        QJsonObject twice = programs[20].toObject();
        twice["program_name"] = "Twice, first";
        programs[20] = twice;
        again["program"] = programs;
        store(again);

        for (size_t k = 0; k < changes.size(); ++k) {
            const QString value = db().SQLSelect(
                QStringLiteral("Select %1 from Programs where DBIndex = %2").arg(changes[k].column).arg(base + k));
            if (changes[k].stored)
                EXPECT_EQ(value, changes[k].stored) << changes[k].what;
            else
                EXPECT_EQ(frequencies(base + qint64(k)), "77,78.5,") << changes[k].what;
        }
        EXPECT_EQ(rows(base + 8, base + 599), stored.section('|', 8));
    };
    {
        SCOPED_TRACE("read whole");
        run(30000, [this](const QJsonObject& data) {
            const auto stored = LibraryImport::Run(db(), data, kKey, false);
            ASSERT_TRUE(stored) << stored.error().message.toStdString();
        });
    }
    {
        SCOPED_TRACE("stored while read");
        run(40000, [this](const QJsonObject& data) {
            std::optional<LibraryDatabase::ImportResult> result;
            lib->ImportContentInBackground(data, false, [&](const LibraryDatabase::ImportResult& r) { result = r; });
            ASSERT_TRUE(vtest::waitUntil([&] {
                QCoreApplication::processEvents();
                return result.has_value();
            }));
            ASSERT_TRUE(*result) << result->error().message.toStdString();
        });
    }
}

// The background import writes the programs read so far while the later
// ones are still read: an item that fails far into a large delivery, after
// many rows were written, still leaves the library as it was, and the
// failure is the one of the first bad item.
TEST_F(LibraryImportTest, ABadItemLateInADeliveryWrittenWhileReadRollsBackTheWhole)
{
    QJsonObject data = bulkDelivery(9000);
    changeProgram(data, 8800, [](QJsonObject& later) { later["program"] = "no*base64"; });
    changeProgram(data, 7000, [](QJsonObject& first) { first.remove("des"); });
    AppProperties::Prefs().Set(Pref::MustLoadDatabase, false);
    const QString before = snapshot(db());

    std::optional<LibraryDatabase::ImportResult> result;
    lib->ImportContentInBackground(data, false, [&](const LibraryDatabase::ImportResult& r) { result = r; });
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return result.has_value();
    }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, "KeyNotFoundException") << result->error().message.toStdString();
    EXPECT_EQ(snapshot(db()), before);
    EXPECT_TRUE(LibraryDatabase::ContentOwed());
}

} // namespace

namespace {

// The library's indexes as the schema holds them, in its order.
QString indexes(SQLConnection& db)
{
    return db.SQLSelect("Select group_concat(name || ' on ' || tbl_name || ': ' || sql, ' | ') from (Select * from "
                        "sqlite_master where type = 'index' order by rowid)");
}

} // namespace

// A first large delivery into a library that holds few programs writes its
// rows without the indexes on the names and makes those again after them:
// a failed one leaves the schema as it was, a stored one ends with the same
// indexes, made by the same statements, holding every row.
TEST_F(LibraryImportTest, AFirstLargeDeliveryEndsWithTheLibrarysIndexesWhole)
{
    const QString before = indexes(db());
    ASSERT_TRUE(before.contains("ProgramsProgramName")) << before.toStdString();
    ASSERT_TRUE(before.contains("ProgramsOriginalName")) << before.toStdString();
    ASSERT_LT(db().SQLSelect("Select count(*) from Programs").toInt(), 50);

    const auto importOf = [&](const QJsonObject& data) {
        std::optional<LibraryDatabase::ImportResult> result;
        lib->ImportContentInBackground(data, false, [&](const LibraryDatabase::ImportResult& r) { result = r; });
        EXPECT_TRUE(vtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return result.has_value();
        }));
        return result.value_or(LibraryDatabase::ImportResult(LibraryImport::Error{}));
    };
    QJsonObject bad = bulkDelivery(1500);
    changeProgram(bad, 1400, [](QJsonObject& late) { late.remove("des"); });
    ASSERT_FALSE(importOf(bad));
    EXPECT_EQ(indexes(db()), before);
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex > 20000"), "0");

    const auto stored = importOf(bulkDelivery(1500));
    ASSERT_TRUE(stored) << stored.error().message.toStdString();
    EXPECT_EQ(stored->programsInserted, 1503);
    EXPECT_EQ(indexes(db()), before);
    EXPECT_EQ(db().SQLSelect("PRAGMA integrity_check"), "ok");
    // Each index finds what a read of the whole table finds.
    for (const char* column : {"ProgramName", "OriginalName"})
        for (const char* name : {"Bulk 1", "Bulk 777", "Bulk 1500", "Second"}) {
            const QString where = QStringLiteral(" where %1 = ?").arg(QLatin1String(column));
            const QString found = db().SQLSelect(
                QStringLiteral("Select group_concat(DBIndex) from Programs indexed by Programs%1").arg(column) + where,
                {QString::fromUtf8(name)});
            EXPECT_FALSE(found.isEmpty()) << column << " " << name;
            EXPECT_EQ(found, db().SQLSelect("Select group_concat(DBIndex) from Programs not indexed" + where,
                                            {QString::fromUtf8(name)}))
                << column << " " << name;
        }

    // Stored again over a library that now holds its rows: updated in place.
    const auto again = importOf(bulkDelivery(1500));
    ASSERT_TRUE(again) << again.error().message.toStdString();
    EXPECT_EQ(again->programsUpdated, 1503);
    EXPECT_EQ(indexes(db()), before);
}

namespace {

// A delivery whose answer arrives: its program list in runs of 250, each read
// by the library's reader as the answer's parse reads it while the rest still
// arrives, and handed to what the import's writer takes the runs from.
class ArrivingDelivery {
public:
    explicit ArrivingDelivery(QJsonObject data)
        : mArrived(std::make_shared<LibraryImport::Arrived>()), mReaders(LibraryImport::RunReaders(kKey, 1, mArrived))
    {
        mAnnounced = QJsonDocument(data).toJson(QJsonDocument::Compact).size();
        mRuns = libtest::ProgramRuns(data["program"].toArray(), kRun);
        data["program"] = QJsonArray();
        mRest = data;
    }
    // The length its answer announces, as for programs of the service's
    // usual size: these have lists of a few numbers.
    qint64 Announced() const { return mAnnounced * 50; }
    const std::shared_ptr<LibraryImport::Arrived>& Runs() const { return mArrived; }
    // The next `runs` runs have arrived and been read.
    void Arrive(qsizetype runs)
    {
        const std::atomic<bool> goOn{false};
        for (const qsizetype end = std::min(mRuns.size(), mNext + runs); mNext < end; ++mNext) {
            JsonRun& run = mRuns[mNext];
            run.read = mReaders.front()(run, mNext * kRun, goOn);
            run.text = QByteArray();
        }
    }
    // The last byte: the delivery as the dispatch hands it on. With
    // `unreadRest`, the runs that have not arrived yet stay text, as the
    // runs beyond what the reads may hold do.
    JsonNode Whole(bool unreadRest = false)
    {
        if (!unreadRest)
            Arrive(mRuns.size());
        return JsonNode(mRest, {QStringLiteral("program")}, {mRuns});
    }

private:
    static constexpr qsizetype kRun = 250;
    std::shared_ptr<LibraryImport::Arrived> mArrived;
    std::vector<JsonRunReader> mReaders;
    qint64 mAnnounced = 0;
    JsonRuns mRuns;
    qsizetype mNext = 0;
    QJsonObject mRest;
};

// The answer's last byte and its dispatch: the delivery is handed to the
// library, the readied writer let go, and the import's outcome waited for.
// `heard` runs as the caller hears of it.
std::optional<LibraryDatabase::ImportResult> handOver(LibraryDatabase& lib, ArrivingDelivery& arriving,
                                                      std::shared_ptr<void>& readied,
                                                      const std::function<void()>& heard = {})
{
    return backgroundOutcome(lib, arriving.Whole(), readied, heard);
}

// A writer readied for `arriving`, once it writes the first `runs` runs,
// which have arrived: it holds the library's write lock.
std::shared_ptr<void> writingEarly(LibraryDatabase& lib, ArrivingDelivery& arriving, qsizetype runs)
{
    std::shared_ptr<void> readied = lib.ReadyImportWriter(arriving.Announced(), arriving.Runs());
    if (!readied)
        return readied;
    arriving.Arrive(runs);
    EXPECT_TRUE(vtest::waitUntil([&] { return !lib.WritableNow(); }));
    return readied;
}

} // namespace

// A first sync whose answer still arrives: its writer writes the runs read so
// far in the transaction it holds the lock for, the window's writes meanwhile
// wait and are stored after the import has settled, and the delivery handed
// over goes on from there: the library ends as the usual import leaves it.
TEST_F(LibraryImportTest, AFirstSyncWrittenWhileItArrivesIsStoredWholeWithTheWindowsWritesAfter)
{
    lib->LoadDBData(); // the log's mode, for which writers are readied
    const QString schema = indexes(db());
    const qint64 seeded = unstarred(db());
    // A row the delivery brings again, among the indexes it brings new.
    QuentaFake::LibraryContent one;
    one.categories = {{901, QStringLiteral("Imported")}};
    one.programs = {{21000, 901, QStringLiteral("Held before"), "1,"}};
    ASSERT_TRUE(LibraryImport::Run(
        db(), QJsonDocument::fromJson(QuentaFake::libraryAnswer(one, kContentKey, kContentIV)).object()["data"], kKey,
        false));
    const qint64 held = db().SQLSelect("Select count(*) from Programs").toLongLong();
    ArrivingDelivery arriving(bulkDelivery(3000));
    std::shared_ptr<void> readied = lib->ReadyImportWriter(arriving.Announced(), arriving.Runs());
    ASSERT_TRUE(readied);
    EXPECT_TRUE(lib->WritableNow()); // nothing read yet: no lock taken
    arriving.Arrive(4);
    ASSERT_TRUE(vtest::waitUntil([&] { return !lib->WritableNow(); })); // writing

    std::optional<bool> stored;
    lib->SetFavourite(seeded, true, [&](const Result<void>& r) { stored = r.ok(); });
    EXPECT_FALSE(stored); // queued, the window not held
    EXPECT_TRUE(lib->WritesQueued());
    arriving.Arrive(4);

    const std::optional<LibraryDatabase::ImportResult> result = handOver(*lib, arriving, readied, [&] {
        EXPECT_EQ(stored, std::optional<bool>(true)); // stored before the caller hears of the import
    });
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().message.toStdString();
    EXPECT_EQ((*result)->categoriesInserted, 1);
    EXPECT_EQ((*result)->categoriesUpdated, 1);
    EXPECT_EQ((*result)->programsInserted, 3002);
    EXPECT_EQ((*result)->programsUpdated, 1);
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs").toLongLong(), held + 3002);
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex = 21000"), "1");
    // The rows' ids follow the delivery's order across the runs written early and late.
    EXPECT_EQ(db().SQLSelect("Select count(*) from (Select DBIndex, id, lag(id) over (order by DBIndex) as before "
                             "from Programs where DBIndex > 21000) where before is not null and id <> before + 1"),
              "0");
    for (const qint64 index : {9001, 20001, 20750, 21000, 22999, 23000})
        EXPECT_EQ(frequencies(index), index == 9001 ? content().programs[0].frequencies
                                                    : QByteArray::number(index - 20000) + ",5,")
            << index;
    EXPECT_EQ(db().SQLSelect("Select isFavorite from Programs where DBIndex = ?", {seeded}), "1");
    EXPECT_EQ(indexes(db()), schema);
    EXPECT_EQ(db().SQLSelect("PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(LibraryDatabase::ContentOwed());
}

// Whatever ends a first sync written while it arrived before its commit, what
// was written is rolled back: nothing is stored, the window's writes go on,
// and the next delivery is stored.
TEST_F(LibraryImportTest, WhatAFirstSyncWroteWhileItArrivedIsRolledBackWhenItFails)
{
    lib->LoadDBData();
    const QString schema = indexes(db());
    QJsonObject earlyBad = bulkDelivery(3000);
    changeProgram(earlyBad, 300, [](QJsonObject& p) { p["program"] = "no*base64"; });
    QJsonObject lateBad = bulkDelivery(3000);
    changeProgram(lateBad, 2900, [](QJsonObject& p) { p.remove("des"); });
    struct Case {
        const char* name;
        QJsonObject data;
        // After a few runs were written: what ends the answer; true when its
        // delivery is still handed over.
        std::function<bool(ArrivingDelivery&)> end;
    };
    const Case cases[] = {
        // An error code, "Data is Nil", a refused or cut answer: none is handed over.
        {"the answer failed", bulkDelivery(3000), [](ArrivingDelivery&) { return false; }},
        {"a bad item in a run written early", earlyBad, [](ArrivingDelivery&) { return true; }},
        {"a bad item late", lateBad, [](ArrivingDelivery&) { return true; }},
        {"a re-key", bulkDelivery(3000), [this](ArrivingDelivery&) {
             lib->_menuEncrypt_Action();
             return false;
         }},
        {"the library closing", bulkDelivery(3000), [this](ArrivingDelivery&) {
             reopen();
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProperties::Prefs().Set(Pref::MustLoadDatabase, true);
        const QString before = snapshot(db());
        ArrivingDelivery arriving(c.data);
        std::shared_ptr<void> readied = writingEarly(*lib, arriving, 3);
        ASSERT_TRUE(readied);
        if (c.end(arriving)) {
            const std::optional<LibraryDatabase::ImportResult> result = handOver(*lib, arriving, readied);
            ASSERT_TRUE(result);
            EXPECT_FALSE(*result);
        }
        readied.reset();
        // The window writes at once once the writer has rolled back.
        ASSERT_TRUE(vtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return lib->WritableNow();
        }));
        EXPECT_EQ(snapshot(db()), before);
        EXPECT_EQ(indexes(db()), schema);
        EXPECT_TRUE(LibraryDatabase::ContentOwed());
        const qint64 seeded = unstarred(db());
        bool marked = false;
        lib->SetFavourite(seeded, true, [&](const Result<void>& r) { marked = r.ok(); });
        EXPECT_TRUE(marked);
        lib->SetFavourite(seeded, false, {});
    }

    ArrivingDelivery arriving(bulkDelivery(3000));
    std::shared_ptr<void> readied = lib->ReadyImportWriter(arriving.Announced(), arriving.Runs());
    arriving.Arrive(2);
    const std::optional<LibraryDatabase::ImportResult> result = handOver(*lib, arriving, readied);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().message.toStdString();
    EXPECT_EQ((*result)->programsInserted, 3003);
    EXPECT_FALSE(LibraryDatabase::ContentOwed());
}

// An early writer still waiting for the lock another connection holds is not
// waited out by what lets it go (the window closing here), and a statement
// that fails among the runs written early rolls them back: the delivery goes
// the usual way, which tells the failure, and stores nothing.
TEST_F(LibraryImportTest, AnEarlyWritingThatCannotGoOnHoldsNothingUpAndLeavesNothing)
{
    lib->LoadDBData();
    const QString before = snapshot(db());
    {
        SQLConnection holder;
        holder.Connect(db().DatabasePath());
        ASSERT_EQ(holder.SQLiteSetKey(lib->LibraryKeyText()), 0);
        holder.setAutoCommit(false);
        holder.SQLExecute("Update Programs set isFavorite = isFavorite where 0"); // holds the write lock
        ArrivingDelivery arriving(bulkDelivery(3000));
        std::shared_ptr<void> readied = lib->ReadyImportWriter(arriving.Announced(), arriving.Runs());
        ASSERT_TRUE(readied);
        arriving.Arrive(2);
        ASSERT_TRUE(vtest::waitUntil([&] { return !lib->WritableNow(); })); // waiting for the lock
        QElapsedTimer closing;
        closing.start();
        readied.reset(); // the answer failed
        lib.reset();     // and the window closes
        EXPECT_LT(closing.elapsed(), SQLConnection::kBusyTimeoutMs / 2); // not waited out
        holder.Rollback();
    }
    lib = start();
    lib->LoadDBData();
    EXPECT_EQ(snapshot(db()), before);

    // A statement of the early writing fails, in the third run: the writer
    // holds the lock while it waits for the second, and lets it go once it
    // has met the failure.
    db().SQLExecute("Create trigger refused before insert on Programs when new.DBIndex = 20600 "
                    "begin select raise(abort, 'refused by the test'); end");
    ArrivingDelivery arriving(bulkDelivery(3000));
    std::shared_ptr<void> readied = lib->ReadyImportWriter(arriving.Announced(), arriving.Runs());
    ASSERT_TRUE(readied);
    arriving.Arrive(1);
    ASSERT_TRUE(vtest::waitUntil([&] { return !lib->WritableNow(); }));
    arriving.Arrive(2);
    ASSERT_TRUE(vtest::waitUntil([&] { return lib->WritableNow(); }));
    const std::optional<LibraryDatabase::ImportResult> result = handOver(*lib, arriving, readied);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().message.contains("refused by the test")) << result->error().message.toStdString();
    db().SQLExecute("Drop trigger refused");
    EXPECT_EQ(snapshot(db()), before);
    EXPECT_TRUE(LibraryDatabase::ContentOwed());
}

// An answer whose length promises many more programs than the library holds
// while it holds them all already: what is written early updates the rows in
// place, and the whole ends as the usual import of it ends.
TEST_F(LibraryImportTest, AnAnswerThatIsNoFirstSyncAfterAllIsStoredAsUsual)
{
    lib->LoadDBData();
    ASSERT_TRUE(importInBackground(bulkDelivery(3000)));
    const QString schema = indexes(db());
    QJsonObject renamed = bulkDelivery(3000);
    changeProgram(renamed, 10, [](QJsonObject& p) { p["program_name"] = "Renamed early"; });
    changeProgram(renamed, 2990, [](QJsonObject& p) { p["program_name"] = "Renamed late"; });
    ArrivingDelivery arriving(renamed);
    std::shared_ptr<void> readied = lib->ReadyImportWriter(arriving.Announced() * 20, arriving.Runs());
    arriving.Arrive(3);
    ASSERT_TRUE(vtest::waitUntil([&] { return !lib->WritableNow(); }));
    const auto stored = importInBackground(arriving.Whole(), std::move(readied));
    ASSERT_TRUE(stored) << stored.error().message.toStdString();
    EXPECT_EQ(stored->programsInserted, 0);
    EXPECT_EQ(stored->programsUpdated, 3003);
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs where DBIndex > 20000"), "3000");
    EXPECT_EQ(db().SQLSelect("Select group_concat(ProgramName) from Programs where DBIndex in (20008, 22988)"),
              "Renamed early,Renamed late");
    EXPECT_EQ(indexes(db()), schema);
}

// An update whose answer still arrives, into a library that holds its rows:
// what the library holds of each program's index is looked up ahead of the
// writer, which writes the runs as they arrive. A change is stored wherever
// it comes (in the writer's first run, in the runs looked up ahead, after the
// last byte, twice in the delivery), a new program is inserted, the rows
// that hold their values already are left as they are; a bad item late, a
// re-key or the library closing rolls back the whole.
TEST_F(LibraryImportTest, AnUpdateWrittenWhileItArrivesStoresEveryChangeAndNothingOnAFailure)
{
    lib->LoadDBData();
    ASSERT_TRUE(importInBackground(bulkDelivery(3000)));
    const QString schema = indexes(db());
    const qint64 rows = db().SQLSelect("Select count(*) from Programs").toLongLong();
    const QString ids = db().SQLSelect("Select group_concat(id || ':' || DBIndex) from Programs");

    QJsonObject update = bulkDelivery(3000);
    for (const qsizetype at : {10, 1000, 2990})
        changeProgram(update, at, [at](QJsonObject& p) { p["program_name"] = QStringLiteral("Renamed %1").arg(at); });
    QJsonArray programs = update["program"].toArray();
    QJsonObject again = programs[1500].toObject();
    again["program_name"] = "Renamed twice";
    programs.append(again);
    QJsonObject added = programs[1600].toObject();
    added["id"] = 30000;
    added["program_name"] = "Added";
    programs.append(added);
    update["program"] = programs;

    // Whatever ends it before its commit, nothing of the runs written early
    // stays, and the window writes again.
    QJsonObject bad = update;
    changeProgram(bad, 2900, [](QJsonObject& p) { p.remove("des"); });
    struct Case {
        const char* name;
        const QJsonObject& data;
        std::function<void(ArrivingDelivery&, std::shared_ptr<void>&)> end;
    };
    const Case cases[] = {
        {"a bad item after the last byte", bad,
         [&](ArrivingDelivery& arriving, std::shared_ptr<void>& readied) {
             EXPECT_FALSE(importInBackground(arriving.Whole(), std::move(readied)));
         }},
        {"a re-key", update,
         [&](ArrivingDelivery&, std::shared_ptr<void>&) {
             lib->_menuEncrypt_Action();
             EXPECT_EQ(db().SQLSelect("PRAGMA integrity_check"), "ok");
         }},
        {"the library closing", update,
         [&](ArrivingDelivery&, std::shared_ptr<void>& readied) {
             readied.reset();
             reopen();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProperties::Prefs().Set(Pref::MustLoadDatabase, true);
        const QString before = snapshot(db());
        ArrivingDelivery arriving(c.data);
        std::shared_ptr<void> readied = writingEarly(*lib, arriving, 8);
        ASSERT_TRUE(readied);
        c.end(arriving, readied);
        readied.reset();
        ASSERT_TRUE(vtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return lib->WritableNow();
        }));
        EXPECT_EQ(snapshot(db()), before);
        EXPECT_TRUE(LibraryDatabase::ContentOwed());
    }

    // Favourites stay marked; the tree the views are rebuilt from takes the
    // rows as they were read while the answer arrived.
    db().SQLExecute("Update Programs set isFavorite = 1 where DBIndex in (20100, 22900)");
    db().SQLExecute("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, isLiveForBeta, Version) "
                    "VALUES ('test', ?, '20100', 1, 0, 999999)",
                    {db().SQLSelect("Select group_concat(DBIndex) from Programs") + QStringLiteral(",30000")});
    ArrivingDelivery arriving(update);
    // The change at 2990 comes after the runs that arrived, in the runs
    // still text at the last byte, which are looked up after the hand-over.
    std::shared_ptr<void> readied = writingEarly(*lib, arriving, 8);
    ASSERT_TRUE(readied);
    std::shared_ptr<const LibraryTree> handedOn;
    const auto stored = importInBackground(arriving.Whole(true), std::move(readied), [&] {
        lib->LoadDBData(); // takes the worker's tree
        handedOn = lib->DBVersionTree();
    });
    ASSERT_TRUE(stored) << stored.error().message.toStdString();
    ASSERT_TRUE(handedOn);
    lib->LoadDBData();
    const std::shared_ptr<const LibraryTree> fresh = lib->DBVersionTree();
    ASSERT_NE(fresh, handedOn);
    const QStringList expected = treeDump(*fresh);
    EXPECT_EQ(treeDump(*handedOn).join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_GT(expected.size(), 3000);
    EXPECT_EQ(db().SQLSelect("Select group_concat(DBIndex) from Programs where isFavorite order by DBIndex"),
              "20100,22900");
    EXPECT_EQ(stored->programsInserted, 1);
    EXPECT_EQ(stored->programsUpdated, 3004);
    EXPECT_EQ(db().SQLSelect("Select count(*) from Programs").toLongLong(), rows + 1);
    EXPECT_EQ(db().SQLSelect("Select group_concat(DBIndex || ':' || ProgramName) from Programs where ProgramName "
                             "like 'Renamed%' or ProgramName = 'Added' order by DBIndex"),
              "20008:Renamed 10,20998:Renamed 1000,21498:Renamed twice,22988:Renamed 2990,30000:Added");
    EXPECT_EQ(frequencies(30000), frequencies(21598));
    // The rows kept their ids; the new one follows them.
    EXPECT_EQ(db().SQLSelect("Select group_concat(id || ':' || DBIndex) from Programs where DBIndex <> 30000"), ids);
    EXPECT_EQ(indexes(db()), schema);
    EXPECT_EQ(db().SQLSelect("PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(LibraryDatabase::ContentOwed());
}
