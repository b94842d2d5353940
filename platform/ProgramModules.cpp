/*
 * Finds plugin files in the program's library folders and uses the first one that offers the
 * wanted interface and loads. LoadRoot goes through the paths from Files, which follow the order
 * of SearchFolders, and notes why each rejected file was passed over. The notes reach the caller
 * only if no file could be used.
 */
#include "platform/ProgramModules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QThread>

#ifndef VOREL_INSTALL_LIBDIR
#define VOREL_INSTALL_LIBDIR "lib"
#endif

QStringList ProgramModules::SearchFolders()
{
    const QString bin = QCoreApplication::applicationDirPath();
    QStringList folders;
    for (const QString& relative :
         {QStringLiteral("/../" VOREL_INSTALL_LIBDIR "/kivVorel"), QStringLiteral("/../lib/kivVorel")}) {
        const QString folder = QDir::cleanPath(bin + relative);
        // When VOREL_INSTALL_LIBDIR is "lib", both entries clean to the same path, which is then
        // tried once.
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

QObject* ProgramModules::LoadRoot(const QString& fileName, const char* iid, QString* error)
{
    QStringList failures;
    for (const QString& path : Files(fileName)) {
        // Destroying the loader does not unload the module, so the root stays valid after the
        // return.
        QPluginLoader loader(path);
        // The module's declared interface is read without running its code.
        const QString offered = loader.metaData().value(QStringLiteral("IID")).toString();
        if (offered.isEmpty()) {
            failures << path + QStringLiteral(": not a module of this program (") + loader.errorString() + u')';
            continue;
        }
        if (offered != QLatin1String(iid)) {
            failures << path + QStringLiteral(": offers ") + offered + QStringLiteral(", not ") + QLatin1String(iid);
            continue;
        }
        QObject* root = loader.instance();
        if (!root) {
            failures << loader.errorString();
            continue;
        }
        // Made on the thread that asked first; kept by the main thread, which
        // outlives every other.
        if (QCoreApplication* app = QCoreApplication::instance(); app && root->thread() != app->thread())
            root->moveToThread(app->thread());
        return root;
    }
    // No notes means that no file of that name was found, so the folders searched are listed
    // instead.
    if (error)
        *error = failures.isEmpty() ? fileName + QStringLiteral(" was not found in ") + SearchFolders().join(u", ")
                                    : failures.join(u"; ");
    return nullptr;
}
