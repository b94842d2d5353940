#pragma once
// The library's tables and the chain of steps that brings a library file from
// version 0 (no tables) to the current version, one step per version.
#include <QString>
#include <QStringList>

#include <functional>

class SQLConnection;

class LibrarySchema {
public:
    static constexpr int CurrentVersion = 13;

    // The statements of the version-1 tables.
    static const QString T1;
    static const QString T2;

    // The seven tables at the current version.
    static QStringList Tables();

    // Runs the steps from version `from` on, in order, while the version is
    // below `upTo`; returns the version reached. A version at or above
    // `upTo` (or above the current one) runs nothing. The step from 12 ends
    // with a Commit on the connection. `mustLoadDatabase` is called by the
    // step from 9. Throws SQLException from the first statement that fails.
    static int Migrate(SQLConnection& db, int from, const std::function<void()>& mustLoadDatabase,
                       int upTo = CurrentVersion);

    // The version stored in the file ("pragma user_version").
    static int UserVersion(SQLConnection& db);

    // The indexes on the service index (DBIndex) of programs and categories,
    // by which every import, device match and favourite finds its row; made
    // when missing, for a library at version 5 or above.
    static QStringList Indexes();
    static void CreateIndexes(SQLConnection& db);
};
