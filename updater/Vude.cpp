/*
 * Gives the updater its version arithmetic, file digests, temporary folders, tree deletion and
 * write tests, and keeps the pending installation. The tree functions judge items through
 * inspect(), which looks at a link itself, so neither walk leaves its tree through one.
 * TrueExecutableFile finds the running program and InstallRootOf checks the layout around it,
 * which InstallationIsReplaceable joins with the write tests. The holder is process-wide state
 * reached through InstallationHolder(). SetInstallationHolder belongs before StartUpdate, since
 * switching holders does not carry over an installation already stored.
 */
#include "updater/Vude.h"

#include "appbase/AppUpdater.h"
#include "appbase/AppVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Vude {

QString AppVersionString()
{
    const AppVersionData& v = AppVersionData::current();
    return VersionStringFor(v.MajorVersion, v.MinorVersion, v.BugVersion, v.StageCode, v.NonReleaseVersion);
}

// Major 1, minor 2, bug 0, stage 2 and number 4 give "1.2b4"; a bug version of 0 leaves no trace
// in the text.
QString VersionStringFor(qint64 major, qint64 minor, qint64 bug, qint64 stage, qint64 nonRelease)
{
    QString text = QString::number(major) + u'.' + QString::number(minor);
    if (bug > 0)
        text += u'.' + QString::number(bug);
    switch (stage) {
    case 0:
        return text + u'd' + QString::number(nonRelease);
    case 1:
        return text + u'a' + QString::number(nonRelease);
    case 2:
        return text + u'b' + QString::number(nonRelease);
    default:
        if (nonRelease > 0)
            text += QStringLiteral(" (") + QString::number(nonRelease) + u')';
        return text;
    }
}

// "1.2b4" becomes 1002000 for the parts, plus 0.2 for the stage, plus 0.0004 for the number:
// 1002000.2004. Plain "1.2" gives 1002000.4 and so sorts after it. The order holds while the
// second and third parts and the stage numbers stay below 1000, because a number of 1000 adds 0.1,
// the whole gap between two stages.
double VersionToDouble(const QString& version)
{
    if (version.isEmpty())
        return 0;
    // The (?| group numbers both alternatives alike: "b4" fills groups 2 and 3 with "b" and "4", "
    // (255)" with a space and "255". The space matches no stage letter below and so keeps the
    // release weight.
    static const QRegularExpression pattern(QStringLiteral(R"((?mi-Us)^([\d.]+)(?|([dab])(\d+)|( )\((\d+)\))?$)"));
    const QRegularExpressionMatch match = pattern.match(version);
    if (!match.hasMatch())
        throw VudeException(QStringLiteral("Version is not properly formatted: ") + version,
                            QStringLiteral("Vude.VersionToDouble"));
    QStringList parts = match.captured(1).split(u'.');
    // Pads "1" to three parts; an empty part counts as 0, and parts after the third are ignored.
    while (parts.size() < 3)
        parts << QString();
    double sum = 0;
    for (int i = 0; i < 3; ++i)
        sum = sum * 1000 + (parts[i].isEmpty() ? 0.0 : parts[i].toDouble());
    // capturedStart() is -1 for a group that took no part in the match, as with a bare "1.2".
    const QString stage = match.capturedStart(2) >= 0 ? match.captured(2).toLower() : QString();
    const QString number = match.capturedStart(3) >= 0 ? match.captured(3) : QString();
    double weight = 0.4;
    if (stage == u"d")
        weight = 0;
    else if (stage == u"a")
        weight = 0.1;
    else if (stage == u"b")
        weight = 0.2;
    return (sum + weight) + (number.isEmpty() ? 0.0 : number.toDouble()) / 10000.0;
}

QString HashOfFile(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QString();
    // The smart pointer frees the digest context on each of the early returns.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return QString();
    constexpr qint64 kPiece = 1000000;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kPiece);
        // read() gives an empty array both at the end and on an error; error() tells them apart,
        // so a partly read file never yields a digest.
        if (piece.isEmpty() && file.error() != QFileDevice::NoError)
            return QString();
        if (piece.isEmpty())
            break;
        if (EVP_DigestUpdate(ctx.get(), piece.constData(), size_t(piece.size())) != 1)
            return QString();
    }
    if (file.error() != QFileDevice::NoError)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

QString GetTemporaryFolder()
{
    // mkdtemp overwrites the six X in place, so the pattern must be a writable buffer, and the
    // same buffer is then decoded as the result.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kivVorel-update-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw VudeException(QStringLiteral("A temporary folder cannot be made: ") + QString::fromLocal8Bit(std::strerror(errno)),
                            QStringLiteral("Vude.GetTemporaryFolder"));
    return QFile::decodeName(pattern);
}

namespace {

struct Item {
    bool exists = false;
    bool link = false;
    bool folder = false;
    bool writeable = false;
};

bool inGroup(gid_t gid)
{
    // The list from getgroups() need not contain the effective group, so that one is tested by
    // itself.
    if (gid == ::getegid())
        return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i) {
        if (groups[i] == gid)
            return true;
    }
    return false;
}

