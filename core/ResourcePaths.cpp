/*
 * Resolves the resource root anew on every call, in a fixed order: the in-process override, then
 * the environment variable, then a path relative to the executable. File() goes through Root(), so
 * a new override affects paths asked for afterwards, not those already handed out.
 */
#include "core/ResourcePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace ResourcePaths {

namespace {
std::mutex& rootMutex()
{
    static std::mutex m;
    return m;
}
QString& overrideRoot()
{
    static QString root;
    return root;
}

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // applicationDirPath() needs an application object; before one exists, the process's own link
    // gives the folder with symbolic links resolved.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}
} // namespace

QString Root()
{
    {
        std::lock_guard<std::mutex> lock(rootMutex());
        if (!overrideRoot().isEmpty())
            return overrideRoot();
    }
    const QString fromEnv = qEnvironmentVariable("VOREL_RESOURCE_DIR");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(fromEnv);
    return QDir::cleanPath(executableFolder() + QStringLiteral("/../share/kivVorel"));
}

QString File(const QString& relativePath)
{
    return QDir(Root()).filePath(relativePath);
}

void SetRoot(const QString& root)
{
    std::lock_guard<std::mutex> lock(rootMutex());
    overrideRoot() = root;
}

} // namespace ResourcePaths
