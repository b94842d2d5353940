/*
 * Fills small SQLite libraries by hand, and one of 12000 programs, and checks the tree that
 * LibraryDatabase builds from them. The fixture writes rows through the library's own connection;
 * load() then runs the synchronous read and returns whatever tree is published afterwards, which
 * after a failure is still the earlier one. Handlers on the two signals count finished loads and
 * collect version texts, so a test can tell a new result from a kept one. Background loads publish
 * from the Qt event loop, so those tests spin it with waitUntil until LoadPending() is false
 * before looking at the result. Failed loads show up as entries in env.reported.
 */
#include "LibraryTestSupport.h"

#include "core/DazurevoSettings.h"
#include "WaitUntil.h"

#include <limits>


using namespace libtest;

namespace {

// Opens one fresh library per test. Rows go in through category(), program() and version(), and
// nothing reaches a tree until a load is run.
class LibraryLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeLibraryAt(env.libraryPath(), 13);
        library = std::make_unique<LibraryDatabase>(env.host());
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs with db still null.
        ASSERT_TRUE(library->InitDB());
        db = library->SQLDB();
        // Both handlers are connected after InitDB, so the counts start with the first load a test
        // asks for.
        QObject::connect(library.get(), &LibraryDatabase::VersionTextChanged,
                         [this](const QString& text) { versionTexts << text; });
        QObject::connect(library.get(), &LibraryDatabase::LibraryLoaded, [this] { ++loaded; });
    }

    // dbIndex is the key that programs name in their CategoryID. The tree looks it up as text, so
    // index 10 is found with Category("10").
    void category(qint64 dbIndex, const QString& name)
    {
        db->SQLExecute("INSERT INTO ProgramCategories (CategoryName, DBIndex) VALUES (?, ?)", {name, dbIndex});
    }
    // Dwell and isFavorite are derived from dbIndex so that a test can predict them: 101 gives a
    // dwell of 404 and, being odd, a favorite. Frequencies are passed in plain text and encrypted
    // here. A description of "1" makes a program the loader leaves out of the tree.
    void program(qint64 dbIndex, qint64 categoryID, const QString& name, const QByteArray& frequencies = "100,200",
                 const QString& description = "desc")
    {
        db->SQLExecute("INSERT INTO Programs (ProgramName, ProgramDescription, Dwell, CategoryID, Frequencies, "
                       "isFavorite, DBIndex, modulation) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       {name, description, dbIndex * 4, categoryID, FrequencyCipher::EncryptFrequencies(frequencies),
                        dbIndex % 2 == 1, dbIndex, 0.5});
    }
    // programs and quickPack are comma-separated DBIndex values, not row ids. The number is a
    // QVariant so that a test can also store NULL.
    void version(const QVariant& number, const QString& programs, const QString& quickPack, bool live = true,
                 bool beta = false, const QString& description = "Demo description")
    {
        db->SQLExecute("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, isLiveForBeta, Version) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       {description, programs, quickPack, live, beta, number});
    }

    // After a failed load this returns the same object as before, so comparing the pointers shows
    // whether a new tree was published.
    std::shared_ptr<const LibraryTree> load()
    {
        library->LoadDBData();
        return library->DBVersionTree();
    }

    static QStringList names(const std::vector<LibraryProgramPtr>& programs)
    {
        QStringList out;
        for (const auto& p : programs)
            out << p->ProgramName;
        return out;
    }
    // Gives "index=name" for each category in tree order, such as "10=Zeta", so one comparison
    // checks order, key and displayed name together.
    static QStringList categoryOrder(const LibraryTree& tree)
    {
        QStringList out;
        for (const auto& c : tree.Categories)
            out << c.Name + "=" + c.CategoryName;
        return out;
    }

    // Declared before library and so destroyed after it, because the library is built on
    // env.host().
    LibraryEnv env;
    std::unique_ptr<LibraryDatabase> library;
    // Borrowed from library, so it is not to be used after a test resets that pointer.
    SQLConnection* db = nullptr;
    QStringList versionTexts;
    int loaded = 0;
};

