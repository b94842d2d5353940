// The window's own writes to the library, kept off the lock that an import's
// writer, a copy of the log into the file or the opening's check holds:
// queued while one may hold it, run in order on the window's thread once
// none may.
#include "library/LibraryDatabase.h"

#include "core/LogWindow.h"
#include "library/Favourites.h"

#include <algorithm>

void LibraryDatabase::WhenWritable(std::function<void()> store, const QObject* context, std::function<void()> then)
{
    mQueuedWrites.push_back({std::move(store), QPointer<const QObject>(context), context != nullptr, std::move(then)});
    runQueuedWrites();
}

// Runs the queue from its front while no other connection may hold the
// write lock; a store asked for by one that runs joins the queue's end. At
// the closing every store runs (the workers are done), without its `then`:
// what asked for it is going too.
void LibraryDatabase::runQueuedWrites(Closing closing)
{
    if (mRunningWrites)
        return;
    mRunningWrites = true;
    const bool closes = closing == Closing::Yes;
    while (!mQueuedWrites.empty() && (closes || !writerMayHoldLock())) {
        // A readied writer begins no transaction while the store runs.
        const std::shared_ptr<ReadyWriter> ready = closes ? nullptr : mReadyWriter;
        if (ready && !claimWindowWrite(*ready))
            break;
        QueuedWrite write = std::move(mQueuedWrites.front());
        mQueuedWrites.pop_front();
        struct Claimed {
            ReadyWriter* ready;
            ~Claimed()
            {
                if (ready)
                    endWindowWrite(*ready);
            }
        } claimed{ready.get()};
        // One write that fails outside its own handling takes no other with it.
        try {
            if (write.store)
                write.store();
            if (!closes && write.then && (!write.hasContext || write.context))
                write.then();
        } catch (const std::exception& e) {
            if (closes)
                LogWindow::Log(QString::fromUtf8(e.what()), QStringLiteral("db"),
                               QStringLiteral("LibraryDatabase.WhenWritable"), QVLog::Failure);
            else
                report(e, QStringLiteral("LibraryDatabase.WhenWritable"));
        }
    }
    mRunningWrites = false;
}

void LibraryDatabase::SetFavourite(qint64 dbIndex, bool favourite, Stored stored, const QObject* context, Stored then)
{
    const quint64 number = ++mMarksAsked;
    mQueuedMarks.insert(dbIndex, {favourite, number});
    auto result = std::make_shared<Result<void>>(Result<void>());
    WhenWritable(
        [this, dbIndex, favourite, number, result, stored = std::move(stored)] {
            *result = Favourites(mSqldb).Set(dbIndex, favourite);
            const auto it = mQueuedMarks.constFind(dbIndex);
            if (it != mQueuedMarks.cend() && it->second == number)
                mQueuedMarks.erase(it);
            if (stored)
                stored(*result);
        },
        context, then ? std::function<void()>([result, then = std::move(then)] { then(*result); }) : nullptr);
}

Result<QList<qint64>> LibraryDatabase::FavouriteIndices() const
{
    Result<QList<qint64>> indices = Favourites(mSqldb).Indices();
    if (!indices || mQueuedMarks.isEmpty())
        return indices;
    QList<qint64> marked = std::move(indices).value();
    for (auto it = mQueuedMarks.cbegin(); it != mQueuedMarks.cend(); ++it) {
        const bool held = std::binary_search(marked.cbegin(), marked.cend(), it.key());
        if (it->first && !held)
            marked.insert(std::lower_bound(marked.begin(), marked.end(), it.key()), it.key());
        else if (!it->first && held)
            marked.removeOne(it.key());
    }
    return marked;
}
