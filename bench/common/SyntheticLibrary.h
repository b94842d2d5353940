#pragma once
// A synthetic program library written the way the program stores one: the
// current schema, every page enciphered under the given key text (when the
// page codec is built), the frequency column enciphered with Twofish, and a
// live library version that lists every program and a quick pack. An empty
// key text writes the same library without the page codec.
#include "library/FrequencyCipher.h"
#include "library/InternalSQLiteLibrary.h"
#include "library/LibrarySchema.h"
#include "library/SQLConnection.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>

namespace bench {

struct SyntheticLibrary {
    int categories = 60;
    int programs = 5000;
    int frequencies = 20;
    int packEvery = 167; // every n-th program is in the quick pack
};

inline void writeLibrary(const QString& path, const QByteArray& keyText, const SyntheticLibrary& spec)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    SQLConnection db;
    db.Connect(path);
    if (!keyText.isEmpty() && InternalSQLiteLibrary::HasCodec() && db.SQLiteSetKey(keyText) != 0)
        throw std::runtime_error("key refused");
    db.setAutoCommit(false);
    LibrarySchema::Migrate(db, 0, nullptr);
    for (int c = 1; c <= spec.categories; ++c)
        db.SQLExecute("INSERT INTO ProgramCategories (CategoryName, DBIndex) VALUES (?, ?)",
                      {QString("Category %1").arg(c), c});
    FrequencyCipherSession cipher;
    QStringList all, pack;
    for (int p = 1; p <= spec.programs; ++p) {
        QByteArray list;
        for (int f = 0; f < spec.frequencies; ++f)
            list += QByteArray::number(100 + (p * 31 + f * 17) % 9000) + ".5,";
        db.SQLExecute("INSERT INTO Programs (ProgramName, ProgramDescription, Dwell, CategoryID, Frequencies, "
                      "isFavorite, DBIndex, modulation) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      {QString("Program %1").arg(p), QString("Synthetic program %1|second line").arg(p), 12,
                       1 + p % spec.categories, cipher.Encrypt(list), p % 7 == 0, p, 0.5});
        all.prepend(QString::number(p));
        if (p % spec.packEvery == 0)
            pack << QString::number(p);
    }
    db.SQLExecute("INSERT INTO DBVersion (Description, Programs, QuickPack, isLive, isLiveForBeta, Version, DBIndex) "
                  "VALUES ('synthetic', ?, ?, 1, 1, 1, 1)",
                  {all.join(','), pack.join(',')});
    db.Commit();
    db.setAutoCommit(true);
}

} // namespace bench
