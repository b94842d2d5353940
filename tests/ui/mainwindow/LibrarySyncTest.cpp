// The library kept current through the window: version check, content
// import into the real encrypted library, translations.
#include "library/FrequencyCipher.h"
#include "ui/library/InfoControl.h"
#include "library/LibraryTree.h"
#include "ServiceEventsFixture.h"
#include "ServiceFlowsSupport.h"
#include "ui/mainwindow/transfer/ProgramTransfer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

using quentafake::QuentaFake;

namespace {

class LibrarySync : public vtest::ServiceFlows {
protected:
    qint64 localVersion() const { return count(vtest::kLiveLibraryVersion); }
    void announce(qint64 version) { vtest::announceLibrary(fake, version); }
    QByteArray storedFrequencies(qint64 dbIndex) const
    {
        auto rows = db()->SQLSelectAsRowSet("Select Frequencies from Programs where DBIndex = ?", {dbIndex});
        return rows->AfterLastRow() ? QByteArray() : FrequencyCipher::DecryptFrequencies(rows->ColumnAt(0).BytesValue());
    }
    // The content answer with one program item changed (and one list of
    // "data" left out when named).
    QByteArray contentWith(const std::function<void(QJsonObject& program)>& change, const QString& dropList = {})
    {
        QJsonObject answer =
            QJsonDocument::fromJson(QuentaFake::libraryAnswer(QuentaFake::sampleLibrary(), contentKey(), contentIV()))
                .object();
        QJsonObject data = answer["data"].toObject();
        data["group_program"] = QJsonArray{QJsonObject{{"id", 1}, {"programs_classify_name", "Renamed"}},
                                           QJsonObject{{"id", 77}, {"programs_classify_name", "Brand new"}}};
        QJsonArray programs = data["program"].toArray();
        QJsonObject first = programs[0].toObject();
        change(first);
        programs[0] = first;
        data["program"] = programs;
        data.remove(dropList);
        answer["data"] = data;
        return QJsonDocument(answer).toJson(QJsonDocument::Compact);
    }
    // Every program's and category's stored values, in one text.
    QString librarySnapshot() const
    {
        return db()->SQLSelect("Select group_concat(DBIndex || ':' || ProgramName || ':' || hex(Frequencies)) from "
                               "Programs") +
               db()->SQLSelect("Select group_concat(DBIndex || ':' || CategoryName) from ProgramCategories");
    }
    void fetchContent()
    {
        const int before = int(fake.requests("program_library").size());
        window->Service()->_menuAdminLoadDB_Action();
        ASSERT_TRUE(received("program_library", before + 1));
    }
    // A delivery asked for while `holder` holds the library's file: its
    // writer waits for the file until the holder lets go.
    void importWhileTheFileIsHeld(SQLConnection& holder)
    {
        fake.serveSampleLibrary(contentKey(), contentIV());
        holder.Connect(db()->DatabasePath());
        ASSERT_EQ(holder.SQLiteSetKey(window->Controls().Library->LibraryKeyText()), 0);
        holder.setAutoCommit(false);
        holder.SQLExecute("Update Programs set isFavorite = isFavorite where 0");
        window->Service()->_menuAdminLoadDB_Action();
        ASSERT_TRUE(vtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return window->Controls().Library->ImportsPending();
        }));
    }
};

} // namespace

TEST_F(LibrarySync, NewerVersionIsRecordedAndItsContentImported)
{
    const qint64 before = localVersion();
    const qint64 rowsBefore = count("Select count(*) from DBVersion");
    announce(before + 1);
    fake.serveSampleLibrary(contentKey(), contentIV());

    window->CheckProgramLibs("Live");
    ASSERT_TRUE(received("check_program_library"));
    ASSERT_TRUE(received("program_library"));
    EXPECT_EQ(fake.requests("check_program_library")[0].header("kind"), "Live");

    // One new row, the only flagged one, with the program list as text.
    EXPECT_EQ(count("Select count(*) from DBVersion"), rowsBefore + 1);
    EXPECT_EQ(localVersion(), before + 1);
    EXPECT_EQ(count("Select count(*) from DBVersion where isLive is true or isLiveForBeta is true"), 1);
    EXPECT_EQ(db()->SQLSelect("Select Programs from DBVersion where Version = ?", {before + 1}), "3,5,8,9");
    // The reload of the library shows the new version's line above its description.
    EXPECT_EQ(window->Controls().ProgInfo->InfoText()->toPlainText(),
              QStringLiteral("Database Version %1\nSpring library").arg(before + 1));

    // The lists come back through the loader as the service's plaintext's numbers.
    std::shared_ptr<const LibraryTree> tree = window->Controls().Library->DBVersionTree();
    ASSERT_TRUE(tree);
    QHash<qint64, QList<double>> loaded;
    for (const LibraryCategoryNode& category : tree->Categories)
        for (const auto& program : category.Programs) {
            ASSERT_TRUE(program->FrequencyValues) << program->DBindex;
            loaded.insert(program->DBindex, *program->FrequencyValues);
        }
    for (const auto& p : QuentaFake::sampleLibrary().programs) {
        EXPECT_EQ(storedFrequencies(p.id), p.frequencies) << p.id;
        // The loader drops a trailing ",".
        QList<double> sent;
        for (const QByteArray& piece : p.frequencies.split(','))
            if (!piece.isEmpty())
                sent.append(piece.toDouble());
        EXPECT_EQ(loaded.value(p.id), sent) << p.id;
    }

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Database Upgrade");
    EXPECT_EQ(notices[0].message, "Database has been upgraded.\nSpring library");
    EXPECT_TRUE(notices[0].lasting) << "only the user closes it";
    EXPECT_EQ(pref("MustLoadDatabase"), "False");
    EXPECT_EQ(db()->SQLSelect("Select OriginalName from Programs where DBIndex = 3"), "Deep Sleep");
    EXPECT_EQ(count("Select Dwell from Programs where DBIndex = 3"), 40);
    EXPECT_EQ(db()->SQLSelect("Select Modulation from Programs where DBIndex = 3").toDouble(), 20000.0);
}

