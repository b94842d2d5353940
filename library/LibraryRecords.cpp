/*
 * Turns the library tree's program objects into VorelProgram records, for one list on request or
 * for the whole tree in advance. MakeAhead divides the categories among threads that call Ordered,
 * which builds each record through RecordOf and FrequenciesOf and then sorts the list. The lower
 * functions report bad data by throwing; MakeAhead catches that per category and leaves the slot
 * empty. The finished lists go to the tree in a single step at the end.
 */
#include "library/LibraryRecords.h"

#include "platform/RunShares.h"
#include "platform/RuntimeException.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace LibraryRecords {

VorelProgram::FrequencyList FrequenciesOf(const LibraryProgramNode& node)
{
    // The test is on the pointer, not the size, so an empty converted list also wins over the
    // text.
    if (node.FrequencyValues)
        return node.FrequencyValues;
    auto list = std::make_shared<QList<double>>();
    // Splitting an empty text gives one empty piece, which would fail the conversion below.
    if (node.Frequencies.isEmpty())
        return list;
    const QList<QByteArray> pieces = node.Frequencies.split(',');
    list->reserve(pieces.size());
    for (const QByteArray& piece : pieces) {
        bool ok = false;
        const double value = piece.toDouble(&ok);
        // An empty piece fails too: "10,,20" throws at its second piece and gives no list at all.
        if (!ok)
            throw TypeMismatchException(QStringLiteral("Not a frequency: ") + QString::fromLatin1(piece), -1);
        list->append(value);
    }
    return list;
}

VorelProgramPtr RecordOf(const LibraryProgramNode& node)
{
    VorelProgramPtr record =
        VorelProgram::Create(node.ProgramName, node.ProgramDescription, node.Dwell, FrequenciesOf(node),
                             node.isFavorite, false, node.CategoryID, node.Modulation, node.DBindex);
    record->SetLocalizedName(node.LocalizedName);
    record->SetLocalizedDescription(node.LocalizedDescription);
    return record;
}

QList<VorelProgramPtr> Ordered(const std::vector<LibraryProgramPtr>& nodes,
                               std::optional<qint32> LibraryProgramNode::*key, const char* keyName, bool sortByName)
{
    QList<VorelProgramPtr> records;
    QList<qint64> positions;
    records.reserve(qsizetype(nodes.size()));
    positions.reserve(qsizetype(nodes.size()));
    for (const LibraryProgramPtr& node : nodes) {
        // The position is demanded even when sorting by name, and one object without it costs the
        // whole list.
        if (!((*node).*key))
            throw KeyNotFoundException(QString::fromLatin1(keyName), -1);
        records.append(RecordOf(*node));
        positions.append(*((*node).*key));
    }
    if (sortByName) {
        std::stable_sort(records.begin(), records.end(), [](const VorelProgramPtr& a, const VorelProgramPtr& b) {
            return VorelProgram::DisplayNameSorter(a, b) < 0;
        });
        return records;
    }
    // Positions lie in a list parallel to the records, so indexes are sorted instead: positions
    // 30, 10, 20 give the order 1, 2, 0. Equal positions keep the order of the nodes.
    QList<qsizetype> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return positions[a] < positions[b]; });
    QList<VorelProgramPtr> sorted;
    sorted.reserve(records.size());
    for (qsizetype i : order)
        sorted.append(records[i]);
    return sorted;
}

namespace {

// Programs of a large library per thread that makes its records; smaller
// ones are made on the calling thread alone.
constexpr size_t kRecordsPerThread = 5000;
constexpr unsigned kMaxRecordThreads = 4;

} // namespace

void MakeAhead(LibraryTree& tree, bool sortByName)
{
    const std::vector<LibraryCategoryNode>& categories = tree.Categories;
    std::vector<std::optional<QList<VorelProgramPtr>>> ahead(categories.size());
    const auto make = [&](size_t i) {
        if (categories[i].Programs.empty())
            return;
        try {
            ahead[i] = Ordered(categories[i].Programs, &LibraryProgramNode::CatSort, "CatSort", sortByName);
        } catch (const std::exception&) {
            // The slot stays nullopt, which TakeRecords reports as nothing made.
            ahead[i].reset();
        }
    };
    // Shares of whole categories of about equal numbers of programs, each
    // on a thread of its own; every share writes only its own entries.
    size_t programs = 0;
    for (const LibraryCategoryNode& category : categories)
        programs += category.Programs.size();
    // hardware_concurrency may return 0; the upper limit of the clamp must not fall below its
    // lower limit of 1.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // With four cores, 9999 programs give one share, 12000 give two, and 20000 or more give four.
    const unsigned shares = unsigned(std::clamp<size_t>(programs / kRecordsPerThread, 1, std::min(hw, kMaxRecordThreads)));
    std::vector<size_t> bounds{0};
    size_t done = 0;
    for (size_t i = 0; i < categories.size() && bounds.size() < shares; ++i) {
        done += categories[i].Programs.size();
        // Cuts once the running total reaches the next equal part. For two shares and categories
        // of 5000, 4000 and 3000 programs, 10000 is below 12000 but 18000 is not, so the bounds
        // become 0, 2, 3.
        if (done * shares >= programs * bounds.size())
            bounds.push_back(i + 1);
    }
    bounds.push_back(categories.size());
    RunShares(unsigned(bounds.size() - 1), [&](unsigned share) {
        for (size_t i = bounds[share]; i < bounds[share + 1]; ++i)
            make(i);
    });
    // Slots match Categories by index, so the categories must keep their order and number from
    // here on.
    tree.SetRecordsAhead(std::move(ahead), sortByName);
}

} // namespace LibraryRecords
