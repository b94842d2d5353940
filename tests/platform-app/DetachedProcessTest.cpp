// Programs started to outlive this one get the standard descriptors alone.
#include "platform/DetachedProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray waitForFile(const QString& path)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            if (text.endsWith("end\n"))
                return text;
        }
        QThread::msleep(20);
    }
    return QByteArray();
}

} // namespace

// Descriptors this process holds without close-on-exec (a socket pair, as a
// library's link to its helpers, and a plain file) stay here.
TEST(DetachedProcess, TheStartedProgramHoldsOnlyTheStandardDescriptors)
{
    QTemporaryDir dir;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = ::open(QFile::encodeName(dir.filePath("open.txt")).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);

    const QString out = dir.filePath("fds.txt");
    const QString err = dir.filePath("err.txt");
    // The shell lists its own descriptors (bash redirects in the command's
    // process, not in its own), then what it reads and writes.
    ASSERT_TRUE(DetachedProcess::Start(
        "/bin/bash", {"-c", "ls /proc/$$/fd > \"$0\"; read line || echo stdin-empty >> \"$0\"; echo to-stderr >&2; "
                          "echo end >> \"$0\"",
                    out},
        err));
    const QByteArray listed = waitForFile(out);
    EXPECT_EQ(listed, "0\n1\n2\nstdin-empty\nend\n");
    EXPECT_EQ(QFile(err).exists(), true);
    QFile errors(err);
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_EQ(errors.readAll(), "to-stderr\n");
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(file);
}

// It is not a child of this process: nothing is left here to reap.
TEST(DetachedProcess, TheStartedProgramIsNoChildAndAFailedStartIsTold)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("parent.txt");
    ASSERT_TRUE(DetachedProcess::Start("/bin/sh", {"-c", "sleep 0.2; cat /proc/$$/stat > \"$0\"; echo end >> \"$0\"", out}));
    const QByteArray stat = waitForFile(out);
    ASSERT_FALSE(stat.isEmpty());
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    EXPECT_NE(fields.value(1).toLongLong(), qint64(::getpid())) << "the parent process";

    EXPECT_FALSE(DetachedProcess::Start(dir.filePath("no-such-program"), {}));
    EXPECT_FALSE(DetachedProcess::Start(dir.path(), {}));
}
