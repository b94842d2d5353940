#include "library/LibraryLoader.h"

#include "library/FrequencyCipher.h"
#include "library/LibraryNumbers.h"
#include "platform/RunShares.h"
#include "library/SQLConnection.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace {

// One row of the programs statement as read from the database: its program
// object, made by the thread that read the row, with every member but the
// two list positions (Frequencies holds the stored value until the list is
// deciphered), and what places the row in the statement's order.
struct ProgramRow {
    LibraryProgramPtr Node;
    // The CategoryID column's text; left empty when the column holds an
    // integer, whose text is its decimal form (made only where it is needed:
    // the engine's own conversion, row by row, cost more than the reading).
    QString CategoryIDText;
    bool CategoryIsInteger = false;
    bool ValuesOk = true;
    qint64 RowId = 0;
    QByteArray SortName, SortName2; // the localized name's and the name's bytes, when sorted by name
    // The caller's hook gave the row's values (Held). Before the hook is
    // asked: whether it may be (a row without a DBIndex was not written by
    // an update or insert that named one).
    bool Held = false;
    // A row known by its key alone, until the thread that asks the hook
    // for its values makes its program object.
    const LibraryLoader::RowKey* Key = nullptr;
};

// Positions of the first occurrence of each DBIndex in a version list. The
// service numbers its programs closely, so the positions are mostly kept in
// a table by index from the smallest one on, looked up without hashing;
// a list whose indexes lie far apart is kept in a hash.
class FirstPositions {
public:
    explicit FirstPositions(const std::vector<qint64>& list)
    {
        if (list.empty())
            return;
        const auto [low, high] = std::minmax_element(list.cbegin(), list.cend());
        // The span, as unsigned: it cannot overflow.
        const quint64 span = quint64(*high) - quint64(*low);
        if (span < 4 * quint64(list.size()) + 1024) {
            mLow = *low;
            mTable.assign(size_t(span) + 1, -1);
            for (size_t i = list.size(); i-- > 0;) // backwards: the first occurrence is written last
                mTable[size_t(quint64(list[i]) - quint64(mLow))] = qint32(i);
            return;
        }
        mHash.reserve(qsizetype(list.size()));
        for (size_t i = list.size(); i-- > 0;)
            mHash.insert(list[i], qint32(i));
    }
    // The position of `index`, or -1 when the list does not hold it.
    qint32 Of(qint64 index) const
    {
        if (!mTable.empty()) {
            const quint64 at = quint64(index) - quint64(mLow);
            return at < mTable.size() ? mTable[size_t(at)] : -1;
        }
        return mHash.value(index, -1);
    }

private:
    qint64 mLow = 0;
    std::vector<qint32> mTable;
    QHash<qint64, qint32> mHash;
};

std::vector<qint64> indexList(const QByteArray& text, const char* what)
{
    std::vector<qint64> list;
    if (!LibraryNumbers::ParseInt64List(text, list)) {
        throw LibraryException(LibraryLoader::kNotANumber,
                               QStringLiteral("The %1 list of the library version holds an item that is not a number")
                                   .arg(QLatin1String(what)));
    }
    return list;
}

// Rows are deciphered in chunks of this many, back to back in one pass.
constexpr size_t kDecipherChunk = 64;

// What a thread keeps from one chunk it deciphers to the next.
struct Decipherer {
    std::optional<FrequencyCipherSession> cipher; // keyed at the first list it deciphers
    QList<double> values;                         // each list's numbers, then copied at their size
    std::vector<QByteArray*> stored;              // a chunk's lists to decipher
};