// A star toggled in the device's list while a delivery is being stored
// (its writer waits here for the file, as it holds the file for its own
// transaction) does not hold the window: the mark is stored, logged and
// shown once the import has settled.
TEST_F(LibrarySync, AStarToggledDuringAnImportIsStoredOnceItHasSettled)
{
    const qint64 index = count("Select DBIndex from Programs where isFavorite is not True and DBIndex > 0 limit 1");
    ASSERT_GT(index, 0);
    SQLConnection holder;
    ASSERT_NO_FATAL_FAILURE(importWhileTheFileIsHeld(holder));
    const VorelProgramPtr held = VorelProgram::Create("x", "", 4, {}, false, false, 0, 0, index);
    held->SetFavorite(true);
    QElapsedTimer clicked;
    clicked.start();
    window->Transfer()->VorelProgramControl1_ProgFavoriteChanged(window->Controls().VorelProgramControl1, held);
    EXPECT_LT(clicked.elapsed(), SQLConnection::kBusyTimeoutMs / 2); // not waited out
    EXPECT_FALSE(logs.contains("Favorite Change"));
    EXPECT_NE(db()->SQLSelect("Select ifnull(isFavorite, 0) from Programs where DBIndex = ?", {index}), "1");

    holder.Rollback();
    settle();
    EXPECT_EQ(logs.count("Favorite Change True"), 1);
    EXPECT_EQ(db()->SQLSelect("Select isFavorite from Programs where DBIndex = ?", {index}), "1");
    EXPECT_EQ(count("Select count(*) from Programs where DBIndex = 3"), 1); // the delivery is stored too
    EXPECT_FALSE(logs.contains("MainWindow.VorelProgramControl1.ProgFavoriteChanged", QVLog::Failure));
}

// Two answers announcing the same newer version while a delivery is being
// stored: both wait for the import to settle, and the second then finds the
// version recorded by the first. It is recorded once, its content asked for once.
TEST_F(LibrarySync, OneNewerVersionAnnouncedTwiceDuringAnImportIsRecordedOnce)
{
    const qint64 version = localVersion() + 1;
    SQLConnection holder;
    ASSERT_NO_FATAL_FAILURE(importWhileTheFileIsHeld(holder));

    announce(version);
    window->CheckProgramLibs("Live");
    window->CheckProgramLibs("Live");
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return logs.count("Newer database version online") == 2;
    }));
    EXPECT_EQ(count("Select count(*) from DBVersion where Version = " + QString::number(version)), 0);
    const int contentAsked = int(fake.requests("program_library").size());

    holder.Rollback();
    settle();
    EXPECT_EQ(count("Select count(*) from DBVersion where Version = " + QString::number(version)), 1);
    EXPECT_EQ(localVersion(), version);
    EXPECT_EQ(logs.count("New Database version saved"), 1);
    EXPECT_EQ(logs.count("Local db up to date"), 1);
    EXPECT_TRUE(received("program_library", contentAsked + 1));
    settle();
    EXPECT_EQ(int(fake.requests("program_library").size()), contentAsked + 1);
}

