/*
 * Keeps the library's version bookkeeping: reads the newest flagged version and the newest
 * translation versions, records a newly announced version, and stores delivered translations.
 * Reads run inside Attempt and writes inside InTransaction, so a thrown std::exception reaches the
 * caller as the Result's error. The writes begin and commit a transaction of their own, so they
 * should not be called while another one is open on the connection.
 */
#include "library/LibraryVersions.h"

#include "library/ContentJson.h"
#include "library/LibraryResult.h"
#include "library/SQLConnection.h"

namespace {

// A single number of a query; NULL (no row) reads as 0, a text as its
// leading number.
qint64 number(SQLConnection& db, const QString& sql)
{
    // An aggregate such as max returns one row holding NULL even for an empty table, so the 0 then
    // comes from the column's conversion. The row test covers a query without any row.
    auto rows = db.SQLSelectAsRowSet(sql);
    return rows->AfterLastRow() ? 0 : rows->ColumnAt(0).Int64Value();
}

} // namespace

namespace LibraryVersions {

Result<qint64> LocalVersion(SQLConnection& db)
{
    return Attempt([&db] {
        // Record clears the flags of all earlier rows, so once it has run only the row it added
        // can count. If that row carries neither flag, the answer is 0.
        return number(db, QStringLiteral("Select max(Version) from DBVersion where IsLive is true or isLiveForBeta is true"));
    });
}

Result<TranslationVersions> Translations(SQLConnection& db)
{
    // The two numbers may differ, because StoreTranslations writes one kind per call. If either
    // query throws, neither number is returned.
    return Attempt([&db] {
        TranslationVersions v;
        v.programs = number(db, QStringLiteral("Select max(Version) from LocalizedPrograms"));
        v.categories = number(db, QStringLiteral("Select max(Version) from LocalizedCategories"));
        return v;
    });
}

Result<void> Record(SQLConnection& db, const LibraryVersionRecord& record)
{
    return InTransaction(db, [&](SQLConnection& c) {
        // Must come before the insert, or it would clear the new row's flags too. A failed insert
        // rolls this back, so the earlier flags return.
        c.SQLExecute(QStringLiteral("Update DBVersion set isLive = False, IsLiveForBeta = False"));
        SQLCommand insert(c, QStringLiteral("Insert into DBVersion (Description, Programs, QuickPack,  isLive, "
                                            "isLiveForBeta, Version, DBIndex) values (:desc, :progs, :qp,  :isLive, "
                                            ":isLiveForBeta, :Version, :DBIndex)"));
        insert.SetParameters({{QStringLiteral("desc"), record.description},
                              {QStringLiteral("progs"), record.programs},
                              {QStringLiteral("qp"), record.quickPack},
                              {QStringLiteral("isLive"), record.isLive},
                              {QStringLiteral("isLiveForBeta"), record.isLiveForBeta},
                              {QStringLiteral("Version"), record.version},
                              {QStringLiteral("DBIndex"), record.dbIndex}});
        insert.Execute();
    });
}

Result<int> StoreTranslations(SQLConnection& db, bool programs, qint64 version, const QJsonValue& data)
{
    using namespace ContentJson;
    // Checked before the transaction begins, so data that is not accepted as a list touches no
    // row.
    Result<QJsonArray> items = Attempt([&data] { return listOf(data, QStringLiteral("data")); });
    if (!items)
        return items.error();
    if (items->isEmpty())
        return 0;
    const QString subject = programs ? QStringLiteral("Programs") : QStringLiteral("Categories");
    return InTransaction(db, [&](SQLConnection& c) {
        // Only strictly older rows go: a delivery of version 5 removes 3 and 4 but keeps rows
        // already at 5, and the new rows are added beside them. The table name cannot be a bound
        // parameter, so it is put into the text from one of two constants.
        SQLCommand remove(c, QStringLiteral("Delete from Localized%1 where version < :version").arg(subject));
        // Both statements use the same parameter names, with :prgid standing for the program or
        // the category, so one parameter list in the loop serves either table.
        SQLCommand insert(
            c, programs ? QStringLiteral("Insert into LocalizedPrograms (DBIndex, ProgramID, Version, LocaleID, "
                                         "LocalizedProgramName, LocalizedDescription) values (:dbid, :prgid, :version, "
                                         ":loc, :name, :desc)")
                        : QStringLiteral("Insert into LocalizedCategories (DBIndex, CategoryID, Version, LocaleID, "
                                         "LocalizedCategoryName, LocalizedCategoryDescription) values (:dbid, :prgid, "
                                         ":version, :loc, :name, :desc)"));
        remove.SetParameters({{QStringLiteral("version"), version}});
        remove.Execute();
        const QString idKey = programs ? QStringLiteral("ProgramID") : QStringLiteral("CategoryID");
        const QString nameKey = programs ? QStringLiteral("LocalizedProgramName") : QStringLiteral("LocalizedCategoryName");
        // These are the keys of the delivered objects; they end in "Des", unlike the table
        // columns, and must not be aligned with them.
        const QString descKey = programs ? QStringLiteral("LocalizedProgramDes") : QStringLiteral("LocalizedCategoryDes");
        for (qsizetype i = 0; i < items->size(); ++i) {
            const QJsonObject item = itemAt(*items, i);
            // If reading any item throws, the whole delivery is undone, including the rows
            // inserted before it and the older ones deleted above.
            insert.SetParameters({{QStringLiteral("dbid"), requiredNumber(item, QStringLiteral("id"))},
                                  {QStringLiteral("prgid"), requiredNumber(item, idKey)},
                                  {QStringLiteral("version"), version},
                                  {QStringLiteral("loc"), requiredText(item, QStringLiteral("Locale"))},
                                  {QStringLiteral("name"), requiredText(item, nameKey)},
                                  {QStringLiteral("desc"), requiredText(item, descKey)}});
            insert.Execute();
        }
        return int(items->size());
    });
}

} // namespace LibraryVersions