// Deciphers and converts the frequency lists of a chunk of rows. With
// `held`, a row only scanned takes the values the caller holds (it has just
// written them) and is not deciphered; one it does not hold is left as it
// is, not Held.
void decipherChunk(std::span<ProgramRow> rows, const LibraryLoader::HeldRow& held, bool byName, Decipherer& d)
{
    d.stored.clear();
    QByteArray name; // a held row's name, needed only to sort by name
    for (ProgramRow& r : rows) {
        if (!r.Node) {
            r.Node = std::make_shared<LibraryProgramNode>();
            r.Node->DBindex = r.Key->DBIndex;
            r.Node->isFavorite = r.Key->isFavorite;
        }
        LibraryProgramNode& node = *r.Node;
        if (held) {
            r.Held = r.Held && held(node.DBindex, node, byName ? r.SortName2 : name);
            if (r.Held) {
                r.CategoryIsInteger = true;
                r.CategoryIDText.clear();
            }
        } else {
            d.stored.push_back(&node.Frequencies);
        }
    }
    if (!d.stored.empty()) {
        if (!d.cipher)
            d.cipher.emplace();
        d.cipher->DecryptInPlace(d.stored);
        for (QByteArray* bytes : d.stored) {
            const qsizetype nul = bytes->indexOf('\0');
            if (nul >= 0)
                bytes->truncate(nul);
            if (bytes->endsWith(','))
                bytes->chop(1);
        }
    }
    for (ProgramRow& r : rows) {
        if (held && !r.Held)
            continue;
        LibraryProgramNode& node = *r.Node;
        if (held && node.FrequencyValues)
            continue; // the caller read its numbers
        d.values.clear();
        r.ValuesOk = LibraryNumbers::ParseDoubleList(node.Frequencies, d.values);
        node.FrequencyValues = std::make_shared<QList<double>>(d.values.cbegin(), d.values.cend());
    }
}

// Deciphers and converts the frequency lists of the rows (see
// decipherChunk). ECB blocks do not depend on one another, so the rows are
// shared out among a few threads, each with its own keyed cipher.
void decipherRows(std::vector<ProgramRow>& rows, const LibraryLoader::HeldRow& held, bool byName,
                  unsigned maxWorkers)
{
    if (rows.empty())
        return;
    size_t totalBytes = 0;
    for (const ProgramRow& r : rows)
        totalBytes += r.Node ? size_t(r.Node->Frequencies.size()) : 0;
    if (held)
        totalBytes += rows.size() * 1024; // a held list is about as long, and only its numbers are read
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::clamp<size_t>(totalBytes / (256 * 1024), 1, std::min({hw, 8u, maxWorkers}));

    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            Decipherer d;
            for (;;) {
                const size_t first = next.fetch_add(kDecipherChunk);
                if (first >= rows.size() || failed)
                    break;
                decipherChunk(std::span(rows).subspan(first, std::min(kDecipherChunk, rows.size() - first)), held,
                              byName, d);
            }
        } catch (...) {
            if (!failed.exchange(true))
                failure = std::current_exception();
        }
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(workers - 1);
        for (size_t i = 1; i < workers; ++i)
            threads.emplace_back(work);
        work();
        for (std::thread& t : threads)
            t.join();
    }
    if (failure)
        std::rethrow_exception(failure);
}

const QString kProgramsStatement =
    QStringLiteral("select programs.ProgramName, programs.ProgramDescription, programs.id, programs.DBIndex, "
                   "programs.CategoryID, programs.Dwell, programs.Frequencies, programs.isFavorite, "
                   "programs.modulation, '' As LocalizedDescription, '' As LocalizedProgramName from programs");
// The positions of its columns.
enum ProgramColumn {
    cName, cDescription, cId, cDBIndex, cCategory, cDwell, cFrequencies, cFavorite, cModulation,
    cLocalizedDescription, cLocalizedName
};

// One row of the programs statement (a row set's or a command's current row).
template <typename Rows>
void readRow(const Rows& rows, bool byName, ProgramRow& r)
{
    r.Node = std::make_shared<LibraryProgramNode>();
    LibraryProgramNode& node = *r.Node;
    node.ProgramName = rows.ColumnAt(cName).StringValue();
    node.ProgramDescription = rows.ColumnAt(cDescription).StringValue();
    r.RowId = rows.ColumnAt(cId).Int64Value();
    node.DBindex = rows.ColumnAt(cDBIndex).Int64Value();
    const SQLValue category = rows.ColumnAt(cCategory);
    r.CategoryIsInteger = category.IsInteger();
    if (!r.CategoryIsInteger)
        r.CategoryIDText = category.StringValue();
    node.CategoryID = category.Int64Value();
    node.Dwell = rows.ColumnAt(cDwell).Int64Value();
    node.Frequencies = rows.ColumnAt(cFrequencies).BytesValue();
    node.isFavorite = rows.ColumnAt(cFavorite).BooleanValue();
    node.Modulation = rows.ColumnAt(cModulation).DoubleValue();
    node.LocalizedDescription = rows.ColumnAt(cLocalizedDescription).StringValue();
    node.LocalizedName = rows.ColumnAt(cLocalizedName).StringValue();
    if (byName) {
        r.SortName = rows.ColumnAt(cLocalizedName).BytesValue();
        r.SortName2 = rows.ColumnAt(cName).BytesValue();
    }
}

