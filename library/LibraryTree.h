#pragma once
// The library tree: every category with the programs that the current library
// version lists for it, and the quick pack, in the orders the loader read
// them. Members keep the order in which they were added.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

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
    QByteArray Frequencies; // the deciphered list: decimal numbers separated by ","
    qint64 CategoryID = 0;
    double Modulation = 0;
    QString LocalizedName;
    QString LocalizedDescription;
    std::optional<qint32> CatSort; // position in the version's program list
    std::optional<qint32> QPSort;  // position in the version's quick pack

    // The numbers of Frequencies, converted once by the loader; a program
    // record can take this list as its own without parsing the text again.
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

private:
    QHash<QString, int> mIndex;
};
