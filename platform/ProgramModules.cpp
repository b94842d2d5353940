#include "platform/ProgramModules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef VOREL_INSTALL_LIBDIR
#define VOREL_INSTALL_LIBDIR "lib"
#endif

QStringList ProgramModules::SearchFolders()
{
    const QString bin = QCoreApplication::applicationDirPath();
    QStringList folders;
    for (const QString& relative : {QStringLiteral("/../" VOREL_INSTALL_LIBDIR), QStringLiteral("/../lib")}) {
        const QString folder = QDir::cleanPath(bin + relative);
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

QStringList ProgramModules::Files(const QString& fileName)
{
    QStringList files;
    for (const QString& folder : SearchFolders()) {
        const QString path = QDir(folder).filePath(fileName);
        if (QFileInfo(path).isFile())
            files << path;
    }
    return files;
}