// The programs statement's rows with ids in [first, last] (all when
// `range` is false), in the order of their ids; the engine's sorter is not
// asked (it took longer than the reading itself), the caller sorts.
std::vector<ProgramRow> readRows(SQLConnection& db, bool byName, size_t expected,
                                 std::optional<std::pair<qint64, qint64>> range)
{
    auto rows = range ? db.SQLSelectAsRowSet(kProgramsStatement + QStringLiteral(" where id between ? and ? order by id"),
                                             {range->first, range->second})
                      : db.SQLSelectAsRowSet(kProgramsStatement + QStringLiteral(" order by id"));
    std::vector<ProgramRow> out;
    out.reserve(expected);
    for (; !rows->AfterLastRow(); rows->MoveToNextRow())
        readRow(*rows, byName, out.emplace_back());
    rows->Close();
    return out;
}

// Below this many programs a library is read by one thread.
constexpr size_t kRowsPerReader = 625;
constexpr unsigned kMaxWorkers = 8;
// A range takes about as long to read as to decipher (with the cipher's
// several-block path): half of the threads read, through a connection each,
// and the others decipher what has been read.
constexpr unsigned kMaxConnections = 4;
// The rows are read in ranges of about this many programs, taken one after
// the other, so that a thread that starts late or runs slowly on a busy
// machine holds the others up by one range at most.
constexpr size_t kRowsPerRange = 250;
constexpr size_t kMaxRangesPerWorker = 8;

// The parts of a read in ranges, one after the other.
template <typename T>
std::vector<T> joined(std::vector<std::vector<T>> parts)
{
    std::vector<T> all;
    size_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    all.reserve(total);
    for (auto& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(all));
    return all;
}

// The smallest and the largest id of the programs, none for an empty table.
std::optional<std::pair<qint64, qint64>> idBounds(SQLConnection& db)
{
    // One aggregate per query: the engine finds a lone min() or max() in the
    // index, but scans the whole table for the two together.
    auto bounds =
        db.SQLSelectAsRowSet(QStringLiteral("select (select min(id) from programs), (select max(id) from programs)"));
    if (bounds->AfterLastRow() || bounds->ColumnAt(0).IsNull())
        return std::nullopt;
    return std::make_pair(bounds->ColumnAt(0).Int64Value(), bounds->ColumnAt(1).Int64Value());
}

