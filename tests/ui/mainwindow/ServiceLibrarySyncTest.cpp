// The library kept current by the web-service road without a window: which
// channel an up-to-date library asks for, version answers that record
// nothing, translations by version, and what new content tells the window.
#include "ServiceEventsFixture.h"

#include "tools/quenta-fake/QuentaFake.h"

#include <QJsonArray>

using quentafake::QuentaFake;

namespace {

// Both helpers work from the version the library itself holds, so the tests compare versions
// relative to it and name no fixed number.
class LibrarySyncRoad : public vtest::ServiceRoad {
protected:
    qint64 localVersion() const { return count(vtest::kLiveLibraryVersion); }
    void announce(qint64 version) { vtest::announceLibrary(fake, version); }
};

} // namespace

// A newer version: recorded, its description shown, its content fetched
// and stored; the user is told with a notice only they close and the
// library views are built again.
TEST_F(LibrarySyncRoad, NewContentIsToldAndTheViewsRebuilt)
{
    announce(localVersion() + 1);
    // The sample is served under the same key and IV that the fixture hands the library through
    // ContentKey; with a different pair the library could not read the delivery.
    fake.serveSampleLibrary(contentKey(), contentIV());
    events->CheckProgramLibs("Live");
    ASSERT_TRUE(received("check_program_library"));
    // This request follows from the version answer, as the test itself asks only for the check.
    ASSERT_TRUE(received("program_library"));
    settle();
    EXPECT_EQ(descriptions, QStringList{"Spring library"});
    ASSERT_EQ(lasting.size(), 1u);
    EXPECT_EQ(lasting[0].title, QStringLiteral("Database Upgrade"));
    EXPECT_EQ(lasting[0].message, "Database has been upgraded.\nSpring library");
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();

    // A delivery that cannot be stored is reported; the views stay.
    fake.setAnswer("program_library", R"({"code":200,"message":"success","data":{"program":[]}})");
    // The menu action asks for content without a new version check. The fake still holds the first
    // request, so the wait is for two.
    events->_menuAdminLoadDB_Action();
    ASSERT_TRUE(received("program_library", 2));
    settle();
    // Still the one refresh from the first delivery; the failed one must add none.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(failures.filter("MainWindow.QuentaAPI.NewDatabaseContent: ").size(), 1);
}

// Equal versions request the content only when asked to or still owed.
TEST_F(LibrarySyncRoad, UpToDateRequestsContentOnlyWhenAskedOrOwed)
{
    // One row is one check against an equal version; requests is how many content requests it must
    // cause.
    struct Case {
        const char* name;
        const char* mustLoad; // nullptr: no key
        Qt::KeyboardModifiers modifiers;
        bool checkForAll;
        int requests;
    };
    const Case cases[] = {
        {"plain", nullptr, Qt::NoModifier, false, 0},     {"owed", "True", Qt::NoModifier, false, 1},
        {"not owed", "False", Qt::NoModifier, false, 0},  {"Alt", nullptr, Qt::AltModifier, false, 1},
        {"Alt and owed", "True", Qt::AltModifier, false, 1}, {"sidebar All", nullptr, Qt::NoModifier, true, 1},
    };
    fake.setAnswer("program_library", R"({"code":200,"message":"success","data":{"group_program":[],"program":[]}})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The version is read again for each case, so the announced one equals the local one.
        announce(localVersion());
        // Preferences outlive a case, so a key left by "owed" would otherwise make a later case
        // load as well.
        AppProperties::Prefs().Values.remove("MustLoadDatabase");
        if (c.mustLoad)
            AppProperties::Prefs().SetValue("MustLoadDatabase", QString::fromLatin1(c.mustLoad));
        modifiers = c.modifiers;
        events->SetCheckForAll(c.checkForAll);
        // Without this, the wait below would be satisfied by an earlier case's check and the count
        // would include its requests.
        fake.clearRequests();
        const qint64 rows = count("Select count(*) from DBVersion");
        events->CheckProgramLibs("Beta");
        ASSERT_TRUE(received("check_program_library"));
        settle();
        // A count of 0 means something only after settling, when the version answer has been
        // handled and a request it caused would have arrived.
        EXPECT_EQ(fake.requests("program_library").size(), c.requests);
        EXPECT_EQ(count("Select count(*) from DBVersion"), rows);
        // The request for all is used up by a single check, also in the "sidebar All" case that
        // set it.
        EXPECT_FALSE(events->CheckForAllRequested());
        // Asking for content leaves the key behind: "Alt" starts without one, makes 1 request and
        // ends with one. "not owed" keeps its "False", and "plain" ends with none.
        EXPECT_EQ(AppProperties::Prefs().HasKey("MustLoadDatabase"), c.mustLoad != nullptr || c.requests == 1);
    }
}

