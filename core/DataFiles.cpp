/*
 * Reads, replaces, sets aside and cleans up small files through direct POSIX calls, and hands
 * failures back as a status or a reason in words. ReadSmall passes a file through judge twice, by
 * name and again on the open descriptor, before its bounded read. WriteAtomically builds the new
 * content under PartName and renames it into place. RemoveLeftovers matches that same name
 * pattern, so the two must change together. SetAside frees a name by renaming what stands there.
 */
#include "core/DataFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DataFiles {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("is a named pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("is a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("is a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("is a socket");
    return QStringLiteral("is not a regular file");
}

QString tooLarge(qint64 size, qint64 bound)
{
    return QStringLiteral("is larger than %1 bytes (%2 bytes)").arg(bound).arg(size);
}

ReadResult unusable(const QString& reason)
{
    ReadResult r;
    r.status = ReadResult::Unusable;
    r.reason = reason;
    return r;
}

// Why a file of this kind and size is not read; empty when it may be.
QString judge(const struct stat& st, qint64 bound)
{
    if (!S_ISREG(st.st_mode))
        return kindOf(st.st_mode);
    // A size equal to the bound passes: with a bound of 100, a file of 100 bytes is read and one
    // of 101 is refused.
    if (qint64(st.st_size) > bound)
        return tooLarge(qint64(st.st_size), bound);
    return QString();
}

WriteResult failed(QFileDevice::FileError error, int code)
{
    WriteResult r;
    r.error = error;
    r.reason = systemText(code);
    return r;
}

} // namespace

ReadResult ReadSmall(const QString& path, qint64 bound)
{
    const QByteArray name = QFile::encodeName(path);
    // The kind is judged before opening: a device behind a link is never
    // opened, and a pipe is never waited on.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        const int error = errno;
        // stat follows links, so a link to nothing ends here with ENOENT; ENOTDIR means that a
        // parent in the path is no folder. Other errors, such as a refused permission, make the
        // file Unusable.
        if (error == ENOENT || error == ENOTDIR)
            return ReadResult{};
        return unusable(QStringLiteral("cannot be examined: ") + systemText(error));
    }
    if (S_ISDIR(st.st_mode)) {
        ReadResult r;
        r.status = ReadResult::Folder;
        r.reason = QStringLiteral("is a folder");
        return r;
    }
    if (const QString why = judge(st, bound); !why.isEmpty())
        return unusable(why);

    // Opened without waiting (in case a pipe took the file's place since),
    // and judged again on what was opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unusable(QStringLiteral("cannot be opened: ") + systemText(errno));
    ReadResult r;
    if (::fstat(fd, &st) != 0) {
        r = unusable(QStringLiteral("cannot be examined: ") + systemText(errno));
    } else if (const QString why = judge(st, bound); !why.isEmpty()) {
        r = unusable(why);
    } else {
        // One byte past the bound tells a file that grew beyond it.
        QByteArray content(qsizetype(st.st_size) + 1, Qt::Uninitialized);
        qint64 total = 0;
        int error = 0;
        // The buffer starts one byte larger than the size seen: for 100 bytes it holds 101, and
        // the spare byte lets a further call return 0 at the end. If the file grew and fills it,
        // the buffer becomes 101 * 2 + 4096 = 4298 bytes, capped at bound + 1. That cap still
        // leaves room for at least one byte while total is within the bound.
        while (total <= bound) {
            if (total == content.size())
                content.resize(qsizetype(qMin(bound + 1, total * 2 + 4096)));
            const ssize_t got = ::read(fd, content.data() + total, size_t(content.size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0)
                break;
            total += got;
        }
        if (error != 0) {
            r = unusable(QStringLiteral("cannot be read: ") + systemText(error));
        } else if (total > bound) {
            r = unusable(tooLarge(total, bound));
        } else {
            content.truncate(qsizetype(total));
            r.status = ReadResult::Read;
            r.content = std::move(content);
        }
    }
    ::close(fd);
    return r;
}

QString PartName(const QString& path)
{
    return path + QStringLiteral(".part-") + QString::number(qint64(::getpid()));
}

WriteResult WriteAtomically(const QString& path, const QByteArray& content)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = QFile::encodeName(PartName(path));
    struct stat old {};
    const bool keepMode = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    // A file under this name belonged to an earlier process with our number.
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(QFileDevice::OpenError, errno);
    // The error code comes in by value, since close and unlink may change errno before the reason
    // is made.
    const auto abandon = [&](QFileDevice::FileError error, int code, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temp.constData());
        return failed(error, code);
    };
    // The umask cuts down the mode given to open but not the one given to fchmod.
    if (keepMode)
        ::fchmod(fd, old.st_mode & 07777);
    qint64 written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // write may take part of the data, so the loop goes on from written. A return of 0 sets no
        // errno and is reported as a full disk.
        if (n <= 0)
            return abandon(QFileDevice::WriteError, n < 0 ? errno : ENOSPC, true);
        written += n;
    }
    // The data must reach the disk before the rename, or a power loss could leave the final name
    // on an incomplete file.
    if (::fsync(fd) != 0)
        return abandon(QFileDevice::WriteError, errno, true);
    if (::close(fd) != 0)
        return abandon(QFileDevice::WriteError, errno, false);
    if (::rename(temp.constData(), target.constData()) != 0)
        return abandon(QFileDevice::RenameError, errno, false);
    return WriteResult{};
}

QString SetAside(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() || (!info.exists() && !info.isSymLink()))
        return QString();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // rename would silently replace an existing target, so a free name is sought: a second file
    // set aside within the same second ends in "-2". exists() is false for a link to nothing,
    // hence the isSymLink test.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return QString();
    return target;
}

QList<Leftover> RemoveLeftovers(const QString& folder, const QStringList& names)
{
    QStringList escaped;
    for (const QString& name : names)
        escaped << QRegularExpression::escape(name);
    const QRegularExpression pattern(QStringLiteral("^(?:%1)\\.part-([0-9]{1,10})$").arg(escaped.join(QLatin1Char('|'))));
    const qint64 self = ::getpid();
    QList<Leftover> removed;
    const QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = pattern.match(entry);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        // Ten digits can exceed pid_t: 9999999999 passes the pattern but not this test. Zero is
        // refused because kill would then address the caller's whole process group.
        if (pid <= 0 || pid == self || pid > qint64(std::numeric_limits<pid_t>::max()))
            continue;
        // Signal 0 delivers nothing and just tests whether the process exists; EPERM means it does
        // but may not be signalled. If a new process has taken the number, the file stays until a
        // later call.
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
            continue; // its writer still runs
        const QString path = dir.filePath(entry);
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        // lstat looks at a link itself, so a link to a folder can be removed while the folder
        // stays.
        if (::lstat(name.constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (::unlink(name.constData()) == 0)
            removed.append(Leftover{path, pid});
    }
    return removed;
}

} // namespace DataFiles
