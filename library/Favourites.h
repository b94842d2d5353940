#pragma once
// The programs the user marked with a star, as the library keeps them: the
// list the closing hands to the service and the mark a star click stores.
// Plain inputs and outputs; a library that cannot be read or written comes
// back as the result's error, never as an exception. Usable on any thread
// that owns the connection for the time of the call.
#include "core/Result.h"

#include <QList>

class SQLConnection;

class Favourites {
public:
    // db may be null (no library open): every call then fails.
    explicit Favourites(SQLConnection* db) : mDb(db) {}

    // The library indices of the marked programs, ascending.
    Result<QList<qint64>> Indices() const;
    // Marks (or unmarks) the program with that library index.
    Result<void> Set(qint64 dbIndex, bool favourite);

private:
    SQLConnection* mDb;
};
