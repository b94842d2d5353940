/*
 * Creates the library's tables and indexes and raises an older file to a wanted version. Migrate
 * walks a chain of steps: each one that is due changes the tables, stores its new number in
 * user_version and updates the local version, which makes the following step due in the same call.
 * The starting version comes from the caller, normally as UserVersion read it. CreateIndexes is
 * separate from the chain and needs the columns that the chain adds.
 */
#include "library/LibrarySchema.h"

#include "core/LogWindow.h"
#include "library/SQLConnection.h"

// This must keep its version-1 shape: the step from 1 drops ColorIndex and would fail if the
// column were not there.
const QString LibrarySchema::T1 = QStringLiteral(
    "CREATE TABLE \"ProgramCategories\" (\"id\" integer,\"CategoryName\" varchar, \"ColorIndex\" Integer NOT NULL, "
    "PRIMARY KEY (id));");
// FrequencyCount stays here for the same reason; columns of later versions belong in a step, not
// in this text.
const QString LibrarySchema::T2 = QStringLiteral(
    "CREATE TABLE \"Programs\" (\"id\" integer,\"ProgramName\" varchar NOT NULL,\"ProgramDescription\" text NOT "
    "NULL,\"Dwell\" Integer,\"FrequencyCount\" Integer,\"CategoryID\" Integer NOT NULL, \"Frequencies\" text, "
    "\"isFavorite\" Boolean, PRIMARY KEY (id));");

QStringList LibrarySchema::Tables()
{
    return {"ProgramCategories", "Programs", "DBVersion", "News", "Firmware", "LocalizedPrograms",
            "LocalizedCategories"};
}

int LibrarySchema::UserVersion(SQLConnection& db)
{
    // A file in which the number was never set answers 0, which starts the chain at its first
    // step.
    return db.SQLSelect(QStringLiteral("pragma user_version")).toInt();
}

QStringList LibrarySchema::Indexes()
{
    // These names must match the ones CreateIndexes uses.
    return {"ProgramCategoriesDBIndex", "ProgramsDBIndex", "ProgramsProgramName", "ProgramsOriginalName"};
}

// The device list looks its programs up by index, then by name, then by the
// original name, again after every program a transfer writes: each lookup
// has its index, so a program the library does not hold costs no scans.
void LibrarySchema::CreateIndexes(SQLConnection& db)
{
    db.SQLExecute(QStringLiteral("Create index if not exists ProgramCategoriesDBIndex on ProgramCategories (DBIndex)"));
    db.SQLExecute(QStringLiteral("Create index if not exists ProgramsDBIndex on Programs (DBIndex)"));
    db.SQLExecute(QStringLiteral("Create index if not exists ProgramsProgramName on Programs (ProgramName)"));
    // OriginalName is added by the step from 8, so this statement needs a library at version 9 or
    // above.
    db.SQLExecute(QStringLiteral("Create index if not exists ProgramsOriginalName on Programs (OriginalName)"));
}

