/*
 * Swaps two folders with a single rename call and reports the outcome as text, where an empty
 * string means success. RunFromArguments() recognises the command line, passes its two paths to
 * Exchange() and turns the text into an exit status. Both paths are checked before anything is
 * renamed.
 */
#include "restarter/TreeExchange.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace TreeExchange {

namespace {

QString realFolderProblem(const QByteArray& path)
{
    struct stat st {};
    // lstat looks at a link itself, so a symbolic link to a folder is refused below instead of
    // being swapped in the folder's place.
    if (::lstat(path.constData(), &st) != 0)
        return QFile::decodeName(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return QFile::decodeName(path) + QStringLiteral(": not a folder");
    return QString();
}

} // namespace

QString Exchange(const QString& first, const QString& second)
{
    const QByteArray a = QFile::encodeName(first);
    const QByteArray b = QFile::encodeName(second);
    if (a.isEmpty() || b.isEmpty())
        return QStringLiteral("two folders are needed");
    for (const QByteArray& path : {a, b})
        if (const QString problem = realFolderProblem(path); !problem.isEmpty())
            return problem;
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) != 0)
        return QStringLiteral("cannot exchange ") + first + QStringLiteral(" and ") + second + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

int RunFromArguments(const QStringList& arguments)
{
    // A negative answer tells main() to go on with the relaunch; the exit codes are zero or more.
    if (arguments.size() < 2 || arguments.at(1) != QLatin1String("--exchange"))
        return -1;
    // The program name counts too: name, option and two folders make 4.
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: vorelRestarter --exchange <folder> <folder>\n");
        return Usage;
    }
    const QString problem = Exchange(arguments.at(2), arguments.at(3));
    if (problem.isEmpty())
        return Exchanged;
    std::fprintf(stderr, "vorelRestarter: %s\n", problem.toLocal8Bit().constData());
    return Failed;
}

} // namespace TreeExchange
