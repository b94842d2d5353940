/*
 * Checks that a library file of any older schema version comes out with the version 13 tables,
 * keeps its rows, and is left at its old version when a step fails. A test first writes an old
 * file through makeLibraryAt or openRaw and lets that connection go, then has
 * LibraryDatabase::InitDB open the same path, which runs the version check. Results are read back
 * through the library's own connection and through the log lines and reports that LibraryEnv
 * collects. LibraryEnv resets state shared by the whole process, so the most recently built one
 * receives the log lines.
 */
#include "LibraryTestSupport.h"

#include "core/DazurevoSettings.h"

using namespace libtest;

namespace {

// PRAGMA table_info of every table as "name type notnull pk" lines.
QStringList tableInfo(SQLConnection& db, const QString& table)
{
    QStringList out;
    auto rows = db.SQLSelectAsRowSet("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)", {table});
    for (; !rows->AfterLastRow(); rows->MoveToNextRow()) {
        // The engine reports its standard type names in capitals.
        out << QString("%1 %2 %3 %4")
                   .arg(rows->ColumnAt(0).StringValue(), rows->ColumnAt(1).StringValue().toUpper())
                   .arg(rows->ColumnAt(2).IntegerValue())
                   .arg(rows->ColumnAt(3).IntegerValue());
    }
    return out;
}

QStringList tableNames(SQLConnection& db)
{
    // The query does not filter on type, so an index, a view or a helper table left over by a
    // migration step would show up here as well and fail the comparison.
    QStringList out;
    auto rows = db.SQLSelectAsRowSet("SELECT name FROM sqlite_master ORDER BY name");
    for (; !rows->AfterLastRow(); rows->MoveToNextRow())
        out << rows->ColumnAt(0).StringValue();
    return out;
}

// The expected end state, one "name type notnull pk" line per column in table order. Types may be
// written in any case but must be one word, since expectVersion13 splits each line at its spaces.
const std::map<QString, QStringList> kVersion13 = {
    {"ProgramCategories", {"id integer 0 1", "CategoryName varchar 0 0", "DBIndex Integer 0 0", "isDirty Boolean 0 0"}},
    {"Programs",
     {"id integer 0 1", "ProgramName varchar 1 0", "ProgramDescription text 1 0", "Dwell Integer 0 0",
      "CategoryID Integer 1 0", "Frequencies text 0 0", "isFavorite Boolean 0 0", "DBIndex Integer 0 0",
      "isDirty Boolean 0 0", "OriginalName VarChar 0 0", "modulation num 0 0", "AccumulatedRuntimes num 0 0"}},
    {"DBVersion",
     {"id integer 0 1", "Description Text 0 0", "Programs Text 0 0", "QuickPack Text 0 0", "isLive Boolean 0 0",
      "isLiveForBeta Boolean 0 0", "Version Integer 0 0", "DBIndex Integer 0 0", "isDirty Boolean 0 0"}},
    {"News",
     {"id integer 0 1", "DBIndex integer 0 0", "News VarChar 0 0", "BeginDate DateTime 0 0", "EndDate DateTime 0 0",
      "Locale VarChar 0 0", "Deleted Boolean 0 0", "isDirty Boolean 0 0"}},
    {"Firmware",
     {"id integer 0 1", "Description varchar 0 0", "URL VarChar 0 0", "Version VarChar 0 0", "DBIndex Integer 0 0",
      "isDirty Boolean 0 0"}},
    {"LocalizedPrograms",
     {"id integer 0 1", "DBIndex integer 1 0", "ProgramID integer 0 0", "Version integer 0 0", "LocaleID VarChar 0 0",
      "LocalizedProgramName VarChar 0 0", "LocalizedDescription Text 0 0"}},
    {"LocalizedCategories",
     {"id integer 0 1", "DBIndex integer 1 0", "CategoryID integer 0 0", "Version integer 0 0",
      "LocaleID VarChar 0 0", "LocalizedCategoryName VarChar 0 0", "LocalizedCategoryDescription Text 0 0"}},
};

void expectVersion13(SQLConnection& db)
{
    EXPECT_EQ(LibrarySchema::UserVersion(db), 13);
    QStringList names;
    for (const auto& [table, columns] : kVersion13) {
        names << table;
        QStringList expected;
        // Only the type is raised to capitals, to match tableInfo; column names are still compared
        // with their exact case. "CategoryName varchar 0 0" becomes "CategoryName VARCHAR 0 0".
        for (const QString& line : columns) {
            QStringList parts = line.split(' ');
            parts[1] = parts[1].toUpper();
            expected << parts.join(' ');
        }
        EXPECT_EQ(tableInfo(db, table), expected) << table.toStdString();
    }
    // SQLite orders the names by byte value and so does this sort for plain ASCII names, so the
    // two lists can be compared directly.
    names.sort();
    EXPECT_EQ(tableNames(db), names);
}

class LibrarySchemaTest : public ::testing::Test {
protected:
    // Opens the data folder's library through the library's own path.
    LibraryDatabase& open()
    {
        // InitDB is expected to return true even where the migration fails: such a failure shows
        // in env.reported, not in the result.
        library = std::make_unique<LibraryDatabase>(env.host());
        EXPECT_TRUE(library->InitDB());
        return *library;
    }
    // Declared before the library so that it is destroyed after it; the host's handlers hold a
    // pointer to this object.
    LibraryEnv env;
    std::unique_ptr<LibraryDatabase> library;
};

TEST_F(LibrarySchemaTest, EveryVersionMigratesToTheCurrentTables)
{
    for (int version = 0; version <= 12; ++version) {
        SCOPED_TRACE(version);
        LibraryEnv scoped;
        makeLibraryAt(scoped.libraryPath(), version);
        // Setting up the old file may have logged lines of its own; the counts below are to cover
        // InitDB alone.
        scoped.logs.clear();
        LibraryDatabase lib(scoped.host());
        ASSERT_TRUE(lib.InitDB());
        // The streamed text is evaluated only when the expectation fails, so front() is not
        // reached on an empty vector.
        EXPECT_TRUE(scoped.reported.empty()) << scoped.reported.front().what.toStdString();
        expectVersion13(*lib.SQLDB());
        EXPECT_EQ(scoped.countLogs("Database Version", "13"), 1);
        EXPECT_EQ(scoped.countLogs("Creating database"), version == 0 ? 1 : 0);
    }
}

TEST_F(LibrarySchemaTest, ProgramRowsSurviveTheChain)
{
    SQLConnection db;
    openRaw(db, env.libraryPath());
    // Stops at version 1, whose tables still have ColorIndex and FrequencyCount. Neither column is
    // in the version 13 tables, so the rows have to survive the removal of columns as well as the
    // addition of new ones.
    LibrarySchema::Migrate(db, 0, nullptr, 1);
    db.SQLExecute("INSERT INTO ProgramCategories (CategoryName, ColorIndex) VALUES ('Demo', 3)");
    db.SQLExecute("INSERT INTO Programs (ProgramName, ProgramDescription, Dwell, FrequencyCount, CategoryID, "
                  "Frequencies, isFavorite) VALUES ('P', 'D', 12, 2, 1, ?, 1)",
                  {QByteArray("\x01\x00\x02", 3)});
    // The connection stays in scope to the end of the test, so it is closed by hand before the
    // library opens the file.
    db.Close();

    auto& lib = open();
    auto rows = lib.SQLDB()->SQLSelectAsRowSet("SELECT * FROM Programs");
    ASSERT_FALSE(rows->AfterLastRow());
    EXPECT_EQ(rows->Column("ProgramName").StringValue(), "P");
    EXPECT_EQ(rows->Column("Frequencies").BytesValue(), QByteArray("\x01\x00\x02", 3));
    // IsNull tells a value that was never set from an empty string.
    EXPECT_TRUE(rows->Column("OriginalName").IsNull());
    EXPECT_EQ(lib.SQLDB()->SQLSelect("SELECT CategoryName FROM ProgramCategories"), "Demo");
}

TEST_F(LibrarySchemaTest, FailureInTheMiddleLeavesTheOldVersion)
{
    // A library at version 3 whose Programs already has isDirty: the step from
    // 7 fails after the steps from 3 to 6 ran in the same transaction.
    makeLibraryAt(env.libraryPath(), 3);
    {
        SQLConnection db;
        openRaw(db, env.libraryPath());
        db.SQLExecute("Alter Table Programs Add Column isDirty Boolean");
    }
    // Number 1 is SQLite's general error, raised here by adding a column that already exists. The
    // version number lies in the database header and is rolled back with the tables, so the file
    // still says 3 and no "Database Version" line is logged.
    auto& lib = open();
    ASSERT_EQ(env.reported.size(), 1u);
    EXPECT_EQ(env.reported[0].where, "MainWindow.checkdbversion");
    EXPECT_EQ(env.reported[0].number, 1);
    EXPECT_FALSE(lib.SQLDB()->InTransaction());
    EXPECT_TRUE(lib.SQLDB()->AutoCommit());
    EXPECT_EQ(LibrarySchema::UserVersion(*lib.SQLDB()), 3);
    EXPECT_EQ(tableInfo(*lib.SQLDB(), "DBVersion").size(), 6); // no Version column
    EXPECT_EQ(tableInfo(*lib.SQLDB(), "News").size(), 0);
    EXPECT_EQ(env.countLogs("Database Version"), 0);

    // The next call tries the whole pass again.
    lib.checkdbversion();
    // One report for each failed pass, two in all: a failure does not count as the run's finished
    // check, unlike the success in SecondCallInARunMigratesNothing.
    EXPECT_EQ(env.reported.size(), 2u);
    EXPECT_EQ(LibrarySchema::UserVersion(*lib.SQLDB()), 3);
}

TEST_F(LibrarySchemaTest, VersionNineCopiesOriginalNamesOnlyForLiveVersionOne)
{
    // With 1, row A gets its own ProgramName as OriginalName; with 2 it stays unset; with 0 no
    // live row is inserted at all and it stays unset too. Row B already has a name, which is not
    // overwritten in any round.
    for (int liveVersion : {1, 2, 0}) {
        SCOPED_TRACE(liveVersion);
        LibraryEnv scoped;
        makeLibraryAt(scoped.libraryPath(), 9);
        {
            SQLConnection db;
            openRaw(db, scoped.libraryPath());
            db.SQLExecute("INSERT INTO Programs (ProgramName, ProgramDescription, CategoryID) VALUES ('A', 'd', 1)");
            db.SQLExecute("INSERT INTO Programs (ProgramName, ProgramDescription, CategoryID, OriginalName) "
                          "VALUES ('B', 'd', 1, 'Kept')");
            if (liveVersion)
                db.SQLExecute("INSERT INTO DBVersion (isLive, Version) VALUES (1, ?)", {liveVersion});
            db.SQLExecute("INSERT INTO DBVersion (isLive, Version) VALUES (0, 1)"); // not live: ignored
        }
        LibraryDatabase lib(scoped.host());
        ASSERT_TRUE(lib.InitDB());
        EXPECT_EQ(lib.SQLDB()->SQLSelect("SELECT OriginalName FROM Programs WHERE ProgramName = 'A'"),
                  liveVersion == 1 ? "A" : "");
        EXPECT_EQ(lib.SQLDB()->SQLSelect("SELECT OriginalName FROM Programs WHERE ProgramName = 'B'"), "Kept");
        // Expected in all three rounds, so this preference does not depend on whether names were
        // copied.
        EXPECT_EQ(AppProperties::Prefs().GetValue("MustLoadDatabase").toString(), "True");
        EXPECT_EQ(LibrarySchema::UserVersion(*lib.SQLDB()), 13);
    }
}

TEST_F(LibrarySchemaTest, VersionElevenWithOrWithoutLocalizedPrograms)
{
    // Here the table exists and holds a row, so the step from 11 must neither fail on it nor
    // replace it.
    makeLibraryAt(env.libraryPath(), 11);
    {
        SQLConnection db;
        openRaw(db, env.libraryPath());
        db.SQLExecute("INSERT INTO LocalizedPrograms (DBIndex, LocalizedProgramName) VALUES (5, 'kept')");
    }
    auto& lib = open();
    EXPECT_EQ(lib.SQLDB()->SQLSelect("SELECT LocalizedProgramName FROM LocalizedPrograms"), "kept");
    expectVersion13(*lib.SQLDB());

    // Version 11 reached by the service handler without the table.
    LibraryEnv other;
    makeLibraryAt(other.libraryPath(), 10);
    {
        SQLConnection db;
        openRaw(db, other.libraryPath());
        // Stamps 11 on a file that only went through the steps up to 10, so the step from 11 has
        // to supply the missing table itself.
        db.SQLExecute("Pragma user_version = 11");
    }
    LibraryDatabase lib2(other.host());
    ASSERT_TRUE(lib2.InitDB());
    expectVersion13(*lib2.SQLDB());
}

TEST_F(LibrarySchemaTest, CurrentOrNewerVersionIsLeftAlone)
{
    for (int version : {13, 20}) {
        SCOPED_TRACE(version);
        LibraryEnv scoped;
        {
            SQLConnection db;
            openRaw(db, scoped.libraryPath());
            db.SQLExecute("CREATE TABLE Mine (x)");
            db.SQLExecute(QString("Pragma user_version = %1").arg(version));
        }
        LibraryDatabase lib(scoped.host());
        ASSERT_TRUE(lib.InitDB());
        EXPECT_TRUE(scoped.reported.empty());
        EXPECT_EQ(tableNames(*lib.SQLDB()), QStringList({"Mine"}));
        EXPECT_EQ(scoped.countLogs("Database Version", QString::number(version)), 1);
        // Cache size and scrolling belong to the connection, not the file, so they are set even
        // when there is nothing to migrate.
        EXPECT_EQ(lib.SQLDB()->SQLSelect("PRAGMA cache_size"), "20000");
        EXPECT_TRUE(lib.SQLDB()->Scrollable());
    }
}

TEST_F(LibrarySchemaTest, SecondCallInARunMigratesNothing)
{
    makeLibraryAt(env.libraryPath(), 0);
    auto& lib = open();
    expectVersion13(*lib.SQLDB());
    // Version 12 would normally be migrated, so its staying at 12 proves that the second call
    // skipped the steps. The cache size does return from 10 to 20000, because the connection's
    // settings are applied on each call.
    lib.SQLDB()->SQLExecute("Pragma user_version = 12");
    lib.SQLDB()->SQLExecute("PRAGMA cache_size = 10");
    lib.checkdbversion();
    EXPECT_TRUE(env.reported.empty());
    EXPECT_EQ(LibrarySchema::UserVersion(*lib.SQLDB()), 12);
    EXPECT_EQ(lib.SQLDB()->SQLSelect("PRAGMA cache_size"), "20000");
    EXPECT_EQ(env.countLogs("Database Version"), 1);
}

} // namespace