// A run that ends after the newer version was recorded and before its
// content arrived: the next run asks for the content and stores it.
TEST_F(LibrarySync, ContentOwedByAnEndedRunIsFetchedByTheNext)
{
    const qint64 version = localVersion() + 1;
    announce(version);
    fake.setFault("program_library", quentafake::Fault::Slow);
    window->CheckProgramLibs("Live");
    ASSERT_TRUE(vtest::waitUntil([&] { return !fake.requests("program_library").isEmpty(); }));
    EXPECT_EQ(localVersion(), version);
    EXPECT_EQ(count("Select count(*) from Programs where DBIndex = 9"), 0);

    restart();
    fake.clearFaults();
    fake.clearRequests();
    fake.serveSampleLibrary(contentKey(), contentIV());
    window->CheckProgramLibs("Live");
    ASSERT_TRUE(received("check_program_library"));
    ASSERT_TRUE(received("program_library"));
    settle();
    EXPECT_EQ(count("Select count(*) from Programs where DBIndex = 9"), 1);
    EXPECT_EQ(pref("MustLoadDatabase"), "False");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, "Database has been upgraded.\nSpring library");
}

TEST_F(LibrarySync, UpdateKeepsFavouriteRuntimesAndOriginalName)
{
    fake.serveSampleLibrary(contentKey(), contentIV());
    fetchContent();
    db()->SQLExecute("Update Programs set isFavorite = 1, AccumulatedRuntimes = 17 where DBIndex = 3");
    const qint64 programs = count("Select count(*) from Programs");

    fake.setAnswer("program_library", contentWith([](QJsonObject& p) {
                       p["program_name"] = "Deep Sleep II";
                       p["OriginalName"] = "Something else";
                       p["dwell"] = "55";
                       p["modulation"] = "19000";
                       p["program"] = QString::fromLatin1(
                           QuentaFake::encipherFrequencies("100,200", contentKey(), contentIV()));
                   }));
    fetchContent();
    EXPECT_EQ(count("Select count(*) from Programs"), programs);
    EXPECT_EQ(db()->SQLSelect("Select ProgramName from Programs where DBIndex = 3"), "Deep Sleep II");
    EXPECT_EQ(db()->SQLSelect("Select OriginalName from Programs where DBIndex = 3"), "Deep Sleep");
    EXPECT_EQ(count("Select isFavorite from Programs where DBIndex = 3"), 1);
    EXPECT_EQ(count("Select AccumulatedRuntimes from Programs where DBIndex = 3"), 17);
    EXPECT_EQ(count("Select Dwell from Programs where DBIndex = 3"), 55);
    EXPECT_EQ(db()->SQLSelect("Select Modulation from Programs where DBIndex = 3").toDouble(), 19000.0);
    EXPECT_EQ(storedFrequencies(3), "100,200");
    EXPECT_EQ(db()->SQLSelect("Select CategoryName from ProgramCategories where DBIndex = 1"), "Renamed");
    EXPECT_EQ(count("Select count(*) from ProgramCategories where DBIndex = 77"), 1);
}

// A delivery that cannot be stored whole leaves the library as it was.
TEST_F(LibrarySync, FaultyDeliveriesLeaveTheLibraryAsItWas)
{
    fake.serveSampleLibrary(contentKey(), contentIV());
    fetchContent();
    const QString before = librarySnapshot();
    // 16 bytes whose last does not read as padding.
    const QByteArray unpadded = QByteArray::fromBase64(
        QuentaFake::encipherFrequencies("1234567890,1234x", contentKey(), contentIV())).left(16).toBase64();

    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        QString dropList;
        QString mustLoad; // the preference afterwards
        const char* problem = nullptr;
    };
    const auto same = [](QJsonObject&) {};
    const Case cases[] = {
        {"bad padding", [&](QJsonObject& p) { p["program"] = QString::fromLatin1(unpadded); }, {}, "True"},
        {"not Base64", [](QJsonObject& p) { p["program"] = "no*base64"; }, {}, "True"},
        {"not whole blocks", [](QJsonObject& p) { p["program"] = "QUJD"; }, {}, "True"},
        {"modulation text", [](QJsonObject& p) { p["modulation"] = "fast"; }, {}, "True"},
        {"dwell text", [](QJsonObject& p) { p["dwell"] = "forty"; }, {}, "True"},
        {"no name", [](QJsonObject& p) { p.remove("program_name"); }, {}, "True"},
        // A missing list stops the import before anything is written.
        {"no program list", same, "program", "Kept", "program is Nil"},
        {"no category list", same, "group_program", "Kept", "group_program is Nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppProperties::Prefs().SetValue("MustLoadDatabase", QStringLiteral("Kept"));
        notices.clear();
        logs.clear();
        fake.setAnswer("program_library", contentWith(c.change, c.dropList));
        fetchContent();
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(pref("MustLoadDatabase"), c.mustLoad);
        EXPECT_TRUE(notices.empty());
        EXPECT_TRUE(logs.contains("MainWindow.QuentaAPI.NewDatabaseContent", QVLog::Failure));
        if (c.problem) {
            EXPECT_TRUE(logs.contains(c.problem, QVLog::Failure));
        }
        EXPECT_TRUE(db()->AutoCommit());
        EXPECT_FALSE(db()->InTransaction());
    }
}