// One library with a case for each rule: a program listed twice, one left out by its description,
// one in neither list, one in the quick pack only, and a category without programs.
TEST_F(LibraryLoaderTest, BuildsTheTreeInTheLibrarysOrders)
{
    category(10, "Zeta");
    category(20, "alpha");
    category(30, "Beta");
    category(40, "Empty");
    program(101, 20, "P1", "100.5,200,");
    program(102, 10, "P2");
    program(103, 20, "P3", "1", "1"); // description "1": left out everywhere
    program(104, 30, "P4");
    program(105, 10, "P5"); // in neither list
    program(106, 30, "P6"); // quick pack only
    // Positions count from zero over the list as written, repeats and left-out programs included.
    // 104 takes 0 from its first occurrence, 101 takes 1, 102 takes 2, and 103 would take 4 but is
    // left out. In the quick pack 106 takes 0 and 101 takes 1.
    version(7, "104,101,102,104,103", "106,101,103");

    const auto tree = load();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(env.reported.empty());
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(versionTexts, QStringList({"Database Version 7\nDemo description"}));
    // Without SortLibrary the categories are not ordered by name: "alpha" stands between "Zeta"
    // and "Beta".
    EXPECT_EQ(categoryOrder(*tree), QStringList({"10=Zeta", "20=alpha", "30=Beta", "40=Empty"}));

    const LibraryCategoryNode* c10 = tree->Category("10");
    const LibraryCategoryNode* c20 = tree->Category("20");
    const LibraryCategoryNode* c30 = tree->Category("30");
    const LibraryCategoryNode* c40 = tree->Category("40");
    EXPECT_EQ(names(c10->Programs), QStringList({"P2"}));
    EXPECT_EQ(names(c20->Programs), QStringList({"P1"}));
    EXPECT_EQ(names(c30->Programs), QStringList({"P4"}));
    // HasPrograms tells P4's category from the one that has no program rows at all.
    EXPECT_TRUE(c30->HasPrograms);
    EXPECT_FALSE(c40->HasPrograms);
    EXPECT_EQ(c30->Programs[0]->CatSort, 0); // first of its two occurrences
    EXPECT_EQ(c10->Programs[0]->CatSort, 2);

    // Quick pack in the order of the programs statement; positions carry the pack's order.
    EXPECT_EQ(names(tree->QuickPack), QStringList({"P1", "P6"}));
    EXPECT_EQ(tree->QuickPack[0]->QPSort, 1);
    EXPECT_EQ(tree->QuickPack[1]->QPSort, 0);
    // P6 is only in the quick pack, so its position in the programs list is unset rather than
    // zero, which would be a real position.
    EXPECT_FALSE(tree->QuickPack[1]->CatSort.has_value());
    EXPECT_EQ(tree->QuickPack[0], c20->Programs[0]); // one object in both places
    EXPECT_EQ(c20->Programs[0]->CatSort, 1);

    const LibraryProgramNode& p1 = *c20->Programs[0];
    // The stored text was "100.5,200,". A single trailing comma is dropped before the items are
    // parsed; a second one would leave an empty item and fail the load.
    EXPECT_EQ(p1.Frequencies, QByteArray("100.5,200"));
    EXPECT_EQ(*p1.FrequencyValues, QList<double>({100.5, 200}));
    EXPECT_EQ(p1.Dwell, 404);
    EXPECT_TRUE(p1.isFavorite);
    EXPECT_EQ(p1.DBindex, 101);
    EXPECT_EQ(p1.CategoryID, 20);
    EXPECT_DOUBLE_EQ(p1.Modulation, 0.5);
    EXPECT_EQ(p1.ProgramDescription, "desc");
    EXPECT_TRUE(p1.LocalizedName.isEmpty());
    EXPECT_TRUE(p1.LocalizedDescription.isEmpty());
}

