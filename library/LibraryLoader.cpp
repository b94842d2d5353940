#include "library/LibraryLoader.h"

#include "library/FrequencyCipher.h"
#include "library/LibraryNumbers.h"
#include "platform/RunShares.h"
#include "library/SQLConnection.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <thread>

namespace {

// One row of the programs statement as read from the database.
struct ProgramRow {
    QString ProgramName;
    QString ProgramDescription;
    QString CategoryIDText;
    qint64 CategoryID = 0;
    qint64 DBIndex = 0;
    qint64 Dwell = 0;
    bool isFavorite = false;
    double Modulation = 0;
    QString LocalizedName;
    QString LocalizedDescription;
    QByteArray Stored; // the enciphered frequency list, later the deciphered one
    std::shared_ptr<QList<double>> Values;
    bool ValuesOk = true;
    qint64 RowId = 0;
    QByteArray SortName, SortName2; // the localized name's and the name's bytes, when sorted by name
};

// Positions of the first occurrence of each DBIndex in a version list.
QHash<qint64, qint32> firstPositions(const std::vector<qint64>& list)
{
    QHash<qint64, qint32> positions;
    positions.reserve(qsizetype(list.size()));
    for (size_t i = list.size(); i-- > 0;) // backwards: the first occurrence is inserted last
        positions.insert(list[i], qint32(i));
    return positions;
}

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

// Deciphers and converts the frequency lists of the rows. ECB blocks do not
// depend on one another, so the rows are shared out among a few threads,
// each with its own keyed cipher. A list the caller knows already (the one
// it has just stored) is taken as it is, not deciphered.
void decipherRows(std::vector<ProgramRow>& rows, const LibraryLoader::KnownList& known, unsigned maxWorkers)
{
    if (rows.empty())
        return;
    size_t totalBytes = 0;
    for (const ProgramRow& r : rows)
        totalBytes += size_t(r.Stored.size());
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::clamp<size_t>(totalBytes / (256 * 1024), 1, std::min({hw, 8u, maxWorkers}));

    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            std::optional<FrequencyCipherSession> cipher; // keyed at the first list it deciphers
            constexpr size_t kChunk = 64;
            for (;;) {
                const size_t first = next.fetch_add(kChunk);
                if (first >= rows.size() || failed)
                    break;
                const size_t last = std::min(rows.size(), first + kChunk);
                for (size_t i = first; i < last; ++i) {
                    ProgramRow& r = rows[i];
                    QByteArray& bytes = r.Stored;
                    if (const QByteArray* plain = known ? known(r.DBIndex, bytes) : nullptr) {
                        bytes = *plain; // shared, not copied
                    } else {
                        if (!cipher)
                            cipher.emplace();
                        cipher->DecryptInPlace(bytes);
                        const qsizetype nul = bytes.indexOf('\0');
                        if (nul >= 0)
                            bytes.truncate(nul);
                        if (bytes.endsWith(','))
                            bytes.chop(1);
                    }
                    r.Values = std::make_shared<QList<double>>();
                    r.Values->reserve(bytes.count(',') + 1);
                    r.ValuesOk = LibraryNumbers::ParseDoubleList(bytes, *r.Values);
                }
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

// The programs statement's rows with ids in [first, last] (all when
// `range` is false), in the order of their ids; the engine's sorter is not
// asked (it took longer than the reading itself), the caller sorts.
std::vector<ProgramRow> readRows(SQLConnection& db, bool byName, size_t expected,
                                 std::optional<std::pair<qint64, qint64>> range)
{
    const QString statement =
        QStringLiteral("select programs.ProgramName, programs.ProgramDescription, programs.id, programs.DBIndex, "
                       "programs.CategoryID, programs.Dwell, programs.Frequencies, programs.isFavorite, "
                       "programs.modulation, '' As LocalizedDescription, '' As LocalizedProgramName from programs");
    auto rows = range ? db.SQLSelectAsRowSet(statement + QStringLiteral(" where id between ? and ? order by id"),
                                             {range->first, range->second})
                      : db.SQLSelectAsRowSet(statement + QStringLiteral(" order by id"));
    std::vector<ProgramRow> out;
    out.reserve(expected);
    const int cName = rows->ColumnIndex("ProgramName");
    const int cDescription = rows->ColumnIndex("ProgramDescription");
    const int cId = rows->ColumnIndex("id");
    const int cDBIndex = rows->ColumnIndex("DBIndex");
    const int cCategory = rows->ColumnIndex("CategoryID");
    const int cDwell = rows->ColumnIndex("Dwell");
    const int cFrequencies = rows->ColumnIndex("Frequencies");
    const int cFavorite = rows->ColumnIndex("isFavorite");
    const int cModulation = rows->ColumnIndex("modulation");
    const int cLocalizedDescription = rows->ColumnIndex("LocalizedDescription");
    const int cLocalizedName = rows->ColumnIndex("LocalizedProgramName");
    for (; !rows->AfterLastRow(); rows->MoveToNextRow()) {
        ProgramRow r;
        r.ProgramName = rows->ColumnAt(cName).StringValue();
        r.ProgramDescription = rows->ColumnAt(cDescription).StringValue();
        r.RowId = rows->ColumnAt(cId).Int64Value();
        r.DBIndex = rows->ColumnAt(cDBIndex).Int64Value();
        r.CategoryIDText = rows->ColumnAt(cCategory).StringValue();
        r.CategoryID = rows->ColumnAt(cCategory).Int64Value();
        r.Dwell = rows->ColumnAt(cDwell).Int64Value();
        r.Stored = rows->ColumnAt(cFrequencies).BytesValue();
        r.isFavorite = rows->ColumnAt(cFavorite).BooleanValue();
        r.Modulation = rows->ColumnAt(cModulation).DoubleValue();
        r.LocalizedDescription = rows->ColumnAt(cLocalizedDescription).StringValue();
        r.LocalizedName = rows->ColumnAt(cLocalizedName).StringValue();
        if (byName) {
            r.SortName = rows->ColumnAt(cLocalizedName).BytesValue();
            r.SortName2 = rows->ColumnAt(cName).BytesValue();
        }
        out.push_back(std::move(r));
    }
    rows->Close();
    return out;
}

// Below this many programs a library is read by one thread.
constexpr size_t kRowsPerReader = 5000;
constexpr unsigned kMaxReaders = 4;

// Every program row, read and deciphered. A large library is read by a few
// threads at once, each through a connection of its own (OpenReader) over
// its own range of ids, and each deciphers what it read; the ranges are
// joined in id order. A failure of any reader is the load's failure (the
// first range's first).
std::vector<ProgramRow> readPrograms(SQLConnection& db, const LibraryLoader::Hooks& hooks, bool byName,
                                     size_t expected)
{
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned readers =
        hooks.OpenReader ? unsigned(std::clamp<size_t>(expected / kRowsPerReader, 1, std::min(hw, kMaxReaders))) : 1;
    std::optional<std::pair<qint64, qint64>> ids;
    if (readers > 1) {
        auto bounds = db.SQLSelectAsRowSet(QStringLiteral("select min(id), max(id) from programs"));
        if (!bounds->AfterLastRow() && !bounds->ColumnAt(0).IsNull())
            ids.emplace(bounds->ColumnAt(0).Int64Value(), bounds->ColumnAt(1).Int64Value());
    }
    if (!ids || ids->second - ids->first < qint64(readers)) {
        std::vector<ProgramRow> rows = readRows(db, byName, expected + 16, std::nullopt);
        decipherRows(rows, hooks.Known, 8);
        return rows;
    }

    // Ranges of about equal width; the last takes the rest.
    const qint64 width = (ids->second - ids->first) / qint64(readers) + 1;
    std::vector<std::vector<ProgramRow>> parts(readers);
    RunShares(readers, [&](unsigned i) {
        const qint64 first = ids->first + qint64(i) * width;
        const qint64 last = i + 1 == readers ? ids->second : first + width - 1;
        const size_t share = expected / readers + 16;
        if (i == 0) {
            parts[i] = readRows(db, byName, share, std::make_pair(first, last));
        } else {
            const std::unique_ptr<SQLConnection> own = hooks.OpenReader();
            parts[i] = readRows(*own, byName, share, std::make_pair(first, last));
        }
        decipherRows(parts[i], hooks.Known, 1);
    });
    std::vector<ProgramRow> rows;
    size_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    rows.reserve(total);
    for (auto& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(rows));
    return rows;
}

} // namespace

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
    const QHash<qint64, qint32> catSort = firstPositions(programList);
    const QHash<qint64, qint32> qpSort = firstPositions(quickPackList);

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
    std::vector<ProgramRow> programRows = readPrograms(db, hooks, byName, programList.size());
    // In the order "order by CategoryID, " + (by name: "LocalizedProgramName,
    // ProgramName", else "programs.id") gives; the rows were read by id.
    std::stable_sort(programRows.begin(), programRows.end(), [byName](const ProgramRow& a, const ProgramRow& b) {
        if (a.CategoryID != b.CategoryID)
            return a.CategoryID < b.CategoryID;
        if (byName) {
            if (const int c = a.SortName.compare(b.SortName); c != 0)
                return c < 0;
            return a.SortName2.compare(b.SortName2) < 0;
        }
        return a.RowId < b.RowId;
    });

    for (ProgramRow& r : programRows) {
        if (!r.ValuesOk) {
            throw LibraryException(kNotANumber,
                                   QStringLiteral("The frequency list of program %1 holds an item that is not a number")
                                       .arg(r.DBIndex));
        }
        LibraryCategoryNode* category = tree->Category(r.CategoryIDText);
        if (!category) {
            throw LibraryException(kNoSuchCategory, QStringLiteral("Program %1 names the category %2, which does not exist")
                                                        .arg(r.DBIndex)
                                                        .arg(r.CategoryIDText));
        }
        category->HasPrograms = true;
        if (r.ProgramDescription == QLatin1String("1"))
            continue;
        const auto inList = catSort.constFind(r.DBIndex);
        const auto inPack = qpSort.constFind(r.DBIndex);
        if (inList == catSort.cend() && inPack == qpSort.cend())
            continue; // in neither list: not in the tree
        auto node = std::make_shared<LibraryProgramNode>();
        node->ProgramName = std::move(r.ProgramName);
        node->ProgramDescription = std::move(r.ProgramDescription);
        node->Dwell = r.Dwell;
        node->isFavorite = r.isFavorite;
        node->DBindex = r.DBIndex;
        node->Frequencies = std::move(r.Stored);
        node->CategoryID = r.CategoryID;
        node->Modulation = r.Modulation;
        node->LocalizedName = std::move(r.LocalizedName);
        node->LocalizedDescription = std::move(r.LocalizedDescription);
        node->FrequencyValues = std::move(r.Values);
        if (inList != catSort.cend()) {
            node->CatSort = *inList;
            category->Programs.push_back(node);
        }
        if (inPack != qpSort.cend()) {
            node->QPSort = *inPack;
            tree->QuickPack.push_back(node);
        }
    }
    return tree;
}
