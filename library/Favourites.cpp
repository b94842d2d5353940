/*
 * Reads and sets the isFavorite mark in the table Programs over a connection it borrows and does
 * not own. Both methods first make sure the connection exists and is open, then turn a
 * std::exception from the statement into an error result.
 */
#include "library/Favourites.h"

#include "library/LibraryResult.h"
#include "library/SQLConnection.h"

namespace {

// Reports the exception's name as part of the error without throwing it.
ResultError notOpen()
{
    return {-1, QStringLiteral("The library is not open"), QStringLiteral("NilObjectException")};
}

} // namespace

Result<QList<qint64>> Favourites::Indices() const
{
    if (!mDb || !mDb->isConnected())
        return notOpen();
    try {
        QList<qint64> indices;
        const auto rows =
            mDb->SQLSelectAsRowSet(QStringLiteral("Select DBIndex from Programs Where isFavorite is True order by DBIndex"));
        // With no marked program the loop does not run, and the empty list is a success, not an
        // error.
        for (; !rows->AfterLastRow(); rows->MoveToNextRow())
            indices << rows->ColumnAt(0).Int64Value();
        return indices;
    } catch (const std::exception& error) {
        return FailureOf(error);
    }
}

Result<void> Favourites::Set(qint64 dbIndex, bool favourite)
{
    if (!mDb || !mDb->isConnected())
        return notOpen();
    try {
        mDb->SQLExecute(QStringLiteral("Update Programs Set isFavorite = :fav where DBIndex = :dbindex"),
                        {SQLArg(":fav", favourite), SQLArg(":dbindex", dbIndex)});
        // The number of changed rows is not looked at, so an index without a row is not reported
        // here.
        return {};
    } catch (const std::exception& error) {
        return FailureOf(error);
    }
}
