#pragma once
// The atomic swap of two installed trees: one renameat2(RENAME_EXCHANGE), so
// that at every moment each of the two paths holds a whole tree. The
// installation script runs it as `vorelRestarter --exchange <new> <installed>`.
#include <QString>
#include <QStringList>

namespace TreeExchange {

enum ExitCode { Exchanged = 0, Failed = 4, Usage = 5 };

// Swaps the two folders. Both must be real folders (no symbolic links) on
// the same file system. "" on success, else why nothing was changed.
QString Exchange(const QString& first, const QString& second);

// The command line's answer: -1 when the arguments do not ask
// for an exchange, else the exit status (the reason of a failure goes to
// standard error).
int RunFromArguments(const QStringList& arguments);

} // namespace TreeExchange
