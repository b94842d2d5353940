#include "library/LibraryRecords.h"

#include "platform/RuntimeException.h"

#include <algorithm>
#include <numeric>

namespace LibraryRecords {

VorelProgram::FrequencyList FrequenciesOf(const LibraryProgramNode& node)
{
    if (node.FrequencyValues)
        return node.FrequencyValues;
    auto list = std::make_shared<QList<double>>();
    if (node.Frequencies.isEmpty())
        return list;
    const QList<QByteArray> pieces = node.Frequencies.split(',');
    list->reserve(pieces.size());
    for (const QByteArray& piece : pieces) {
        bool ok = false;
        const double value = piece.toDouble(&ok);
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
    QList<qsizetype> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return positions[a] < positions[b]; });
    QList<VorelProgramPtr> sorted;
    sorted.reserve(records.size());
    for (qsizetype i : order)
        sorted.append(records[i]);
    return sorted;
}

void MakeAhead(LibraryTree& tree, bool sortByName)
{
    std::vector<std::optional<QList<VorelProgramPtr>>> ahead(tree.Categories.size());
    for (size_t i = 0; i < tree.Categories.size(); ++i) {
        const LibraryCategoryNode& category = tree.Categories[i];
        if (category.Programs.empty())
            continue;
        try {
            ahead[i] = Ordered(category.Programs, &LibraryProgramNode::CatSort, "CatSort", sortByName);
        } catch (const std::exception&) {
            ahead[i].reset();
        }
    }
    tree.SetRecordsAhead(std::move(ahead), sortByName);
}

} // namespace LibraryRecords
