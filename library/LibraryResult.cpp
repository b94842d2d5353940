/*
 * Turns caught exceptions into error values and supplies the transaction steps that InTransaction
 * puts around a write.
 */
#include "library/LibraryResult.h"

#include "core/ExtensionModule.h"
#include "core/LogWindow.h"
#include "library/SQLConnection.h"

ResultError FailureOf(const std::exception& e)
{
    if (const auto* runtime = dynamic_cast<const RuntimeException*>(&e))
        return {runtime->errorNumber(), runtime->message(), runtime->className()};
    return {0, QString::fromUtf8(e.what()), ExtensionModule::Type(e)};
}

namespace LibraryTransaction {

void begin(SQLConnection& db)
{
    db.setAutoCommit(false);
}

void commit(SQLConnection& db)
{
    // If this throws, auto-commit is still off; InTransaction then calls rollBack, which turns it
    // on again.
    db.Commit();
    db.setAutoCommit(true);
}

void rollBack(SQLConnection& db)
{
    // Without a connection there is nothing left to roll back, and the first error stays the one
    // reported.
    if (!db.isConnected())
        return;
    try {
        db.Rollback();
        db.setAutoCommit(true); // nothing is open any more: commits nothing
    } catch (const std::exception& e) {
        LogWindow::Log(QStringLiteral("Rollback failed: ") + QString::fromUtf8(e.what()), QStringLiteral("Database"),
                       QStringLiteral("LibraryTransaction"), QVLog::Failure);
    }
}

} // namespace LibraryTransaction