// The answers are emitted straight from the client and the results read at once, so the handler
// has to finish within the emit. "14b" fails as a version; 99 is a valid number, but "two" among
// its programs rejects the whole answer.
TEST_F(LibrarySyncRoad, VersionAnswerThatIsNotANumberRecordsNothing)
{
    const qint64 rows = count("Select count(*) from DBVersion");
    emit api.DatabaseVersion(QJsonObject{{"DBVersion", "14b"}, {"Description", "x"}, {"IsLive", true}});
    emit api.DatabaseVersion(QJsonObject{{"DBVersion", "99"}, {"Programs", QJsonArray{1, "two"}}, {"IsLive", true}});
    EXPECT_EQ(count("Select count(*) from DBVersion"), rows);
    EXPECT_EQ(failures.filter("MainWindow.QuentaAPI.DatabaseVersion: ").size(), 2);
    // A failure must not leave a transaction open, or later writes would land inside it.
    EXPECT_FALSE(db()->InTransaction());
    settle();
    EXPECT_TRUE(fake.requests("program_library").isEmpty());
}

// A higher version replaces the stored rows, while an equal or lower one adds to them. An empty
// list changes nothing, and one bad item rejects its whole delivery.
TEST_F(LibrarySyncRoad, TranslationsAreStoredByVersion)
{
    // Each item carries both category and program fields, so the same cases serve both tables. The
    // id is what appears as DBIndex.
    const auto item = [](int id, const char* locale) {
        return QJsonObject{{"id", id},         {"CategoryID", 1},          {"ProgramID", 3},
                           {"Locale", locale}, {"LocalizedCategoryName", "Schlaf"}, {"LocalizedCategoryDes", "d"},
                           {"LocalizedProgramName", "Tiefschlaf"}, {"LocalizedProgramDes", "d"}};
    };
    // Gives rows as version:index, such as "3:1 3:2". The inner select sorts them so that the text
    // can be compared.
    const auto versions = [this](const char* table) {
        return db()->SQLSelect(QStringLiteral("Select group_concat(Version || ':' || DBIndex, ' ') from (Select * from %1 "
                                              "order by Version, DBIndex)")
                                   .arg(QLatin1String(table)));
    };
    struct Case {
        const char* name;
        qint64 version;
        QJsonValue data;
        QString after;
    };
    // The order matters, as each case starts from the rows the one before left. In "no locale",
    // item 7 is valid but is dropped with item 8; "newer" then clears versions 2 and 3 and leaves
    // 4:9.
    const Case cases[] = {
        {"first", 3, QJsonArray{item(1, "de_DE"), item(2, "fr_FR")}, "3:1 3:2"},
        {"empty", 9, QJsonArray{}, "3:1 3:2"},
        {"same version", 3, QJsonArray{item(5, "de_DE")}, "3:1 3:2 3:5"},
        {"lower version", 2, QJsonArray{item(6, "de_DE")}, "2:6 3:1 3:2 3:5"},
        {"no locale", 4, QJsonArray{item(7, "de_DE"), QJsonObject{{"id", 8}, {"CategoryID", 1}, {"ProgramID", 3}}},
         "2:6 3:1 3:2 3:5"},
        {"data null", 4, QJsonValue::Null, "2:6 3:1 3:2 3:5"},
        {"newer", 4, QJsonArray{item(9, "de_DE")}, "4:9"},
    };
    for (bool programs : {false, true}) {
        const char* table = programs ? "LocalizedPrograms" : "LocalizedCategories";
        db()->SQLExecute(QStringLiteral("Delete from %1").arg(QLatin1String(table)));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(table) + " " + c.name);
            if (programs)
                emit api.TranslatedPrograms(c.version, c.data);
            else
                emit api.TranslatedCategories(c.version, c.data);
            EXPECT_EQ(versions(table), c.after);
            EXPECT_FALSE(db()->InTransaction());
        }
    }
    EXPECT_EQ(db()->SQLSelect("Select LocalizedProgramName from LocalizedPrograms"), "Tiefschlaf");
    EXPECT_TRUE(logs.contains("Version up to date 9", QVLog::Debug));
    // The two are "no locale" and "data null"; the empty list counts as up to date, not as a
    // failure.
    EXPECT_EQ(failures.filter("MainWindow.QuentaAPI.TranslatedPrograms: ").size(), 2);
    EXPECT_TRUE(logs.contains("Updated to version 4", QVLog::Success));
}
