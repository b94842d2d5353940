#pragma once
// A child process for tests that go on with threads of their own after it.
// QProcess starts its child with a vfork-like clone: the child shares the
// parent's memory, the sanitizer's per-thread state included, until it
// execs, and in a ThreadSanitizer build the interceptors that Qt's code
// calls in the child meanwhile work on the parent thread's state. From then
// on the checker misses that thread's locks and waits, and reports races
// that are not there in every test after it in the process. posix_spawn
// runs only the C library's own code in the child, which the checker does
// not see, so the parent's state stays whole.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (mPid > 0 && !mEnded) {
            Kill();
            WaitForFinished(60000);
        }
        closeAll();
    }

    // Starts `program` with `arguments` and `environment` (the process's own
    // when empty), its standard output and error each read into a buffer.
    bool Start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const QByteArray path = program.toLocal8Bit();
        std::vector<QByteArray> argumentBytes{path}, environmentBytes;
        for (const QString& a : arguments)
            argumentBytes.push_back(a.toLocal8Bit());
        for (const QString& e : environment.toStringList())
            environmentBytes.push_back(e.toLocal8Bit());
        std::vector<char*> argv, envp;
        for (QByteArray& a : argumentBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray& e : environmentBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int spawned = posix_spawn(&mPid, path.constData(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        mOut = out[0];
        mErr = err[0];
        if (spawned != 0) {
            mPid = -1;
            closeAll();
            return false;
        }
        return true;
    }

    qint64 ProcessId() const { return mPid; }

    // True once the child has ended (within `msecs`; 0: only a look).
    bool WaitForFinished(int msecs)
    {
        if (mPid <= 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
        for (;;) {
            if (!mEnded) {
                int status = 0;
                if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                    mEnded = true;
                    mCrashed = WIFSIGNALED(status);
                    mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                }
            }
            if (mEnded) {
                // The rest of its output, up to the pipes' ends.
                while (drain(0) > 0) {
                }
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            drain(int(std::clamp<qint64>(left.count(), 0, 20)));
            if (left.count() <= 0)
                return false;
        }
    }

    void Kill()
    {
        if (mPid > 0 && !mEnded)
            ::kill(mPid, SIGKILL);
    }

    bool Crashed() const { return mCrashed; }
    int ExitCode() const { return mExitCode; }
    const QByteArray& StandardOutput() const { return mOutText; }
    const QByteArray& StandardError() const { return mErrText; }

private:
    // Reads what the pipes hold, waiting up to `msecs` for the first of it;
    // the number of pipes that had something (their end too).
    int drain(int msecs)
    {
        if (mOut < 0 && mErr < 0)
            return 0;
        pollfd fds[2] = {{mOut, POLLIN, 0}, {mErr, POLLIN, 0}};
        const int ready = ::poll(fds, 2, msecs);
        if (ready <= 0)
            return 0;
        readFrom(fds[0], mOut, mOutText);
        readFrom(fds[1], mErr, mErrText);
        return ready;
    }

    static void readFrom(const pollfd& polled, int& fd, QByteArray& text)
    {
        if (fd < 0 || !(polled.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, n);
        } else {
            ::close(fd);
            fd = -1;
        }
    }

    void closeAll()
    {
        for (int* fd : {&mOut, &mErr}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mErr = -1;
    bool mEnded = false;
    bool mCrashed = false;
    int mExitCode = -1;
    QByteArray mOutText;
    QByteArray mErrText;
};
