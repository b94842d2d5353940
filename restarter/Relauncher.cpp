/*
 * Finds processes by comparing their /proc executable links with the target's canonical path.
 * Run() signals the first match, repeats the same scan until nothing matches or the wait is over,
 * and then starts the target again. Clock, pauses and start go through Options, so a caller can
 * replace each of them.
 */
#include "restarter/Relauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace Relauncher {

QList<qint64> FindTargets(const QString& target)
{
    QList<qint64> found;
    const QByteArray wanted = QFile::encodeName(QFileInfo(target).canonicalFilePath());
    // The canonical path of a file that does not exist is empty, so a missing target matches no
    // process.
    if (wanted.isEmpty())
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == qint64(::getpid()))
            continue;
        const QByteArray dir = "/proc/" + entry.toLatin1();
        struct stat st {};
        // A process may end between the listing and this call; a failed stat skips it just like
        // another user's process.
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        char exe[4096];
        const ssize_t n = ::readlink((dir + "/exe").constData(), exe, sizeof exe - 1);
        if (n <= 0)
            continue;
        // readlink writes no terminating zero, so the length it returned bounds the comparison.
        if (QByteArray(exe, n) == wanted)
            found << pid;
    }
    std::sort(found.begin(), found.end());
    return found;
}

QString TargetFor(const QString& relauncherPath)
{
    // <tree>/libexec/kivVorel/vorelRestarter -> <tree>/bin/kivVorel
    return QDir::cleanPath(QFileInfo(relauncherPath).absolutePath() + QStringLiteral("/../../bin/kivVorel"));
}

int Run(const Options& options)
{
    const auto sleep = [&](std::chrono::milliseconds d) {
        if (d.count() <= 0)
            return;
        if (options.Sleep)
            options.Sleep(d);
        else
            QThread::msleep(quint64(d.count()));
    };
    const QList<qint64> running = FindTargets(options.Target);
    if (!running.isEmpty()) {
        ::kill(pid_t(running.first()), SIGTERM);
        const auto until = options.Now() + options.QuitWait;
        while (!FindTargets(options.Target).isEmpty()) {
            // Tested after the scan, so a target that is gone at the deadline still counts as
            // ended.
            if (options.Now() >= until)
                return TargetDidNotQuit;
            sleep(options.PollInterval);
        }
        sleep(options.PauseBeforeStart);
    }
    const bool started =
        options.Start ? options.Start(options.Target) : QProcess::startDetached(options.Target, QStringList());
    // This pause is also made when the start failed; the result is reported after it.
    sleep(options.PauseAfterStart);
    return started ? Relaunched : StartFailed;
}

} // namespace Relauncher