// Every program row, read and deciphered. A large library is read by a few
// threads at once: up to kMaxConnections of them read ranges of ids in turn,
// each through a connection of its own (OpenReader), while the others
// decipher the ranges read so far, and the readers join them once every
// range is read; the ranges are joined in id order. A failure of any thread
// is the load's failure.
std::vector<ProgramRow> readPrograms(SQLConnection& db, const LibraryLoader::Hooks& hooks, bool byName,
                                     size_t expected)
{
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers =
        hooks.OpenReader ? unsigned(std::clamp<size_t>(expected / kRowsPerReader, 1, std::min(hw, kMaxWorkers))) : 1;
    const std::optional<std::pair<qint64, qint64>> ids = workers > 1 ? idBounds(db) : std::nullopt;
    if (!ids || ids->second - ids->first < qint64(workers)) {
        std::vector<ProgramRow> rows = readRows(db, byName, expected + 16, std::nullopt);
        decipherRows(rows, {}, byName, 8);
        return rows;
    }

    // Ranges of equal width; the last may reach past the last id.
    const size_t ranges = std::clamp<size_t>(expected / kRowsPerRange, workers, workers * kMaxRangesPerWorker);
    const qint64 width = (ids->second - ids->first) / qint64(ranges) + 1;
    const unsigned connections = std::min(workers, kMaxConnections);
    std::vector<std::vector<ProgramRow>> parts(ranges);
    std::atomic<size_t> nextToRead{0};
    std::mutex lock;
    std::condition_variable changed;
    // Chunks read, not yet deciphered (range, first row): a range is handed
    // out in chunks, so that the last one read is deciphered by many threads.
    std::deque<std::pair<size_t, size_t>> readChunks;
    size_t readCount = 0; // ranges handed to the decipherers so far
    bool failed = false;
    RunShares(workers, [&](unsigned i) {
        try {
            std::unique_ptr<SQLConnection> own;
            if (i > 0 && i < connections)
                own = hooks.OpenReader();
            SQLConnection* connection = i == 0 ? &db : own.get();
            Decipherer d;
            for (;;) {
                if (connection) {
                    const size_t r = nextToRead++;
                    if (r < ranges) {
                        const qint64 first = ids->first + qint64(r) * width;
                        const qint64 last = r + 1 == ranges ? ids->second : first + width - 1;
                        std::vector<ProgramRow> part =
                            readRows(*connection, byName, expected / ranges + 16, std::make_pair(first, last));
                        {
                            const std::lock_guard<std::mutex> hold(lock);
                            if (failed)
                                return;
                            for (size_t first = 0; first < part.size(); first += kDecipherChunk)
                                readChunks.emplace_back(r, first);
                            parts[r] = std::move(part);
                            ++readCount;
                        }
                        changed.notify_all();
                        continue;
                    }
                    connection = nullptr; // every range is taken: decipher from now on
                }
                std::pair<size_t, size_t> chunk;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return failed || !readChunks.empty() || readCount == ranges; });
                    if (failed || readChunks.empty())
                        return;
                    chunk = readChunks.front();
                    readChunks.pop_front();
                }
                std::vector<ProgramRow>& part = parts[chunk.first];
                decipherChunk(std::span(part).subspan(chunk.second, std::min(kDecipherChunk, part.size() - chunk.second)),
                              {}, byName, d);
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                failed = true;
            }
            changed.notify_all();
            throw;
        }
    });
    return joined(std::move(parts));
}

// Every program row when the caller holds most of them (Hooks::Held): of
// each row only its id, DBIndex and favourite mark are read; a held row takes
// the caller's values, and the few it does not hold are read whole, one by
// one. When it holds fewer, the library is read whole after all.
std::vector<ProgramRow> readHeldPrograms(SQLConnection& db, const LibraryLoader::Hooks& hooks, bool byName,
                                         size_t expected)
{
    std::vector<LibraryLoader::RowKey> scanned;
    if (!hooks.Rows)
        scanned = LibraryLoader::ScanRows(db);
    const std::vector<LibraryLoader::RowKey>& keys = hooks.Rows ? *hooks.Rows : scanned;
    std::vector<ProgramRow> rows;
    rows.reserve(keys.size());
    for (const LibraryLoader::RowKey& key : keys) {
        ProgramRow& r = rows.emplace_back();
        r.RowId = key.Id;
        r.Held = key.HasDBIndex;
        r.Key = &key;
    }
    decipherRows(rows, hooks.Held, byName, kMaxWorkers);
    std::vector<size_t> others;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].Held)
            others.push_back(i);
    if (others.empty())
        return rows;
    if (others.size() > std::max(kRowsPerReader, rows.size() / 8)) {
        LibraryLoader::Hooks whole = hooks;
        whole.Held = {};
        return readPrograms(db, whole, byName, expected);
    }
    std::vector<ProgramRow> read;
    read.reserve(others.size());
    {
        SQLCommand one(db, kProgramsStatement + QStringLiteral(" where id = :id"));
        const int id = one.ParameterIndex(":id");
        for (const size_t i : others) {
            one.BindInt64(id, rows[i].RowId);
            if (one.Query())
                readRow(one, byName, read.emplace_back());
        }
    }
    decipherRows(read, {}, byName, kMaxWorkers);
    // Back in their places; a row gone since the scan goes from the list.
    size_t k = 0;
    for (const size_t i : others) {
        if (k < read.size() && read[k].RowId == rows[i].RowId)
            rows[i] = std::move(read[k++]);
        else
            rows[i].Node.reset();
    }
    std::erase_if(rows, [](const ProgramRow& r) { return !r.Node; });
    return rows;
}

} // namespace

