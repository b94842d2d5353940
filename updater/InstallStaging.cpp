/*
 * Creates, recognises and removes the hidden folders beside an installed tree in which updates are
 * unpacked. MakeStagingFolder writes a marker built by StagingMarkerText, and IsStagingFolderOf
 * later demands exactly the same bytes, so both depend on one spelling of the tree's path.
 * RemoveInstallLeftovers narrows the candidates by name, has each confirmed by IsStagingFolderOf
 * and deletes the marker only after the other contents. No state is kept between calls; the file
 * system holds it all.
 */
#include "updater/InstallStaging.h"

#include "core/LogWindow.h"
#include "core/QVLog.h"
#include "updater/VudeException.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Vude {

namespace {

const QString kOrigin = QStringLiteral("vude");
const QString kLocation = QStringLiteral("Vude.RemoveInstallLeftovers");
// Checked before the marker is opened, so a huge file under that name is not read into memory.
constexpr qint64 kMarkerLimit = 64 * 1024;

QString cleanRoot(const QString& installedRoot)
{
    // "/opt/app/" and "/opt/x/../app" both become "/opt/app", which the text comparisons below
    // rely on. Symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(installedRoot).absoluteFilePath());
}

// The start of every staging folder's name: beside the tree, hidden, named
// after it.
QString stagingPrefix(const QFileInfo& root)
{
    // For "/opt/app" this is ".app-update-".
    return u'.' + root.fileName() + QStringLiteral("-update-");
}

bool lstatOf(const QString& path, struct stat& st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes an item and, for a real folder, everything inside; links are
// removed as themselves. The permission bits of our own folders are no
// obstacle. True when the item is gone.
bool removeItem(const QString& path)
{
    struct stat st {};
    // An item that is already missing counts as removed; any other lstat failure does not.
    if (!lstatOf(path, st))
        return errno == ENOENT;
    const QByteArray native = QFile::encodeName(path);
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0;
    // Without all three owner bits the folder could not be listed or emptied: 0500 becomes 0700. A
    // failed chmod is not checked here, as the removal below then reports the failure.
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IRWXU);
    bool all = true;
    const QDir dir(path);
    // Hidden and System bring in dot files, sockets and broken links; one left out would make
    // rmdir fail.
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted))
        all = removeItem(dir.filePath(name)) && all;
    return all && ::rmdir(native.constData()) == 0;
}

} // namespace

// Changing this text makes folders marked with the earlier wording unrecognisable to the clean-up.
QByteArray StagingMarkerText(const QString& installedRoot)
{
    return QByteArrayLiteral("kivVorel update staging folder of\n") + QFile::encodeName(cleanRoot(installedRoot)) +
           '\n';
}

QString MakeStagingFolder(const QString& installedRoot)
{
    const QFileInfo root(cleanRoot(installedRoot));
    // mkdtemp replaces the six X characters in place, so the array must be writable and is decoded
    // only afterwards.
    QByteArray pattern =
        QFile::encodeName(QDir(root.absolutePath()).filePath(stagingPrefix(root) + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        throw VudeException(QStringLiteral("The folder for the new version cannot be made: ") +
                                QString::fromLocal8Bit(std::strerror(errno)),
                            QStringLiteral("Vude.MakeStagingFolder"));
    const QString folder = QFile::decodeName(pattern);
    QFile marker(QDir(folder).filePath(QString::fromLatin1(kStagingMarker)));
    const QByteArray text = StagingMarkerText(root.filePath());
    // The flush brings out write errors, such as a full disk, while the folder can still be given
    // up.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(text) != text.size() ||
        !marker.flush()) {
        // Read before close, which clears the error text.
        const QString reason = marker.errorString();
        marker.close();
        // Without a complete marker, the clean-up at a later start would not recognise this
        // folder.
        removeItem(folder);
        throw VudeException(QStringLiteral("The folder for the new version cannot be marked: ") + reason,
                            QStringLiteral("Vude.MakeStagingFolder"));
    }
    return folder;
}

bool IsStagingFolderOf(const QString& path, const QString& installedRoot)
{
    const QString root = cleanRoot(installedRoot);
    const QFileInfo info(path);
    // The path must share the tree's parent and must not be the tree itself.
    if (QDir::cleanPath(info.absolutePath()) != QFileInfo(root).absolutePath() ||
        QDir::cleanPath(info.absoluteFilePath()) == root)
        return false;
    struct stat st {};
    // lstat does not follow links, so a link to a suitable folder is refused, as is a folder of
    // another user.
    if (!lstatOf(path, st) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const QString markerPath = QDir(path).filePath(QString::fromLatin1(kStagingMarker));
    struct stat ms {};
    if (!lstatOf(markerPath, ms) || !S_ISREG(ms.st_mode) || ms.st_uid != ::geteuid() || ms.st_size > kMarkerLimit)
        return false;
    QFile marker(markerPath);
    // Compares every byte, so the marker of another tree, or of this one under a former path, does
    // not match.
    return marker.open(QIODevice::ReadOnly) && marker.readAll() == StagingMarkerText(root);
}

QStringList RemoveInstallLeftovers(const QString& installedRoot)
{
    const QString root = cleanRoot(installedRoot);
    const QDir parent = QFileInfo(root).absoluteDir();
    // Only names a staging folder can have are looked into: the tree's
    // parent may hold many other folders (the system's root folder, a
    // user's home), and this runs at every start.
    const QString prefix = stagingPrefix(QFileInfo(root));
    QStringList removed;
    for (const QString& name :
         parent.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // For "/opt/app" a folder ".app-update-x1" gets past this test, but the marker check below
        // decides.
        if (!name.startsWith(prefix))
            continue;
        const QString path = parent.filePath(name);
        if (!IsStagingFolderOf(path, root))
            continue;
        // Everything but the marker first, so that a removal cut short
        // leaves a folder that is still recognised.
        const QString marker = QString::fromLatin1(kStagingMarker);
        bool all = true;
        const QDir dir(path);
        for (const QString& child :
             dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted))
            if (child != marker)
                all = removeItem(dir.filePath(child)) && all;
        // The short-circuit keeps the marker whenever some other item could not be removed, so the
        // next start can try again.
        if (all && removeItem(dir.filePath(marker)) && removeItem(path)) {
            removed << path;
            LogWindow::Log(QStringLiteral("Removed the leftover of an interrupted update: ") +
                               QDir::toNativeSeparators(path),
                           kOrigin, kLocation, QVLog::Info);
        } else {
            LogWindow::Log(QStringLiteral("The leftover of an interrupted update could not be removed completely: ") +
                               QDir::toNativeSeparators(path),
                           kOrigin, kLocation, QVLog::Warning);
        }
    }
    return removed;
}

} // namespace Vude
