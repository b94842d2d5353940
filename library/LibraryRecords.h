#pragma once
// Program records made from the library tree's program objects, in the
// library's order. Pure functions of the objects they are given: they run on
// any thread, and a record belongs to no view until it is handed to one.
#include "core/VorelProgram.h"
#include "library/LibraryTree.h"

#include <QList>

#include <optional>
#include <vector>

namespace LibraryRecords {

// The frequency list of a program object: the loader's numbers when it
// converted them, else the comma text parsed without a locale. An empty text
// gives an empty list; a piece that is not a number is an error.
VorelProgram::FrequencyList FrequenciesOf(const LibraryProgramNode& node);

// One library program object as a new program record.
VorelProgramPtr RecordOf(const LibraryProgramNode& node);

// Records of a list of program objects in the library's order: by display
// name when the library is sorted by name, else by the objects' positions
// (key). Every object must carry its position (else KeyNotFoundException
// named keyName).
QList<VorelProgramPtr> Ordered(const std::vector<LibraryProgramPtr>& nodes,
                               std::optional<qint32> LibraryProgramNode::*key, const char* keyName, bool sortByName);

// Makes every category's records of a freshly read tree ahead of time, so a
// tile that opens only has to take them (LibraryTree::TakeRecords). A
// category whose records cannot be made is left out: its tile makes them
// itself and meets the failure there.
void MakeAhead(LibraryTree& tree, bool sortByName);

} // namespace LibraryRecords
