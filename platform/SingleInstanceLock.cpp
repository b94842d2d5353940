/*
 * Takes a per-user lock by calling flock() on a file it opens. The constructor only works out the
 * path; tryLock() opens, checks and locks the file, and mFd then is the one record that the lock
 * is held, until unlock() or the destructor closes it. The file stays on disk: removing it could
 * let one process lock a new file while another still holds the old one.
 */
#include "platform/SingleInstanceLock.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString systemError(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}
} // namespace

SingleInstanceLock::SingleInstanceLock(const QString& name, const QString& directory) : mName(name)
{
    const QString dir = directory.isEmpty() ? defaultDirectory() : directory;
    // A refused name leaves mPath empty, which tryLock() reports as Failed.
    if (isPlainFileName(name) && !dir.isEmpty())
        mPath = QDir(dir).filePath(name + QStringLiteral(".lock"));
}

SingleInstanceLock::~SingleInstanceLock()
{
    unlock();
}

QString SingleInstanceLock::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstanceLock::Status SingleInstanceLock::tryLock()
{
    // flock() belongs to the open file, so opening it a second time would collide with this
    // object's own lock.
    if (mFd >= 0)
        return Status::Acquired;
    mError.clear();
    if (mPath.isEmpty()) {
        mError = QStringLiteral("no usable lock file for the name \"%1\"").arg(mName);
        return Status::Failed;
    }

    const QByteArray path = QFile::encodeName(mPath);
    // Never follow a link: a link planted in place of the lock file must not
    // make us create or lock a file somewhere else.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        mError = systemError("cannot open the lock file", errno);
        return Status::Failed;
    }
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the file examined is the file locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        mError = QStringLiteral("the lock file is not a regular file of this user");
        ::close(fd);
        return Status::Failed;
    }
    if ((st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Status::HeldElsewhere;
        mError = systemError("cannot lock the lock file", error);
        return Status::Failed;
    }
    mFd = fd;
    return Status::Acquired;
}

void SingleInstanceLock::unlock()
{
    if (mFd < 0)
        return;
    ::flock(mFd, LOCK_UN);
    ::close(mFd);
    mFd = -1;
}