// The list positions whatever the indexes: far apart, negative, at the ends
// of the 64-bit range, given twice, and one no list holds.
TEST_F(LibraryLoaderTest, ListPositionsHoldForIndexesFarApart)
{
    category(10, "Only");
    const qint64 far = std::numeric_limits<qint64>::max();
    const qint64 low = std::numeric_limits<qint64>::min();
    // The rows are inserted directly, with a fixed dwell, because program() multiplies the index
    // by 4, which overflows at both ends of the range.
    for (const qint64 index : {far, qint64(-5), qint64(3), low, qint64(7)})
        db->SQLExecute("INSERT INTO Programs (ProgramName, ProgramDescription, Dwell, CategoryID, Frequencies, "
                       "DBIndex) VALUES (?, 'desc', 4, 10, ?, ?)",
                       {QString::number(index), FrequencyCipher::EncryptFrequencies("100,"), index});
    // In the programs list the largest index takes 0, -5 takes 1 and keeps it when it comes again
    // at 3, 3 takes 2, and the smallest takes 4. The quick pack gives 3 position 0 and the largest
    // index 1. Index 7 is in neither list and must not appear.
    version(1, QStringLiteral("%1,-5,3,-5,%2").arg(far).arg(low), QStringLiteral("3,%1").arg(far));

    const auto tree = load();
    ASSERT_TRUE(tree);
    QStringList positions;
    // Each entry reads name:CatSort:QPSort, with "-" where the program is not in the quick pack.
    // CatSort is dereferenced unchecked, which holds because a program under a category comes from
    // the programs list.
    for (const auto& p : tree->Category("10")->Programs)
        positions << p->ProgramName + ":" + QString::number(*p->CatSort) + ":" +
                         (p->QPSort ? QString::number(*p->QPSort) : QStringLiteral("-"));
    EXPECT_EQ(positions, QStringList({QStringLiteral("%1:0:1").arg(far), "-5:1:-", "3:2:0",
                                      QStringLiteral("%1:4:-").arg(low)}));
    EXPECT_EQ(tree->QuickPack.size(), 2u);
}

// Byte order puts capitals before small letters, so "Zeta" comes before "alpha" and "B" before
// "a". A locale-aware or case-blind comparison would give another order. The setting applies to
// the categories and to the programs within them.
TEST_F(LibraryLoaderTest, SortLibraryOrdersByteWise)
{
    category(1, "Zeta");
    category(2, "alpha");
    category(3, "Beta");
    program(11, 2, "b");
    program(12, 2, "B");
    program(13, 2, "a");
    version(1, "11,12,13", "");
    AppProperties::Prefs().SetValue("SortLibrary", "True");
    const auto tree = load();
    ASSERT_TRUE(tree);
    EXPECT_EQ(categoryOrder(*tree), QStringList({"3=Beta", "1=Zeta", "2=alpha"}));
    EXPECT_EQ(names(tree->Category("2")->Programs), QStringList({"B", "a", "b"}));
    EXPECT_TRUE(tree->QuickPack.empty());
}

// Having no usable version is not a failure: the load finishes and is announced, but there is no
// version text and no list to fill the categories from.
TEST_F(LibraryLoaderTest, WithoutALiveVersionEveryCategoryIsThereAndEmpty)
{
    category(1, "One");
    category(2, "Two");
    program(11, 1, "p");
    version(9, "11", "11", false, false);
    const auto tree = load();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(versionTexts.isEmpty());
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(tree->Categories.size(), 2u);
    // HasPrograms follows the program rows, not the version's list, so it can be true while
    // Programs is empty.
    EXPECT_TRUE(tree->Category("1")->HasPrograms);
    EXPECT_TRUE(tree->Category("1")->Programs.empty());
    EXPECT_FALSE(tree->Category("2")->HasPrograms);
    // HasQuickPack likewise does not promise an entry in QuickPack.
    EXPECT_TRUE(tree->HasQuickPack);
    EXPECT_TRUE(tree->QuickPack.empty());
}