namespace {

// The keys of the rows with ids in [first, last] (all when `range` is none).
std::vector<LibraryLoader::RowKey> scanKeys(SQLConnection& db, std::optional<std::pair<qint64, qint64>> range,
                                            const std::atomic<bool>* stop)
{
    static const QString scan = QStringLiteral("select id, DBIndex, isFavorite from programs");
    std::vector<LibraryLoader::RowKey> keys;
    auto rows = range ? db.SQLSelectAsRowSet(scan + QStringLiteral(" where id between ? and ? order by id"),
                                             {range->first, range->second})
                      : db.SQLSelectAsRowSet(scan + QStringLiteral(" order by id"));
    for (; !rows->AfterLastRow(); rows->MoveToNextRow()) {
        if (stop && *stop)
            throw RuntimeException(QStringLiteral("The reading of the rows was stopped"), -1);
        const SQLValue index = rows->ColumnAt(1);
        keys.push_back({rows->ColumnAt(0).Int64Value(), index.Int64Value(), !index.IsNull(),
                        rows->ColumnAt(2).BooleanValue()});
    }
    rows->Close();
    return keys;
}

// Tables with ids spanning fewer than this many are scanned by one thread.
constexpr qint64 kScannedPerThread = 8192;
constexpr unsigned kMaxScanners = 4;

} // namespace

std::vector<LibraryLoader::RowKey> LibraryLoader::ScanRows(
    SQLConnection& db, const std::function<std::unique_ptr<SQLConnection>()>& openMore, const std::atomic<bool>* stop)
{
    const std::optional<std::pair<qint64, qint64>> ids = openMore ? idBounds(db) : std::nullopt;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const qint64 span = ids ? qint64(quint64(ids->second) - quint64(ids->first)) : 0;
    const unsigned threads =
        span > 0 ? unsigned(std::clamp<qint64>(span / kScannedPerThread, 1, std::min(hw, kMaxScanners))) : 1;
    if (threads <= 1)
        return scanKeys(db, std::nullopt, stop);
    // Ranges of equal width; the last reaches to the last id.
    const qint64 width = span / qint64(threads) + 1;
    std::vector<std::vector<RowKey>> parts(threads);
    RunShares(threads, [&](unsigned i) {
        const qint64 first = ids->first + qint64(i) * width;
        const qint64 last = i + 1 == threads ? ids->second : first + width - 1;
        if (i == 0) {
            parts[i] = scanKeys(db, std::make_pair(first, last), stop);
            return;
        }
        const std::unique_ptr<SQLConnection> own = openMore();
        parts[i] = scanKeys(*own, std::make_pair(first, last), stop);
    });
    return joined(std::move(parts));
}