// An answer whose programs are read as it arrives is still checked whole
// before anything is stored: one cut short, or followed by more than the
// object, stores nothing of what was read, and a whole one stores it all.
TEST_F(LibrarySync, AnAnswerReadAsItArrivesIsStoredOnlyWhenItIsWhole)
{
    fake.serveSampleLibrary(contentKey(), contentIV());
    fetchContent();
    const QString before = librarySnapshot();
    QuentaFake::LibraryContent content = QuentaFake::sampleLibrary();
    content.programs.clear();
    for (int p = 1; p <= 1500; ++p) // in many runs, as a large library comes
        content.programs.append({5000 + p, 1, QStringLiteral("Read ahead %1").arg(p),
                                 QByteArray::number(1000 + p) + ",2000,"});
    const QByteArray whole = QuentaFake::libraryAnswer(content, contentKey(), contentIV());
    int questions = 0; // the service's failure is put to the user
    VorelMessage::SetTestAnswerer([&](VorelMessageDialog&) {
        ++questions;
        return QString();
    });
    for (const QByteArray& faulty : {whole.left(whole.size() - 40), whole + " }"}) {
        SCOPED_TRACE(faulty.right(20).constData());
        notices.clear();
        questions = 0;
        fake.setAnswer("program_library", faulty);
        fetchContent();
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(db()->AutoCommit());
    }
    VorelMessage::SetTestAnswerer({});
    fake.setAnswer("program_library", whole);
    fetchContent();
    EXPECT_EQ(count("Select count(*) from Programs where DBIndex > 5000"), 1500);
    EXPECT_EQ(storedFrequencies(6500), "2500,2000,");
    EXPECT_EQ(storedFrequencies(5001), "1001,2000,");
}

// The window readies the import's writer on the library answer's first
// bytes: while the rest still arrives, the library has one readied (it
// readies no second one), and it is let go when the answer fails.
TEST_F(LibrarySync, TheImportsWriterIsReadiedWhileTheContentArrives)
{
    using namespace std::chrono_literals;
    fake.serveSampleLibrary(contentKey(), contentIV());
    fetchContent(); // the library has taken the write-ahead log by now
    ASSERT_EQ(db()->SQLSelect("PRAGMA journal_mode").toLower(), "wal");
    LibraryDatabase& library = *window->Controls().Library;
    VorelMessage::SetTestAnswerer([](VorelMessageDialog&) { return QString(); });
    fake.setTrickleInterval(20ms);
    fake.setFault("program_library", quentafake::Fault::TrickleBody);
    window->Service()->_menuAdminLoadDB_Action();
    // Well after the first bytes came in.
    ASSERT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return fake.trickledBytes() >= 10;
    }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(library.ReadyImportWriter()); // one is readied already
    EXPECT_FALSE(library.ImportsPending());
    fake.stopListening(); // the answer is cut
    EXPECT_TRUE(vtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return library.ReadyImportWriter() != nullptr; // let go: another may be readied
    }));
    VorelMessage::SetTestAnswerer({});
    ASSERT_TRUE(fake.resumeListening());
}

TEST_F(LibrarySync, ContentValuesAsStored)
{
    fake.serveSampleLibrary(contentKey(), contentIV());
    struct Case {
        QJsonValue modulation; // undefined: key absent
        QVariant stored;
    };
    const Case cases[] = {{QJsonValue::Undefined, 20000.0}, {QJsonValue::Null, QVariant()}, {"", QVariant()},
                          {"19000", 19000.0},           {12.5, 12.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.modulation}).toJson().toStdString());
        fake.setAnswer("program_library", contentWith([&](QJsonObject& p) {
                           p.remove("OriginalName");
                           p["dwell"] = 40;
                           if (c.modulation.isUndefined())
                               p.remove("modulation");
                           else
                               p["modulation"] = c.modulation;
                           p["id"] = 900;
                       }));
        db()->SQLExecute("Delete from Programs where DBIndex = 900");
        fetchContent();
        auto rows = db()->SQLSelectAsRowSet("Select Modulation, OriginalName, Dwell from Programs where DBIndex = 900");
        ASSERT_FALSE(rows->AfterLastRow());
        EXPECT_EQ(rows->ColumnAt(0).IsNull(), c.stored.isNull());
        if (!c.stored.isNull()) {
            EXPECT_EQ(rows->ColumnAt(0).DoubleValue(), c.stored.toDouble());
        }
        EXPECT_FALSE(rows->ColumnAt(1).IsNull());
        EXPECT_EQ(rows->ColumnAt(1).StringValue(), "");
        EXPECT_EQ(rows->ColumnAt(2).Int64Value(), 40);
    }
}
