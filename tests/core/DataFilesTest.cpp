/*
 * Checks the DataFiles helpers against a real temporary directory: bounded reading, atomic
 * replacement, setting aside and the removal of leftovers. Each test first builds its files, links
 * and folders, then calls the helper and compares both the returned result and what is left on
 * disk. The atomic write and the leftover tests meet in the "<name>.part-<pid>" names, where the
 * number tells whether the writer still runs. The code needs a Unix system, as it uses mkfifo,
 * stat and getppid.
 */
#include "QtPrinters.h"
#include "core/DataFiles.h"
#include "FileAccessOverride.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failed ASSERT leaves only this helper, so the calling test goes on with the failure recorded.
// The data reaches the disk when f is destroyed at the end.
void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A process number that runs no process: a child that has ended.
qint64 endedProcess()
{
    QProcess child;
    child.start("true", {});
    // The number has to be taken before the wait, because QProcess reports 0 once the child has
    // finished. The wait also collects the child, so no zombie keeps the number in use.
    const qint64 pid = child.processId();
    child.waitForFinished();
    return pid;
}

} // namespace

// Only a regular file within the bound is read; everything else is judged
// by its kind and size first, so a pipe never blocks and a device or a huge
// file is never read.
TEST(DataFiles, OnlyARegularFileWithinTheBoundIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr qint64 kBound = 64;
    const auto at = [&](const char* name) { return dir.filePath(name); };
    writeAll(at("small"), "<settings/>");
    // Exactly 64 bytes is still within the bound and 65 is the first size refused, so these two
    // files fix the comparison as "larger than", not "at least".
    writeAll(at("full"), QByteArray(kBound, 'x'));
    writeAll(at("over"), QByteArray(kBound + 1, 'x'));
    ASSERT_TRUE(QFile::link("/dev/zero", at("zero")));
    ASSERT_TRUE(QFile::link(at("small"), at("link")));
    ASSERT_TRUE(QFile::link(at("nothing"), at("dangling")));
    // Nobody ever opens the other end of this pipe, so an ordinary blocking open for reading would
    // hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    {
        QFile sparse(at("sparse"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // 2 << 30 is 2147483648, the size that the expected reason text repeats. The qint64
        // matters, since the shift would overflow a 32-bit int.
        ASSERT_TRUE(sparse.resize(qint64(2) << 30)); // 2 GB, no block written
    }
    writeAll(at("unreadable"), "<settings/>");
    // Empty permissions mean mode 0. They stop only a process that has to obey permission bits;
    // root would open the file anyway and the case would not give "Permission denied".
    ASSERT_TRUE(QFile::setPermissions(at("unreadable"), QFileDevice::Permissions()));

    using S = DataFiles::ReadResult;
    struct Case {
        const char* name;
        S::Status status;
        const char* reason;
    };
    // Links are judged by what they lead to: "link" is read like its target, "zero" is refused as
    // a device, and "dangling" counts as missing. A missing file carries no reason text, unlike a
    // folder or an unusable file.
    const Case cases[] = {
        {"small", S::Read, ""},
        {"full", S::Read, ""},
        {"link", S::Read, ""},
        {"over", S::Unusable, "is larger than 64 bytes (65 bytes)"},
        {"zero", S::Unusable, "is a character device"},
        {"fifo", S::Unusable, "is a named pipe"},
        {"folder", S::Folder, "is a folder"},
        {"sparse", S::Unusable, "is larger than 64 bytes (2147483648 bytes)"},
        {"unreadable", S::Unusable, "cannot be opened: Permission denied"},
        {"missing", S::Missing, ""},
        {"dangling", S::Missing, ""},
    };
    // Stands after the set-up and lives to the end of the test, so it covers every ReadSmall call
    // in the loop.
    vtest::NoFileAccessOverride asAUser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const S read = DataFiles::ReadSmall(at(c.name), kBound);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.reason, c.reason);
        if (c.status == S::Read) {
            QFile f(at(c.name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(read.content, f.readAll());
        } else {
            // A refused file must not hand back a partial content, for example the first 64 bytes
            // of "over".
            EXPECT_TRUE(read.content.isEmpty());
        }
    }
}

// The new content replaces the old whole, through "<name>.part-<pid>"; the
// old file's permissions stay; a failure leaves the old file and nothing
// beside it. Whatever stands in the way except a folder can be set aside.
TEST(DataFiles, AtomicWritesAndSettingAside)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("vorelPrefs");
    writeAll(path, "old");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(DataFiles::PartName(path), path + ".part-" + QString::number(QCoreApplication::applicationPid()));
    // Puts a stale file at the very name the next write will use. The write has to succeed over
    // it, and the directory listing further down shows that it is gone.
    writeAll(DataFiles::PartName(path), "left by an earlier process with our number");
    ASSERT_TRUE(DataFiles::WriteAtomically(path, "new"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the nine permission bits. The file was set to owner read and write before the
    // write, so a part file renamed with default permissions would show up here as something like
    // 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"vorelPrefs"});

    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    // A file cannot be renamed onto a folder, so the failure comes at the last step, when the part
    // file already exists. The listing below proves that it was cleaned up.
    const DataFiles::WriteResult refused = DataFiles::WriteAtomically(folder, "x");
    EXPECT_EQ(refused.error, QFileDevice::RenameError);
    EXPECT_EQ(refused.reason, "Is a directory");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"vorelPrefs"});
    // An empty result means that nothing was moved, here for a folder and at the end of the test
    // for a missing file.
    EXPECT_TRUE(DataFiles::SetAside(folder).isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());

    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero")));
    const QString aside = DataFiles::SetAside(dir.filePath("zero"));
    EXPECT_TRUE(aside.startsWith(dir.filePath("zero.damaged-"))) << qPrintable(aside);
    // Had the move followed the link, the new name would not be a link with this target.
    EXPECT_EQ(QFileInfo(aside).symLinkTarget(), "/dev/zero") << "the link itself was moved";
    EXPECT_FALSE(QFileInfo(dir.filePath("zero")).isSymLink());
    EXPECT_TRUE(DataFiles::SetAside(dir.filePath("missing")).isEmpty());
}

