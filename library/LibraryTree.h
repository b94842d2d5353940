#pragma once
// The library tree: every category with the programs that the current library
// version lists for it, and the quick pack, in the orders the loader read
// them. Members keep the order in which they were added.
#include "core/VorelProgram.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One program object. A program that stands both in its category and in the
// quick pack is one object shared by both lists.
struct LibraryProgramNode {
    QString ProgramName;
    QString ProgramDescription;
    qint64 Dwell = 0;
    bool isFavorite = false;
    qint64 DBindex = 0;
    // The deciphered list: decimal numbers separated by ",". A load keeps
    // it (letting the texts go there cost more time than the load spends
    // on them otherwise). In a tree that an import hands on, a delivered
    // program has it only where FrequencyValues is not set: of a delivery
    // at the answer's limit, the texts were half of what that tree kept.
    QByteArray Frequencies;
    qint64 CategoryID = 0;
    double Modulation = 0;
    QString LocalizedName;
    QString LocalizedDescription;
    std::optional<qint32> CatSort; // position in the version's program list
    std::optional<qint32> QPSort;  // position in the version's quick pack

    // The numbers of Frequencies, converted once by the loader (or read by
    // the import that wrote the row); a program record takes this list as
    // its own.
    std::shared_ptr<QList<double>> FrequencyValues;
};
using LibraryProgramPtr = std::shared_ptr<LibraryProgramNode>;

struct LibraryCategoryNode {
    QString Name; // the member name: the category's DBIndex as text
    QString CategoryName;
    QString LocalizedName;
    // "Programs" exists as soon as one program row of the category was read
    // (even one left out for its description); it stays an empty object until
    // the first program is appended.
    bool HasPrograms = false;
    std::vector<LibraryProgramPtr> Programs;
};

struct LibraryTree {
    std::vector<LibraryCategoryNode> Categories; // root members in order, "QuickPack" excluded
    bool HasQuickPack = false;                   // "QuickPack" follows the last category
    std::vector<LibraryProgramPtr> QuickPack;

    const LibraryCategoryNode* Category(const QString& name) const
    {
        const auto it = mIndex.find(name);
        return it == mIndex.end() ? nullptr : &Categories[size_t(*it)];
    }
    LibraryCategoryNode* Category(const QString& name)
    {
        const auto it = mIndex.find(name);
        return it == mIndex.end() ? nullptr : &Categories[size_t(*it)];
    }
    // Adds a category member; a name already present keeps its place and takes
    // the new object.
    LibraryCategoryNode& SetCategory(LibraryCategoryNode node)
    {
        const auto it = mIndex.find(node.Name);
        if (it != mIndex.end())
            return Categories[size_t(*it)] = std::move(node);
        mIndex.insert(node.Name, int(Categories.size()));
        Categories.push_back(std::move(node));
        return Categories.back();
    }

    // Program records made for the categories ahead of time (by the thread
    // that read the tree), in the order given by sortByName, one list per
    // member of Categories (nullopt where none was made).
    void SetRecordsAhead(std::vector<std::optional<QList<VorelProgramPtr>>> records, bool sortByName)
    {
        mAhead = std::move(records);
        mAheadSortedByName = sortByName;
    }
    // The records made ahead for a category of this tree, each list given
    // once; nullopt when none were made, they were given already, or they
    // were made in another order than the one asked for. Main thread only,
    // once the tree is published.
    std::optional<QList<VorelProgramPtr>> TakeRecords(const LibraryCategoryNode& category, bool sortByName) const
    {
        const LibraryCategoryNode* first = Categories.data();
        const std::less<const LibraryCategoryNode*> before;
        if (sortByName != mAheadSortedByName || before(&category, first) ||
            !before(&category, first + Categories.size()))
            return std::nullopt; // not a category of this tree
        const size_t at = size_t(&category - first);
        if (at >= mAhead.size() || !mAhead[at])
            return std::nullopt;
        std::optional<QList<VorelProgramPtr>> taken = std::move(mAhead[at]);
        mAhead[at].reset();
        return taken;
    }

private:
    QHash<QString, int> mIndex;
    // Taken from a published (const) tree, hence mutable.
    mutable std::vector<std::optional<QList<VorelProgramPtr>>> mAhead;
    bool mAheadSortedByName = false;
};
