#pragma once
// The library's versions as the web-service sync keeps them: the newest
// live or beta version held, the versions of the translated texts, a newer
// version recorded, and a delivery of translated texts stored. Each write is
// one transaction; a failure comes back as the Result's error with nothing
// changed.
#include "core/Result.h"

#include <QJsonValue>
#include <QString>

class SQLConnection;

// One row of the DBVersion table as the service announces it.
struct LibraryVersionRecord {
    QString description;
    QString programs;  // service indexes joined by ","
    QString quickPack; // the same
    bool isLive = false;
    bool isLiveForBeta = false;
    qint64 version = 0;
    qint64 dbIndex = 0;
};

struct TranslationVersions {
    qint64 programs = 0;
    qint64 categories = 0;
};

namespace LibraryVersions {

// The largest Version of the rows flagged live or beta; 0 when none.
Result<qint64> LocalVersion(SQLConnection& db);
// The largest Version of the program and of the category translations.
Result<TranslationVersions> Translations(SQLConnection& db);
// Unflags every version row and adds the new one.
Result<void> Record(SQLConnection& db, const LibraryVersionRecord& record);
// Replaces the translations older than `version` by the delivered items
// (a list of objects). Returns the number of rows stored; an empty list
// stores nothing and removes nothing.
Result<int> StoreTranslations(SQLConnection& db, bool programs, qint64 version, const QJsonValue& items);

} // namespace LibraryVersions