std::shared_ptr<LibraryTree> LibraryLoader::Load(SQLConnection& db, const Hooks& hooks)
{
    auto sortLibrary = [&hooks] { return hooks.SortLibrary && hooks.SortLibrary(); };

    // The live (or beta) library version with the highest number.
    std::vector<qint64> programList, quickPackList;
    {
        auto rows = db.SQLSelectAsRowSet(QStringLiteral(
            "Select * from DBVersion where (IsLive = True or isLiveForBeta = True) order by version desc limit 1"));
        if (!rows->AfterLastRow()) {
            const QString description = rows->Column("Description").StringValue();
            programList = indexList(rows->Column("Programs").BytesValue(), "program");
            quickPackList = indexList(rows->Column("QuickPack").BytesValue(), "quick-pack");
            const QString version = rows->Column("Version").StringValue();
            if (hooks.VersionFound)
                hooks.VersionFound(version, description);
        }
        rows->Close();
    }
    const FirstPositions catSort(programList);
    const FirstPositions qpSort(quickPackList);

    auto tree = std::make_shared<LibraryTree>();
    {
        const QString order = sortLibrary() ? QStringLiteral("LocalizedCategoryName, CategoryName")
                                            : QStringLiteral("ProgramCategories.id");
        auto rows = db.SQLSelectAsRowSet(
            QStringLiteral("Select ProgramCategories.CategoryName, ProgramCategories.DBIndex, '' As "
                           "LocalizedCategoryName, '' As LocalizedCategoryDescription from ProgramCategories order by ") +
            order);
        const int cName = rows->ColumnIndex("CategoryName");
        const int cIndex = rows->ColumnIndex("DBIndex");
        const int cLocalized = rows->ColumnIndex("LocalizedCategoryName");
        for (; !rows->AfterLastRow(); rows->MoveToNextRow()) {
            LibraryCategoryNode node;
            node.Name = rows->ColumnAt(cIndex).StringValue();
            node.CategoryName = rows->ColumnAt(cName).StringValue();
            node.LocalizedName = rows->ColumnAt(cLocalized).StringValue();
            tree->SetCategory(std::move(node));
        }
        tree->HasQuickPack = true;
        rows->Close();
    }

    const bool byName = sortLibrary();
    std::vector<ProgramRow> programRows = hooks.Held ? readHeldPrograms(db, hooks, byName, programList.size())
                                                     : readPrograms(db, hooks, byName, programList.size());
    // In the order "order by CategoryID, " + (by name: "LocalizedProgramName,
    // ProgramName", else "programs.id") gives; the rows were read by id. The
    // rows stay where they are; their places are sorted.
    struct Place {
        qint64 CategoryID;
        qint64 RowId;
        quint32 Row;
    };
    std::vector<Place> order;
    order.reserve(programRows.size());
    for (size_t i = 0; i < programRows.size(); ++i)
        order.push_back({programRows[i].Node->CategoryID, programRows[i].RowId, quint32(i)});
    std::stable_sort(order.begin(), order.end(), [byName, &programRows](const Place& a, const Place& b) {
        if (a.CategoryID != b.CategoryID)
            return a.CategoryID < b.CategoryID;
        if (byName) {
            const ProgramRow& ra = programRows[a.Row];
            const ProgramRow& rb = programRows[b.Row];
            if (const int c = ra.SortName.compare(rb.SortName); c != 0)
                return c < 0;
            return ra.SortName2.compare(rb.SortName2) < 0;
        }
        return a.RowId < b.RowId;
    });

    const Place* last = nullptr; // the rows of one category come together
    LibraryCategoryNode* category = nullptr;
    const auto sameCategory = [&programRows](const Place& a, const Place& b) {
        const ProgramRow& ra = programRows[a.Row];
        const ProgramRow& rb = programRows[b.Row];
        if (ra.CategoryIsInteger != rb.CategoryIsInteger)
            return false;
        return ra.CategoryIsInteger ? a.CategoryID == b.CategoryID : ra.CategoryIDText == rb.CategoryIDText;
    };
    const auto categoryText = [](const ProgramRow& r) {
        return r.CategoryIsInteger ? QString::number(r.Node->CategoryID) : r.CategoryIDText;
    };
    for (const Place& place : order) {
        ProgramRow& r = programRows[place.Row];
        const LibraryProgramPtr& node = r.Node;
        if (!r.ValuesOk) {
            throw LibraryException(kNotANumber,
                                   QStringLiteral("The frequency list of program %1 holds an item that is not a number")
                                       .arg(node->DBindex));
        }
        if (!last || !sameCategory(*last, place)) {
            category = tree->Category(categoryText(r));
            last = &place;
        }
        if (!category) {
            throw LibraryException(kNoSuchCategory, QStringLiteral("Program %1 names the category %2, which does not exist")
                                                        .arg(node->DBindex)
                                                        .arg(categoryText(r)));
        }
        category->HasPrograms = true;
        if (node->ProgramDescription == QLatin1String("1"))
            continue;
        const qint32 inList = catSort.Of(node->DBindex);
        const qint32 inPack = qpSort.Of(node->DBindex);
        if (inList < 0 && inPack < 0)
            continue; // in neither list: not in the tree
        // The row's reference goes to the tree with its last use: the rows
        // are let go faster when they hold no object any more.
        if (inList >= 0)
            node->CatSort = inList;
        if (inPack >= 0) {
            node->QPSort = inPack;
            tree->QuickPack.push_back(node);
        }
        if (inList >= 0)
            category->Programs.push_back(std::move(r.Node));
    }
    if (hooks.Leftover)
        *hooks.Leftover = std::make_shared<std::vector<ProgramRow>>(std::move(programRows));
    return tree;
}