// Temporary files of the given names whose writer has ended go; those of a
// running writer (this process, or another), of other names, and folders stay.
TEST(DataFiles, LeftoversOfEndedWritersAreRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 ended = endedProcess();
    const QString self = QString::number(QCoreApplication::applicationPid());
    // The parent process surely lives while the test runs, which gives a running writer other than
    // this process.
    const QString running = QString::number(::getppid());
    const QString gone = QString::number(ended);
    // Each name misses one condition: own number, running number, a base name not passed in, text
    // after the number, ".partial-" instead of ".part-", and no suffix at all.
    const QStringList stay{"vorelPrefs.part-" + self, "Vude_Preferences.part-" + running, "other.part-" + gone,
                           "vorelPrefs.part-" + gone + "x", "vorelPrefs.partial-" + gone, "vorelPrefs"};
    const QStringList go{"vorelPrefs.part-" + gone, "kivVorel.sqlite.part-" + gone};
    for (const QString& name : stay + go)
        writeAll(dir.filePath(name), "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Vude_Preferences.part-" + gone));
    // The link leads nowhere, so an existence check that follows links would call it absent. It
    // must still be reported as removed.
    ASSERT_TRUE(QFile::link(dir.filePath("nothing"), dir.filePath("Vude_Preferences.part-4194304")));

    const QList<DataFiles::Leftover> removed =
        DataFiles::RemoveLeftovers(dir.path(), {"vorelPrefs", "Vude_Preferences", "kivVorel.sqlite"});
    QStringList names;
    for (const DataFiles::Leftover& left : removed) {
        names << QFileInfo(left.path).fileName();
        EXPECT_EQ(left.path, dir.filePath(names.last()));
        EXPECT_EQ(left.pid, names.last().endsWith("4194304") ? 4194304 : ended);
    }
    // Both lists are sorted because the order in which the directory is walked is not part of what
    // is tested.
    names.sort();
    QStringList expected = go + QStringList{"Vude_Preferences.part-4194304"};
    expected.sort();
    EXPECT_EQ(names, expected);
    for (const QString& name : stay)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << qPrintable(name);
    // The name alone would qualify, as its writer has ended; being a folder is what saves it.
    EXPECT_TRUE(QFileInfo(dir.filePath("Vude_Preferences.part-" + gone)).isDir());
}
