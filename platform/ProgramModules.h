#pragma once
// Where the program's own modules (the libraries it loads on first use
// rather than at start) are found, in the order they are searched: the
// library folder beside bin/ as installed, then lib/ of the build tree.
#include <QStringList>

namespace ProgramModules {

QStringList SearchFolders();

// The module files of that name in those folders, in search order.
QStringList Files(const QString& fileName);

} // namespace ProgramModules