// A version counts if it is live or live for beta, and the highest number among those wins. Here 8
// is neither, 5 is beta only and beats the live 3, and the live row without a number loses to
// both.
TEST_F(LibraryLoaderTest, HighestLiveOrBetaVersionWinsAndNullComesLast)
{
    category(1, "One");
    program(11, 1, "eleven");
    program(12, 1, "twelve");
    version(QVariant(), "11", "", true, false, "null");
    version(3, "11", "", true, false, "three");
    version(5, "12", "", false, true, "five");
    version(8, "11", "", false, false, "eight: not live");
    const auto tree = load();
    ASSERT_TRUE(tree);
    EXPECT_EQ(versionTexts, QStringList({"Database Version 5\nfive"}));
    EXPECT_EQ(names(tree->Category("1")->Programs), QStringList({"twelve"}));
}

// The key is the index: the second row for 5 replaces the name but does not move the category
// behind 6.
TEST_F(LibraryLoaderTest, DuplicateCategoryKeepsItsPlaceWithTheLaterRow)
{
    category(5, "First");
    category(6, "Other");
    category(5, "Second");
    const auto tree = load();
    ASSERT_TRUE(tree);
    EXPECT_EQ(categoryOrder(*tree), QStringList({"5=Second", "6=Other"}));
}