// Writeability by the item's own permission bits for this user (a link is
// judged as itself: it can always be replaced where its folder allows).
Item inspect(const QString& path)
{
    // An item that cannot be examined keeps every flag false and so counts as missing.
    Item item;
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return item;
    item.exists = true;
    item.link = S_ISLNK(st.st_mode);
    item.folder = S_ISDIR(st.st_mode);
    if (item.link) {
        // As in the kernel, only the first class that fits decides: an owner without the owner's
        // write bit is refused even if the group may write.
        item.writeable = true;
    } else if (st.st_uid == ::geteuid()) {
        item.writeable = st.st_mode & S_IWUSR;
    } else if (inGroup(st.st_gid)) {
        item.writeable = st.st_mode & S_IWGRP;
    } else if (::geteuid() == 0) {
        item.writeable = st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        item.writeable = st.st_mode & S_IWOTH;
    }
    return item;
}

QStringList children(const QString& folder)
{
    // Hidden and System entries, such as dangling links and sockets, must be listed too: one left
    // over would make rmdir fail in DeleteRecursive.
    QStringList out;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted))
        out << dir.filePath(name);
    return out;
}

} // namespace

void DeleteRecursive(const QString& path)
{
    const Item item = inspect(path);
    if (!item.exists || !item.writeable)
        return;
    const QByteArray native = QFile::encodeName(path);
    if (!item.folder || item.link) {
        ::unlink(native.constData());
        return;
    }
    // The children are sorted into two lists before anything is deleted. Subfolders go first, then
    // files, and the folder itself last, as rmdir removes only an empty one.
    QStringList folders, files;
    for (const QString& child : children(path)) {
        const Item c = inspect(child);
        (c.folder && !c.link ? folders : files) << child;
    }
    for (const QString& folder : std::as_const(folders))
        DeleteRecursive(folder);
    // Unlinking takes write permission on the folder, not on the file, so read-only files go too,
    // such as the tool copy made by RunScript.
    for (const QString& file : std::as_const(files))
        ::unlink(QFile::encodeName(file).constData());
    ::rmdir(native.constData());
}

bool IsWriteableRecursive(const QString& path)
{
    const Item item = inspect(path);
    if (!item.exists)
        return false;
    if (!item.folder || item.link || !item.writeable)
        return item.writeable;
    // A breadth-first walk that ends at the first item that may not be written.
    std::deque<QString> queue{path};
    while (!queue.empty()) {
        const QString folder = queue.front();
        queue.pop_front();
        for (const QString& child : children(folder)) {
            const Item c = inspect(child);
            // Gone since the folder was listed: nothing of it stands in the way.
            if (!c.exists)
                continue;
            if (!c.writeable)
                return false;
            if (c.folder && !c.link)
                queue.push_back(child);
        }
    }
    return true;
}

QString InstallRootOf(const QString& executablePath)
{
    // An executable at /opt/x/bin/prog gives /opt/x, provided that /opt/x/share/kivVorel is a
    // folder.
    const QFileInfo exe(executablePath);
    const QDir bin = exe.absoluteDir();
    if (bin.dirName() == u"bin") {
        QDir root = bin;
        if (root.cdUp() && QFileInfo(root.filePath(QStringLiteral("share/kivVorel"))).isDir())
            return root.absolutePath();
    }
    throw VudeException(QStringLiteral("The program does not run from its installed folder: ") + executablePath,
                        QStringLiteral("Vude.TrueExecutableFile"));
}

QString TrueExecutableFile()
{
    // /proc/self/exe is a link to the running program; resolving it gives the real path even when
    // the program was started through another link.
    return InstallRootOf(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

bool InstallationIsReplaceable(const QString& root)
{
    QString tree = root;
    if (tree.isEmpty()) {
        try {
            tree = TrueExecutableFile();
        } catch (const VudeException&) {
            return false;
        }
    }
    const QFileInfo info(tree);
    // The parent must be writable as well, because replacing the tree changes entries in the
    // parent folder.
    return info.isDir() && QFileInfo(info.absolutePath()).isWritable() && IsWriteableRecursive(tree);
}

QString StripURLCredentials(const QString& url)
{
    const QRegularExpression pattern(QStringLiteral(R"((://|^)(\w+:\w*)@)"));
    const QRegularExpressionMatch match = pattern.match(url);
    if (!match.hasMatch())
        return url;
    return url.left(match.capturedStart(0)) + match.captured(1) + url.mid(match.capturedEnd(0));
}

namespace {
std::shared_ptr<AppPendingInstallation> gOwnHolder;
// Not owned: the pointed-to holder must outlive its use here. Null selects gOwnHolder.
std::shared_ptr<AppPendingInstallation>* gHolder = nullptr;
} // namespace

void SetInstallationHolder(std::shared_ptr<AppPendingInstallation>* holder)
{
    gHolder = holder;
}

std::shared_ptr<AppPendingInstallation>& InstallationHolder()
{
    return gHolder ? *gHolder : gOwnHolder;
}

void StartUpdate(std::shared_ptr<AppPendingInstallation> installation)
{
    InstallationHolder() = std::move(installation);
}

void CancelUpdate()
{
    std::shared_ptr<AppPendingInstallation>& holder = InstallationHolder();
    if (!holder)
        return;
    // Cancel comes before the release, since someone else may still share the installation and
    // must find it cancelled.
    holder->Cancel();
    holder.reset();
}

} // namespace Vude
