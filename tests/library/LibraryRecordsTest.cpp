// The program records a large library's load makes ahead, on several
// threads, are those made for each category alone, in either order.
#include "library/LibraryRecords.h"
#include "library/LibraryTree.h"

#include <gtest/gtest.h>

namespace {

// Categories of unequal sizes, the programs' library order reversed
// against their reading order, and a category without programs.
LibraryTree largeTree()
{
    LibraryTree tree;
    // 19834 programs in all, from none to 7000 in a category.
    const int sizes[] = {4000, 1, 0, 2500, 7000, 333, 6000};
    qint32 position = 0;
    qint64 index = 1;
    for (int c = 0; c < int(std::size(sizes)); ++c) {
        LibraryCategoryNode category;
        category.Name = QString::number(c + 1);
        category.CategoryName = QStringLiteral("C%1").arg(c);
        category.HasPrograms = sizes[c] > 0;
        for (int p = 0; p < sizes[c]; ++p) {
            auto node = std::make_shared<LibraryProgramNode>();
            // 10007 is prime and larger than any of the sizes, so no name repeats within a
            // category and the order by name has no ties.
            node->ProgramName = QStringLiteral("P%1").arg((p * 7919) % 10007);
            node->DBindex = index++;
            node->CategoryID = c + 1;
            node->Frequencies = "100,200.5";
            // Falls from 100000 to 80167 over the whole tree while DBindex rises, so records left
            // in reading order would fail the comparison.
            node->CatSort = 100000 - position++;
            category.Programs.push_back(std::move(node));
        }
        tree.SetCategory(std::move(category));
    }
    return tree;
}

// Records made in separate calls are compared by database index, which is unique across the tree.
QList<qint64> indexes(const QList<VorelProgramPtr>& records)
{
    QList<qint64> out;
    for (const VorelProgramPtr& r : records)
        out << r->DatabaseIndex();
    return out;
}

TEST(LibraryRecordsTest, RecordsMadeAheadInSharesAreThoseOfEachCategoryAlone)
{
    for (const bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "by name" : "in library order");
        // A fresh tree for each order, since taking the records uses them up.
        LibraryTree tree = largeTree();
        LibraryRecords::MakeAhead(tree, byName);
        // The refusal must not use up the list: the loop below still takes the first category's
        // records.
        EXPECT_FALSE(tree.TakeRecords(tree.Categories[0], !byName)) << "made in the other order";
        for (const LibraryCategoryNode& category : tree.Categories) {
            SCOPED_TRACE(category.CategoryName.toStdString());
            const std::optional<QList<VorelProgramPtr>> ahead = tree.TakeRecords(category, byName);
            if (category.Programs.empty()) {
                // A category without programs gets no list at all, not an empty one.
                EXPECT_FALSE(ahead);
                continue;
            }
            ASSERT_TRUE(ahead);
            // The reference: the same programs ordered and turned into records for this category
            // alone.
            const QList<VorelProgramPtr> alone =
                LibraryRecords::Ordered(category.Programs, &LibraryProgramNode::CatSort, "CatSort", byName);
            EXPECT_EQ(indexes(*ahead), indexes(alone));
            EXPECT_EQ(ahead->front()->FrequencyCount(), 2);
            EXPECT_FALSE(tree.TakeRecords(category, byName)) << "given once";
        }
    }
}

} // namespace