// Starts from one good load, then damages the library in one way at a time. Each failed load must
// leave the good tree published, announce nothing and report exactly one error with the expected
// number.
TEST_F(LibraryLoaderTest, FailuresKeepThePreviousTree)
{
    category(1, "One");
    program(11, 1, "fine");
    version(1, "11", "");
    const auto good = load();
    ASSERT_TRUE(good);
    ASSERT_EQ(loaded, 1);

    // name labels the failure output, arrange does the damage, and number is the error the load
    // has to report.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int number;
    };
    // The bad program list goes into version 2, which outranks the baseline version 1, so it is
    // the list that gets read. The dropped table is not restored between cases, so that case has
    // to stay last; a case after it would fail for the missing table instead of its own reason.
    const Case cases[] = {
        {"unknown category, even for a left-out row", [&] { program(12, 99, "orphan", "1", "1"); },
         LibraryLoader::kNoSuchCategory},
        // Their texts name no category; their whole part would.
        {"category id stored as a real number",
         [&] {
             // program() takes only an integer category, so a valid row is inserted first and the
             // odd value is written over it in SQL. The same is done for the text case below.
             program(12, 1, "real");
             db->SQLExecute("UPDATE Programs SET CategoryID = 1.5 WHERE DBIndex = 12");
         },
         LibraryLoader::kNoSuchCategory},
        {"category id stored as text",
         [&] {
             program(12, 1, "text");
             db->SQLExecute("UPDATE Programs SET CategoryID = '1x' WHERE DBIndex = 12");
         },
         LibraryLoader::kNoSuchCategory},
        {"frequency item that is no number", [&] { program(13, 1, "bad", "100,abc"); }, LibraryLoader::kNotANumber},
        {"frequency list ending in two commas", [&] { program(14, 1, "bad", "100,200,,"); },
         LibraryLoader::kNotANumber},
        {"program list item that is no number", [&] { version(2, "11,x", ""); }, LibraryLoader::kNotANumber},
        {"missing table", [&] { db->SQLExecute("DROP TABLE DBVersion"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the baseline of program 11 and version 1, so damage from one case cannot cause
        // the next one's error.
        db->SQLExecute("DELETE FROM Programs WHERE DBIndex <> 11");
        if (db->SQLSelect("SELECT count(*) FROM sqlite_master WHERE name = 'DBVersion'") == "1")
            db->SQLExecute("DELETE FROM DBVersion WHERE Version <> 1");
        c.arrange();
        // Cleared after the damage is done, so that only what the load itself reports is counted.
        env.reported.clear();
        // Compares pointers: the very same tree object must still be published, not an equal copy.
        EXPECT_EQ(load(), good);
        EXPECT_EQ(loaded, 1);
        ASSERT_EQ(env.reported.size(), 1u);
        EXPECT_EQ(env.reported[0].where, "MainWindow.LoadDBData");
        EXPECT_EQ(env.reported[0].number, c.number);
    }
}

// The background load reads through a connection of its own and publishes
// from the event loop what the synchronous read would, in the same order of
// events; the categories' records come made, each list given once.
TEST_F(LibraryLoaderTest, ABackgroundLoadPublishesTheSameTreeFromTheEventLoop)
{
    category(10, "Zeta");
    category(20, "alpha");
    program(101, 20, "P1", "100.5,200,");
    program(102, 10, "P2");
    program(103, 20, "P3");
    version(1, "103,102,101", "101");
    // The synchronous tree is the reference. The counters and logs are cleared after it so that
    // the checks below see the background load alone.
    const auto read = load();
    ASSERT_TRUE(read);
    versionTexts.clear();
    loaded = 0;
    env.logs.clear();

    // A second pair of handlers writes both signals into one list, since versionTexts and loaded
    // cannot show which came first.
    QStringList order;
    QObject::connect(library.get(), &LibraryDatabase::VersionTextChanged, [&] { order << "version"; });
    QObject::connect(library.get(), &LibraryDatabase::LibraryLoaded, [&] { order << "loaded"; });
    library->LoadDBDataInBackground();
    EXPECT_EQ(env.countLogs("Loading Database Data"), 1); // told at once, as the synchronous read does
    EXPECT_TRUE(library->LoadPending());
    // No events have been processed since the call, so nothing can have been published yet, even
    // if the reading itself is already done.
    EXPECT_EQ(loaded, 0);
    ASSERT_TRUE(vtest::waitUntil([&] { return !library->LoadPending(); }));
    EXPECT_EQ(order, QStringList({"version", "loaded"}));
    ASSERT_EQ(versionTexts.size(), 1);
    EXPECT_TRUE(versionTexts[0].contains("Demo description"));

    const auto tree = library->DBVersionTree();
    ASSERT_TRUE(tree);
    // A new object with the same content, so the checks that follow compare two separate reads.
    EXPECT_NE(tree, read);
    EXPECT_EQ(categoryOrder(*tree), categoryOrder(*read));
    for (size_t i = 0; i < tree->Categories.size(); ++i)
        EXPECT_EQ(names(tree->Categories[i].Programs), names(read->Categories[i].Programs));
    EXPECT_EQ(names(tree->QuickPack), QStringList({"P1"}));

    const LibraryCategoryNode* alpha = tree->Category("20");
    ASSERT_TRUE(alpha);
    // A request in the wrong order gets nothing and uses nothing up: the request in the right
    // order just below still succeeds.
    EXPECT_FALSE(tree->TakeRecords(*alpha, true)) << "made for the library's order, not by name";
    const auto records = tree->TakeRecords(*alpha, false);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2);
    EXPECT_EQ((*records)[0]->Name(), "P3"); // the version lists 103 before 101
    EXPECT_EQ((*records)[1]->Name(), "P1");
    EXPECT_EQ(*(*records)[1]->Frequencies(), QList<double>({100.5, 200}));
    EXPECT_FALSE(tree->TakeRecords(*alpha, false)) << "each list is given once";
    EXPECT_FALSE(read->TakeRecords(*read->Category("20"), false)) << "the synchronous read makes none";
}

TEST_F(LibraryLoaderTest, ABackgroundLoadIsSupersededOrFailsAsTheSynchronousReadDoes)
{
    category(1, "One");
    program(11, 1, "fine");
    version(1, "11", "");

    // A synchronous read asked for meanwhile wins; the background one is never published.
    library->LoadDBDataInBackground();
    const auto read = load();
    ASSERT_TRUE(read);
    // The synchronous read clears the pending state itself, without the event loop having to run.
    EXPECT_FALSE(library->LoadPending());
    EXPECT_EQ(loaded, 1);
    // So does a second background load.
    library->LoadDBDataInBackground();
    library->LoadDBDataInBackground();
    ASSERT_TRUE(vtest::waitUntil([&] { return !library->LoadPending(); }));
    // One synchronous load and one of the two background loads. The loop has been spun by now, so
    // a superseded load published late would push the count higher.
    EXPECT_EQ(loaded, 2);
    const auto second = library->DBVersionTree();

    // A failure is reported where the synchronous read reports it, and keeps the tree.
    db->SQLExecute("DROP TABLE DBVersion");
    env.reported.clear();
    library->LoadDBDataInBackground();
    ASSERT_TRUE(vtest::waitUntil([&] { return !library->LoadPending(); }));
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(library->DBVersionTree(), second);
    ASSERT_EQ(env.reported.size(), 1u);
    EXPECT_EQ(env.reported[0].where, "MainWindow.LoadDBData");
    EXPECT_EQ(env.reported[0].number, 1);

    // A library object that goes while its load runs waits for it and publishes nothing.
    library->LoadDBDataInBackground();
    library.reset();
    // Anything the destroyed library had left in the event queue would be delivered here.
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded, 2);
}