// Stops as soon as v reaches upTo: from 3 with an upTo of 5, the steps from 3 and from 4 run and 5
// is returned.
int LibrarySchema::Migrate(SQLConnection& db, int v, const std::function<void()>& mustLoadDatabase, int upTo)
{
    // The first statement that throws stops the rest, so each step sets user_version after its
    // table changes; the file then never claims a version whose changes failed.
    auto run = [&db](std::initializer_list<const char*> statements) {
        for (const char* sql : statements)
            db.SQLExecute(QString::fromUtf8(sql));
    };
    // Holds v by reference, so each check sees the version the step before it has just set.
    auto due = [&](int from) { return v == from && v < upTo; };

    if (due(0)) {
        LogWindow::Log(QStringLiteral("Creating database"), QStringLiteral("db"), QString(), QVLog::Debug);
        db.SQLExecute(T1);
        db.SQLExecute(T2);
        run({"Pragma user_version = 1"});
        v = 1;
    }
    if (due(1)) {
        run({"Alter table ProgramCategories Drop column ColorIndex", "Alter table Programs Drop column FrequencyCount",
             "Pragma user_version = 2"});
        v = 2;
    }
    if (due(2)) {
        run({"CREATE TABLE \"DBVersion\" (\"id\" integer,\"Description\" Text,\"Programs\" Text,\"QuickPack\" "
             "Text,\"isLive\" Boolean,\"isLiveForBeta\" Boolean, PRIMARY KEY (id));",
             "Pragma user_version = 3"});
        v = 3;
    }
    if (due(3)) {
        // Add Column fails on a column that already exists, so a step like this one can run only
        // once on a file.
        run({"Alter Table DBVersion Add Column Version Integer", "Pragma user_version = 4"});
        v = 4;
    }
    if (due(4)) {
        run({"Alter Table Programs Add Column DBIndex Integer", "Alter Table ProgramCategories Add Column DBIndex Integer",
             "Alter Table DBVersion Add Column DBIndex Integer", "Pragma user_version = 5"});
        v = 5;
    }
    if (due(5)) {
        run({"CREATE TABLE \"News\" (\"id\" integer,\"DBIndex\" integer,\"News\" VarChar,\"BeginDate\" "
             "DateTime,\"EndDate\" DateTime,\"Locale\" VarChar,\"Deleted\" Boolean, PRIMARY KEY (id));",
             "Pragma user_version = 6"});
        v = 6;
    }
    if (due(6)) {
        run({"CREATE TABLE \"Firmware\" (\"id\" integer, \"Description\" varchar, \"URL\" VarChar, \"Version\" "
             "VarChar, \"DBIndex\" Integer, PRIMARY KEY (id));",
             "Pragma user_version = 7"});
        v = 7;
    }
    if (due(7)) {
        run({"Alter Table Programs Add Column isDirty Boolean", "Alter Table ProgramCategories Add Column isDirty Boolean",
             "Alter Table News Add Column isDirty Boolean", "Alter Table DBVersion Add Column isDirty Boolean",
             "Alter Table Firmware Add Column isDirty Boolean", "Pragma user_version = 8"});
        v = 8;
    }
    if (due(8)) {
        run({"Alter Table Programs Add Column OriginalName VarChar", "Pragma user_version = 9"});
        v = 9;
    }
    if (due(9)) {
        run({"Alter Table Programs Add Column modulation num"});
        const QString live = db.SQLSelect(
            QStringLiteral("Select Version from DBVersion where isLive = True order by Version desc limit 1"));
        // Present names become original names only if the newest live version is 1. With live
        // versions 1 and 2 the query gives 2 and nothing is copied. Original names already set are
        // kept.
        if (live == QLatin1String("1"))
            run({"Update Programs set OriginalName = ProgramName where OriginalName is Null"});
        run({"Pragma user_version = 10"});
        // The file already says 10 when the callback runs. If it throws, that number stays unless
        // a surrounding transaction is rolled back, and a later call starting from 10 does not
        // call it again.
        if (mustLoadDatabase)
            mustLoadDatabase();
        v = 10;
    }
    // A file at 11 passes through here as well, so it gets the table if it lacks it; IF NOT EXISTS
    // makes that harmless otherwise. Either way v is 11 afterwards and the next step can follow in
    // the same call.
    if (due(10) || due(11)) {
        run({"CREATE TABLE IF NOT EXISTS \"LocalizedPrograms\" (\"id\" integer,\"DBIndex\" integer NOT "
             "NULL,\"ProgramID\" integer,\"Version\" integer,\"LocaleID\" VarChar,\"LocalizedProgramName\" "
             "VarChar,\"LocalizedDescription\" Text, PRIMARY KEY (id));",
             "Pragma user_version = 11"});
        v = 11;
    }
    if (due(11)) {
        run({"Alter Table Programs Add Column AccumulatedRuntimes num", "Pragma user_version = 12"});
        v = 12;
    }
    if (due(12)) {
        run({"CREATE TABLE IF NOT EXISTS \"LocalizedCategories\" (\"id\" integer,\"DBIndex\" integer NOT "
             "NULL,\"CategoryID\" integer,\"Version\" integer,\"LocaleID\" VarChar,\"LocalizedCategoryName\" "
             "VarChar,\"LocalizedCategoryDescription\" Text, PRIMARY KEY (id));",
             "Pragma user_version = 13"});
        // A transaction the caller held open ends here, so the steps before it can no longer be
        // rolled back.
        db.Commit();
        v = 13;
    }
    // Equals the version passed in when no step was due.
    return v;
}
