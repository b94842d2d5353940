#include "platform/DetachedProcess.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Marks every descriptor from 3 up close-on-exec. Runs between fork and
// exec, so only calls that are safe there.
void closeOnExecFromThree(int highest)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = 3; fd <= highest; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

void reportAndExit(int pipe, int error)
{
    [[maybe_unused]] const ssize_t written = ::write(pipe, &error, sizeof error);
    ::_exit(127);
}

// The highest descriptor number the fallback has to look at.
int highestDescriptor()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
        return 65535;
    return int(limit.rlim_cur) - 1;
}

} // namespace

bool DetachedProcess::Start(const QString& program, const QStringList& arguments, const QString& errorFile)
{
    // Everything the child needs is made before the fork.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> words{path};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray errorPath = errorFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(errorFile);
    const int highest = highestDescriptor();

    // The grandchild tells a failed exec through this pipe; a successful
    // exec closes it unwritten.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return false;
    }
    if (child == 0) {
        ::close(status[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            reportAndExit(status[1], errno);
        if (grandchild > 0)
            ::_exit(0);

        const int null = ::open("/dev/null", O_RDWR);
        const int error = ::open(errorPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (null < 0 || error < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(error, 2) < 0)
            reportAndExit(status[1], errno);
        closeOnExecFromThree(highest);
        // Signals this program ignores (a broken pipe, for one) are the
        // started program's to handle; an exec keeps ignored ones ignored.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::sigaction(signal, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        reportAndExit(status[1], errno);
    }

    ::close(status[1]);
    int waited = 0;
    while (::waitpid(child, &waited, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(status[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    const bool childDone = WIFEXITED(waited) && WEXITSTATUS(waited) == 0;
    return childDone && got == 0;
}