// The opening reads ahead: nothing is logged, told or published until the
// load is asked for, which then takes that read over (once); a read ahead in
// another sort order than the one asked for is read again.
TEST_F(LibraryLoaderTest, AReadAheadIsPublishedOnlyWhenAskedForAndInTheOrderAskedFor)
{
    category(1, "beta");
    category(2, "Alpha");
    program(11, 1, "z");
    program(12, 2, "a");
    version(1, "11,12", "12");
    env.logs.clear();
    QStringList order;
    QObject::connect(library.get(), &LibraryDatabase::VersionTextChanged, [&] { order << "version"; });
    QObject::connect(library.get(), &LibraryDatabase::LibraryLoaded, [&] { order << "loaded"; });

    // LoadPending() is already true for a read ahead, although no load has been asked for.
    library->ReadAhead();
    EXPECT_TRUE(library->LoadPending());
    // There is no result to wait for here, so the loop gets 200 turns in which a publication made
    // too early would show in order or in the logs.
    for (int i = 0; i < 200; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(env.countLogs("Loading Database Data"), 0);
    EXPECT_TRUE(order.isEmpty());
    library->LoadDBDataInBackground();
    EXPECT_EQ(env.countLogs("Loading Database Data"), 1);
    EXPECT_TRUE(order.isEmpty()) << "published from the event loop";
    ASSERT_TRUE(vtest::waitUntil([&] { return !library->LoadPending(); }));
    EXPECT_EQ(order, QStringList({"version", "loaded"}));
    ASSERT_TRUE(library->DBVersionTree());
    EXPECT_EQ(categoryOrder(*library->DBVersionTree()), QStringList({"1=beta", "2=Alpha"}));

    library->ReadAhead();
    // Changed between the read ahead and the request, so the read ahead holds library order while
    // the request wants names sorted. Publishing it as it is would put "beta" first.
    AppProperties::Prefs().SetValue("SortLibrary", "True");
    library->LoadDBDataInBackground();
    ASSERT_TRUE(vtest::waitUntil([&] { return !library->LoadPending(); }));
    // The list runs on from the first half. Just one more pair shows that the outdated read was
    // not published as well.
    EXPECT_EQ(order, QStringList({"version", "loaded", "version", "loaded"}));
    EXPECT_EQ(categoryOrder(*library->DBVersionTree()), QStringList({"2=Alpha", "1=beta"}));
    // One message per load asked for; reading again after the change of order adds none.
    EXPECT_EQ(env.countLogs("Loading Database Data"), 2);
    EXPECT_TRUE(env.reported.empty());
}

// A large library is read by several threads at once, each over its own
// range of ids through a connection of its own, by the synchronous read and
// the background load alike; the tree is the one a single reader makes, in
// both orders, with gaps in the ids and programs of one category spread over
// every range. A damaged list in a later range fails the load as in a single
// read.
TEST_F(LibraryLoaderTest, ALargeLibraryReadInRangesGivesTheTreeOfOneReader)
{
    category(1, "One");
    category(2, "Two");
    category(3, "Three");
    // All rows go in as one transaction. It must be committed before any load, because other
    // connections see only committed rows.
    db->setAutoCommit(false);
    FrequencyCipherSession cipher;
    QStringList listed;
    for (int p = 0; p < 12000; ++p) {
        // Indexes run from 100 to 36097 in steps of 3, and the ids are seven times those, 700 to
        // 252679. Categories rotate with p, so neighbouring rows belong to different ones. 7919
        // shares no factor with 12000, so the names are a shuffle without repeats (P0, P7919,
        // P3838, ...) and sorting by name has no ties.
        const qint64 index = 100 + p * 3; // ids with gaps
        db->SQLExecute("INSERT INTO Programs (id, ProgramName, ProgramDescription, Dwell, CategoryID, Frequencies, "
                       "isFavorite, DBIndex, modulation) VALUES (?, ?, 'd', 4, ?, ?, 0, ?, 0.5)",
                       {index * 7, QString("P%1").arg((p * 7919) % 12000), 1 + p % 3,
                        cipher.Encrypt(QByteArray::number(p) + ",2.5,"), index});
        listed << QString::number(index);
    }
    db->Commit();
    db->setAutoCommit(true);
    version(1, listed.join(','), "103");

    for (const char* sort : {"False", "True"}) {
        SCOPED_TRACE(sort);
        AppProperties::Prefs().SetValue("SortLibrary", sort);
        LibraryLoader::Hooks single;
        // The reference load takes its order from this hook and the library from the preference,
        // so both have to follow the same value of sort.
        single.SortLibrary = [sort] { return QByteArray(sort) == "True"; };
        // Reads over the one connection it is given and publishes nothing, which makes it the
        // yardstick for the two loads below.
        const auto one = LibraryLoader::Load(*db, single);
        ASSERT_TRUE(one);
        const auto read = load();
        ASSERT_TRUE(read);
        library->LoadDBDataInBackground();
        ASSERT_TRUE(vtest::waitUntil([&] { return !library->LoadPending(); }));
        const auto background = library->DBVersionTree();
        ASSERT_NE(background, read);
        for (const auto& ranges : {read, background}) {
            // The sizes are asserted before the indexing below, so a short result ends the test
            // instead of being read past its end.
            ASSERT_EQ(ranges->Categories.size(), one->Categories.size());
            for (size_t c = 0; c < one->Categories.size(); ++c) {
                const auto& a = one->Categories[c].Programs;
                const auto& b = ranges->Categories[c].Programs;
                // 12000 programs dealt out in turn to 3 categories.
                ASSERT_EQ(a.size(), 4000u);
                ASSERT_EQ(b.size(), a.size());
                for (size_t i = 0; i < a.size(); ++i) {
                    ASSERT_EQ(b[i]->DBindex, a[i]->DBindex) << i;
                    ASSERT_EQ(b[i]->Frequencies, a[i]->Frequencies) << i;
                    // FrequencyValues is a pointer, so the values behind it are compared.
                    ASSERT_EQ(*b[i]->FrequencyValues, *a[i]->FrequencyValues) << i;
                }
            }
            ASSERT_EQ(names(ranges->QuickPack), names(one->QuickPack));
        }
    }
    EXPECT_TRUE(env.reported.empty());

    const auto good = library->DBVersionTree();
    // Program 11990 of 12000, with index 36070, lies near the end of the ids, so a late range
    // meets the damage while the earlier ones read well.
    db->SQLExecute("UPDATE Programs SET Frequencies = ? WHERE DBIndex = ?",
                   {cipher.Encrypt("100,abc"), 100 + 11990 * 3});
    load();
    library->LoadDBDataInBackground();
    ASSERT_TRUE(vtest::waitUntil([&] { return !library->LoadPending(); }));
    EXPECT_EQ(library->DBVersionTree(), good);
    // One report from each of the two loads, however many readers took part.
    ASSERT_EQ(env.reported.size(), 2u);
    for (const auto& report : env.reported) {
        EXPECT_EQ(report.where, "MainWindow.LoadDBData");
        EXPECT_EQ(report.number, LibraryLoader::kNotANumber);
    }
}

} // namespace
